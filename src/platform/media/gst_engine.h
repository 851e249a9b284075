#pragma once

#include "platform/media/gst_audio_path.h"
#include "platform/media/gst_video_player.h"
#include "platform/media/media_engine.h"

// The media engine on GStreamer: the router that gives each file to the
// audio path (sound only) or to the video player (a picture), by the one
// table of media kinds, and opens it once for either.
class GstEngine : public MediaEngine
{
    Q_OBJECT

public:
    explicit GstEngine(QObject *parent = nullptr);
    ~GstEngine() override;

    void prepare() override;

    void open(const QString &path, bool autoStart) override;
    void play() override;
    void pause() override;
    void stop() override;
    void close() override;

    qint64 position() const override;
    void seek(qint64 positionMs) override;

    void setVolume(int volume) override;
    void setMute(bool mute) override;

private:
    MediaEngine *routed() const;
    void follow(MediaEngine &engine);

    GstAudioPath m_audio;
    GstVideoPlayer m_video;
    MediaEngine *m_route = nullptr;
};
