/*
 * Runs the decoding side of a socket whose other end is the window: requests arrive under a
 * ticket, some with a file descriptor, decoded frames go out through a ring in shared memory, and
 * short messages report progress. readRequests() hands each request to its handler, which gives
 * the file to one audio decoder or to the video pipeline, never to both at once. Their events come
 * back through audioEvent() and videoEvent(), which ignore what is no longer active and pass the
 * rest on. The active decoder, the file and the current ticket belong to the loop's thread, while
 * send() is also called from streaming threads.
 */
#include "platform/media/decoder/decoder_service.h"

#include "platform/media/decoder/event_loop.h"
#include "platform/media/decoder/file_reads.h"
#include "platform/media/decoder/midi_synth.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <utility>

using DecoderProtocol::Decoder;
using DecoderProtocol::Type;

namespace {

constexpr int startCheckTimer = 1;
// A start that ends without prerolling nor failing (a decodebin race seen
// with AIFF) is tried again from scratch, twice at most.
constexpr int startCheckMs = 200;
// Counted after the first try, so a file gets three starts: checks that find a stall at about 200
// and 400 ms start it again, and one at 600 ms reports Failed.
constexpr int maxStartRetries = 2;

// The result indexes m_audio, which the constructor fills in the order of AudioPipeline::Kind. A
// decoder with no case of its own gets the general pipeline.
AudioPipeline::Kind kindFor(Decoder decoder)
{
    switch (decoder) {
    case Decoder::Wav:
        return AudioPipeline::Kind::Wav;
    case Decoder::Aiff:
        return AudioPipeline::Kind::Aiff;
    case Decoder::Au:
        return AudioPipeline::Kind::Au;
    case Decoder::Midi:
        return AudioPipeline::Kind::Midi;
    default:
        return AudioPipeline::Kind::Any;
    }
}

} // namespace

DecoderService::DecoderService(int socket, void *shared, const DecoderProtocol::Layout &layout,
    const OutputFormat &format, EventLoop &loop)
    : m_socket(socket)
    , m_loop(loop)
    , m_ring(FrameRing::attach(static_cast<char *>(shared) + layout.ringOffset))
    , m_shared(shared)
    , m_layout(layout)
    , m_format(format)
{
    FileReads::countIn(&DecoderProtocol::status(shared, layout)->reading);
    m_ring.setWhenAwaited([this] { send({Type::Frames}); });
    const auto report = [this](AudioDecoder &decoder, AudioDecoder::Event event) { audioEvent(decoder, event); };
    // Every audio decoder is made here, once, and kept from file to file. Each stands at the index
    // of its kind, the MIDI synthesizer in the slot that AudioPipeline leaves to it.
    for (int kind = 0; kind < AudioPipeline::kindCount; ++kind) {
        if (AudioPipeline::Kind(kind) == AudioPipeline::Kind::Midi) {
            m_audio[size_t(kind)] = std::make_unique<MidiSynth>(m_ring, format, m_loop, report);
        } else {
            m_audio[size_t(kind)] = std::make_unique<AudioPipeline>(AudioPipeline::Kind(kind), m_ring, format,
                m_loop, report);
        }
        m_audio[size_t(kind)]->setWhenWrapped([this](std::int64_t ringFrame, std::int64_t fileFrame) {
            // From the streaming thread: ahead of the frames it tells of.
            Message looped{Type::Looped};
            // The ring's own ticket, not m_ticket: this runs on the streaming thread, while
            // m_ticket is changed on the loop's.
            looped.ticket = m_ring.ticket();
            looped.value = ringFrame;
            looped.extra = fileFrame;
            send(looped);
        });
    }
}

// Built on first use and then kept, whether the posted task of buildVideoSoon() or a video request
// comes first. Callers that only want to stop or adjust a video test m_videoActive beforehand, or
// they would build the whole pipeline for nothing.
VideoPipeline &DecoderService::video()
{
    if (!m_video) {
        m_video = std::make_unique<VideoPipeline>(
            m_ring, m_shared, m_layout, m_format, m_loop, [this](VideoPipeline::Event event) { videoEvent(event); },
            [this](int slot, std::uint32_t ticket) {
                Message picture{Type::Picture};
                // The ticket comes with the picture, since m_ticket may have moved on to a newer
                // request by now.
                picture.ticket = ticket;
                picture.value = slot;
                send(picture);
            });
    }
    return *m_video;
}

