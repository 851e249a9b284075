#pragma once

#include "platform/media/gst_audio_stream.h"

#include <gst/app/gstappsink.h>

#include <QObject>

#include <memory>

// One output stream, opened once and kept playing for the life of the
// player: silence when nothing sounds, the decoded samples of the current
// file otherwise. A new sound does not wait behind what is queued: on
// PulseAudio it is written over the queued silence, right where the server
// reads; what it cuts fades out over a few milliseconds instead of clicking.
// Without a PulseAudio server, a GStreamer sink plays the same mix, with its
// own latency.
//
// Every call is thread-safe and quick: none waits on the stream or on a decoder.
class GstAudioOutput : public QObject
{
    Q_OBJECT

public:
    explicit GstAudioOutput(QObject *parent = nullptr);
    ~GstAudioOutput() override;

    // Connects the stream, without waiting for it. Later calls do nothing.
    void open();

    // From now on, the output takes its sound from what a decoder brings to
    // sink, whose first frame is startFrame of the file; null: nothing. What
    // sounded before fades out. Not playing: the samples wait, prefetched.
    void setSource(GstAppSink *sink, qint64 startFrame, bool playing);
    // Halts the source, fading out and keeping its place, or starts it; a
    // start anywhere but at the beginning of the file fades in.
    void setPlaying(bool playing);
    // Stops the source where it is and returns true if none of it has been
    // played yet: it is then still at its start, with its first samples ready.
    bool holdAtStart();
    // From a decoder's streaming thread: samples, or the end of the stream, are at sink.
    void samplesReady(GstAppSink *sink, bool endOfStream);

    // The frame of the source that the listener hears now; -1 with no source.
    qint64 heardFrame() const;
    // Linear amplitude, 0 to 1.
    void setGain(double gain);

signals:
    // The source played to its end, and its last frame has been heard.
    void sourceFinished();

private:
    class Impl;
    std::unique_ptr<Impl> d;
};
