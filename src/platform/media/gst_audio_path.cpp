#include "platform/media/gst_audio_path.h"

#include "platform/media/audio_stream.h"
#include "platform/media/gst_init.h"

#include <QLoggingCategory>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcAudio, "quivane.media.audio", QtWarningMsg)

GstAudioDecoder::Kind kindFor(MediaProbe::Decoder decoder)
{
    switch (decoder) {
    case MediaProbe::Decoder::Wav:
        return GstAudioDecoder::Kind::Wav;
    case MediaProbe::Decoder::Aiff:
        return GstAudioDecoder::Kind::Aiff;
    case MediaProbe::Decoder::Au:
        return GstAudioDecoder::Kind::Au;
    case MediaProbe::Decoder::Midi:
        return GstAudioDecoder::Kind::Midi;
    default:
        return GstAudioDecoder::Kind::Any;
    }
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
    connect(&m_output, &AudioOutput::sourceFinished, this, &GstAudioPath::finished);
    m_startCheck.setSingleShot(true);
    m_startCheck.setInterval(200);
    connect(&m_startCheck, &QTimer::timeout, this, &GstAudioPath::checkStarted);
}

GstAudioPath::~GstAudioPath()
{
    // The output reads the decoders' rings: it lets go of them first.
    m_output.setSource(nullptr, 0, false);
}

void GstAudioPath::prepare()
{
    ensureReady();
}

bool GstAudioPath::ensureReady()
{
    if (GstAudioDecoder *any = decoder(GstAudioDecoder::Kind::Any)) {
        return any->isValid();
    }
    if (!gstInitialize()) {
        return false;
    }
    m_output.open();
    applyGain();
    for (int kind = 0; kind < GstAudioDecoder::kindCount; ++kind) {
        auto made = std::make_unique<GstAudioDecoder>(GstAudioDecoder::Kind(kind),
            [this](GstAudioDecoder &decoder, GstAudioDecoder::Event event) { handleEvent(&decoder, event); });
        FrameRing *frames = &made->frames();
        frames->setWhenAwaited([this, frames] { m_output.framesReady(frames); });
        m_decoders[size_t(kind)] = std::move(made);
    }
    return decoder(GstAudioDecoder::Kind::Any)->isValid();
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
    open(probeMedia(path), autoStart);
}

void GstAudioPath::open(MediaProbe probe, bool autoStart)
{
    m_startCheck.stop();
    m_output.setSource(nullptr, 0, false);
    if (m_decoder) {
        m_decoder->release();
    }
    m_decoder = nullptr;
    m_file = std::move(probe);
    m_pendingSeekMs = -1;
    m_failed = false;
    m_startRetries = 0;
    setDuration(-1);
    // Gone, not a regular file, or a crashing header: no decoder would do better.
    if (!ensureReady() || m_file.decoder == MediaProbe::Decoder::None) {
        giveUp();
        return;
    }
    setState(autoStart ? State::Playing : State::Stopped);
    GstAudioDecoder *own = decoder(kindFor(m_file.decoder));
    GstAudioDecoder *next = own->isValid() ? own : decoder(GstAudioDecoder::Kind::Any);
    m_decoder = next;
    next->load(this, [this, next] {
        if (m_decoder != next) {
            return; // another file came meanwhile
        }
        if (!next->isLoaded()) {
            fail();
            return;
        }
        startDecoding();
    });
}

void GstAudioPath::startDecoding()
{
    m_decoder->take(m_file);
    // The output waits for the first frames; they go out as soon as they come.
    m_output.setSource(&m_decoder->frames(), 0, state() == State::Playing);
    if (!m_decoder->play()) {
        qCInfo(lcAudio) << "cannot play" << m_file.path; // the error itself comes as Failed
    }
    m_startCheck.start();
}

void GstAudioPath::checkStarted()
{
    if (!m_decoder || m_failed || state() == State::Closed || m_decoder->isStarted()) {
        return;
    }
    if (!m_decoder->isStalled()) {
        m_startCheck.start(); // merely slow: a busy machine, a slow disk
        return;
    }
    if (m_startRetries >= 2) {
        qCInfo(lcAudio) << "never started" << m_file.path;
        fail();
        return;
    }
    ++m_startRetries;
    qCInfo(lcAudio) << "start stalled, trying again" << m_file.path;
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
    // Decoded again from the start and kept waiting, so that play() sounds at
    // once. It reads the descriptor it was given: the name may be anything by now.
    m_decoder->halt();
    m_output.setSource(&m_decoder->frames(), 0, false);
    m_decoder->play();
    m_startCheck.start();
}

void GstAudioPath::play()
{
    if (state() == State::Closed || state() == State::Playing || !m_decoder) {
        return;
    }
    setState(State::Playing);
    if (m_failed) {
        // Tried again, as a new selection would.
        m_failed = false;
        if (m_decoder->isLoaded()) {
            m_output.setSource(nullptr, 0, false);
            m_decoder->release();
            startDecoding();
        }
        return;
    }
    m_output.setPlaying(true);
}

void GstAudioPath::pause()
{
    if (state() != State::Playing) {
        return;
    }
    m_output.setPlaying(false);
    setState(State::Paused);
}

void GstAudioPath::stop()
{
    if (state() == State::Closed) {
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
    m_file = MediaProbe();
    m_pendingSeekMs = -1;
    m_failed = false;
    setDuration(-1);
    setState(State::Closed);
}

qint64 GstAudioPath::position() const
{
    if (state() == State::Closed) {
        return -1;
    }
    if (m_pendingSeekMs >= 0) {
        return m_pendingSeekMs;
    }
    const qint64 frame = m_output.heardFrame();
    if (frame >= 0) {
        return framesToMs(frame);
    }
    return state() == State::Stopped ? 0 : -1;
}

void GstAudioPath::seek(qint64 positionMs)
{
    if (state() == State::Closed || !m_decoder || m_failed) {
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
    m_output.setSource(&m_decoder->frames(), msToFrames(positionMs), state() == State::Playing);
    return true;
}

void GstAudioPath::handleEvent(GstAudioDecoder *from, GstAudioDecoder::Event event)
{
    if (from != m_decoder) {
        return; // it has let go of its file since
    }
    switch (event) {
    case GstAudioDecoder::Event::Failed:
        fail();
        break;
    case GstAudioDecoder::Event::Started:
        m_startCheck.stop();
        trySeek(m_pendingSeekMs);
        break;
    case GstAudioDecoder::Event::DurationKnown:
        if (const qint64 durationMs = from->durationMs(); durationMs >= 0) {
            setDuration(durationMs);
        }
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
    const QString path = m_file.path;
    m_startCheck.stop();
    m_output.setSource(nullptr, 0, false);
    m_failed = true;
    m_pendingSeekMs = -1;
    setState(State::Stopped);
    emit badFile(path);
}

void GstAudioPath::finished()
{
    if (state() != State::Playing) {
        return;
    }
    // Played to its end: stopped, and ready to play again from the start.
    rewind();
    setState(State::Stopped);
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