DecoderService::~DecoderService() = default;

void DecoderService::buildVideoSoon()
{
    // Once the window can be told it is ready: sound files need none of it.
    m_loop.post([this] { video(); });
}

void DecoderService::send(const Message &message)
{
    // The loop and the streaming threads both send. MSG_NOSIGNAL makes a closed socket an error
    // here instead of a SIGPIPE that would end the process; the loss itself is noticed by
    // readRequests().
    const std::lock_guard lock(m_sendMutex);
    ::send(m_socket, &message, sizeof message, MSG_NOSIGNAL);
}

// Stamps the message with m_ticket, so a handler must store the request's ticket before it answers
// through here.
void DecoderService::tell(Type type, std::int64_t value)
{
    Message message{type};
    message.ticket = m_ticket;
    message.value = value;
    send(message);
}

// Takes requests until the socket has no more, without blocking the loop. Returns true when it is
// merely empty, and false when the other end has closed or the read failed for good.
bool DecoderService::readRequests()
{
    for (;;) {
        Message request{};
        iovec data{&request, sizeof request};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr header{};
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(m_socket, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false; // the window has gone
        }
        // Owns the descriptor from the moment it is received, so a message of the wrong size, or
        // of a type that takes no file, does not leave it open.
        UniqueFd file;
        for (cmsghdr *part = CMSG_FIRSTHDR(&header); part; part = CMSG_NXTHDR(&header, part)) {
            if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_RIGHTS) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(part), sizeof fd);
                file.reset(fd);
            }
        }
        if (got != sizeof request) {
            continue;
        }
        switch (request.type) {
        case Type::Open:
            open(request, std::move(file));
            break;
        case Type::Seek:
            seek(request);
            break;
        case Type::Rewind:
            rewind(request);
            break;
        case Type::Release:
            release();
            break;
        case Type::Loop:
            setLoop(request);
            break;
        case Type::SetPlaying:
            // Only video is told: the audio pipelines decode ahead as fast as the ring has room,
            // whether or not the sound is being played.
            if (m_videoActive) {
                video().setPlaying(request.flags & DecoderProtocol::Play);
            }
            break;
        case Type::Overview:
            overview(request, std::move(file));
            break;
        default:
            break;
        }
    }
}

// Leaves neither an audio decoder nor the video active. m_file stays open, because the decoders
// only borrow its descriptor; it may be closed or replaced once they have let go here.
void DecoderService::stopActive()
{
    m_loop.stopTimer(startCheckTimer);
    if (m_active) {
        m_active->release();
        m_active = nullptr;
    }
    if (m_videoActive) {
        video().release();
        m_videoActive = false;
    }
}

// The old decoder is stopped before m_file is replaced, since it may still be reading from that
// descriptor. Each path answers Taken first, then Failed if nothing can play the file; a
// successful start is reported later, by an event.
void DecoderService::open(const Message &request, UniqueFd file)
{
    stopActive();
    m_file = std::move(file);
    m_ticket = request.ticket;
    m_boundedSeeks = request.flags & DecoderProtocol::BoundedSeeks;
    takeLevel(request);
    m_pendingSeekMs = -1;
    m_startRetries = 0;
    if (!m_file) {
        tell(Type::Taken);
        tell(Type::Failed);
        return;
    }
    if (request.decoder == Decoder::Video) {
        m_videoActive = video().isValid();
        tell(Type::Taken);
        if (!m_videoActive) {
            tell(Type::Failed);
            return;
        }
        video().open(m_file.get(), m_ticket, request.flags & DecoderProtocol::Play);
        return;
    }
    AudioDecoder *own = m_audio[size_t(kindFor(request.decoder))].get();
    // When the kind's own decoder lacks a part, the general pipeline tries the file instead:
    // without wavparse, for example, a WAV file goes through decodebin.
    m_active = own->isValid() ? own : m_audio[size_t(AudioPipeline::Kind::Any)].get();
    tell(Type::Taken);
    if (!m_active->isValid()) {
        m_active = nullptr;
        tell(Type::Failed);
        return;
    }
    if (!m_active->isLoaded()) {
        tell(Type::Loading);
        AudioDecoder *loading = m_active;
        const std::uint32_t ticket = m_ticket;
        loading->load([this, loading, ticket] {
            if (m_active != loading || m_ticket != ticket) {
                return; // another file came meanwhile
            }
            if (!loading->isLoaded()) {
                m_active = nullptr;
                tell(Type::Failed);
                return;
            }
            startAudio();
        });
        return;
    }
    startAudio();
}

