#include "platform/media/supervision/decoder_supervisor.h"

#include "platform/media/shared/output_format.h"

#include <QLoggingCategory>

#include <algorithm>
#include <csignal>

using DecoderProtocol::Message;
using DecoderProtocol::Type;
using Activity = DecoderChannel::Activity;

namespace {

Q_LOGGING_CATEGORY(lcSupervisor, "quivane.media.supervisor", QtWarningMsg)

// Whether a process that ended so brought its end on itself.
bool endedOfItself(const DecoderExit &exit)
{
    switch (exit.kind) {
    case DecoderExit::Kind::Signalled:
        // The signals of its own faults; a kill or a hang-up from outside is not one.
        switch (exit.number) {
        case SIGSEGV:
        case SIGBUS:
        case SIGFPE:
        case SIGILL:
        case SIGABRT:
        case SIGSYS:
        case SIGTRAP:
        case SIGXCPU:
        case SIGXFSZ:
            return true;
        default:
            return false;
        }
    case DecoderExit::Kind::Exited:
        // It leaves with 0 only once the window has gone; another status is
        // an abort of its own (a fatal GLib error, a sanitizer's report).
        return exit.number != 0;
    case DecoderExit::Kind::Ended:
    case DecoderExit::Kind::Unreachable:
        break;
    }
    return false;
}

// Whether ticket was issued from first to last, the counter going round.
bool issuedBetween(std::uint32_t ticket, std::uint32_t first, std::uint32_t last)
{
    return std::int32_t(ticket - first) >= 0 && std::int32_t(last - ticket) >= 0;
}

} // namespace

DecoderSupervisor::DecoderSupervisor(Role role, DecoderLimits limits, Factory factory,
    std::unique_ptr<DecoderClock> clock, std::shared_ptr<BadFiles> badFiles, QObject *parent)
    : QObject(parent)
    , m_role(role)
    , m_limits(limits)
    , m_factory(std::move(factory))
    , m_clock(std::move(clock))
    , m_badFiles(badFiles ? std::move(badFiles) : std::make_shared<BadFiles>())
    , m_rate(output_format::defaultRate)
    , m_readyMs(limits.readyMs)
{
    connect(m_clock.get(), &DecoderClock::beat, this, &DecoderSupervisor::watch);
}

DecoderSupervisor::~DecoderSupervisor() = default;

DecoderLimits DecoderSupervisor::limitsFor(Role role)
{
    return role.blame == BadFiles::Role::Overview ? DecoderLimits::forOverviews() : DecoderLimits{};
}

std::unique_ptr<DecoderSupervisor> DecoderSupervisor::make(Role role, std::shared_ptr<BadFiles> badFiles,
    const Factory &factory, const std::optional<DecoderLimits> &limits)
{
    return std::make_unique<DecoderSupervisor>(role, limits.value_or(limitsFor(role)), factory,
        std::make_unique<SteadyClock>(), std::move(badFiles));
}

bool DecoderSupervisor::isBlamed(const Identity &file) const
{
    return m_badFiles->isBlamed(file, m_role.blame);
}

void DecoderSupervisor::setWhenFrames(std::function<void(RingSource &)> whenFrames)
{
    m_whenFrames = std::move(whenFrames);
}

void DecoderSupervisor::setProgress(std::function<Progress(DecoderChannel &)> progress)
{
    m_progress = std::move(progress);
}

void DecoderSupervisor::setBusy(bool busy)
{
    m_busy = busy;
    if (busy) {
        m_idleSince = m_clock->nowMs();
    }
}

void DecoderSupervisor::setRate(int rate)
{
    if (rate <= 0 || rate == m_rate) {
        return;
    }
    // The files to come are decoded to it; the one given finishes at its own.
    m_rate = rate;
    if (m_spare && m_spare->rate() != rate) {
        dropSpare();
    }
    if (m_active && m_active->rate() != rate && !m_file) {
        replaceActive(Blame::Nothing, false);
    }
    startDue();
    updateBeat();
}

