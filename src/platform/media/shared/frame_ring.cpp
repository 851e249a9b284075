/*
 * Passes decoded frames from one writer to one reader through a ring in shared memory. Positions
 * count up from 0 at each restart() and are only masked into slots when samples are copied.
 * write() publishes frames through the written count, and the reader gives room back with
 * release(). A full writer sleeps on the releases word until release() or cancel() changes it.
 */
#include "platform/media/shared/frame_ring.h"

#include "platform/media/shared/wait_word.h"

#include <algorithm>
#include <new>

namespace {
// How long a full writer sleeps before it looks again, should a wake be missed.
constexpr int writerNapMs = 50;

// Rounds the header up to a multiple of 64 bytes, where the samples start: a header of 70 bytes
// would put them at 128.
std::size_t framesOffset()
{
    constexpr std::size_t align = 64;
    return (sizeof(FrameRing::Header) + align - 1) / align * align;
}
}

// A power of two, so that a position becomes a slot with a mask: 3000 gives 4096, and 0 gives 1.
std::int64_t FrameRing::roundCapacity(std::int64_t frames)
{
    std::int64_t capacity = 1;
    while (capacity < frames) {
        capacity <<= 1;
    }
    return capacity;
}

std::size_t FrameRing::bytesFor(std::int64_t capacityFrames, int channels)
{
    return framesOffset() + std::size_t(roundCapacity(capacityFrames)) * std::size_t(channels) * sizeof(float);
}

FrameRing FrameRing::create(void *memory, std::int64_t capacityFrames, int channels)
{
    auto *header = new (memory) Header;
    header->capacity.store(roundCapacity(capacityFrames), std::memory_order_relaxed);
    header->channels.store(std::uint32_t(channels), std::memory_order_release);
    return attach(memory);
}

FrameRing FrameRing::attach(void *memory)
{
    auto *header = std::launder(static_cast<Header *>(memory));
    return FrameRing(header, reinterpret_cast<float *>(static_cast<char *>(memory) + framesOffset()));
}

FrameRing::FrameRing(Header *header, float *frames)
    : m_header(header)
    , m_frames(frames)
    , m_capacity(header->capacity.load(std::memory_order_acquire))
    , m_channels(int(header->channels.load(std::memory_order_acquire)))
{
}

void FrameRing::restart(std::uint32_t ticket)
{
    Header &h = *m_header;
    h.written.store(0, std::memory_order_relaxed);
    h.released.store(0, std::memory_order_relaxed);
    h.first.store(-1, std::memory_order_relaxed);
    h.ended.store(0, std::memory_order_relaxed);
    h.cancelled.store(0, std::memory_order_relaxed);
    // The ticket last: a reader that sees it sees the ring emptied for it.
    h.ticket.store(ticket, std::memory_order_release);
}

bool FrameRing::write(const float *frames, std::int64_t count, std::int64_t firstFrame)
{
    Header &h = *m_header;
    std::int64_t written = h.written.load(std::memory_order_relaxed);
    // Set by the first write after a restart(); later writes leave it alone. A negative firstFrame
    // becomes 0, as -1 stands for not known yet.
    if (written == 0 && h.first.load(std::memory_order_relaxed) < 0) {
        h.first.store(std::max<std::int64_t>(0, firstFrame), std::memory_order_release);
    }
    while (count > 0) {
        if (h.cancelled.load(std::memory_order_acquire)) {
            return false;
        }
        // Read before the room is worked out: if the reader releases frames in between, the word
        // no longer matches and the wait returns at once.
        const std::uint32_t releases = h.releases.load(std::memory_order_acquire);
        const std::int64_t room = m_capacity - (written - h.released.load(std::memory_order_acquire));
        if (room <= 0) {
            // The flag is raised before released is checked again, while release() stores released
            // before it looks at the flag. In this strict order, either the writer sees the new
            // room or the reader sees a writer to wake.
            h.writerWaits.store(1, std::memory_order_seq_cst);
            if (h.released.load(std::memory_order_seq_cst) == written - m_capacity
                && !h.cancelled.load(std::memory_order_seq_cst)) {
                WaitWord::wait(h.releases, releases, writerNapMs);
            }
            h.writerWaits.store(0, std::memory_order_relaxed);
            continue;
        }
        const std::int64_t slot = written & (m_capacity - 1);
        // Stops at the ring's end and goes round again: with capacity 8, written 14, released 11
        // and 5 frames to write, 2 go to slots 6 and 7, then 3 to slots 0 to 2.
        const std::int64_t n = std::min({count, room, m_capacity - slot});
        std::copy_n(frames, n * m_channels, m_frames + slot * m_channels);
        frames += n * m_channels;
        count -= n;
        written += n;
        // Published after the copy, so a reader that sees the new count also sees the samples.
        h.written.store(written, std::memory_order_release);
        tell();
    }
    return true;
}

// Tells the reader too: one waiting for frames must learn that the end has come.
void FrameRing::finish()
{
    m_header->ended.store(1, std::memory_order_release);
    tell();
}

void FrameRing::reopen()
{
    m_header->ended.store(0, std::memory_order_release);
}

// Changing releases keeps a writer about to sleep from doing so. Writes then return false until
// resume() or restart(), though frames already published stay.
void FrameRing::cancel()
{
    Header &h = *m_header;
    h.cancelled.store(1, std::memory_order_seq_cst);
    h.releases.fetch_add(1, std::memory_order_seq_cst);
    WaitWord::wakeAll(h.releases);
}

void FrameRing::resume()
{
    m_header->cancelled.store(0, std::memory_order_release);
}

void FrameRing::setWhenAwaited(std::function<void()> tell)
{
    m_tell = std::move(tell);
}

// Does not clear awaited, so every block written calls m_tell, on the writer's thread, until
// setAwaited(false).
void FrameRing::tell()
{
    if (m_tell && m_header->awaited.load(std::memory_order_acquire)) {
        m_tell();
    }
}

std::uint32_t FrameRing::ticket() const
{
    return m_header->ticket.load(std::memory_order_acquire);
}

std::int64_t FrameRing::firstFrame() const
{
    return m_header->first.load(std::memory_order_acquire);
}

std::int64_t FrameRing::decoded() const
{
    return m_header->written.load(std::memory_order_acquire);
}

bool FrameRing::ended() const
{
    return m_header->ended.load(std::memory_order_acquire) != 0;
}

std::int64_t FrameRing::keptFrom() const
{
    // The writer never writes over a frame not released.
    return m_header->released.load(std::memory_order_acquire);
}

// Checks nothing: the caller must keep the range between keptFrom() and decoded().
void FrameRing::read(std::int64_t at, float *out, std::int64_t count) const
{
    while (count > 0) {
        const std::int64_t slot = at & (m_capacity - 1);
        const std::int64_t n = std::min(count, m_capacity - slot);
        std::copy_n(m_frames + slot * m_channels, n * m_channels, out);
        out += n * m_channels;
        at += n;
        count -= n;
    }
}

void FrameRing::release(std::int64_t before)
{
    Header &h = *m_header;
    if (before <= h.released.load(std::memory_order_relaxed)) {
        return;
    }
    // Capped at what is decoded, so the writer never counts more room than the capacity.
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
