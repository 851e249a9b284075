#include "platform/media/engine/decoder_engine.h"

#include "platform/media/output/audio_stream.h"
#include "platform/media/supervision/decoder_process.h"
#include "platform/media/probe/media_sniff.h"

#include <QLoggingCategory>

#include <algorithm>
#include <utility>

using DecoderProtocol::Decoder;
using DecoderProtocol::Type;

namespace {

Q_LOGGING_CATEGORY(lcEngine, "quivane.media.engine", QtWarningMsg)

// How often the process is looked at.
constexpr int watchIntervalMs = 100;
// A spare that dies before it is ready, again and again: no more are started.
constexpr int maxSpareFailures = 3;

#if defined(__SANITIZE_ADDRESS__)
constexpr int slowdown = 6;
#else
constexpr int slowdown = 1;
#endif

} // namespace

int DecoderEngine::hangBoundMs()
{
    return 800 * slowdown;
}

int DecoderEngine::loadingBoundMs()
{
    // A sound font loads in a few hundred milliseconds; a slow disk may take longer.
    return 20000;
}

qint64 DecoderEngine::memoryBoundBytes()
{
    return qint64(512) << 20;
}

void DecoderEngine::setIdleEndMs(int ms)
{
    m_idleEndMs = ms;
    m_overviews.setIdleEndMs(ms);
}

DecoderEngine::DecoderEngine(QObject *parent)
    : MediaEngine(parent)
{
    connect(&m_output, &AudioOutput::sourceFinished, this, &DecoderEngine::finished);
    connect(&m_output, &AudioOutput::rateChanged, this, &DecoderEngine::followRate);
    m_watch.setInterval(watchIntervalMs);
    connect(&m_watch, &QTimer::timeout, this, &DecoderEngine::watch);
    connect(&m_overviews, &OverviewMaker::changed, this, &MediaEngine::overviewChanged);
    m_overviews.setIdleEndMs(m_idleEndMs);
}

DecoderEngine::~DecoderEngine()
{
    // The output reads the processes' memory: it lets go of it first.
    m_output.setSource(nullptr, 0, false);
}

void DecoderEngine::prepare()
{
    m_output.open();
    applyGain();
    if (!m_process) {
        m_process = startProcess();
    }
    // The spare starts once the first is ready: two starting at once would
    // slow the first selection on a busy machine.
    m_watch.start();
}

std::unique_ptr<DecoderProcess> DecoderEngine::startProcess()
{
    auto started = std::make_unique<DecoderProcess>(m_output.rate(), output_format::channels);
    DecoderProcess *raw = started.get();
    // From the process's reader thread: the output's calls are thread-safe.
    raw->setWhenFrames([this, raw] { m_output.framesReady(&raw->sound()); });
    connect(raw, &DecoderProcess::message, this, [this, raw](const Message &message) { handleMessage(raw, message); });
    connect(raw, &DecoderProcess::lost, this, [this, raw] { processLost(raw); });
    if (!started->start()) {
        return nullptr;
    }
    return started;
}

DecoderProcess *DecoderEngine::process()
{
    if (!m_process || m_process->isLost()) {
        promoteSpare();
    }
    return m_process.get();
}

qint64 DecoderEngine::framesToMs(qint64 frames) const
{
    return frames * 1000 / (m_process ? m_process->rate() : m_output.rate());
}

qint64 DecoderEngine::msToFrames(qint64 ms) const
{
    return ms * (m_process ? m_process->rate() : m_output.rate()) / 1000;
}

void DecoderEngine::dropProcess()
{
    m_process.reset();
    m_answerOwed = false;
    m_endedUnanswered = false;
    m_loading = false;
}

void DecoderEngine::followRate(int rate)
{
    // The sink's rate changed: the files to come are decoded to it. The file
    // being heard finishes at its own.
    if (m_spare && m_spare->rate() != rate) {
        m_spare = startProcess();
    }
    if (m_process && m_process->rate() != rate && !m_file.file) {
        m_process = startProcess();
    }
}

bool DecoderEngine::spareFits() const
{
    return m_spare && !m_spare->isLost() && m_spare->rate() == m_output.rate();
}

void DecoderEngine::replaceBySpare()
{
    // The output reads the process's memory: it lets go of it first.
    m_output.setSource(nullptr, 0, false);
    dropProcess();
    promoteSpare();
}

