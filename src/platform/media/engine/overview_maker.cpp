#include "platform/media/engine/overview_maker.h"

#include "platform/media/output/audio_stream.h"
#include "platform/media/engine/decoder_engine.h"
#include "platform/media/supervision/decoder_process.h"

#include <QLoggingCategory>

#include <fcntl.h>

using DecoderProtocol::Decoder;
using DecoderProtocol::Type;

namespace {

Q_LOGGING_CATEGORY(lcOverview, "quivane.media.overview", QtWarningMsg)

// It hands over bins every ~20 ms of work; at idle priority on a busy
// machine, work may wait its turn a while.
constexpr int progressBoundFactor = 4;
// A process that dies before it is ready, again and again: no more are started.
constexpr int maxStartFailures = 3;

} // namespace

OverviewMaker::OverviewMaker(QObject *parent)
    : QObject(parent)
{
    // As often as the sound's processes are looked at.
    m_watch.setInterval(100);
    connect(&m_watch, &QTimer::timeout, this, &OverviewMaker::watch);
}

OverviewMaker::~OverviewMaker() = default;

void OverviewMaker::prepare(int rate)
{
    m_rate = rate;
    if (!m_process && m_startFailures < maxStartFailures) {
        startProcess();
    }
}

void OverviewMaker::startProcess()
{
    auto started = std::make_unique<DecoderProcess>(m_rate, output_format::channels);
    started->setIdle(true);
    DecoderProcess *raw = started.get();
    connect(raw, &DecoderProcess::message, this, [this, raw](const Message &message) { handleMessage(raw, message); });
    // Queued: a request that finds its socket full ends it from within send().
    connect(raw, &DecoderProcess::lost, this, [this, raw] { processLost(raw); }, Qt::QueuedConnection);
    if (!started->start()) {
        ++m_startFailures;
        return;
    }
    m_process = std::move(started);
    m_sinceStart.restart();
    m_sinceWork.restart();
    m_watch.start();
}

qint64 OverviewMaker::pid() const
{
    return m_process ? m_process->pid() : -1;
}

bool OverviewMaker::isReady() const
{
    return m_process && m_process->isReady() && !m_process->isLost();
}

void OverviewMaker::open(const MediaProbe &file, bool decodable)
{
    m_overview = {};
    m_file.reset();
    m_wanted = false;
    m_triedAgain = false;
    m_identity = file.identity;
    if (decodable && file.file) {
        if (const WaveOverview *cached = m_cache.object(file.identity)) {
            m_overview = *cached;
        } else if (!m_killers.contains(file.identity)) {
            m_file.reset(::fcntl(file.file.get(), F_DUPFD_CLOEXEC, 0));
            // A picture's file: its sound track.
            m_decoder = file.decoder == Decoder::Video ? Decoder::Any : file.decoder;
            m_wanted = bool(m_file);
        }
    }
    ask();
    emit changed();
}

void OverviewMaker::close()
{
    m_overview = {};
    m_file.reset();
    m_wanted = false;
    ask();
    emit changed();
}

void OverviewMaker::ask()
{
    // Nothing to make, and nothing being made to drop.
    if (!m_wanted && !m_busy) {
        m_sendWaits = false;
        return;
    }
    if (m_wanted && !m_process) {
        prepare(m_rate);
    }
    m_ticket = ++m_lastTicket == 0 ? ++m_lastTicket : m_lastTicket;
    if (!m_process) {
        return;
    }
    if (m_unanswered != 0) {
        m_sendWaits = true;
        return;
    }
    send();
}

void OverviewMaker::send()
{
    Message request{Type::Overview};
    request.ticket = m_ticket;
    request.decoder = m_decoder;
    m_process->send(request, m_wanted ? m_file.get() : -1);
    m_unanswered = m_ticket;
    m_sendWaits = false;
    m_answered = false;
    m_loading = false;
    m_held = m_busy;
    m_heldBy = m_busyWith;
    m_busy = m_wanted;
    m_busyWith = m_identity;
    if (m_wanted) {
        ++m_decodings;
    }
    m_sinceRequest.restart();
    m_sinceProgress.restart();
    if (!m_watch.isActive()) {
        m_watch.start();
    }
}

