#include "platform/media/gst_video_player.h"

#include "platform/media/gst_bus_pump.h"
#include "platform/media/gst_init.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QMutexLocker>

#include <gst/video/video.h>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcVideo, "quivane.media.video", QtWarningMsg)

// playbin's GstPlayFlags, which its headers do not export.
constexpr guint playFlagText = 0x4;
constexpr guint playFlagVis = 0x8;

// Short pulse buffers: a file must sound as soon as it is clicked.
constexpr gint64 pulseBufferTimeUs = 20000;
constexpr gint64 pulseLatencyTimeUs = 5000;

qint64 toMs(gint64 nanoseconds)
{
    return nanoseconds / GST_MSECOND;
}

} // namespace

GstVideoPlayer::GstVideoPlayer(QObject *parent)
    : MediaEngine(parent)
{
}

GstVideoPlayer::~GstVideoPlayer()
{
    if (m_playbin) {
        // NULL joins the streaming threads, so no callback can reach us after.
        gst_element_set_state(m_playbin.get(), GST_STATE_NULL);
    }
}

void GstVideoPlayer::prepare()
{
    ensurePipeline();
}

bool GstVideoPlayer::ensurePipeline()
{
    if (m_playbin) {
        return true;
    }
    if (!gstInitialize()) {
        return false;
    }
    GstHandle<GstElement> playbin = adoptElement(gst_element_factory_make("playbin", "quivane-player"));
    if (!playbin) {
        qCWarning(lcVideo) << "no playbin element";
        return false;
    }
    if (GstHandle<GstElement> audioSink = makeAudioSink()) {
        g_object_set(playbin.get(), "audio-sink", audioSink.get(), nullptr);
    }
    m_playbin = std::move(playbin);
    if (GstHandle<GstElement> videoSink = makeVideoSink()) {
        g_object_set(m_playbin.get(), "video-sink", videoSink.get(), nullptr);
    }
    guint flags = 0;
    g_object_get(m_playbin.get(), "flags", &flags, nullptr);
    flags &= ~(playFlagVis | playFlagText);
    g_object_set(m_playbin.get(), "flags", flags, nullptr);

    GstHandle<GstBus> bus(gst_element_get_bus(m_playbin.get()));
    m_bus = std::make_unique<GstBusPump>(bus.get(),
        std::initializer_list<GstMessageType>{GST_MESSAGE_EOS, GST_MESSAGE_ERROR, GST_MESSAGE_ASYNC_DONE,
            GST_MESSAGE_DURATION_CHANGED, GST_MESSAGE_STATE_CHANGED, GST_MESSAGE_CLOCK_LOST},
        [this](GstMessage *message) { handleMessage(message); });
    applyVolume();
    return true;
}

GstHandle<GstElement> GstVideoPlayer::makeAudioSink() const
{
    if (GstHandle<GstElement> pulse = adoptElement(gst_element_factory_make("pulsesink", nullptr))) {
        g_object_set(pulse.get(), "buffer-time", pulseBufferTimeUs, "latency-time", pulseLatencyTimeUs,
            nullptr);
        // A pulsesink chosen explicitly fails every playback when no server
        // answers, where autoaudiosink would fall back on something that works.
        const bool reachable = gst_element_set_state(pulse.get(), GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
        gst_element_set_state(pulse.get(), GST_STATE_NULL);
        if (reachable) {
            return pulse;
        }
        qCInfo(lcVideo) << "no PulseAudio server; using autoaudiosink";
    }
    return adoptElement(gst_element_factory_make("autoaudiosink", nullptr));
}

GstHandle<GstElement> GstVideoPlayer::makeVideoSink()
{
    GstHandle<GstElement> sink = adoptElement(gst_element_factory_make("appsink", "quivane-video"));
    if (!sink) {
        return sink;
    }
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    // In memory, the same layout as QImage::Format_RGB32.
    GstHandle<GstCaps> caps(gst_caps_from_string("video/x-raw,format=BGRx"));
#else
    GstHandle<GstCaps> caps(gst_caps_from_string("video/x-raw,format=xRGB"));
#endif
    g_object_set(sink.get(), "caps", caps.get(), "enable-last-sample", FALSE, "qos", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    // Without the preroll callback the first picture waits for the clock.
    callbacks.new_preroll = &GstVideoPlayer::takePreroll;
    callbacks.new_sample = &GstVideoPlayer::takeSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, this, nullptr);
    return sink;
}

GstFlowReturn GstVideoPlayer::takePreroll(GstAppSink *sink, gpointer player)
{
    GstHandle<GstSample> sample(gst_app_sink_pull_preroll(sink));
    if (sample) {
        static_cast<GstVideoPlayer *>(player)->storeFrame(sample.get());
    }
    return GST_FLOW_OK;
}

GstFlowReturn GstVideoPlayer::takeSample(GstAppSink *sink, gpointer player)
{
    GstHandle<GstSample> sample(gst_app_sink_pull_sample(sink));
    if (sample) {
        static_cast<GstVideoPlayer *>(player)->storeFrame(sample.get());
    }
    return GST_FLOW_OK;
}

void GstVideoPlayer::storeFrame(GstSample *sample)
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

void GstVideoPlayer::deliverFrame()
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

void GstVideoPlayer::clearPicture()
{
    m_pictureOfThisFile = false;
    if (m_pictureShown) {
        m_pictureShown = false;
        emit videoFrame(QImage());
    }
}

void GstVideoPlayer::halt(GstState target)
{
    // Going down is synchronous: once it returns no streaming thread runs, so
    // what is still queued belongs to the file just left.
    gst_element_set_state(m_playbin.get(), target);
    m_bus->flush();
    QMutexLocker lock(&m_frameMutex);
    m_pendingFrame = QImage();
}

bool GstVideoPlayer::start()
{
    // pulsesink lets a new stream forget the volume: give it again before
    // every start, and once more when PLAYING is reached.
    applyVolume();
    if (m_file.decoder == MediaProbe::Decoder::None) {
        // Gone, not a regular file, or a header that would take the process
        // down with the decoder.
        halt(GST_STATE_NULL);
        setState(State::Stopped);
        emit badFile(m_file.path);
        return false;
    }
    if (gst_element_set_state(m_playbin.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        qCInfo(lcVideo) << "cannot play" << m_file.path; // the error itself comes by the bus
    }
    return true;
}

void GstVideoPlayer::handleMessage(GstMessage *message)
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
        if (state() == State::Playing) {
            gst_element_set_state(m_playbin.get(), GST_STATE_PAUSED);
            start();
        }
        break;
    default:
        break;
    }
}