void DecoderEngine::promoteSpare()
{
    m_output.setSource(nullptr, 0, false);
    m_process = spareFits() ? std::move(m_spare) : startProcess();
    m_spare.reset();
    if (m_spareFailures < maxSpareFailures) {
        m_spare = startProcess();
    }
}

void DecoderEngine::processLost(DecoderProcess *lost)
{
    if (lost == m_spare.get()) {
        m_spare.reset();
        if (++m_spareFailures < maxSpareFailures) {
            m_spare = startProcess();
        }
        return;
    }
    if (lost != m_process.get()) {
        return;
    }
    // What it was decoding took it down, or hung it: silent, and not opened
    // again. But a process that never took a new file was held by the one
    // before: that one is to blame, and the new one goes to the spare.
    const bool decoding = state() != State::Closed && !m_failed && m_file.file;
    const bool heldByThePrevious = m_endedUnanswered && m_answerOwedForOpen && m_hadPreviousFile;
    // It died before it answered for the file just given, with another one
    // before: the one before, still being let go of, may have done it. The
    // new file is tried once more, on a fresh process; a second death is its own.
    const bool diedBeforeTheNewFile = !m_endedUnanswered && m_answerOwed && m_answerOwedForOpen && m_hadPreviousFile;
    qCInfo(lcEngine) << "decoder process lost" << (decoding ? m_file.path : QString());
    replaceBySpare();
    if (heldByThePrevious) {
        m_killers.insert(m_previousFile);
        m_hadPreviousFile = false;
        if (decoding && !m_killers.contains(m_file.identity)) {
            startDecoding(m_decoder);
            return;
        }
    }
    if (diedBeforeTheNewFile && decoding && !m_killers.contains(m_file.identity)) {
        m_hadPreviousFile = false;
        startDecoding(m_decoder);
        return;
    }
    if (decoding) {
        m_killers.insert(m_file.identity);
        giveUp();
    }
}

std::uint32_t DecoderEngine::request(Type type, std::int64_t value, std::uint32_t flags, int fd)
{
    DecoderProcess *decoder = process();
    Message message{type};
    const bool newFilling = type == Type::Open || type == Type::Seek || type == Type::Rewind;
    if (newFilling) {
        m_answerOwedForOpen = type == Type::Open;
        // Never 0, which no filling has.
        m_ticket = ++m_lastTicket == 0 ? ++m_lastTicket : m_lastTicket;
        m_answerOwed = true;
        m_sinceRequest.restart();
        m_sinceProgress.restart();
        m_lastDecoded = -1;
        m_loopMarks.clear();
    }
    message.ticket = m_ticket;
    message.decoder = m_decoder;
    message.flags = flags;
    message.value = value;
    if (newFilling && equalized()) {
        // Its loudness, when a kept overview has it: no need to measure it first.
        message.flags |= DecoderProtocol::Equalize;
        message.extra = DecoderProtocol::carriedLoudness(m_overviews.keptLoudness(m_file.identity));
    }
    if (decoder) {
        decoder->send(message, fd);
    }
    return m_ticket;
}

void DecoderEngine::attachSound(qint64 startFrame, bool playing)
{
    // Each caller has detached the output before its request: once is
    // enough, each detach waits for the output's thread.
    DecoderProcess *decoder = process();
    if (!decoder) {
        return;
    }
    decoder->sound().expect(m_ticket);
    // The output waits for the first frames; they go out as soon as they come.
    m_output.setSource(&decoder->sound(), startFrame, playing);
}

void DecoderEngine::open(const QString &path, bool autoStart)
{
    if (path.isEmpty()) {
        close();
        return;
    }
    if (!m_watch.isActive()) {
        prepare();
    }
    m_output.setSource(nullptr, 0, false);
    // What the process may still be busy with when it gets the new file.
    m_hadPreviousFile = m_file.file && !m_failed;
    m_previousFile = m_file.identity;
    m_file = probeMedia(path);
    m_failed = false;
    m_freshened = false;
    m_loading = false;
    m_pendingSeekMs = -1;
    m_picturePtsMs = -1;
    // Looping is the player's; the region was this file's.
    MediaEngine::setLoopRegion(0, 0);
    if (!MediaKinds::isVideo(m_file.kind)) {
        clearPicture();
    }
    m_pictureOfThisFile = false;
    setDuration(-1);
    if (m_process && m_process->rate() != m_output.rate()) {
        // Decoding to a rate the sink no longer plays at: the spare, at the sink's, takes over.
        dropProcess();
        m_hadPreviousFile = false;
    }
    // Gone, not a regular file, a header known to crash a decoder, or a file
    // that ended a decoder process before: no decoder is given it.
    if (!m_file.decodable || m_killers.contains(m_file.identity) || !process()) {
        openOverview();
        giveUp();
        return;
    }
    handOver(m_file.decoder, autoStart);
    // Told after the decoder has the file: what the widgets redraw for it
    // does not hold the sound back.
    setState(autoStart ? State::Playing : State::Stopped);
    openOverview();
}

