/*
 * Presents two engines as one. open() probes the file, points m_route at the engine for its kind
 * and closes the other; playback calls and the position then go to m_route alone, while volume and
 * mute go to both. In the other direction, follow() relays an engine's state, duration and bad
 * files only while m_route points at it, so m_route has to change before an engine is opened or
 * closed.
 */
#include "platform/media/gst_engine.h"

#include "platform/media/media_kinds.h"
#include "platform/media/media_probe.h"

GstEngine::GstEngine(QObject *parent)
    : MediaEngine(parent)
{
    follow(m_audio);
    follow(m_video);
}

GstEngine::~GstEngine() = default;

void GstEngine::follow(MediaEngine &engine)
{
    // What an engine says counts only while it has the file.
    connect(&engine, &MediaEngine::stateChanged, this, [this, &engine](State state) {
        if (m_route == &engine) {
            setState(state);
        }
    });
    connect(&engine, &MediaEngine::durationChanged, this, [this, &engine](qint64 durationMs) {
        if (m_route == &engine) {
            setDuration(durationMs);
        }
    });
    connect(&engine, &MediaEngine::badFile, this, [this, &engine](const QString &path) {
        if (m_route == &engine) {
            emit badFile(path);
        }
    });
    // The picture is the video player's own: a sound file clears it.
    connect(&engine, &MediaEngine::videoFrame, this, &MediaEngine::videoFrame);
}

void GstEngine::prepare()
{
    m_video.prepare();
    m_audio.prepare();
}

void GstEngine::open(const QString &path, bool autoStart)
{
    if (path.isEmpty()) {
        close();
        return;
    }
    MediaProbe probe = probeMedia(path);
    if (MediaKinds::isVideo(probe.kind)) {
        m_route = &m_video;
        // m_route points at the video player already, so the Closed state this sets off is not
        // relayed as that of the new file.
        m_audio.close();
        m_video.open(std::move(probe), autoStart);
    } else {
        m_route = &m_audio;
        m_video.close();
        m_audio.open(std::move(probe), autoStart);
    }
    setState(m_route->state());
    setDuration(m_route->duration());
}

void GstEngine::play()
{
    if (MediaEngine *engine = routed()) {
        engine->play();
    }
}

void GstEngine::pause()
{
    if (MediaEngine *engine = routed()) {
        engine->pause();
    }
}

void GstEngine::stop()
{
    if (MediaEngine *engine = routed()) {
        engine->stop();
    }
}

void GstEngine::close()
{
    // Cleared first, so that neither engine's closing is relayed; the duration is back at -1 by
    // the time Closed is reported below.
    m_route = nullptr;
    m_audio.close();
    m_video.close();
    setDuration(-1);
    setState(State::Closed);
}

qint64 GstEngine::position() const
{
    const MediaEngine *engine = routed();
    return engine ? engine->position() : -1;
}

void GstEngine::seek(qint64 positionMs)
{
    if (MediaEngine *engine = routed()) {
        engine->seek(positionMs);
    }
}

void GstEngine::setVolume(int volume)
{
    // The idle engine is told as well, or the next file it gets would sound at an outdated level.
    m_audio.setVolume(volume);
    m_video.setVolume(volume);
}

void GstEngine::setMute(bool mute)
{
    m_audio.setMute(mute);
    m_video.setMute(mute);
}

MediaEngine *GstEngine::routed() const
{
    return m_route;
}

std::unique_ptr<MediaEngine> createMediaEngine(QObject *parent)
{
    return std::make_unique<GstEngine>(parent);
}