void GstVideoPlayer::handleAsyncDone()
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

void GstVideoPlayer::handleError(GstMessage *message)
{
    GError *rawError = nullptr;
    gchar *rawDebug = nullptr;
    gst_message_parse_error(message, &rawError, &rawDebug);
    GstHandle<GError> error(rawError);
    GstHandle<gchar> debug(rawDebug);
    // Kept apart: a slot connected below may already open another file.
    const QString path = m_file.path;
    qCInfo(lcVideo) << "cannot play" << path << ":" << (error ? error->message : "");

    // READY is not enough after an error: the next file would fail too.
    halt(GST_STATE_NULL);
    m_pendingSeekMs = -1;
    clearPicture();
    setState(State::Stopped);
    emit badFile(path);
}

void GstVideoPlayer::refreshDuration()
{
    // A query that fails now (mid state change) says nothing about the file.
    gint64 nanoseconds = -1;
    if (gst_element_query_duration(m_playbin.get(), GST_FORMAT_TIME, &nanoseconds) && nanoseconds >= 0) {
        setDuration(toMs(nanoseconds));
    }
}

void GstVideoPlayer::open(const QString &path, bool autoStart)
{
    if (path.isEmpty()) {
        close();
        return;
    }
    open(probeMedia(path), autoStart);
}

void GstVideoPlayer::open(MediaProbe probe, bool autoStart)
{
    m_pendingSeekMs = -1;
    if (!ensurePipeline()) {
        m_file = std::move(probe);
        setState(State::Stopped);
        emit badFile(m_file.path);
        return;
    }
    // The file left is closed before its descriptor goes.
    halt(GST_STATE_READY);
    m_file = std::move(probe);
    m_pictureOfThisFile = false;
    setDuration(-1);

    GError *rawError = nullptr;
    GstHandle<gchar> uri(gst_filename_to_uri(m_file.location().constData(), &rawError));
    GstHandle<GError> error(rawError);
    if (!uri) {
        clearPicture();
        setState(State::Stopped);
        emit badFile(m_file.path);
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

void GstVideoPlayer::leave()
{
    if (m_playbin) {
        halt(GST_STATE_READY);
    }
    m_pendingSeekMs = -1;
    m_file = MediaProbe();
    setState(State::Closed);
}

void GstVideoPlayer::play()
{
    if (state() == State::Closed || state() == State::Playing || !m_playbin) {
        return;
    }
    // From READY (stopped, or at the end) this starts over from the beginning.
    if (start()) {
        setState(State::Playing);
    }
}

void GstVideoPlayer::pause()
{
    if (state() != State::Playing) {
        return;
    }
    gst_element_set_state(m_playbin.get(), GST_STATE_PAUSED);
    setState(State::Paused);
}

void GstVideoPlayer::stop()
{
    if (state() == State::Closed || !m_playbin) {
        return;
    }
    halt(GST_STATE_READY);
    m_pendingSeekMs = -1;
    if (!m_pictureOfThisFile) {
        clearPicture();
    }
    setState(State::Stopped);
}

void GstVideoPlayer::close()
{
    if (m_playbin) {
        // NULL closes the file before this returns, so it can be deleted.
        halt(GST_STATE_NULL);
    }
    m_file = MediaProbe();
    m_pendingSeekMs = -1;
    clearPicture();
    setDuration(-1);
    setState(State::Closed);
}

qint64 GstVideoPlayer::position() const
{
    if (state() == State::Closed) {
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
    return state() == State::Stopped ? 0 : -1;
}

void GstVideoPlayer::seek(qint64 positionMs)
{
    if (state() == State::Closed || !m_playbin) {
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

void GstVideoPlayer::setVolume(int volume)
{
    m_volume = std::clamp(volume, 0, 100) / 100.0;
    applyVolume();
}

void GstVideoPlayer::setMute(bool mute)
{
    m_mute = mute;
    applyVolume();
}

void GstVideoPlayer::applyVolume()
{
    if (m_playbin) {
        g_object_set(m_playbin.get(), "volume", m_volume, "mute", gboolean(m_mute), nullptr);
    }
}
