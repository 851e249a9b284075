#include "platform/media/engine/decoder_engine.h"

#include "platform/media/output/ring_source.h"
#include "platform/media/probe/media_sniff.h"

#include <algorithm>
#include <utility>

using DecoderProtocol::Decoder;
using DecoderProtocol::Type;

DecoderEngine::DecoderEngine(std::unique_ptr<DecoderSupervisor> sound, std::unique_ptr<DecoderSupervisor> overviews,
    QObject *parent)
    : MediaEngine(parent)
    , m_sound(std::move(sound))
    , m_overviews(std::move(overviews))
{
    connect(&m_output, &AudioOutput::sourceFinished, this, &DecoderEngine::finished);
    connect(&m_output, &AudioOutput::rateChanged, this, [this](int rate) {
        // The files to come are decoded to it; the one heard finishes at its own.
        m_sound->setRate(rate);
        m_overviews.setRate(rate);
    });
    // From a process's reader thread: the output's calls are thread-safe.
    m_sound->setWhenFrames([this](RingSource &frames) { m_output.framesReady(&frames); });
    m_sound->setProgress([this](DecoderChannel &process) { return progressOf(process); });
    connect(m_sound.get(), &DecoderSupervisor::replacing, this, &DecoderEngine::processReplaced);
    connect(m_sound.get(), &DecoderSupervisor::retry, this, &DecoderEngine::giveAgain);
    connect(m_sound.get(), &DecoderSupervisor::blamed, this, &DecoderEngine::giveUp);
    connect(m_sound.get(), &DecoderSupervisor::message, this, &DecoderEngine::handleMessage);
    connect(m_sound.get(), &DecoderSupervisor::idle, this, &DecoderEngine::whenIdle);
    connect(m_sound.get(), &DecoderSupervisor::settled, this, [this] {
        // Last to start: the sound's processes first. Later, files start it.
        if (!std::exchange(m_overviewsStarted, true)) {
            m_overviews.prepare(m_output.rate());
        }
    });
    connect(this, &MediaEngine::stateChanged, this,
        [this](State state) { m_sound->setBusy(state == State::Playing || state == State::Paused); });
    connect(&m_overviews, &OverviewMaker::changed, this, &MediaEngine::overviewChanged);
}

DecoderEngine::~DecoderEngine()
{
    // The output reads the processes' memory: it lets go of it first.
    m_output.setSource(nullptr, 0, false);
}

std::unique_ptr<DecoderEngine> DecoderEngine::make(QObject *parent)
{
    auto badFiles = std::make_shared<BadFiles>();
    return std::make_unique<DecoderEngine>(DecoderSupervisor::make(DecoderSupervisor::sound, badFiles),
        DecoderSupervisor::make(DecoderSupervisor::overviews, badFiles), parent);
}

void DecoderEngine::prepare()
{
    m_output.open();
    applyGain();
    m_sound->setRate(m_output.rate());
    m_sound->prepare();
    m_prepared = true;
}

bool DecoderEngine::decoding() const
{
    return state() != State::Closed && !m_failed && m_file.file;
}

RingSource *DecoderEngine::sound() const
{
    DecoderChannel *process = m_sound->active();
    return process ? &process->sound() : nullptr;
}

DecoderEngine::Message DecoderEngine::request(Type type, std::int64_t value, std::uint32_t flags) const
{
    Message message{type};
    message.decoder = m_decoder;
    message.flags = flags;
    message.value = value;
    const bool newFilling = type == Type::Open || type == Type::Seek || type == Type::Rewind;
    if (newFilling && equalized()) {
        // Its loudness, when a kept overview has it: no need to measure it first.
        message.flags |= DecoderProtocol::Equalize;
        message.extra = DecoderProtocol::carriedLoudness(m_overviews.keptLoudness(m_file.identity));
    }
    return message;
}

std::uint32_t DecoderEngine::refill(Type type, std::int64_t value)
{
    m_loopMarks.clear();
    return m_sound->refill(request(type, value));
}

qint64 DecoderEngine::framesToMs(qint64 frames) const
{
    const DecoderChannel *process = m_sound->active();
    return frames * 1000 / (process ? process->rate() : m_output.rate());
}

