#pragma once

#include "platform/media/gst_ref.h"

#include <gst/app/gstappsink.h>

#include <QObject>
#include <QString>

#include <functional>
#include <thread>

class GstAudioOutput;

// A decoding pipeline kept for the life of the player and given one file
// after another: filesrc ! decodebin ! audioconvert ! audioresample !
// capsfilter ! appsink, the appsink handing its samples to the output. The
// WAV, AIFF and AU kinds have their parser in place of decodebin, linked
// directly: no type-finding nor plugging per file, and none of decodebin's
// races (see buildAny); the WAV and AU kinds take only files of plain PCM,
// which their parser alone can play. The MIDI kind has midiparse ! fluiddec in place of decodebin, so that the
// synthesizer keeps its sound font between files: fluiddec loads it when it
// leaves NULL and drops it when it goes back there, so this pipeline never
// goes below READY once loaded.
//
// Qt thread only, except where said. No call waits on more than the
// streaming threads stopping, which is quick.
class GstAudioDecoder
{
public:
    enum class Kind { Any, Wav, Aiff, Au, Midi };
    static constexpr int kindCount = 5;

    GstAudioDecoder(Kind kind, GstAudioOutput &output);
    ~GstAudioDecoder();

    GstAudioDecoder(const GstAudioDecoder &) = delete;
    GstAudioDecoder &operator=(const GstAudioDecoder &) = delete;

    // False when an element is missing.
    bool isValid() const;
    // Whether it reads its files through one parser, not decodebin: what it
    // fails on, decodebin may still play.
    bool hasOwnParser() const;
    GstAppSink *sink() const;
    GstBus *bus() const;

    // Whether it can take a file now. The MIDI kind loads its sound font
    // first, on a thread of its own; done then runs on context's thread.
    bool isLoaded() const;
    void load(QObject *context, std::function<void()> done);

    enum class Take {
        Taken,
        // Not a regular file it can read, or one whose header would crash a decoder.
        Refused,
        // A sound its parser cannot play alone (compressed, say): the general kind's.
        NotMine,
    };
    // Stops decoding what it had, and takes path; decoding starts with play().
    // Nothing is taken unless it says Taken.
    Take take(const QString &path);
    // Decodes from the start of the file taken; false when that fails at once
    // (the error is also on the bus).
    bool play();
    // Stops decoding, ready to play() the same file again.
    void halt();
    // Goes to ms into the file, flushing what was decoded; false when the
    // pipeline cannot seek yet.
    bool seek(qint64 ms);
    // Lets go of the file, so that no descriptor stays open on it; also what
    // follows an error, after which READY is not always enough for the next
    // file (the MIDI kind goes no lower, keeping its sound font).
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
    bool suits(const QByteArray &head) const;
    // Takes what the appsink still holds: left there, it would come out first
    // with the next file.
    void drainSink();
    void dropMessages();
    void stopStreaming(GstState target);

    static GstFlowReturn newSample(GstAppSink *sink, gpointer output);
    static void endOfStream(GstAppSink *sink, gpointer output);
    static void padAdded(GstElement *decodebin, GstPad *pad, gpointer convert);

    Kind m_kind;
    GstAudioOutput &m_output;
    GstRef<GstElement> m_pipeline;
    GstRef<GstElement> m_source;
    GstRef<GstElement> m_sink;
    GstRef<GstBus> m_bus;
    bool m_loaded = false;
    bool m_loading = false;
    std::function<void()> m_whenLoaded;
    std::thread m_loader;
    // The file taken, held open so that the decoder reads this very file even
    // if its name is given to something else (a pipe would hold it forever).
    int m_fd = -1;
    // Whether a seek must name the end of the file (an AU file: see seek()).
    bool m_boundedSeeks = false;
    void closeFile();
};
