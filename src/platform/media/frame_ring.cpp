/*
 * Hands decoded sound from a writer thread to a reader through a block of floats used in a circle.
 * Positions are frame counts that only grow until restart(), and are masked to a slot only where
 * samples are copied. The writer publishes frames by moving written forward, the reader returns
 * room by moving released, and the difference between the two is what the ring holds. A writer
 * without room sleeps on the releases counter, which release() and cancel() bump.
 */
#include "platform/media/frame_ring.h"

#include "platform/media/wait_word.h"

#include <algorithm>

namespace {
// A power of two lets a position become a slot with a mask: 100000 gives 131072, and anything up
// to 1 gives 1.
qint64 powerOfTwoAtLeast(qint64 frames)
{
    qint64 capacity = 1;
    while (capacity < frames) {
        capacity <<= 1;
    }
    return capacity;
}

// How long a full writer sleeps before it looks again, should a wake be missed.
constexpr int writerNapMs = 50;
}

FrameRing::FrameRing(qint64 capacityFrames, int channels)
    : m_capacity(powerOfTwoAtLeast(std::max<qint64>(capacityFrames, 1)))
    , m_channels(channels)
    , m_header(std::make_unique<Header>())
    , m_frames(std::make_unique<float[]>(size_t(m_capacity * channels)))
{
}

FrameRing::~FrameRing() = default;

qint64 FrameRing::capacity() const
{
    return m_capacity;
}

void FrameRing::restart()
{
    m_header->written.store(0, std::memory_order_relaxed);
    m_header->released.store(0, std::memory_order_relaxed);
    m_header->first.store(-1, std::memory_order_relaxed);
    m_header->ended.store(0, std::memory_order_relaxed);
    // Stored last, so that a writer that reads this zero also sees the counts above reset.
    m_header->cancelled.store(0, std::memory_order_release);
}

bool FrameRing::write(const float *frames, qint64 count, qint64 firstFrame)
{
    Header &h = *m_header;
    if (h.first.load(std::memory_order_relaxed) < 0) {
        h.first.store(std::max<qint64>(0, firstFrame), std::memory_order_release);
    }
    qint64 written = h.written.load(std::memory_order_relaxed);
    while (count > 0) {
        if (h.cancelled.load(std::memory_order_acquire)) {
            return false;
        }
        // Read before the room is worked out: a release after that leaves the counter different
        // from the value given to wait().
        const std::uint32_t releases = h.releases.load(std::memory_order_acquire);
        const qint64 room = m_capacity - (written - h.released.load(std::memory_order_acquire));
        if (room <= 0) {
            // The flag goes up before released is read again, while release() moves released
            // before it reads the flag. So either the writer sees the room or the reader sees the
            // flag.
            h.writerWaits.store(1, std::memory_order_seq_cst);
            if (h.released.load(std::memory_order_seq_cst) == written - m_capacity) {
                WaitWord::wait(h.releases, releases, writerNapMs);
            }
            h.writerWaits.store(0, std::memory_order_relaxed);
            continue;
        }
        const qint64 slot = written & (m_capacity - 1);
        // With capacity 8, written 14, released 10 and count 5, room is 4 but slot 6 leaves 2
        // before the edge: 2 frames are copied, then 2 from slot 0, and the last waits.
        const qint64 n = std::min({count, room, m_capacity - slot});
        std::copy_n(frames, n * m_channels, m_frames.get() + slot * m_channels);
        frames += n * m_channels;
        count -= n;
        written += n;
        h.written.store(written, std::memory_order_release);
        tell();
    }
    return true;
}

void FrameRing::finish()
{
    m_header->ended.store(1, std::memory_order_release);
    tell();
}

void FrameRing::cancel()
{
    m_header->cancelled.store(1, std::memory_order_release);
    m_header->releases.fetch_add(1, std::memory_order_acq_rel);
    WaitWord::wakeAll(m_header->releases);
}

void FrameRing::resume()
{
    m_header->cancelled.store(0, std::memory_order_release);
}

void FrameRing::setWhenAwaited(std::function<void()> tell)
{
    m_tell = std::move(tell);
}

void FrameRing::tell()
{
    if (m_tell && m_header->awaited.load(std::memory_order_acquire)) {
        m_tell();
    }
}

qint64 FrameRing::firstFrame() const
{
    return m_header->first.load(std::memory_order_acquire);
}

qint64 FrameRing::decoded() const
{
    return m_header->written.load(std::memory_order_acquire);
}

bool FrameRing::ended() const
{
    return m_header->ended.load(std::memory_order_acquire) != 0;
}

qint64 FrameRing::keptFrom() const
{
    // The writer never writes over a frame not released.
    return m_header->released.load(std::memory_order_acquire);
}

// Checks no bounds: the frames asked for must lie between keptFrom() and decoded().
void FrameRing::read(qint64 at, float *out, qint64 count) const
{
    while (count > 0) {
        const qint64 slot = at & (m_capacity - 1);
        const qint64 n = std::min(count, m_capacity - slot);
        std::copy_n(m_frames.get() + slot * m_channels, n * m_channels, out);
        out += n * m_channels;
        at += n;
        count -= n;
    }
}

void FrameRing::release(qint64 before)
{
    Header &h = *m_header;
    if (before <= h.released.load(std::memory_order_relaxed)) {
        return;
    }
    // Held to what is written, or the writer would count more room than the ring has.
    h.released.store(std::min(before, decoded()), std::memory_order_seq_cst);
    h.releases.fetch_add(1, std::memory_order_seq_cst);
    // A wake costs a system call: only for a writer that waits.
    if (h.writerWaits.load(std::memory_order_seq_cst)) {
        WaitWord::wakeAll(h.releases);
    }
}

void FrameRing::setAwaited(bool awaited)
{
    m_header->awaited.store(awaited ? 1 : 0, std::memory_order_release);
}
