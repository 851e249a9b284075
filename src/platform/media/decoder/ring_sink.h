#pragma once

#include "platform/media/decoder/output_format.h"

#include <gst/app/gstappsink.h>

#include <atomic>
#include <cstdint>
#include <functional>

class FrameRing;

// An appsink's sound into the shared ring, for every pipeline alike: each
// buffer written at the frame of the file its time stamp says (the writer
// waits while the ring is full), the end told, and after a flushing seek the
// ring filled anew under the ticket the seek named.
//
// Looping, the end of a pass (the file's end, or the region's, cut to the
// frame) is not told as the end: the frames of the next pass, which its owner
// seeks to, follow in the same filling, from the region's first frame on.
class RingSink
{
public:
    RingSink(FrameRing &ring, const OutputFormat &format);

    RingSink(const RingSink &) = delete;
    RingSink &operator=(const RingSink &) = delete;

    // Takes over the appsink's callbacks.
    void attach(GstElement *appsink);
    // The ticket the ring is filled under after the next flush.
    void setTicket(std::uint32_t ticket) { m_ticket = ticket; }

    // Any thread. Looping over [fromFrame, toFrame) of the file (toFrame < 0: to its end).
    void setLoop(bool on, std::int64_t fromFrame, std::int64_t toFrame);
    bool looping() const { return m_looping; }
    std::int64_t loopFrom() const { return m_loopFrom; }
    // A pass has ended: on the streaming thread, with the pass's number.
    void setWhenPassEnds(std::function<void(std::uint32_t pass)> passEnds);
    // A new pass's first frame went into the ring at ringFrame; it is fileFrame of the file.
    void setWhenWrapped(std::function<void(std::int64_t ringFrame, std::int64_t fileFrame)> wrapped);
    // Whether pass is the last that ended, with no other begun since.
    bool isPassOver(std::uint32_t pass) const;
    // What comes after the next flush is the next pass, in the same filling.
    void beginPassAtFlush();
    // What comes next is the next pass: the streaming threads are stopped.
    void beginPass();
    // Lets the last pass be the end after all.
    void finish();
    // Looping now, after the end was told: the end is taken back and the
    // next pass follows, gapless if the reader has not come to the end yet.
    void loopAfterEnd();
    // Forgets the passes: the streaming threads are stopped, or a filling starts.
    void resetPasses();
    // On the thread that posts it, an error: the end pushed after it is the
    // error's, not the file's, and the ring is not told it (the error is).
    void noteError() { m_errored = true; }

private:
    static GstFlowReturn newSample(GstAppSink *sink, gpointer self);
    static void endOfStream(GstAppSink *sink, gpointer self);
    static GstPadProbeReturn flushed(GstPad *pad, GstPadProbeInfo *info, gpointer self);
    // Writes a buffer of the loop: cut to the pass, the pass's end told.
    void writeLooped(const float *frames, std::int64_t count, std::int64_t first);
    void endPass();

    FrameRing &m_ring;
    std::int64_t m_rate;
    std::int64_t m_frameBytes;
    std::atomic<std::uint32_t> m_ticket{0};

    std::atomic<bool> m_looping{false};
    std::atomic<std::int64_t> m_loopFrom{0};
    std::atomic<std::int64_t> m_loopTo{-1};
    std::function<void(std::uint32_t)> m_passEnds;
    std::function<void(std::int64_t, std::int64_t)> m_wrapped;
    // Set where the streaming thread is stopped, or from it.
    std::atomic<bool> m_passOver{false};
    std::atomic<bool> m_newPass{false};
    std::atomic<bool> m_keepRing{false};
    std::atomic<std::uint32_t> m_pass{0};
    std::atomic<bool> m_endTold{false};
    std::atomic<std::int64_t> m_passFrames{0};
    std::atomic<bool> m_errored{false};
};
