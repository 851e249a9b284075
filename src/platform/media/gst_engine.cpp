#include "platform/media/gst_engine.h"

#include "platform/media/media_sniff.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QMutexLocker>

#include <gst/video/video.h>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcMedia, "quivane.media", QtWarningMsg)

// playbin's GstPlayFlags, which its headers do not export.
constexpr guint playFlagText = 0x4;
constexpr guint playFlagVis = 0x8;

// Short pulse buffers: a sample must sound as soon as it is clicked.
constexpr gint64 pulseBufferTimeUs = 20000;
constexpr gint64 pulseLatencyTimeUs = 5000;

qint64 toMs(gint64 nanoseconds)
{
    return nanoseconds / GST_MSECOND;
}

// Files with a picture, played by playbin; everything else is sound.
bool isVideoFile(const QString &path)
{
    static const QStringList suffixes = {QStringLiteral("avi"), QStringLiteral("divx"), QStringLiteral("mpg"),
        QStringLiteral("mpeg"), QStringLiteral("wmv"), QStringLiteral("asf"), QStringLiteral("mp4"),
        QStringLiteral("m4v"), QStringLiteral("mov"), QStringLiteral("mkv"), QStringLiteral("webm"),
        QStringLiteral("ogv"), QStringLiteral("flv"), QStringLiteral("3gp"), QStringLiteral("vob"),
        QStringLiteral("ts"), QStringLiteral("m2ts")};
    return suffixes.contains(QFileInfo(path).suffix().toLower());
}

} // namespace

GstEngine::GstEngine(QObject *parent)
    : MediaEngine(parent)
{
    connectAudio();
}

void GstEngine::connectAudio()
{
    // What the audio path says counts only while it has the file.
    connect(&m_audio, &MediaEngine::stateChanged, this, [this](State state) {
        if (m_route == Route::Audio) {
            setState(state);
        }
    });
    connect(&m_audio, &MediaEngine::durationChanged, this, [this](qint64 durationMs) {
        if (m_route == Route::Audio) {
            updateDuration(durationMs);
        }
    });
    connect(&m_audio, &MediaEngine::badFile, this, [this](const QString &path) {
        if (m_route == Route::Audio) {
            emit badFile(path);
        }
    });
}

GstEngine::~GstEngine()
{
    if (m_playbin) {
        // NULL joins the streaming threads, so no callback can reach us after.
        gst_element_set_state(m_playbin.get(), GST_STATE_NULL);
        gst_bus_set_sync_handler(m_bus.get(), nullptr, nullptr, nullptr);
    }
}

void GstEngine::initialize()
{
    static const bool initialized = [] {
        GError *rawError = nullptr;
        const bool ok = gst_init_check(nullptr, nullptr, &rawError);
        GstRef<GError> error(rawError);
        if (!ok) {
            qCWarning(lcMedia) << "GStreamer cannot start:" << (error ? error->message : "");
        }
        return ok;
    }();
    Q_UNUSED(initialized);
}

void GstEngine::prepare()
{
    ensurePipeline();
    m_audio.prepare();
}

bool GstEngine::ensurePipeline()
{
    if (m_playbin) {
        return true;
    }
    initialize();
    if (!gst_is_initialized()) {
        return false;
    }
    GstRef<GstElement> playbin = adoptElement(gst_element_factory_make("playbin", "quivane-player"));
    if (!playbin) {
        qCWarning(lcMedia) << "no playbin element";
        return false;
    }
    if (GstRef<GstElement> audioSink = makeAudioSink()) {
        g_object_set(playbin.get(), "audio-sink", audioSink.get(), nullptr);
    }
    m_playbin = std::move(playbin);
    if (GstRef<GstElement> videoSink = makeVideoSink()) {
        g_object_set(m_playbin.get(), "video-sink", videoSink.get(), nullptr);
    }
    guint flags = 0;
    g_object_get(m_playbin.get(), "flags", &flags, nullptr);
    flags &= ~(playFlagVis | playFlagText);
    g_object_set(m_playbin.get(), "flags", flags, nullptr);

    m_bus.reset(gst_element_get_bus(m_playbin.get()));
    gst_bus_set_sync_handler(m_bus.get(), &GstEngine::forwardBusMessage, this, nullptr);
    applyVolume();
    return true;
}