void DecoderSupervisor::prepare()
{
    m_prepared = true;
    ensureActive(false);
    updateBeat();
}

std::unique_ptr<DecoderChannel> DecoderSupervisor::startProcess()
{
    std::unique_ptr<DecoderChannel> started =
        m_factory(DecoderChannel::Options{m_rate, output_format::channels, m_role.idle, m_whenFrames});
    if (!started) {
        noteStartFailure();
        return nullptr;
    }
    DecoderChannel *raw = started.get();
    // The channel tells from events of its own, never inside a call made
    // here: whatever it says finds the supervisor between two of its steps.
    connect(raw, &DecoderChannel::message, this, [this, raw](const Message &message) { onMessage(raw, message); });
    connect(raw, &DecoderChannel::lost, this, [this, raw](const DecoderExit &exit) { onLost(raw, exit); });
    if (!started->start()) {
        noteStartFailure();
        return nullptr;
    }
    return started;
}

void DecoderSupervisor::noteStartFailure()
{
    ++m_startFailures;
    const int delay = std::min<qint64>(qint64(m_limits.restartMs) << std::min(m_startFailures - 1, 16),
        m_limits.restartMostMs);
    m_restartAt = m_clock->nowMs() + delay;
}

bool DecoderSupervisor::mayStartNow() const
{
    return m_startFailures < 2 || m_clock->nowMs() >= m_restartAt;
}

DecoderChannel *DecoderSupervisor::ensureActive(bool forNewFile)
{
    if (m_active && forNewFile && m_active->rate() != m_rate) {
        // Decoding to a rate the output no longer plays at: the spare, at the output's, takes over.
        replaceActive(Blame::Nothing, false);
    }
    if (!m_active && mayStartNow()) {
        m_active = startProcess();
        m_activeStartedAt = m_clock->nowMs();
        m_progressAt = m_idleSince = m_activeStartedAt;
        updateBeat();
    }
    return m_active.get();
}

void DecoderSupervisor::retryIfDue()
{
    if (!m_retryOwed || (!m_active && !mayStartNow())) {
        return;
    }
    if (!ensureActive(false)) {
        return;
    }
    m_retryOwed = false;
    emit retry();
}

void DecoderSupervisor::startDue()
{
    if (!m_role.warm || !m_prepared || m_clock->nowMs() < m_restartAt) {
        return;
    }
    if (!m_active) {
        m_active = startProcess();
        m_activeStartedAt = m_progressAt = m_idleSince = m_clock->nowMs();
        return;
    }
    // The spare starts once the first is ready: two starting at once would
    // slow the first selection on a busy machine.
    if (!m_spare && m_active->isReady()) {
        m_spare = startProcess();
        m_spareStartedAt = m_clock->nowMs();
    }
}

void DecoderSupervisor::dropSpare()
{
    m_spare.reset();
}

void DecoderSupervisor::updateBeat()
{
    const bool watching = m_active || m_spare || m_retryOwed || (m_role.warm && m_prepared);
    m_clock->setBeating(watching, m_limits.watchMs);
}

std::uint32_t DecoderSupervisor::issueTicket()
{
    // Never 0, which no filling has.
    m_ticket = ++m_lastTicket == 0 ? ++m_lastTicket : m_lastTicket;
    return m_ticket;
}

void DecoderSupervisor::owe()
{
    m_owed = true;
    m_owedSince = m_progressAt = m_idleSince = m_clock->nowMs();
    m_lastMade = -1;
}

std::uint32_t DecoderSupervisor::give(const std::optional<Identity> &file, Message message, int fd)
{
    m_prepared = true;
    m_retryOwed = false;
    DecoderChannel *active = ensureActive(true);
    if (!active) {
        return 0;
    }
    // What it took last may hold it a while yet: that one is to blame if it never answers.
    m_previous = m_held && m_held != file ? m_held : std::nullopt;
    m_file = file;
    m_fileTicket = issueTicket();
    m_loading = false;
    owe();
    message.ticket = m_ticket;
    active->send(message, fd);
    return m_ticket;
}

