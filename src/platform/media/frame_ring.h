#pragma once

#include "platform/media/frame_source.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// A FrameSource that one decoder thread fills and one reader drains, in a
// ring of a fixed size: the writer waits while the ring is full and goes on
// as the reader gives frames back. All its state lies in one block of memory.
class FrameRing final : public FrameSource
{
public:
    // Room for at least capacityFrames frames of channels samples each.
    FrameRing(qint64 capacityFrames, int channels);
    ~FrameRing() override;

    FrameRing(const FrameRing &) = delete;
    FrameRing &operator=(const FrameRing &) = delete;

    qint64 capacity() const;

    // The writer's side.

    // Empties the ring for another file or another place in it. Only while
    // neither the writer nor the reader uses it.
    void restart();
    // Appends count frames; the first write also says which frame of the file
    // they start at (firstFrame; -1: not known, taken as 0). Waits while the
    // ring is full. False when cancelled meanwhile: the frames are dropped.
    bool write(const float *frames, qint64 count, qint64 firstFrame);
    // The last frame has been written.
    void finish();
    // Wakes a waiting writer and makes it, and any later write until
    // restart(), drop what it brings: so that its thread can be stopped.
    void cancel();
    // Takes writes again after cancel(), where they were.
    void resume();
    // Runs on the writer's thread when frames or the end come while the
    // reader waits for them.
    void setWhenAwaited(std::function<void()> tell);

    // The reader's side.
    qint64 firstFrame() const override;
    qint64 decoded() const override;
    bool ended() const override;
    qint64 keptFrom() const override;
    void read(qint64 at, float *out, qint64 count) const override;
    void release(qint64 before) override;
    void setAwaited(bool awaited) override;

private:
    struct Header
    {
        std::atomic<qint64> written{0};
        std::atomic<qint64> released{0};
        std::atomic<qint64> first{-1};
        // Bumped at every release and at cancel(): what a full writer waits on.
        std::atomic<std::uint32_t> releases{0};
        std::atomic<std::uint32_t> writerWaits{0};
        std::atomic<std::uint32_t> ended{0};
        std::atomic<std::uint32_t> awaited{0};
        std::atomic<std::uint32_t> cancelled{0};
    };

    void tell();

    qint64 m_capacity;
    int m_channels;
    std::unique_ptr<Header> m_header;
    std::unique_ptr<float[]> m_frames;
    std::function<void()> m_tell;
};
