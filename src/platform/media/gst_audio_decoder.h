#pragma once

#include "platform/media/frame_ring.h"
#include "platform/media/gst_handle.h"

#include <gst/app/gstappsink.h>

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <thread>

class GstBusPump;
struct MediaProbe;

// A decoding pipeline kept for the life of the player and given one file
// after another: filesrc ! decodebin ! audioconvert ! audioresample !
// capsfilter ! appsink, the appsink writing its frames into the decoder's
// ring, which the output reads. The WAV, AIFF and AU kinds have their parser
// in place of decodebin, linked directly: no type-finding nor plugging per
// file, and none of decodebin's races (see buildAny). The MIDI kind has
// midiparse ! fluiddec in place of decodebin, so that the synthesizer keeps
// its sound font between files: fluiddec loads it when it leaves NULL and
// drops it when it goes back there, so this pipeline never goes below READY
// once loaded.
//
// Qt thread only, except where said. No call waits on more than the
// streaming threads stopping, which is quick.
class GstAudioDecoder
{
public:
    enum class Kind { Any, Wav, Aiff, Au, Midi };
    static constexpr int kindCount = 5;

    // What it tells its owner, on the Qt thread.
    enum class Event {
        // The file cannot be decoded.
        Failed,
        // Prerolled: its first frames are on their way.
        Started,
        // Its duration is known, or has changed.
        DurationKnown,
    };
    using Report = std::function<void(GstAudioDecoder &decoder, Event event)>;

    GstAudioDecoder(Kind kind, Report report);
    ~GstAudioDecoder();

    GstAudioDecoder(const GstAudioDecoder &) = delete;
    GstAudioDecoder &operator=(const GstAudioDecoder &) = delete;

    // False when an element is missing.
    bool isValid() const;
    // Whether it reads its files through one parser, not decodebin: what it
    // fails on, decodebin may still play.
    bool hasOwnParser() const;
    // What it decodes, for the output to read.
    FrameRing &frames();

    // Whether it can take a file now. The MIDI kind loads its sound font
    // first, on a thread of its own; done then runs on context's thread.
    bool isLoaded() const;
    void load(QObject *context, std::function<void()> done);

    // Stops decoding what it had, and takes the file probed; decoding starts
    // with play(). The probe's descriptor must stay open until release().
    void take(const MediaProbe &probe);
    // Decodes from the start of the file taken; false when that fails at once
    // (Failed is also reported).
    bool play();
    // Stops decoding, ready to play() the same file again.
    void halt();
    // Goes to ms into the file, flushing what was decoded; false when the
    // pipeline cannot seek yet.
    bool seek(qint64 ms);
    // Lets go of the file; also what follows an error, after which READY is
    // not always enough for the next file (the MIDI kind goes no lower,
    // keeping its sound font).
    void release();

    qint64 durationMs() const;
    // Whether it has prerolled the file it plays.
    bool isStarted() const;
    // Whether it has stopped for good without ever prerolling or failing:
    // decodebin drops the error of a parser that pushes before its pad is
    // exposed (seen with aiffparse), and only an end of stream is left.
    bool isStalled() const;

private:
    void build();
    bool buildMidi(GstElement *source, GstElement *convert);
    bool buildAny(GstElement *source, GstElement *convert);
    void handleMessage(GstMessage *message);
    // Stops the streaming threads: the ring's writer first, or it could wait
    // for room while the pipeline waits for it.
    void stopStreaming(GstState target);

    static GstFlowReturn newSample(GstAppSink *sink, gpointer decoder);
    static void endOfStream(GstAppSink *sink, gpointer decoder);
    static void padAdded(GstElement *decodebin, GstPad *pad, gpointer convert);

    Kind m_kind;
    Report m_report;
    FrameRing m_frames;
    GstHandle<GstElement> m_pipeline;
    GstHandle<GstElement> m_source;
    GstHandle<GstElement> m_sink;
    std::unique_ptr<GstBusPump> m_bus;
    bool m_loaded = false;
    bool m_loading = false;
    std::function<void()> m_whenLoaded;
    std::thread m_loader;
    // Whether a seek must name the end of the file (an AU file: see seek()).
    bool m_boundedSeeks = false;
};
