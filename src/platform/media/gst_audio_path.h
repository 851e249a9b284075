#pragma once

#include "platform/media/audio_output.h"
#include "platform/media/gst_audio_decoder.h"
#include "platform/media/media_engine.h"
#include "platform/media/media_probe.h"

#include <QTimer>

#include <array>
#include <memory>

// The engine for files that are only sound: decoded by GStreamer pipelines
// kept from file to file, played through one output stream that stays open.
// Selecting a file costs the start of its decoding, not a new stream.
class GstAudioPath : public MediaEngine
{
    Q_OBJECT

public:
    explicit GstAudioPath(QObject *parent = nullptr);
    ~GstAudioPath() override;

    // Opens the output stream and builds the decoders, ahead of the first file.
    void prepare() override;

    void open(const QString &path, bool autoStart) override;
    // The same for a file probed already; it keeps the probe's descriptor.
    void open(MediaProbe probe, bool autoStart);
    void play() override;
    void pause() override;
    void stop() override;
    void close() override;

    qint64 position() const override;
    void seek(qint64 positionMs) override;

    void setVolume(int volume) override;
    void setMute(bool mute) override;

private:
    bool ensureReady();
    GstAudioDecoder *decoder(GstAudioDecoder::Kind kind) const;
    void handleEvent(GstAudioDecoder *decoder, GstAudioDecoder::Event event);
    void startDecoding();
    void checkStarted();
    void rewind();
    bool trySeek(qint64 positionMs);
    // A file its decoder could not play: decodebin tries it after a parser;
    // otherwise it is given up.
    void fail();
    void giveUp();
    void finished();
    void applyGain();

    // The output outlives the decoders, whose streaming threads feed it.
    AudioOutput m_output;
    std::array<std::unique_ptr<GstAudioDecoder>, GstAudioDecoder::kindCount> m_decoders;
    GstAudioDecoder *m_decoder = nullptr;
    MediaProbe m_file;
    qint64 m_pendingSeekMs = -1;
    bool m_failed = false;
    // A start that ends without prerolling nor failing (a decodebin race seen
    // with AIFF) is tried again from scratch.
    QTimer m_startCheck;
    int m_startRetries = 0;
    double m_volume = 0.5;
    bool m_mute = false;
};