void DecoderEngine::openOverview()
{
    // After the sound has been asked for: it never waits for the overview.
    // A process is started only for an overview not kept.
    m_overviews.setRate(m_output.rate());
    m_overviews.open(m_file, m_file.decodable && !m_killers.contains(m_file.identity));
}

WaveOverview DecoderEngine::overview() const
{
    return m_overviews.overview();
}

void DecoderEngine::startDecoding(Decoder decoder)
{
    m_output.setSource(nullptr, 0, false);
    handOver(decoder, state() == State::Playing);
}

// The output is detached already: each detach waits for its thread.
void DecoderEngine::handOver(Decoder decoder, bool playing)
{
    m_decoder = decoder;
    std::uint32_t flags = playing ? std::uint32_t(DecoderProtocol::Play) : 0;
    if (MediaSniff::isAu(m_file.head)) {
        flags |= DecoderProtocol::BoundedSeeks;
    }
    // A process that took over knows nothing of the loop yet.
    sendLoop();
    request(Type::Open, 0, flags, m_file.file.get());
    attachSound(0, playing);
}

void DecoderEngine::rewind()
{
    // Stopped before a sound was played (a selection with automatic playback
    // off): it is at the start already, so its decoding goes on.
    if (!m_failed && m_decoder != Decoder::Video && m_output.holdAtStart()) {
        return;
    }
    m_output.setSource(nullptr, 0, false);
    if (m_failed || !m_file.file) {
        return;
    }
    // Decoded again from the start and kept waiting, so that play() sounds at once.
    request(Type::Rewind);
    attachSound(0, false);
}

void DecoderEngine::play()
{
    if (state() == State::Closed || state() == State::Playing || !m_file.file) {
        return;
    }
    setState(State::Playing);
    if (m_failed) {
        // Tried again, as a new selection would.
        if (m_killers.contains(m_file.identity)) {
            giveUp();
            return;
        }
        m_failed = false;
        startDecoding(m_decoder);
        return;
    }
    if (m_decoder == Decoder::Video) {
        request(Type::SetPlaying, 0, DecoderProtocol::Play);
    }
    m_output.setPlaying(true);
}

void DecoderEngine::pause()
{
    if (state() != State::Playing) {
        return;
    }
    m_output.setPlaying(false);
    if (m_decoder == Decoder::Video) {
        request(Type::SetPlaying, 0, 0);
    }
    setState(State::Paused);
}

void DecoderEngine::stop()
{
    if (state() == State::Closed) {
        return;
    }
    m_pendingSeekMs = -1;
    rewind();
    if (!m_pictureOfThisFile) {
        clearPicture();
    }
    setState(State::Stopped);
}

void DecoderEngine::close()
{
    m_output.setSource(nullptr, 0, false);
    if (m_file.file && m_process && !m_process->isLost()) {
        request(Type::Release);
    }
    m_file = MediaProbe();
    m_failed = false;
    m_answerOwed = false;
    m_loading = false;
    m_pendingSeekMs = -1;
    m_picturePtsMs = -1;
    clearPicture();
    setDuration(-1);
    m_overviews.close();
    setState(State::Closed);
}

qint64 DecoderEngine::position() const
{
    if (state() == State::Closed) {
        return -1;
    }
    // A picture without sound: the time of the picture shown.
    if (m_decoder == Decoder::Video && m_process && m_process->sound().decoded() == 0 && m_picturePtsMs >= 0) {
        return m_picturePtsMs;
    }
    const qint64 frame = m_output.heardFrame();
    if (frame >= 0) {
        const qint64 ms = framesToMs(fileFrameOf(frame));
        return duration() >= 0 ? std::min(ms, duration()) : ms;
    }
    if (m_pendingSeekMs >= 0) {
        return m_pendingSeekMs;
    }
    return state() == State::Stopped ? 0 : -1;
}

