#pragma once

// The output room: the one stream to the sound server, the mix of voices
// that feeds it, and the sources of decoded frames they read.

#include <QObject>

#include <memory>

class FrameSource;

// One output stream, opened once and kept for the life of the player:
// silence when nothing sounds, the decoded frames of the current file
// otherwise (see Mixer); after a long silence it rests, so that the server
// can suspend the device. It plays at the rate of the sink it plays to. A
// server that goes is looked for again, and the stream made again when it
// comes back. Without any server from the start, a GStreamer sink plays the
// same mix, with its own latency, until one comes.
//
// Every call is thread-safe and quick: none waits on the stream or on a decoder.
class AudioOutput : public QObject
{
    Q_OBJECT

public:
    explicit AudioOutput(QObject *parent = nullptr);
    ~AudioOutput() override;

    // Connects the stream, without waiting for it. Later calls do nothing.
    void open();

    // From now on the output plays source, whose decoding starts at
    // startFrame of the file; null: nothing. What sounded before fades out.
    // Not playing: it waits, prefetched.
    void setSource(FrameSource *source, qint64 startFrame, bool playing);
    // Halts the source, fading out and keeping its place, or starts it.
    void setPlaying(bool playing);
    // Stops the source where it is and returns true if none of it has been
    // played yet: it is then still at its start, with its first frames ready.
    bool holdAtStart();
    // From a decoder's thread: source has new frames, or its end.
    void framesReady(FrameSource *source);

    // The frame of the source that the listener hears now; -1 with no source.
    qint64 heardFrame() const;
    // Linear amplitude, 0 to 1.
    void setGain(double gain);

    // The rate to decode to: that of the sink played to, once known.
    int rate() const;
    bool rateKnown() const;

    // How many times, in this process, the server found the output's stream
    // empty: what it then plays is a gap, as on a machine too busy for it.
    static int underflows();

signals:
    // The sink's rate is known, or has changed: sources to come are decoded to it.
    void rateChanged(int rate);
    // The source played to its end, and its last frame has been heard.
    void sourceFinished();

private:
    class Impl;
    std::unique_ptr<Impl> d;
};