// Keeps the level for later starts and retries as well as for this request. Even with the flag set
// the loudness may be not a number, which leaves the decoder to measure it.
void DecoderService::takeLevel(const Message &request)
{
    m_levelOn = request.flags & DecoderProtocol::Equalize;
    // Without the flag, extra says nothing of the file's loudness.
    m_levelLoudness = m_levelOn ? DecoderProtocol::loudnessCarried(request.extra) : NAN;
}

// The order matters: take() halts the decoder, which in a pipeline cancels the ring, so the ring
// is restarted after it, and before play() lets a writer in. It works from the stored file, ticket
// and level, so a retry can call it again unchanged.
void DecoderService::startAudio()
{
    m_active->take(m_file.get(), m_boundedSeeks);
    m_active->setLevel(m_levelOn, m_levelLoudness);
    m_ring.restart(m_ticket);
    m_active->play(); // a failure comes as an error message too
    m_loop.startTimer(startCheckTimer, startCheckMs, [this] { checkStarted(); });
}

// Tells a slow start from a dead one. A slow one is checked again every 200 ms without counting as
// a retry; only a stalled one uses up a retry.
void DecoderService::checkStarted()
{
    if (!m_active || m_active->isStarted()) {
        return;
    }
    if (!m_active->isStalled()) {
        // Merely slow: a busy machine, a slow disk.
        m_loop.startTimer(startCheckTimer, startCheckMs, [this] { checkStarted(); });
        return;
    }
    if (m_startRetries >= maxStartRetries) {
        m_active->release();
        m_active = nullptr;
        tell(Type::Failed);
        return;
    }
    ++m_startRetries;
    m_active->release();
    startAudio();
}

// Ends in one of three ways: the decoder seeks at once; it has not started, and the seek is held
// until its Started event; or it cannot seek, and the file plays from its start. A later seek
// replaces one still held.
void DecoderService::seek(const Message &request)
{
    // Carries the request's own ticket, because m_ticket is not updated yet and stays as it was
    // when nothing is active.
    const auto acknowledge = [this, ticket = request.ticket] {
        Message taken{Type::Taken};
        taken.ticket = ticket;
        send(taken);
    };
    acknowledge();
    if (m_videoActive) {
        m_ticket = request.ticket;
        video().seek(request.value, request.ticket);
        return;
    }
    if (!m_active) {
        return;
    }
    m_ticket = request.ticket;
    takeLevel(request);
    // Set before the seek, because a level applies from the next filling of the ring, which the
    // seek begins.
    m_active->setLevel(m_levelOn, m_levelLoudness);
    if (m_active->seek(request.value, request.ticket)) {
        return;
    }
    if (!m_active->isStarted()) {
        // Not prerolled yet: once it is.
        m_pendingSeekMs = request.value;
        m_pendingSeekTicket = request.ticket;
        return;
    }
    // It cannot seek: it plays from the start, under the new ticket, rather than not at all.
    m_active->halt();
    m_ring.restart(m_ticket);
    m_active->play();
}

void DecoderService::rewind(const Message &request)
{
    m_ticket = request.ticket;
    tell(Type::Taken);
    // A seek still held would otherwise be carried out at the Started event and undo the rewind.
    m_pendingSeekMs = -1;
    if (m_videoActive) {
        video().rewind(m_ticket);
        return;
    }
    if (!m_active) {
        return;
    }
    takeLevel(request);
    m_active->setLevel(m_levelOn, m_levelLoudness);
    // Decoded again from the start, so that playing sounds at once.
    m_active->halt();
    m_ring.restart(m_ticket);
    m_active->play();
    // A halted decoder has to start over, so it is watched as after open(). The retries already
    // used for this file still count.
    m_loop.startTimer(startCheckTimer, startCheckMs, [this] { checkStarted(); });
}

