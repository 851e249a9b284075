#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

// Decoded frames that one decoder thread writes and one reader drains, in a
// ring of a fixed size laid out in a block of memory that two processes may
// share: the writer waits while the ring is full and goes on as the reader
// gives frames back. Each filling carries a ticket, so that a reader waiting
// for one file never reads the frames of another. No lock, no allocation.
//
// Frames are interleaved samples, counted from the first one written since
// the last restart.
class FrameRing
{
public:
    // What the block holds before the frames: every field shared, lock-free.
    struct Header
    {
        std::atomic<std::int64_t> written{0};
        std::atomic<std::int64_t> released{0};
        std::atomic<std::int64_t> first{-1};
        std::atomic<std::int64_t> capacity{0};
        std::atomic<std::uint32_t> channels{0};
        std::atomic<std::uint32_t> ticket{0};
        // Bumped at every release and at cancel(): what a full writer waits on.
        std::atomic<std::uint32_t> releases{0};
        std::atomic<std::uint32_t> writerWaits{0};
        std::atomic<std::uint32_t> ended{0};
        std::atomic<std::uint32_t> awaited{0};
        std::atomic<std::uint32_t> cancelled{0};
    };
    static_assert(std::atomic<std::int64_t>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free);

    // The capacity is rounded up to a power of two.
    static std::int64_t roundCapacity(std::int64_t frames);
    static std::size_t bytesFor(std::int64_t capacityFrames, int channels);
    // Lays out an empty ring in memory (bytesFor() bytes, suitably aligned).
    static FrameRing create(void *memory, std::int64_t capacityFrames, int channels);
    // A ring laid out already, by this process or another.
    static FrameRing attach(void *memory);

    FrameRing() = default;
    bool isValid() const { return m_header != nullptr; }
    std::int64_t capacity() const { return m_capacity; }
    int channels() const { return m_channels; }

    // The writer's side.

    // Empties the ring for another file, or another place in one, under a
    // new ticket. Only while no writer uses it.
    void restart(std::uint32_t ticket);
    // Appends count frames; the first write since restart() says which frame
    // of the file they start at (firstFrame; -1: not known, taken as 0).
    // Waits while the ring is full. False when cancelled: the frames are dropped.
    bool write(const float *frames, std::int64_t count, std::int64_t firstFrame);
    // The last frame has been written.
    void finish();
    // Takes finish() back: more frames follow after all.
    void reopen();
    // Wakes a waiting writer and makes it, and any later write until
    // restart() or resume(), drop what it brings: so that its thread can stop.
    void cancel();
    void resume();
    // Runs on the writer's thread when frames or the end come while the
    // reader waits for them.
    void setWhenAwaited(std::function<void()> tell);

    // The reader's side.
    std::uint32_t ticket() const;
    std::int64_t firstFrame() const;
    std::int64_t decoded() const;
    bool ended() const;
    std::int64_t keptFrom() const;
    void read(std::int64_t at, float *out, std::int64_t count) const;
    void release(std::int64_t before);
    void setAwaited(bool awaited);

private:
    FrameRing(Header *header, float *frames);
    void tell();

    Header *m_header = nullptr;
    float *m_frames = nullptr;
    std::int64_t m_capacity = 0;
    int m_channels = 0;
    std::function<void()> m_tell;
};
