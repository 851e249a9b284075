#include "platform/media/gst_audio_path.h"

#include "platform/media/gst_engine.h"
#include "platform/media/media_sniff.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcAudio, "quivane.media.audio", QtWarningMsg)

GstAudioDecoder::Kind kindOf(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"wav") {
        return GstAudioDecoder::Kind::Wav;
    }
    if (suffix == u"aiff" || suffix == u"aif" || suffix == u"aifc") {
        return GstAudioDecoder::Kind::Aiff;
    }
    if (suffix == u"au" || suffix == u"snd") {
        return GstAudioDecoder::Kind::Au;
    }
    if (suffix == u"mid" || suffix == u"midi" || suffix == u"kar" || suffix == u"rmi") {
        return GstAudioDecoder::Kind::Midi;
    }
    return GstAudioDecoder::Kind::Any;
}

qint64 framesToMs(qint64 frames)
{
    return frames * 1000 / output_format::rate;
}

qint64 msToFrames(qint64 ms)
{
    return ms * output_format::rate / 1000;
}

} // namespace

GstAudioPath::GstAudioPath(QObject *parent)
    : MediaEngine(parent)
{
    connect(&m_output, &GstAudioOutput::sourceFinished, this, &GstAudioPath::finished);
    m_startCheck.setSingleShot(true);
    m_startCheck.setInterval(200);
    connect(&m_startCheck, &QTimer::timeout, this, &GstAudioPath::checkStarted);
}

GstAudioPath::~GstAudioPath() = default;

void GstAudioPath::prepare()
{
    ensureReady();
}

bool GstAudioPath::ensureReady()
{
    if (GstAudioDecoder *any = decoder(GstAudioDecoder::Kind::Any)) {
        return any->isValid();
    }
    GstEngine::initialize();
    if (!gst_is_initialized()) {
        return false;
    }
    m_output.open();
    applyGain();
    for (int kind = 0; kind < GstAudioDecoder::kindCount; ++kind) {
        auto made = std::make_unique<GstAudioDecoder>(GstAudioDecoder::Kind(kind), m_output);
        if (made->isValid()) {
            gst_bus_set_sync_handler(made->bus(), &GstAudioPath::forwardBusMessage, this, nullptr);
        }
        m_decoders[size_t(kind)] = std::move(made);
    }
    return decoder(GstAudioDecoder::Kind::Any)->isValid();
}

GstBusSyncReply GstAudioPath::forwardBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    // Any thread. Only what the Qt thread acts on is kept, and it is woken for it.
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_ASYNC_DONE:
    case GST_MESSAGE_DURATION_CHANGED:
        break;
    default:
        // A dropped message is ours to give back.
        gst_message_unref(message);
        return GST_BUS_DROP;
    }
    auto *path = static_cast<GstAudioPath *>(data);
    if (!path->m_drainQueued.exchange(true)) {
        QMetaObject::invokeMethod(path, [path] { path->drainBuses(); }, Qt::QueuedConnection);
    }
    return GST_BUS_PASS;
}

GstAudioDecoder *GstAudioPath::decoderFor(const QString &path) const
{
    GstAudioDecoder *own = decoder(kindOf(path));
    return own->isValid() ? own : decoder(GstAudioDecoder::Kind::Any);
}

GstAudioDecoder *GstAudioPath::decoder(GstAudioDecoder::Kind kind) const
{
    return m_decoders[size_t(kind)].get();
}

void GstAudioPath::open(const QString &path, bool autoStart)
{
    if (path.isEmpty()) {
        close();
        return;
    }
    m_path = path;
    m_pendingSeekMs = -1;
    m_failed = false;
    m_startRetries = 0;
    m_startCheck.stop();
    updateDuration(-1);
    m_output.setSource(nullptr, 0, false);
    if (!ensureReady()) {
        setState(State::Stopped);
        emit badFile(path);
        return;
    }
    GstAudioDecoder *next = decoderFor(path);
    if (m_decoder && m_decoder != next) {
        m_decoder->release();
    }
    m_decoder = next;
    setState(autoStart ? State::Playing : State::Stopped);
    next->load(this, [this, next] {
        if (m_decoder != next || m_path.isEmpty()) {
            return; // another file came meanwhile
        }
        if (!next->isLoaded()) {
            if (!m_failed) {
                fail();
            }
            return;
        }
        startDecoding();
    });
}