void DecoderEngine::seek(qint64 positionMs)
{
    if (state() == State::Closed || m_failed || !m_file.file) {
        return;
    }
    positionMs = loopStartMs(std::max<qint64>(0, positionMs));
    m_output.setSource(nullptr, 0, false);
    m_pendingSeekMs = positionMs;
    request(Type::Seek, positionMs);
    attachSound(msToFrames(positionMs), state() == State::Playing);
}

void DecoderEngine::handleMessage(DecoderProcess *from, const Message &message)
{
    if (message.type == Type::Ready && from == m_spare.get()) {
        m_spareFailures = 0;
        // Last to start: the sound's processes first. Later, files start it.
        if (!std::exchange(m_overviewsStarted, true)) {
            m_overviews.prepare(m_output.rate());
        }
    }
    if (message.type == Type::Ready && from == m_process.get() && !m_spare && m_spareFailures < maxSpareFailures) {
        m_spare = startProcess();
    }
    if (from != m_process.get()) {
        return;
    }
    const bool current = message.ticket == m_ticket && m_file.file && !m_failed;
    if (current && message.type != Type::Ready) {
        m_sinceProgress.restart();
    }
    switch (message.type) {
    case Type::Taken:
        if (current) {
            m_answerOwed = false;
        }
        break;
    case Type::Loading:
        ++m_soundFontLoads;
        if (current) {
            m_loading = true;
        }
        break;
    case Type::Started:
        if (current) {
            m_loading = false;
            if (message.value >= 0) {
                setDuration(message.value);
            }
            if (m_decoder == Decoder::Video && !m_pictureOfThisFile) {
                clearPicture(); // a file with no picture
            }
        }
        break;
    case Type::Duration:
        if (current && message.value >= 0) {
            setDuration(message.value);
        }
        break;
    case Type::Failed:
        if (current) {
            fail();
        }
        break;
    case Type::Ended:
        if (current && m_decoder == Decoder::Video) {
            // Played to its end: stopped, its last picture kept, ready to play
            // again; or, looping, played again.
            m_pendingSeekMs = -1;
            rewind();
            if (looping() && state() == State::Playing) {
                request(Type::SetPlaying, 0, DecoderProtocol::Play);
                m_output.setPlaying(true);
            } else {
                setState(State::Stopped);
            }
        }
        break;
    case Type::Looped:
        if (current) {
            noteLoopMark(message);
        }
        break;
    case Type::Picture:
        showPicture(int(message.value), message.ticket);
        break;
    default:
        break;
    }
}

void DecoderEngine::watch()
{
    DecoderProcess *decoder = m_process.get();
    if (!decoder || decoder->isLost()) {
        return;
    }
    if (decoder->residentBytes() > memoryBoundBytes()) {
        qCInfo(lcEngine) << "decoder process past its memory bound; ended";
        decoder->kill();
        return;
    }
    const bool busy = state() == State::Playing || state() == State::Paused || m_answerOwed || m_loading;
    if (busy || !m_sinceBusy.isValid()) {
        m_sinceBusy.restart();
    } else if (m_sinceBusy.elapsed() > m_idleEndMs) {
        m_sinceBusy.restart();
        freshen();
        return;
    }
    if (state() == State::Closed || m_failed || !m_file.file) {
        return;
    }
    if (!decoder->isReady()) {
        // Still starting (a busy machine): what it owes is counted from when it is ready.
        m_sinceRequest.restart();
        m_sinceProgress.restart();
        return;
    }
    if (m_answerOwed && m_sinceRequest.elapsed() > hangBoundMs()) {
        qCInfo(lcEngine) << "decoder process does not answer; ended";
        m_endedUnanswered = true;
        decoder->kill();
        return;
    }
    if (m_loading) {
        if (m_sinceProgress.elapsed() > loadingBoundMs()) {
            decoder->kill();
        }
        return;
    }
    // Producing, while its file has not ended and the ring has room?
    RingSource &sound = decoder->sound();
    const qint64 decoded = sound.decoded();
    if (decoded != m_lastDecoded) {
        m_lastDecoded = decoded;
        m_sinceProgress.restart();
    }
    const bool room = decoded - sound.keptFrom() < sound.ring().capacity();
    const bool flowing = m_decoder != Decoder::Video || state() == State::Playing;
    if (sound.ended() || !room || !flowing) {
        m_sinceProgress.restart();
        return;
    }
    if (m_sinceProgress.elapsed() > hangBoundMs()) {
        qCInfo(lcEngine) << "decoder process stopped producing; ended";
        decoder->kill();
    }
}