void DecoderService::setLoop(const Message &request)
{
    // The player's setting, for the file being decoded and the ones to come.
    for (const auto &pipeline : m_audio) {
        // Told to all of them, as the next file may go to a different decoder. For example, value
        // 2000 and extra 5000 repeat the third to fifth seconds.
        pipeline->setLoop(request.flags & DecoderProtocol::Looping, request.value, request.extra);
    }
    if (m_active) {
        m_active->loopAfterEnd();
    }
}

void DecoderService::release()
{
    stopActive();
    m_file.reset();
}

// Decodes a file through the usual open() path, but with the frames going to an OverviewWriter. A
// request without a file only stops the one in progress.
void DecoderService::overview(const Message &request, UniqueFd file)
{
    stopActive();
    if (!m_overview) {
        m_overview = std::make_unique<OverviewWriter>(m_ring, *DecoderProtocol::overviewRegion(m_shared, m_layout),
            m_format.rate, [this](Type type, std::uint32_t ticket, std::int64_t bins) {
                Message told{type};
                told.ticket = ticket;
                told.value = bins;
                send(told);
            });
        // From the first overview on, this replaces the callback that sent Frames: the writer
        // takes the frames in this process.
        m_ring.setWhenAwaited([this] { m_overview->take(); });
        m_ring.setAwaited(true);
    }
    // Told of the new ticket before open() can bring any frames.
    m_overview->start(file ? request.ticket : 0);
    if (!file) {
        // Dropped: nothing more to make.
        m_file.reset();
        m_ticket = request.ticket;
        tell(Type::Taken);
        return;
    }
    Message open = request;
    open.type = Type::Open;
    // An overview is of the file as it is.
    open.flags = 0;
    this->open(open, std::move(file));
}

void DecoderService::audioEvent(AudioDecoder &decoder, AudioDecoder::Event event)
{
    if (&decoder != m_active) {
        return; // it has let go of its file since
    }
    switch (event) {
    case AudioDecoder::Event::Failed:
        m_loop.stopTimer(startCheckTimer);
        m_active->release();
        m_active = nullptr;
        tell(Type::Failed);
        break;
    case AudioDecoder::Event::Started:
        m_loop.stopTimer(startCheckTimer);
        tell(Type::Started, decoder.durationMs());
        if (m_overview) {
            m_overview->expectMs(decoder.durationMs());
        }
        // Zero is a real position, so -1 stands for no held seek.
        if (m_pendingSeekMs >= 0) {
            Message pending{Type::Seek};
            pending.ticket = m_pendingSeekTicket;
            // Cleared before seek() runs, which may store the position again if the decoder still
            // cannot seek.
            pending.value = std::exchange(m_pendingSeekMs, -1);
            // seek() reads the level from the request again, so the current one is packed back
            // into it; without the flag, levelling would be switched off.
            pending.flags = m_levelOn ? std::uint32_t(DecoderProtocol::Equalize) : 0;
            pending.extra = DecoderProtocol::carriedLoudness(m_levelLoudness);
            seek(pending);
        }
        break;
    case AudioDecoder::Event::DurationKnown:
        tell(Type::Duration, decoder.durationMs());
        if (m_overview) {
            m_overview->expectMs(decoder.durationMs());
        }
        break;
    }
}

// Events already on their way when the video was stopped are dropped here, or they would be
// reported under the next file's ticket.
void DecoderService::videoEvent(VideoPipeline::Event event)
{
    if (!m_videoActive) {
        return;
    }
    switch (event) {
    case VideoPipeline::Event::Failed:
        m_videoActive = false;
        tell(Type::Failed);
        break;
    case VideoPipeline::Event::Started:
        tell(Type::Started, video().durationMs());
        break;
    case VideoPipeline::Event::DurationKnown:
        tell(Type::Duration, video().durationMs());
        break;
    case VideoPipeline::Event::Ended:
        tell(Type::Ended);
        break;
    }
}