void GstAudioPath::startDecoding()
{
    GstAudioDecoder::Take taken = m_decoder->take(m_path);
    if (taken == GstAudioDecoder::Take::NotMine) {
        m_decoder->release();
        m_decoder = decoder(GstAudioDecoder::Kind::Any);
        taken = m_decoder->take(m_path);
    }
    if (taken == GstAudioDecoder::Take::Refused) {
        // Gone, not a regular file, or a crashing header: no decoder would do better.
        m_decoder->release();
        giveUp();
        return;
    }
    // The output waits for the first samples; they go out as soon as they come.
    m_output.setSource(m_decoder->sink(), 0, m_state == State::Playing);
    if (!m_decoder->play()) {
        qCInfo(lcAudio) << "cannot play" << m_path; // the error itself comes by the bus
    }
    m_startCheck.start();
}

void GstAudioPath::checkStarted()
{
    if (!m_decoder || m_failed || m_state == State::Closed || m_decoder->isStarted()) {
        return;
    }
    if (!m_decoder->isStalled()) {
        m_startCheck.start(); // merely slow: a busy machine, a slow disk
        return;
    }
    if (m_startRetries >= 2) {
        qCInfo(lcAudio) << "never started" << m_path;
        fail();
        return;
    }
    ++m_startRetries;
    qCInfo(lcAudio) << "start stalled, trying again" << m_path;
    m_output.setSource(nullptr, 0, false);
    m_decoder->release();
    startDecoding();
}

void GstAudioPath::rewind()
{
    // Stopped before a sound was played (a selection with automatic playback
    // off): it is at the start already, so its decoding goes on.
    if (m_decoder && m_decoder->isLoaded() && !m_failed && m_output.holdAtStart()) {
        return;
    }
    m_output.setSource(nullptr, 0, false);
    if (!m_decoder || !m_decoder->isLoaded() || m_failed) {
        return;
    }
    // Decoded again from the start and kept waiting, so that play() sounds at once.
    m_decoder->halt();
    if (!MediaSniff::isRegularFile(m_path)) {
        m_failed = true; // gone, or become something that cannot be opened safely
        return;
    }
    m_output.setSource(m_decoder->sink(), 0, false);
    m_decoder->play();
    m_startCheck.start();
}

void GstAudioPath::play()
{
    if (m_state == State::Closed || m_state == State::Playing || !m_decoder) {
        return;
    }
    setState(State::Playing);
    if (m_failed) {
        // Tried again, as a new selection would.
        m_failed = false;
        if (m_decoder->isLoaded()) {
            startDecoding();
        }
        return;
    }
    m_output.setPlaying(true);
}

void GstAudioPath::pause()
{
    if (m_state != State::Playing) {
        return;
    }
    m_output.setPlaying(false);
    setState(State::Paused);
}

void GstAudioPath::stop()
{
    if (m_state == State::Closed) {
        return;
    }
    m_pendingSeekMs = -1;
    rewind();
    setState(State::Stopped);
}

void GstAudioPath::close()
{
    m_startCheck.stop();
    m_output.setSource(nullptr, 0, false);
    if (m_decoder) {
        m_decoder->release();
    }
    m_decoder = nullptr;
    m_path.clear();
    m_pendingSeekMs = -1;
    m_failed = false;
    updateDuration(-1);
    setState(State::Closed);
}

MediaEngine::State GstAudioPath::state() const
{
    return m_state;
}

qint64 GstAudioPath::position() const
{
    if (m_state == State::Closed) {
        return -1;
    }
    if (m_pendingSeekMs >= 0) {
        return m_pendingSeekMs;
    }
    const qint64 frame = m_output.heardFrame();
    if (frame >= 0) {
        return framesToMs(frame);
    }
    return m_state == State::Stopped ? 0 : -1;
}