qint64 DecoderEngine::msToFrames(qint64 ms) const
{
    const DecoderChannel *process = m_sound->active();
    return ms * (process ? process->rate() : m_output.rate()) / 1000;
}

void DecoderEngine::processReplaced()
{
    // Where it was heard, for the one that takes over; and the output reads
    // the process's memory: it lets go of it before the process goes.
    m_resumeMs = state() == State::Playing || state() == State::Paused ? std::max<qint64>(0, position()) : 0;
    m_output.setSource(nullptr, 0, false);
}

void DecoderEngine::giveAgain()
{
    // Its process was lost under it, not by its doing: on from where it was.
    if (decoding()) {
        const qint64 fromMs = std::exchange(m_resumeMs, 0);
        if (!handOver(m_decoder, state() == State::Playing, fromMs)) {
            giveUp();
        }
    }
}

DecoderSupervisor::Progress DecoderEngine::progressOf(DecoderChannel &process) const
{
    if (!decoding()) {
        return {};
    }
    // Producing, while its file has not ended and the ring has room?
    RingSource &frames = process.sound();
    const qint64 decoded = frames.decoded();
    const bool room = decoded - frames.keptFrom() < frames.ring().capacity();
    const bool flowing = m_decoder != Decoder::Video || state() == State::Playing;
    return {decoded, !frames.ended() && room && flowing};
}

void DecoderEngine::attachSound(qint64 startFrame, bool playing)
{
    // Each caller has detached the output before its request: once is
    // enough, each detach waits for the output's thread.
    RingSource *frames = sound();
    if (!frames) {
        return;
    }
    frames->expect(m_sound->ticket());
    // The output waits for the first frames; they go out as soon as they come.
    m_output.setSource(frames, startFrame, playing);
}

void DecoderEngine::open(const QString &path, bool autoStart)
{
    if (path.isEmpty()) {
        close();
        return;
    }
    openProbed(probeMedia(path), autoStart);
}

void DecoderEngine::load(std::shared_ptr<OpenedMedia> file, bool autoStart)
{
    openProbed(std::move(file->probe), autoStart);
}

void DecoderEngine::openProbed(MediaProbe file, bool autoStart)
{
    if (!m_prepared) {
        prepare();
    }
    m_output.setSource(nullptr, 0, false);
    m_file = std::move(file);
    m_failed = false;
    m_freshened = false;
    m_pendingSeekMs = -1;
    m_picturePtsMs = -1;
    // Looping is the player's; the region was this file's.
    MediaEngine::setLoopRegion(0, 0);
    if (!MediaKinds::isVideo(m_file.kind)) {
        clearPicture();
    }
    m_pictureOfThisFile = false;
    setDuration(-1);
    // Gone, not a regular file, a header known to crash a decoder, or a file
    // to blame for the end of decoder processes: no decoder is given it.
    if (!m_file.decodable || m_sound->isBlamed(m_file.identity) || !handOver(m_file.decoder, autoStart)) {
        openOverview();
        giveUp();
        return;
    }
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
    m_overviews.open(m_file, m_file.decodable && !m_sound->isBlamed(m_file.identity));
}

WaveOverview DecoderEngine::overview() const
{
    return m_overviews.overview();
}

void DecoderEngine::startDecoding(Decoder decoder)
{
    m_output.setSource(nullptr, 0, false);
    if (!handOver(decoder, state() == State::Playing)) {
        giveUp();
    }
}

