#pragma once

#include "platform/media/gst_audio_path.h"
#include "platform/media/gst_ref.h"
#include "platform/media/media_engine.h"

#include <gst/app/gstappsink.h>

#include <QImage>
#include <QMutex>
#include <QString>

#include <atomic>

// The media engine on GStreamer. Sound files go to the audio path (decoders
// kept from file to file, one output stream kept open); files with a picture
// go to one playbin, kept for the whole life of the engine and fed file after
// file. Bus messages and video frames are handed over to the Qt thread and
// handled there; no call waits on an asynchronous state change.
class GstEngine : public MediaEngine
{
    Q_OBJECT

public:
    explicit GstEngine(QObject *parent = nullptr);
    ~GstEngine() override;

    // Initialises GStreamer once per process; later calls do nothing.
    static void initialize();

    // Builds the pipeline ahead of the first file, so that the first play
    // does not pay for it. Optional: open() does it when needed.
    void prepare() override;

    void open(const QString &path, bool autoStart) override;
    void play() override;
    void pause() override;
    void stop() override;
    void close() override;

    State state() const override;
    qint64 position() const override;
    qint64 duration() const override;
    void seek(qint64 positionMs) override;

    void setVolume(int volume) override;
    void setMute(bool mute) override;

private:
    enum class Route { None, Audio, Video };

    static GstBusSyncReply forwardBusMessage(GstBus *bus, GstMessage *message, gpointer engine);
    static GstFlowReturn takePreroll(GstAppSink *sink, gpointer engine);
    static GstFlowReturn takeSample(GstAppSink *sink, gpointer engine);

    bool ensurePipeline();
    GstRef<GstElement> makeAudioSink() const;
    GstRef<GstElement> makeVideoSink();
    void halt(GstState target);
    // False when the file is no longer one it can open: stopped, badFile sent.
    bool start();
    void applyVolume();
    void drainBus();
    void handleMessage(GstMessage *message);
    void handleAsyncDone();
    void handleError(GstMessage *message);
    void setState(State state);
    void refreshDuration();
    void updateDuration(qint64 durationMs);
    void storeFrame(GstSample *sample);
    void deliverFrame();
    void clearPicture();
    void openVideo(const QString &path, bool autoStart);
    void leaveVideo();
    void connectAudio();

    GstAudioPath m_audio;
    Route m_route = Route::None;
    GstRef<GstElement> m_playbin;
    GstRef<GstBus> m_bus;
    QString m_path;
    State m_state = State::Closed;
    qint64 m_duration = -1;
    qint64 m_pendingSeekMs = -1;
    double m_volume = 0.5;
    bool m_mute = false;
    bool m_pictureShown = false;
    bool m_pictureOfThisFile = false;
    std::atomic_bool m_drainQueued = false;

    // Written by the streaming thread, read by the Qt thread.
    QMutex m_frameMutex;
    QImage m_pendingFrame;
    bool m_framePending = false;
};