void DecoderEngine::freshen()
{
    const bool decoding = m_file.file && !m_failed && state() != State::Closed;
    // The file decoded now takes what made the process grow back into the
    // fresh one, if it is what did: a MIDI file or a picture's is left
    // where it is, a file of another kind is tried once.
    if (decoding && (m_freshened || m_decoder == Decoder::Midi || m_decoder == Decoder::Video)) {
        return;
    }
    if (!m_process || !spareFits() || !m_spare->isReady()
        || m_process->residentBytes() - m_spare->residentBytes() < leanMarginBytes) {
        return;
    }
    qCInfo(lcEngine) << "decoder process grown by its decoders; the spare takes over";
    replaceBySpare();
    m_hadPreviousFile = false;
    if (decoding) {
        // Stopped at its start, as it was: play() sounds at once.
        m_freshened = true;
        handOver(m_decoder, false);
    }
}

void DecoderEngine::fail()
{
    m_output.setSource(nullptr, 0, false);
    if (DecoderProtocol::hasOwnParser(m_decoder)) {
        // Named WAV, AIFF or AU but something else, perhaps: decodebin may know it.
        startDecoding(Decoder::Any);
        return;
    }
    giveUp();
}

void DecoderEngine::giveUp()
{
    // Kept apart: a slot connected below may already open another file.
    const QString path = m_file.path;
    m_output.setSource(nullptr, 0, false);
    m_failed = true;
    m_answerOwed = false;
    m_loading = false;
    m_pendingSeekMs = -1;
    setState(State::Stopped);
    emit badFile(path);
}

void DecoderEngine::finished()
{
    // A picture's file ends when its stream does (Ended), not its sound.
    if (state() != State::Playing || m_decoder == Decoder::Video) {
        return;
    }
    if (looping() && m_process && m_process->sound().decoded() > 0) {
        // Its end was decoded before looping was on: from the loop's start again.
        seek(hasLoopRegion() ? loopFrom() : 0);
        return;
    }
    // Played to its end: stopped, and ready to play again from the start.
    rewind();
    setState(State::Stopped);
}

void DecoderEngine::showPicture(int slot, std::uint32_t ticket)
{
    if (ticket != m_ticket || !m_process || m_failed) {
        return;
    }
    qint64 ptsMs = -1;
    const QImage picture = m_process->picture(slot, ticket, &ptsMs);
    if (picture.isNull()) {
        return;
    }
    m_picturePtsMs = ptsMs;
    m_pictureShown = true;
    m_pictureOfThisFile = true;
    emit videoFrame(picture);
}

void DecoderEngine::clearPicture()
{
    m_pictureOfThisFile = false;
    if (m_pictureShown) {
        m_pictureShown = false;
        emit videoFrame(QImage());
    }
}

void DecoderEngine::setVolume(int volume)
{
    m_volume = std::clamp(volume, 0, 100) / 100.0;
    applyGain();
}

void DecoderEngine::setMute(bool mute)
{
    m_mute = mute;
    applyGain();
}

void DecoderEngine::applyGain()
{
    m_output.setGain(m_mute ? 0.0 : m_volume);
}

void DecoderEngine::setLooping(bool on)
{
    if (on == looping()) {
        return;
    }
    MediaEngine::setLooping(on);
    sendLoop();
    if (state() == State::Closed || m_failed || !m_file.file || m_decoder == Decoder::Video || !m_process) {
        return;
    }
    // On, the decoder goes round at the end, even one it has passed already.
    // Off, it may have gone round ahead of what is heard, or cut the file at
    // the region's end.
    if (!on && (hasLoopRegion() || loopMarkAhead())) {
        refillForLoop();
    }
}