// The output is detached already: each detach waits for its thread.
bool DecoderEngine::handOver(Decoder decoder, bool playing, qint64 fromMs)
{
    m_decoder = decoder;
    // A process that took over knows nothing of the loop yet: told before the file.
    if (!m_sound->ensureActive(true)) {
        return false;
    }
    sendLoop();
    std::uint32_t flags = playing ? std::uint32_t(DecoderProtocol::Play) : 0;
    if (MediaSniff::isAu(m_file.head)) {
        flags |= DecoderProtocol::BoundedSeeks;
    }
    m_loopMarks.clear();
    if (m_sound->give(m_file.identity, request(Type::Open, 0, flags), m_file.file.get()) == 0) {
        return false;
    }
    if (fromMs > 0) {
        m_pendingSeekMs = fromMs;
        refill(Type::Seek, fromMs);
    }
    attachSound(msToFrames(fromMs), playing);
    return true;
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
    refill(Type::Rewind);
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
        if (m_sound->isBlamed(m_file.identity)) {
            giveUp();
            return;
        }
        m_failed = false;
        startDecoding(m_decoder);
        return;
    }
    if (m_decoder == Decoder::Video) {
        m_sound->tell(request(Type::SetPlaying, 0, DecoderProtocol::Play));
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
        m_sound->tell(request(Type::SetPlaying));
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
    if (m_file.file) {
        m_sound->release();
    }
    // Let go of with the overviews' copy, whose close waits meanwhile.
    LettingGo file(m_file.file);
    m_file = MediaProbe();
    m_failed = false;
    m_pendingSeekMs = -1;
    m_picturePtsMs = -1;
    clearPicture();
    setDuration(-1);
    m_overviews.close();
    file.wait();
    setState(State::Closed);
}

qint64 DecoderEngine::position() const
{
    if (state() == State::Closed) {
        return -1;
    }
    // A picture without sound: the time of the picture shown.
    const RingSource *frames = sound();
    if (m_decoder == Decoder::Video && frames && frames->decoded() == 0 && m_picturePtsMs >= 0) {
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
    refill(Type::Seek, positionMs);
    attachSound(msToFrames(positionMs), state() == State::Playing);
}

void DecoderEngine::handleMessage(const Message &message)
{
    const bool current = message.ticket == m_sound->ticket() && m_file.file && !m_failed;
    switch (message.type) {
    case Type::Started:
        if (current) {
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
                m_sound->tell(request(Type::SetPlaying, 0, DecoderProtocol::Play));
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

void DecoderEngine::whenIdle()
{
    // The file decoded now takes what made the process grow back into the
    // fresh one, if it is what did: a MIDI file or a picture's is left
    // where it is, a file of another kind is tried once.
    const bool decodingNow = decoding();
    if (decodingNow && (m_freshened || m_decoder == Decoder::Midi || m_decoder == Decoder::Video)) {
        return;
    }
    if (!m_sound->replaceByLeanerSpare() || !decodingNow) {
        return;
    }
    // Stopped at its start, as it was: play() sounds at once.
    m_freshened = true;
    if (!handOver(m_decoder, false)) {
        giveUp();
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
    const RingSource *frames = sound();
    if (looping() && frames && frames->decoded() > 0) {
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
    const DecoderChannel *process = m_sound->active();
    if (ticket != m_sound->ticket() || !process || m_failed) {
        return;
    }
    qint64 ptsMs = -1;
    const QImage picture = process->picture(slot, ticket, &ptsMs);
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
    if (!decoding() || m_decoder == Decoder::Video || !m_sound->active()) {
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
    if (decoding() && m_decoder != Decoder::Video && m_decoder != Decoder::Midi) {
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
    if (looping() && decoding() && m_decoder != Decoder::Video) {
        refillForLoop();
    }
}

void DecoderEngine::sendLoop()
{
    // A process that takes over later is told with its first file.
    Message loop = request(Type::Loop, hasLoopRegion() ? loopFrom() : 0,
        looping() ? std::uint32_t(DecoderProtocol::Looping) : 0);
    loop.extra = hasLoopRegion() ? loopTo() : 0;
    m_sound->tell(loop);
}

void DecoderEngine::refillForLoop()
{
    if (state() == State::Stopped && m_pendingSeekMs < 0) {
        // Ready at the start again, under the new loop.
        m_output.setSource(nullptr, 0, false);
        refill(Type::Rewind);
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
    const RingSource *frames = sound();
    const qint64 first = frames ? frames->firstFrame() : -1;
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
    const RingSource *frames = sound();
    const qint64 first = frames ? frames->firstFrame() : -1;
    const qint64 heard = m_output.heardFrame();
    return !m_loopMarks.empty() && (first < 0 || heard < 0 || m_loopMarks.back().ringFrame > heard - first);
}

qint64 DecoderEngine::fileFrameOf(qint64 frame) const
{
    const RingSource *frames = sound();
    const qint64 first = frames ? frames->firstFrame() : -1;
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