void OverviewMaker::handleMessage(DecoderProcess *from, const Message &message)
{
    if (from != m_process.get()) {
        return;
    }
    if (message.type == Type::Ready) {
        m_startFailures = 0;
        return;
    }
    if (message.type == Type::Taken && message.ticket == m_unanswered) {
        m_unanswered = 0;
        m_held = false;
        if (m_sendWaits) {
            send();
        }
    }
    if (message.ticket != m_ticket || !m_wanted) {
        return;
    }
    m_sinceProgress.restart();
    switch (message.type) {
    case Type::Taken:
        m_answered = true;
        break;
    case Type::Loading:
        m_loading = true;
        break;
    case Type::Started:
    case Type::Duration:
        m_loading = false;
        break;
    case Type::OverviewBins:
        readBins(false);
        break;
    case Type::OverviewDone:
        readBins(true);
        break;
    case Type::Failed:
        if (DecoderProtocol::hasOwnParser(m_decoder)) {
            // Named WAV, AIFF or AU but something else, perhaps: decodebin may know it.
            m_decoder = Decoder::Any;
            ask();
            break;
        }
        // Cannot be decoded: no overview, no message.
        finish();
        break;
    default:
        break;
    }
}

double OverviewMaker::keptLoudness(const MediaProbe::Identity &file) const
{
    const WaveOverview *overview = m_cache.object(file);
    return overview ? overview->loudness : NAN;
}

void OverviewMaker::readBins(bool done)
{
    WaveOverview read;
    if (m_process->readOverview(m_ticket, read)) {
        m_overview = std::move(read);
        if (m_overview.complete && !m_overview.isEmpty()) {
            m_cache.insert(m_identity, new WaveOverview(m_overview));
        }
        emit changed();
    }
    if (done || m_overview.complete) {
        finish();
    }
}

void OverviewMaker::finish()
{
    m_wanted = false;
    m_busy = false;
    m_loading = false;
    m_file.reset();
}

void OverviewMaker::processLost(DecoderProcess *lost)
{
    if (lost != m_process.get()) {
        return;
    }
    if (!lost->isReady()) {
        ++m_startFailures;
    }
    // What held it is not given to a process again: the file it had taken,
    // or, when it never took the newest, the one it was still at.
    bool again = false;
    if (m_unanswered != 0 && m_held) {
        m_killers.insert(m_heldBy);
        again = m_wanted;
    } else if (m_unanswered != 0) {
        // Lost before it took a file, perhaps before it was even ready.
        again = m_wanted && !m_triedAgain;
        m_triedAgain = true;
    } else if (m_busy) {
        m_killers.insert(m_busyWith);
    }
    qCInfo(lcOverview) << "overview process lost";
    m_process.reset();
    m_unanswered = 0;
    m_sendWaits = false;
    m_busy = false;
    m_held = false;
    m_watch.stop();
    if (!again) {
        finish();
    }
    prepare(m_rate);
    ask();
}

void OverviewMaker::watch()
{
    DecoderProcess *decoder = m_process.get();
    if (!decoder || decoder->isLost()) {
        return;
    }
    if (m_wanted || m_busy || m_unanswered != 0) {
        m_sinceWork.restart();
    } else {
        if (m_sinceWork.elapsed() > m_idleEndMs) {
            // What its decoders took is given back; the next file starts another.
            m_process.reset();
            m_watch.stop();
        }
        return;
    }
    if (decoder->residentBytes() > DecoderEngine::memoryBoundBytes()) {
        qCInfo(lcOverview) << "overview process past its memory bound; ended";
        decoder->kill();
        return;
    }
    if (!decoder->isReady()) {
        // Still starting: what it owes is counted from when it is ready.
        // One that never gets there is stuck.
        if (m_sinceStart.elapsed() > DecoderEngine::loadingBoundMs()) {
            decoder->kill();
        }
        m_sinceRequest.restart();
        m_sinceProgress.restart();
        return;
    }
    const int hangBoundMs = DecoderEngine::hangBoundMs();
    if (m_unanswered != 0 && m_sinceRequest.elapsed() > hangBoundMs) {
        qCInfo(lcOverview) << "overview process does not answer; ended";
        decoder->kill();
        return;
    }
    const int progressBoundMs = m_loading ? DecoderEngine::loadingBoundMs() : hangBoundMs * progressBoundFactor;
    if (m_wanted && m_answered && m_sinceProgress.elapsed() > progressBoundMs) {
        qCInfo(lcOverview) << "overview process stopped making progress; ended";
        decoder->kill();
    }
}
