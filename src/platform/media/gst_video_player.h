#pragma once

#include "platform/media/gst_handle.h"
#include "platform/media/media_engine.h"
#include "platform/media/media_probe.h"

#include <gst/app/gstappsink.h>

#include <QImage>
#include <QMutex>

#include <atomic>
#include <memory>

class GstBusPump;

// Files with a picture: one playbin, kept for the whole life of the engine
// and fed file after file, its frames handed over to the Qt thread as
// images. No call waits on an asynchronous state change.
class GstVideoPlayer : public MediaEngine
{
    Q_OBJECT

public:
    explicit GstVideoPlayer(QObject *parent = nullptr);
    ~GstVideoPlayer() override;

    // Builds the playbin ahead of the first file.
    void prepare() override;

    void open(const QString &path, bool autoStart) override;
    // The same for a file probed already; it keeps the probe's descriptor.
    void open(MediaProbe probe, bool autoStart);
    void play() override;
    void pause() override;
    void stop() override;
    void close() override;
    // Stops at READY, the picture kept: another engine takes over.
    void leave();

    qint64 position() const override;
    void seek(qint64 positionMs) override;

    void setVolume(int volume) override;
    void setMute(bool mute) override;

private:
    static GstFlowReturn takePreroll(GstAppSink *sink, gpointer player);
    static GstFlowReturn takeSample(GstAppSink *sink, gpointer player);

    bool ensurePipeline();
    GstHandle<GstElement> makeAudioSink() const;
    GstHandle<GstElement> makeVideoSink();
    void halt(GstState target);
    // False when the file is no longer one it can open: stopped, badFile sent.
    bool start();
    void applyVolume();
    void handleMessage(GstMessage *message);
    void handleAsyncDone();
    void handleError(GstMessage *message);
    void refreshDuration();
    void storeFrame(GstSample *sample);
    void deliverFrame();
    void clearPicture();

    GstHandle<GstElement> m_playbin;
    std::unique_ptr<GstBusPump> m_bus;
    MediaProbe m_file;
    qint64 m_pendingSeekMs = -1;
    double m_volume = 0.5;
    bool m_mute = false;
    bool m_pictureShown = false;
    bool m_pictureOfThisFile = false;

    // Written by the streaming thread, read by the Qt thread.
    QMutex m_frameMutex;
    QImage m_pendingFrame;
    bool m_framePending = false;
};