std::uint32_t DecoderSupervisor::refill(Message message)
{
    DecoderChannel *active = ensureActive(false);
    if (!active) {
        return 0;
    }
    issueTicket();
    owe();
    message.ticket = m_ticket;
    active->send(message);
    return m_ticket;
}

void DecoderSupervisor::tell(Message message)
{
    message.ticket = m_ticket;
    if (m_active) {
        m_active->send(message);
    }
}

void DecoderSupervisor::release()
{
    tell(Message{Type::Release});
    m_file.reset();
    m_retryOwed = false;
    m_owed = false;
    m_loading = false;
}

bool DecoderSupervisor::replaceByLeanerSpare()
{
    if (!m_active || !m_spare || !m_spare->isReady() || m_spare->rate() != m_rate) {
        return false;
    }
    const qint64 grown = m_active->residentBytes();
    const qint64 lean = m_spare->residentBytes();
    if (grown < 0 || lean < 0 || grown - lean < m_limits.leanMarginBytes) {
        return false;
    }
    qCInfo(lcSupervisor) << "decoder process grown by its decoders; the spare takes over";
    replaceActive(Blame::Nothing, false);
    return true;
}

void DecoderSupervisor::end()
{
    if (m_active) {
        emit replacing(m_active.get());
        m_active.reset();
    }
    dropSpare();
    m_file.reset();
    m_held.reset();
    m_previous.reset();
    m_retryOwed = false;
    m_owed = false;
    m_loading = false;
    updateBeat();
}

void DecoderSupervisor::replaceActive(Blame blame, bool tellOwner)
{
    if (!m_active) {
        return;
    }
    emit replacing(m_active.get());
    std::unique_ptr<DecoderChannel> leaving = std::move(m_active);
    // One lost or ended before it was ready is a start that failed; one
    // replaced on purpose (a rate the output left) is not.
    if (tellOwner && !leaving->isReady()) {
        noteStartFailure();
    }
    leaving->kill();
    leaving.reset();

    // A process that had not answered for the file given was still at the one before.
    std::optional<Identity> culprit;
    if (blame == Blame::ItsFile) {
        culprit = m_owed && m_previous ? m_previous : m_file ? m_file : m_held;
    }
    const bool fileBlamed = culprit && m_badFiles->strike(*culprit, m_role.blame) && culprit == m_file;
    if (culprit) {
        qCInfo(lcSupervisor) << "a file ended its decoder process; to blame:" << fileBlamed;
    }
    // The one that takes over holds nothing yet.
    m_file.reset();
    m_held.reset();
    m_previous.reset();
    m_owed = false;
    m_loading = false;
    m_lastMade = -1;
    if (m_spare && m_spare->rate() == m_rate) {
        m_active = std::move(m_spare);
        m_activeStartedAt = m_spareStartedAt;
    }
    m_progressAt = m_idleSince = m_clock->nowMs();
    startDue();
    if (tellOwner && !fileBlamed) {
        m_retryOwed = true;
    }
    updateBeat();
    if (fileBlamed) {
        emit blamed();
        return;
    }
    retryIfDue();
}

void DecoderSupervisor::onLost(DecoderChannel *from, const DecoderExit &exit)
{
    if (from == m_spare.get()) {
        qCInfo(lcSupervisor) << "spare decoder process lost";
        dropSpare();
        noteStartFailure();
        startDue();
        updateBeat();
        return;
    }
    if (from != m_active.get()) {
        return;
    }
    Blame blame = Blame::Nothing;
    if (from->isReady()) {
        // One that stopped taking its requests is judged as one that does not answer.
        blame = exit.kind == DecoderExit::Kind::Unreachable ? (from->activity() == Activity::Running ? Blame::ItsFile
                                                                                                    : Blame::Nothing)
                                                            : (endedOfItself(exit) ? Blame::ItsFile : Blame::Nothing);
    }
    qCInfo(lcSupervisor) << "decoder process lost:" << int(exit.kind) << exit.number;
    replaceActive(blame, true);
}