GstRef<GstElement> GstEngine::makeAudioSink() const
{
    if (GstRef<GstElement> pulse = adoptElement(gst_element_factory_make("pulsesink", nullptr))) {
        g_object_set(pulse.get(), "buffer-time", pulseBufferTimeUs, "latency-time", pulseLatencyTimeUs,
            nullptr);
        // A pulsesink chosen explicitly fails every playback when no server
        // answers, where autoaudiosink would fall back on something that works.
        const bool reachable = gst_element_set_state(pulse.get(), GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
        gst_element_set_state(pulse.get(), GST_STATE_NULL);
        if (reachable) {
            return pulse;
        }
        qCInfo(lcMedia) << "no PulseAudio server; using autoaudiosink";
    }
    return adoptElement(gst_element_factory_make("autoaudiosink", nullptr));
}

GstRef<GstElement> GstEngine::makeVideoSink()
{
    GstRef<GstElement> sink = adoptElement(gst_element_factory_make("appsink", "quivane-video"));
    if (!sink) {
        return sink;
    }
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    // In memory, the same layout as QImage::Format_RGB32.
    GstRef<GstCaps> caps(gst_caps_from_string("video/x-raw,format=BGRx"));
#else
    GstRef<GstCaps> caps(gst_caps_from_string("video/x-raw,format=xRGB"));
#endif
    g_object_set(sink.get(), "caps", caps.get(), "enable-last-sample", FALSE, "qos", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    // Without the preroll callback the first picture waits for the clock.
    callbacks.new_preroll = &GstEngine::takePreroll;
    callbacks.new_sample = &GstEngine::takeSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, this, nullptr);
    return sink;
}

GstBusSyncReply GstEngine::forwardBusMessage(GstBus *, GstMessage *, gpointer data)
{
    // Any thread: only wake the Qt thread, which pops and handles the queue.
    auto *engine = static_cast<GstEngine *>(data);
    if (!engine->m_drainQueued.exchange(true)) {
        QMetaObject::invokeMethod(engine, [engine] { engine->drainBus(); }, Qt::QueuedConnection);
    }
    return GST_BUS_PASS;
}

GstFlowReturn GstEngine::takePreroll(GstAppSink *sink, gpointer engine)
{
    GstRef<GstSample> sample(gst_app_sink_pull_preroll(sink));
    if (sample) {
        static_cast<GstEngine *>(engine)->storeFrame(sample.get());
    }
    return GST_FLOW_OK;
}

GstFlowReturn GstEngine::takeSample(GstAppSink *sink, gpointer engine)
{
    GstRef<GstSample> sample(gst_app_sink_pull_sample(sink));
    if (sample) {
        static_cast<GstEngine *>(engine)->storeFrame(sample.get());
    }
    return GST_FLOW_OK;
}

void GstEngine::storeFrame(GstSample *sample)
{
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) {
        return;
    }
    GstVideoFrame mapped;
    if (!gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ)) {
        return;
    }
    const int width = GST_VIDEO_FRAME_WIDTH(&mapped);
    const int height = GST_VIDEO_FRAME_HEIGHT(&mapped);
    QImage frame = QImage(static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0)), width, height,
        GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0), QImage::Format_RGB32)
                       .copy();
    gst_video_frame_unmap(&mapped);
    if (info.par_n > 0 && info.par_d > 0 && info.par_n != info.par_d) {
        // Non-square pixels: give the picture its display proportions here.
        frame = frame.scaled(int(qint64(width) * info.par_n / info.par_d), height, Qt::IgnoreAspectRatio,
            Qt::SmoothTransformation);
    }

    bool wake = false;
    {
        QMutexLocker lock(&m_frameMutex);
        m_pendingFrame = std::move(frame);
        wake = !m_framePending;
        m_framePending = true;
    }
    // Only the newest frame is kept: a busy Qt thread skips frames rather
    // than piling them up.
    if (wake) {
        QMetaObject::invokeMethod(this, [this] { deliverFrame(); }, Qt::QueuedConnection);
    }
}

void GstEngine::deliverFrame()
{
    QImage frame;
    {
        QMutexLocker lock(&m_frameMutex);
        frame = std::exchange(m_pendingFrame, QImage());
        m_framePending = false;
    }
    if (frame.isNull()) {
        return;
    }
    m_pictureShown = true;
    m_pictureOfThisFile = true;
    emit videoFrame(frame);
}

void GstEngine::clearPicture()
{
    m_pictureOfThisFile = false;
    if (m_pictureShown) {
        m_pictureShown = false;
        emit videoFrame(QImage());
    }
}

void GstEngine::halt(GstState target)
{
    // Going down is synchronous: once it returns no streaming thread runs, so
    // what is still queued belongs to the file just left.
    gst_element_set_state(m_playbin.get(), target);
    while (GstRef<GstMessage> stale{gst_bus_pop(m_bus.get())}) {
    }
    QMutexLocker lock(&m_frameMutex);
    m_pendingFrame = QImage();
}