qint64 GstAudioPath::duration() const
{
    return m_duration;
}

void GstAudioPath::seek(qint64 positionMs)
{
    if (m_state == State::Closed || !m_decoder || m_failed) {
        return;
    }
    m_output.setSource(nullptr, 0, false);
    m_pendingSeekMs = std::max<qint64>(0, positionMs);
    // Not prerolled yet: the seek waits for the end of the state change.
    trySeek(m_pendingSeekMs);
}

bool GstAudioPath::trySeek(qint64 positionMs)
{
    if (positionMs < 0 || !m_decoder || !m_decoder->isLoaded() || !m_decoder->seek(positionMs)) {
        return false;
    }
    m_pendingSeekMs = -1;
    m_output.setSource(m_decoder->sink(), msToFrames(positionMs), m_state == State::Playing);
    return true;
}

void GstAudioPath::drainBuses()
{
    m_drainQueued = false;
    for (const auto &owned : m_decoders) {
        GstAudioDecoder *decoder = owned.get();
        if (!decoder || !decoder->isValid()) {
            continue;
        }
        while (GstRef<GstMessage> message{gst_bus_pop(decoder->bus())}) {
            handleMessage(decoder, message.get());
        }
    }
}

void GstAudioPath::handleMessage(GstAudioDecoder *decoder, GstMessage *message)
{
    if (decoder != m_decoder) {
        return; // it has let go of its file since
    }
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError *rawError = nullptr;
        gchar *rawDebug = nullptr;
        gst_message_parse_error(message, &rawError, &rawDebug);
        GstRef<GError> error(rawError);
        GstRef<gchar> debug(rawDebug);
        qCInfo(lcAudio) << "cannot play" << m_path << ":" << (error ? error->message : "");
        fail();
        break;
    }
    case GST_MESSAGE_ASYNC_DONE:
        m_startCheck.stop();
        trySeek(m_pendingSeekMs);
        [[fallthrough]];
    case GST_MESSAGE_DURATION_CHANGED:
        if (const qint64 durationMs = decoder->durationMs(); durationMs >= 0) {
            updateDuration(durationMs);
        }
        break;
    default:
        break;
    }
}

void GstAudioPath::fail()
{
    m_startCheck.stop();
    m_output.setSource(nullptr, 0, false);
    if (!m_decoder) {
        giveUp();
        return;
    }
    m_decoder->release();
    if (m_decoder->hasOwnParser()) {
        // Named WAV, AIFF or AU but something else, perhaps: decodebin may know it.
        m_decoder = decoder(GstAudioDecoder::Kind::Any);
        startDecoding();
        return;
    }
    giveUp();
}

void GstAudioPath::giveUp()
{
    // Kept apart: a slot connected below may already open another file.
    const QString path = m_path;
    m_startCheck.stop();
    m_output.setSource(nullptr, 0, false);
    m_failed = true;
    m_pendingSeekMs = -1;
    setState(State::Stopped);
    emit badFile(path);
}

void GstAudioPath::finished()
{
    if (m_state != State::Playing) {
        return;
    }
    // Played to its end: stopped, and ready to play again from the start.
    rewind();
    setState(State::Stopped);
}

void GstAudioPath::setState(State state)
{
    if (m_state != state) {
        m_state = state;
        emit stateChanged(state);
    }
}

void GstAudioPath::updateDuration(qint64 durationMs)
{
    if (m_duration != durationMs) {
        m_duration = durationMs;
        emit durationChanged(durationMs);
    }
}

void GstAudioPath::setVolume(int volume)
{
    m_volume = std::clamp(volume, 0, 100) / 100.0;
    applyGain();
}

void GstAudioPath::setMute(bool mute)
{
    m_mute = mute;
    applyGain();
}

void GstAudioPath::applyGain()
{
    m_output.setGain(m_mute ? 0.0 : m_volume);
}