void DecoderEngine::setEqualized(bool on)
{
    if (on == equalized()) {
        return;
    }
    MediaEngine::setEqualized(on);
    // The synthesizer and pictures' sound play as they are.
    if (state() != State::Closed && !m_failed && m_file.file && m_decoder != Decoder::Video
        && m_decoder != Decoder::Midi) {
        refillForLoop();
    }
}

void DecoderEngine::setLoopRegion(qint64 fromMs, qint64 toMs)
{
    const qint64 oldFrom = loopFrom();
    const qint64 oldTo = loopTo();
    MediaEngine::setLoopRegion(fromMs, toMs);
    if (loopFrom() == oldFrom && loopTo() == oldTo) {
        return;
    }
    sendLoop();
    if (looping() && state() != State::Closed && !m_failed && m_file.file && m_decoder != Decoder::Video) {
        refillForLoop();
    }
}

void DecoderEngine::sendLoop()
{
    if (!m_process || m_process->isLost()) {
        return; // the one that takes over is told with its first file
    }
    Message loop{Type::Loop};
    loop.ticket = m_ticket;
    loop.decoder = m_decoder;
    loop.flags = looping() ? std::uint32_t(DecoderProtocol::Looping) : 0;
    loop.value = hasLoopRegion() ? loopFrom() : 0;
    loop.extra = hasLoopRegion() ? loopTo() : 0;
    m_process->send(loop);
}

void DecoderEngine::refillForLoop()
{
    if (state() == State::Stopped && m_pendingSeekMs < 0) {
        // Ready at the start again, under the new loop.
        m_output.setSource(nullptr, 0, false);
        request(Type::Rewind);
        attachSound(0, false);
        return;
    }
    // The sound fades out and in again where it is.
    seek(std::max<qint64>(0, position()));
}

qint64 DecoderEngine::loopStartMs(qint64 positionMs) const
{
    // Past the region, looping: its start.
    return looping() && hasLoopRegion() && positionMs >= loopTo() ? loopFrom() : positionMs;
}

void DecoderEngine::noteLoopMark(const Message &message)
{
    if (!looping()) {
        // It went round again before it heard that looping is off.
        refillForLoop();
        return;
    }
    m_loopMarks.push_back({message.value, message.extra});
    // Only the pass heard now, and those after it, are asked about.
    const qint64 first = m_process ? m_process->sound().firstFrame() : -1;
    const qint64 heard = m_output.heardFrame();
    if (first < 0 || heard < 0) {
        return;
    }
    const auto firstAhead = std::find_if(m_loopMarks.begin(), m_loopMarks.end(),
        [at = heard - first](const LoopMark &mark) { return mark.ringFrame > at; });
    if (firstAhead - m_loopMarks.begin() > 1) {
        m_loopMarks.erase(m_loopMarks.begin(), firstAhead - 1);
    }
}

bool DecoderEngine::loopMarkAhead() const
{
    const qint64 first = m_process ? m_process->sound().firstFrame() : -1;
    const qint64 heard = m_output.heardFrame();
    return !m_loopMarks.empty() && (first < 0 || heard < 0 || m_loopMarks.back().ringFrame > heard - first);
}

qint64 DecoderEngine::fileFrameOf(qint64 frame) const
{
    const qint64 first = m_process ? m_process->sound().firstFrame() : -1;
    if (first < 0 || m_loopMarks.empty()) {
        return frame;
    }
    const qint64 at = frame - first;
    const auto after = std::upper_bound(m_loopMarks.begin(), m_loopMarks.end(), at,
        [](qint64 ringFrame, const LoopMark &mark) { return ringFrame < mark.ringFrame; });
    if (after == m_loopMarks.begin()) {
        return frame;
    }
    const LoopMark &pass = *(after - 1);
    return pass.fileFrame + (at - pass.ringFrame);
}

qint64 DecoderEngine::decoderPid() const
{
    return m_process ? m_process->pid() : -1;
}

bool DecoderEngine::isReady() const
{
    return m_process && m_process->isReady() && !m_process->isLost() && m_output.rateKnown()
        && m_process->rate() == m_output.rate();
}

qint64 DecoderEngine::sparePid() const
{
    return m_spare ? m_spare->pid() : -1;
}

std::unique_ptr<MediaEngine> createMediaEngine(QObject *parent)
{
    return std::make_unique<DecoderEngine>(parent);
}