bool GstEngine::start()
{
    // pulsesink lets a new stream forget the volume: give it again before
    // every start, and once more when PLAYING is reached.
    applyVolume();
    if (!MediaSniff::isRegularFile(m_path) || MediaSniff::crashesDecoder(m_path)) {
        // Gone, become something that cannot be opened safely, or a header
        // that would take the process down with the decoder.
        halt(GST_STATE_NULL);
        setState(State::Stopped);
        emit badFile(m_path);
        return false;
    }
    if (gst_element_set_state(m_playbin.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        qCInfo(lcMedia) << "cannot play" << m_path; // the error itself comes by the bus
    }
    return true;
}

void GstEngine::drainBus()
{
    m_drainQueued = false;
    if (!m_bus) {
        return;
    }
    while (GstRef<GstMessage> message{gst_bus_pop(m_bus.get())}) {
        handleMessage(message.get());
    }
}

void GstEngine::handleMessage(GstMessage *message)
{
    const bool fromPlaybin = GST_MESSAGE_SRC(message) == GST_OBJECT_CAST(m_playbin.get());
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        halt(GST_STATE_READY);
        m_pendingSeekMs = -1;
        if (!m_pictureOfThisFile) {
            clearPicture();
        }
        setState(State::Stopped);
        break;
    case GST_MESSAGE_ERROR:
        handleError(message);
        break;
    case GST_MESSAGE_ASYNC_DONE:
        handleAsyncDone();
        break;
    case GST_MESSAGE_DURATION_CHANGED:
        refreshDuration();
        break;
    case GST_MESSAGE_STATE_CHANGED:
        if (fromPlaybin) {
            GstState newState = GST_STATE_VOID_PENDING;
            gst_message_parse_state_changed(message, nullptr, &newState, nullptr);
            // pulsesink forgets the volume with each new stream.
            if (newState == GST_STATE_PLAYING) {
                applyVolume();
            }
        }
        break;
    case GST_MESSAGE_CLOCK_LOST:
        if (m_state == State::Playing) {
            gst_element_set_state(m_playbin.get(), GST_STATE_PAUSED);
            start();
        }
        break;
    default:
        break;
    }
}

void GstEngine::handleAsyncDone()
{
    refreshDuration();
    if (m_pendingSeekMs >= 0
        && gst_element_seek_simple(m_playbin.get(), GST_FORMAT_TIME,
            GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), m_pendingSeekMs * GST_MSECOND)) {
        m_pendingSeekMs = -1;
    }
    gint videoStreams = 0;
    g_object_get(m_playbin.get(), "n-video", &videoStreams, nullptr);
    if (videoStreams == 0) {
        clearPicture();
    }
}

void GstEngine::handleError(GstMessage *message)
{
    GError *rawError = nullptr;
    gchar *rawDebug = nullptr;
    gst_message_parse_error(message, &rawError, &rawDebug);
    GstRef<GError> error(rawError);
    GstRef<gchar> debug(rawDebug);
    // Kept apart: a slot connected below may already open another file.
    const QString path = m_path;
    qCInfo(lcMedia) << "cannot play" << path << ":" << (error ? error->message : "");

    // READY is not enough after an error: the next file would fail too.
    halt(GST_STATE_NULL);
    m_pendingSeekMs = -1;
    clearPicture();
    setState(State::Stopped);
    emit badFile(path);
}

void GstEngine::setState(State state)
{
    if (m_state != state) {
        m_state = state;
        emit stateChanged(state);
    }
}

void GstEngine::refreshDuration()
{
    // A query that fails now (mid state change) says nothing about the file.
    gint64 nanoseconds = -1;
    if (gst_element_query_duration(m_playbin.get(), GST_FORMAT_TIME, &nanoseconds) && nanoseconds >= 0) {
        updateDuration(toMs(nanoseconds));
    }
}

void GstEngine::updateDuration(qint64 durationMs)
{
    if (m_duration != durationMs) {
        m_duration = durationMs;
        emit durationChanged(durationMs);
    }
}

void GstEngine::open(const QString &path, bool autoStart)
{
    if (path.isEmpty()) {
        close();
        return;
    }
    if (isVideoFile(path)) {
        m_route = Route::Video;
        m_audio.close();
        openVideo(path, autoStart);
        return;
    }
    leaveVideo();
    m_route = Route::Audio;
    clearPicture();
    m_audio.open(path, autoStart);
}

void GstEngine::leaveVideo()
{
    if (m_route == Route::Video && m_playbin) {
        halt(GST_STATE_READY);
        m_pendingSeekMs = -1;
    }
    m_path.clear();
}