void DecoderSupervisor::onMessage(DecoderChannel *from, const Message &message)
{
    const qint64 now = m_clock->nowMs();
    if (message.type == Type::Ready && (from == m_active.get() || from == m_spare.get())) {
        m_startFailures = 0;
        if (from == m_active.get()) {
            // What it owes is counted from now.
            m_owedSince = m_progressAt = m_idleSince = now;
        }
        startDue();
        if (m_active && m_active->isReady() && (!m_role.warm || (m_spare && m_spare->isReady()))) {
            emit settled();
        }
    }
    if (from != m_active.get()) {
        return;
    }
    if (message.type == Type::Taken && issuedBetween(message.ticket, m_fileTicket, m_ticket)) {
        // It took the file given: it has let go of the one before.
        m_held = m_file;
        m_previous.reset();
    }
    if (message.ticket == m_ticket && message.type != Type::Ready) {
        m_progressAt = now;
        switch (message.type) {
        case Type::Taken:
            m_owed = false;
            break;
        case Type::Loading:
            m_loading = true;
            break;
        case Type::Started:
        case Type::Duration:
        case Type::Failed:
            m_loading = false;
            break;
        default:
            break;
        }
    }
    emit this->message(message);
}

void DecoderSupervisor::watch()
{
    const qint64 now = m_clock->nowMs();
    startDue();
    retryIfDue();
    if (m_spare && !m_spare->isReady() && now - m_spareStartedAt > m_readyMs) {
        qCInfo(lcSupervisor) << "spare decoder process not ready in time; ended";
        m_readyMs = std::min(m_readyMs * 2, m_limits.readyMs * 8);
        dropSpare();
        noteStartFailure();
    }
    DecoderChannel *active = m_active.get();
    if (!active) {
        updateBeat();
        return;
    }
    if (!active->isReady()) {
        if (now - m_activeStartedAt > m_readyMs) {
            // A start that hangs (plugin loading, the sandbox's set-up): no
            // file's doing. The next one gets longer, in case the machine is slow.
            qCInfo(lcSupervisor) << "decoder process not ready in time; ended";
            m_readyMs = std::min(m_readyMs * 2, m_limits.readyMs * 8);
            replaceActive(Blame::Nothing, true);
        }
        return;
    }
    if (active->residentBytes() > m_limits.memoryBytes) {
        qCInfo(lcSupervisor) << "decoder process past its memory bound; ended";
        replaceActive(Blame::ItsFile, true);
        return;
    }
    if (m_busy || m_owed || m_loading) {
        m_idleSince = now;
    } else if (now - m_idleSince > m_limits.idleEndMs) {
        m_idleSince = now;
        emit idle();
        return;
    }
    // Past a bound, a process stopped from outside, or waiting for the data
    // of its file, is not hung: it is replaced when a request waits for it,
    // and left to go on when it is only late in making more.
    if (m_owed && now - m_owedSince > m_limits.answerMs) {
        const Activity activity = active->activity();
        qCInfo(lcSupervisor) << "decoder process does not answer; ended" << int(activity);
        replaceActive(activity == Activity::Running ? Blame::ItsFile : Blame::Nothing, true);
        return;
    }
    if (!m_file) {
        return;
    }
    if (m_loading) {
        if (now - m_progressAt > m_limits.loadingMs && active->activity() == Activity::Running) {
            qCInfo(lcSupervisor) << "decoder process does not finish loading; ended";
            replaceActive(Blame::ItsFile, true);
        }
        return;
    }
    const Progress progress = m_progress ? m_progress(*active) : Progress{};
    if (progress.made != m_lastMade) {
        m_lastMade = progress.made;
        m_progressAt = now;
    }
    if (!progress.expected || m_owed) {
        m_progressAt = now;
        return;
    }
    if (now - m_progressAt > m_limits.progressMs && active->activity() == Activity::Running) {
        qCInfo(lcSupervisor) << "decoder process stopped making progress; ended";
        replaceActive(Blame::ItsFile, true);
    }
}
