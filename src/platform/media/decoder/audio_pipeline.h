#pragma once

#include "platform/media/decoder/bus_pump.h"
#include "platform/media/decoder/output_format.h"
#include "platform/media/decoder/ring_sink.h"
#include "platform/media/gst_handle.h"

#include <gst/app/gstappsink.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class EventLoop;
class FrameRing;

// A decoding pipeline kept for the life of the decoder process and given one
// file after another: quivanefdsrc ! decodebin ! audioconvert ! audioresample
// ! capsfilter ! appsink, the appsink writing its frames into the shared
// ring. The WAV, AIFF and AU kinds have their parser in place of decodebin,
// linked directly: no type-finding nor plugging per file, and none of
// decodebin's races (see buildAny). The MIDI kind has midiparse ! fluiddec in
// place of decodebin, so that the synthesizer keeps its sound font between
// files: fluiddec loads it when it leaves NULL and drops it when it goes back
// there, so this pipeline never goes below READY once loaded.
//
// The loop's thread only, except where said.
class AudioPipeline
{
public:
    enum class Kind { Any, Wav, Aiff, Au, Midi };
    static constexpr int kindCount = 5;

    // What it tells its owner, on the loop's thread.
    enum class Event {
        Failed,
        // Prerolled: its first frames are on their way.
        Started,
        DurationKnown,
    };
    using Report = std::function<void(AudioPipeline &pipeline, Event event)>;

    AudioPipeline(Kind kind, FrameRing &ring, const OutputFormat &format, EventLoop &loop, Report report);
    ~AudioPipeline();

    AudioPipeline(const AudioPipeline &) = delete;
    AudioPipeline &operator=(const AudioPipeline &) = delete;

    Kind kind() const { return m_kind; }
    // False when an element is missing.
    bool isValid() const;

    // Whether it can take a file now. The MIDI kind loads its sound font
    // first, on a thread of its own; done then runs on the loop.
    bool isLoaded() const;
    void load(std::function<void()> done);

    // Stops decoding what it had and takes the file open at fd (which stays
    // the caller's); decoding starts with play().
    void take(int fd, bool boundedSeeks);
    // Decodes from the start of the file taken; false when that fails at once.
    bool play();
    // Stops decoding, ready to play() the same file again.
    void halt();
    // Goes to ms into the file, the ring filled anew under ticket from there;
    // false when it cannot seek now (then nothing changed).
    bool seek(std::int64_t ms, std::uint32_t ticket);
    // Lets go of the file; also what follows an error, after which READY is
    // not always enough for the next file (the MIDI kind goes no lower).
    void release();

    // Any thread. Looping over [fromMs, toMs) of the file (toMs <= fromMs:
    // all of it); the frames of every pass follow in the same filling.
    void setLoop(bool on, std::int64_t fromMs, std::int64_t toMs);
    // Looping on after the file's end was decoded: the next pass follows it.
    void loopAfterEnd() { m_sound.loopAfterEnd(); }
    // On the streaming thread: a new pass's first frame went into the ring
    // at ringFrame, and is fileFrame of the file.
    void setWhenWrapped(std::function<void(std::int64_t ringFrame, std::int64_t fileFrame)> wrapped);

    std::int64_t durationMs() const;
    // Whether it has prerolled the file it plays.
    bool isStarted() const;
    // Whether it has stopped for good without ever prerolling or failing:
    // decodebin drops the error of a parser that pushes before its pad is
    // exposed (seen with aiffparse), and only an end of stream is left.
    bool isStalled() const;

private:
    void build(const OutputFormat &format);
    bool buildMidi(GstElement *source, GstElement *convert);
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
    bool m_loaded = false;
    bool m_loading = false;
    std::function<void()> m_whenLoaded;
    std::thread m_loader;
    // Whether a seek must name the end of the file (an AU file: see seek()).
    bool m_boundedSeeks = false;
    std::int64_t m_rate;
    RingSink m_sound;
};