void GstEngine::openVideo(const QString &path, bool autoStart)
{
    m_path = path;
    m_pendingSeekMs = -1;
    if (!ensurePipeline()) {
        setState(State::Stopped);
        emit badFile(path);
        return;
    }
    halt(GST_STATE_READY);
    m_pictureOfThisFile = false;
    updateDuration(-1);

    GError *rawError = nullptr;
    GstRef<gchar> uri(gst_filename_to_uri(QFile::encodeName(path).constData(), &rawError));
    GstRef<GError> error(rawError);
    if (!uri) {
        clearPicture();
        setState(State::Stopped);
        emit badFile(path);
        return;
    }
    g_object_set(m_playbin.get(), "uri", uri.get(), nullptr);
    if (autoStart) {
        if (start()) {
            setState(State::Playing);
        }
    } else {
        clearPicture();
        setState(State::Stopped);
    }
}

void GstEngine::play()
{
    if (m_route == Route::Audio) {
        m_audio.play();
        return;
    }
    if (m_state == State::Closed || m_state == State::Playing || !m_playbin) {
        return;
    }
    // From READY (stopped, or at the end) this starts over from the beginning.
    if (start()) {
        setState(State::Playing);
    }
}

void GstEngine::pause()
{
    if (m_route == Route::Audio) {
        m_audio.pause();
        return;
    }
    if (m_state != State::Playing) {
        return;
    }
    gst_element_set_state(m_playbin.get(), GST_STATE_PAUSED);
    setState(State::Paused);
}

void GstEngine::stop()
{
    if (m_route == Route::Audio) {
        m_audio.stop();
        return;
    }
    if (m_state == State::Closed || !m_playbin) {
        return;
    }
    halt(GST_STATE_READY);
    m_pendingSeekMs = -1;
    if (!m_pictureOfThisFile) {
        clearPicture();
    }
    setState(State::Stopped);
}

void GstEngine::close()
{
    m_route = Route::None;
    m_audio.close();
    if (m_playbin) {
        // NULL closes the file before this returns, so it can be deleted.
        halt(GST_STATE_NULL);
    }
    m_path.clear();
    m_pendingSeekMs = -1;
    clearPicture();
    updateDuration(-1);
    setState(State::Closed);
}

MediaEngine::State GstEngine::state() const
{
    return m_state;
}

qint64 GstEngine::position() const
{
    if (m_route == Route::Audio) {
        return m_audio.position();
    }
    if (m_state == State::Closed) {
        return -1;
    }
    gint64 nanoseconds = -1;
    if (m_playbin && GST_STATE(m_playbin.get()) >= GST_STATE_PAUSED
        && gst_element_query_position(m_playbin.get(), GST_FORMAT_TIME, &nanoseconds) && nanoseconds >= 0) {
        return toMs(nanoseconds);
    }
    if (m_pendingSeekMs >= 0) {
        return m_pendingSeekMs;
    }
    return m_state == State::Stopped ? 0 : -1;
}

qint64 GstEngine::duration() const
{
    return m_duration;
}

void GstEngine::seek(qint64 positionMs)
{
    if (m_route == Route::Audio) {
        m_audio.seek(positionMs);
        return;
    }
    if (m_state == State::Closed || !m_playbin) {
        return;
    }
    positionMs = std::max<qint64>(0, positionMs);
    if (GST_STATE_TARGET(m_playbin.get()) <= GST_STATE_READY) {
        // Stopped: preroll at the new place, so that play() goes on from there.
        m_pendingSeekMs = positionMs;
        gst_element_set_state(m_playbin.get(), GST_STATE_PAUSED);
        return;
    }
    const bool done = gst_element_seek_simple(m_playbin.get(), GST_FORMAT_TIME,
        GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), positionMs * GST_MSECOND);
    // Not prerolled yet: the seek waits for the end of the state change.
    m_pendingSeekMs = done ? -1 : positionMs;
}

void GstEngine::setVolume(int volume)
{
    m_volume = std::clamp(volume, 0, 100) / 100.0;
    m_audio.setVolume(volume);
    applyVolume();
}

void GstEngine::setMute(bool mute)
{
    m_mute = mute;
    m_audio.setMute(mute);
    applyVolume();
}

void GstEngine::applyVolume()
{
    if (m_playbin) {
        g_object_set(m_playbin.get(), "volume", m_volume, "mute", gboolean(m_mute), nullptr);
    }
}

std::unique_ptr<MediaEngine> createMediaEngine(QObject *parent)
{
    return std::make_unique<GstEngine>(parent);
}
