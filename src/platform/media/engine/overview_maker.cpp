#include "platform/media/engine/overview_maker.h"

#include <fcntl.h>

using DecoderProtocol::Decoder;
using DecoderProtocol::Type;

OverviewMaker::OverviewMaker(std::unique_ptr<DecoderSupervisor> decoders, QObject *parent)
    : QObject(parent)
    , m_decoders(std::move(decoders))
{
    // Progress is told by messages, while an overview is wanted.
    m_decoders->setProgress([this](DecoderChannel &) { return DecoderSupervisor::Progress{0, m_wanted}; });
    connect(m_decoders.get(), &DecoderSupervisor::message, this, &OverviewMaker::handleMessage);
    connect(m_decoders.get(), &DecoderSupervisor::replacing, this, [this] {
        // The one that takes over owes nothing and holds nothing.
        m_unanswered = false;
        m_sendWaits = false;
        m_busy = false;
    });
    connect(m_decoders.get(), &DecoderSupervisor::retry, this, &OverviewMaker::giveAgain);
    connect(m_decoders.get(), &DecoderSupervisor::blamed, this, &OverviewMaker::giveAgain);
    // What its decoders took is given back; the next file starts another.
    connect(m_decoders.get(), &DecoderSupervisor::idle, m_decoders.get(), &DecoderSupervisor::end);
}

OverviewMaker::~OverviewMaker() = default;

void OverviewMaker::prepare(int rate)
{
    m_decoders->setRate(rate);
    m_decoders->prepare();
}

void OverviewMaker::setRate(int rate)
{
    m_decoders->setRate(rate);
}

void OverviewMaker::open(const MediaProbe &file, bool decodable)
{
    m_overview = {};
    m_file.reset();
    m_wanted = false;
    m_identity = file.identity;
    if (decodable && file.file) {
        if (const WaveOverview *cached = m_cache.object(file.identity)) {
            m_overview = *cached;
        } else if (!m_decoders->isBlamed(file.identity)) {
            m_file.reset(::fcntl(file.file.get(), F_DUPFD_CLOEXEC, 0));
            // A picture's file: its sound track.
            m_decoder = file.decoder == Decoder::Video ? Decoder::Any : file.decoder;
            m_wanted = bool(m_file);
        }
    }
    m_decoders->setBusy(m_wanted);
    ask();
    emit changed();
}

void OverviewMaker::close()
{
    m_overview = {};
    letGo(m_file);
    m_wanted = false;
    m_decoders->setBusy(false);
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
    if (m_unanswered) {
        m_sendWaits = true;
        return;
    }
    send();
}

void OverviewMaker::send()
{
    Message request{Type::Overview};
    request.decoder = m_decoder;
    m_sendWaits = false;
    m_ticket = m_decoders->give(m_wanted ? std::optional(m_identity) : std::nullopt, request,
        m_wanted ? m_file.get() : -1);
    if (m_ticket == 0) {
        // No process can be started now: no overview.
        finish();
        return;
    }
    m_unanswered = true;
    m_busy = m_wanted;
}

void OverviewMaker::giveAgain()
{
    // Its process was replaced: the overview wanted is asked of the new one,
    // unless its file is to blame.
    if (!m_wanted) {
        return;
    }
    if (m_decoders->isBlamed(m_identity)) {
        finish();
        return;
    }
    send();
}

void OverviewMaker::handleMessage(const Message &message)
{
    if (message.type == Type::Taken && m_unanswered && message.ticket == m_ticket) {
        m_unanswered = false;
        if (m_sendWaits) {
            send();
        }
    }
    if (message.ticket != m_ticket || !m_wanted) {
        return;
    }
    switch (message.type) {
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
    const DecoderChannel *process = m_decoders->active();
    if (process && process->readOverview(m_ticket, read)) {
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
    m_file.reset();
    m_decoders->setBusy(false);
}
