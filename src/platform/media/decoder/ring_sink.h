#pragma once

#include "platform/media/decoder/gapless.h"
#include "platform/media/decoder/sound_path.h"
#include "platform/media/shared/gst_handle.h"
#include "platform/media/shared/output_format.h"

#include <gst/app/gstappsink.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class FrameRing;

// An appsink's sound into the shared ring, for every pipeline alike: each
// buffer, at the file's own rate, placed at the frame of the file its time
// stamp says, what its encoder and decoder put around the file's sound cut
// off (see Gapless), then on through the sound path (resampled to the
// output's rate, levelled) into the ring (the writer waits while the ring
// is full); the end told, and after a flushing seek the ring filled anew
// under the ticket the seek named.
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

    Gapless gapless() const;

    // Takes over the appsink's callbacks.
    void attach(GstElement *appsink);
    // The ticket the ring is filled under after the next flush.
    void setTicket(std::uint32_t ticket) { m_ticket = ticket; }

    // A file to come, with what surrounds its sound; the streaming threads are stopped.
    void take(const Gapless &gapless);
    // The next filling starts afresh; the streaming threads are stopped.
    void restartPath();
    // Any thread. "Volume égalisé" from the next filling on: off, or on at a
    // loudness known already (not a number: measured).
    void setLevel(bool on, double loudness);

    // Once the first frames came: the file's rate, 0 before.
    int rate() const { return m_inRate; }
    // The time in the pipeline's stream of a frame of the file, at rate().
    std::int64_t streamTimeOf(std::int64_t fileFrame) const;
    // The file's length, given the pipeline's duration (-1: not known).
    std::int64_t durationMs(std::int64_t streamNanoseconds) const;

    // Any thread. Looping over [fromMs, toMs) of the file (toMs <= fromMs: to its end).
    void setLoop(bool on, std::int64_t fromMs, std::int64_t toMs);
    bool looping() const { return m_looping; }
    // The region's first frame, at rate().
    std::int64_t loopFrom() const;
    // Whether a loop of the whole file decodes it again rather than seek to its start.
    bool startsAgainToLoop() const { return gapless().startsAgainToLoop; }
    // A pass has ended: on the streaming thread, with the pass's number.
    void setWhenPassEnds(std::function<void(std::uint32_t pass)> passEnds);
    // A new pass's first frame went into the ring at ringFrame; it is fileFrame of the file (output rate).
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
    static GstFlowReturn newPreroll(GstAppSink *sink, gpointer self);
    static void endOfStream(GstAppSink *sink, gpointer self);
    static GstPadProbeReturn flushed(GstPad *pad, GstPadProbeInfo *info, gpointer self);
    // The rate and, once, what the pipeline's duration tells of the file.
    void settle(GstAppSink *sink);
    // Frames of the file from first on (at the file's rate; -1: not known).
    void write(const float *frames, std::int64_t count, std::int64_t first);
    // Writes a buffer of the loop: cut to the pass, the pass's end told.
    void writeLooped(const float *frames, std::int64_t count, std::int64_t first, const Gapless &gapless);
    void endPass();
    std::int64_t toFileFrames(std::int64_t ms) const;
    std::int64_t toOutput(std::int64_t fileFrame) const;

    FrameRing &m_ring;
    std::int64_t m_outRate;
    std::int64_t m_channels;
    std::atomic<std::uint32_t> m_ticket{0};

    // The file: what surrounds its sound, settled once the pipeline's duration is known.
    mutable std::mutex m_gaplessMutex;
    Gapless m_gapless;
    bool m_settled = false;
    std::atomic<int> m_inRate{0};

    // The streaming thread's: the filling it writes into, and where the last buffer ended.
    SoundPath m_path;
    std::uint32_t m_pathTicket = 0;
    std::int64_t m_expected = -1;
    GstHandle<GstCaps> m_caps;
    int m_capsRate = 0;
    std::atomic<bool> m_levelOn{false};
    std::atomic<double> m_levelLoudness;

    std::atomic<bool> m_looping{false};
    std::atomic<std::int64_t> m_loopFromMs{0};
    std::atomic<std::int64_t> m_loopToMs{-1};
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
