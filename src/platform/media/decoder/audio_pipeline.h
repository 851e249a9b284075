#pragma once

#include "platform/media/decoder/audio_decoder.h"
#include "platform/media/decoder/bus_pump.h"
#include "platform/media/shared/output_format.h"
#include "platform/media/decoder/ring_sink.h"
#include "platform/media/shared/gst_handle.h"

#include <gst/app/gstappsink.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class EventLoop;
class FrameRing;

// A decoding pipeline kept for the life of the decoder process and given one
// file after another: quivanefdsrc ! decodebin ! audioconvert ! audioresample
// ! capsfilter ! appsink, the appsink writing its frames into the shared
// ring through a RingSink (which resamples them: audioresample only brings
// a rate out of all reason within bounds). The WAV, AIFF and AU kinds have their parser in place of decodebin,
// linked directly: no type-finding nor plugging per file, and none of
// decodebin's races (see buildAny). MIDI is played by MidiSynth, not here.
//
// The loop's thread only, except where said.
class AudioPipeline : public AudioDecoder
{
public:
    enum class Kind { Any, Wav, Aiff, Au, Midi };
    static constexpr int kindCount = 5;

    AudioPipeline(Kind kind, FrameRing &ring, const OutputFormat &format, EventLoop &loop, Report report);
    ~AudioPipeline() override;

    AudioPipeline(const AudioPipeline &) = delete;
    AudioPipeline &operator=(const AudioPipeline &) = delete;

    Kind kind() const { return m_kind; }
    bool isValid() const override;
    // Nothing to load.
    bool isLoaded() const override { return true; }
    void load(std::function<void()> done) override { done(); }
    void take(int fd, bool boundedSeeks) override;
    void setLevel(bool on, double loudness) override;
    bool play() override;
    void halt() override;
    bool seek(std::int64_t ms, std::uint32_t ticket) override;
    // Also what follows an error, after which READY is not always enough for
    // the next file.
    void release() override;
    std::int64_t durationMs() const override;
    void setLoop(bool on, std::int64_t fromMs, std::int64_t toMs) override;
    void loopAfterEnd() override { m_sound.loopAfterEnd(); }
    void setWhenWrapped(std::function<void(std::int64_t ringFrame, std::int64_t fileFrame)> wrapped) override;
    // Whether it has prerolled the file it plays.
    bool isStarted() const override;
    // decodebin drops the error of a parser that pushes before its pad is
    // exposed (seen with aiffparse), and only an end of stream is left.
    bool isStalled() const override;

private:
    void build(const OutputFormat &format);
    bool buildAny(GstElement *source, GstElement *convert);
    void handleMessage(GstMessage *message);
    // A flushing seek to at ns into the file; false when refused.
    bool seekTo(std::int64_t at);
    // The loop's next pass, after pass ended.
    void nextPass(std::uint32_t pass);
    // Stops the streaming threads: the ring's writer first, or it could wait
    // for room while the pipeline waits for it.
    void stopStreaming(GstState target);

    static void padAdded(GstElement *decodebin, GstPad *pad, gpointer convert);

    Kind m_kind;
    FrameRing &m_ring;
    EventLoop &m_loop;
    Report m_report;
    GstHandle<GstElement> m_pipeline;
    GstHandle<GstElement> m_source;
    GstHandle<GstElement> m_sink;
    std::unique_ptr<BusPump> m_bus;
    // Whether a seek must name the end of the file (an AU file: see seek()).
    bool m_boundedSeeks = false;
    RingSink m_sound;
};
