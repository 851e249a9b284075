// The supervisor of decoder processes, on processes and a clock of the test's
// own: every bound, every replacement and the one rule of blame, for both
// roles, in milliseconds of real time. The fake process tells what it does
// only from events of its own, as the real one does.
#include <QCoreApplication>
#include <QPointer>
#include <QTest>

#include "platform/media/output/ring_source.h"
#include "platform/media/supervision/decoder_supervisor.h"

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

using DecoderProtocol::Message;
using DecoderProtocol::Type;
using Activity = DecoderChannel::Activity;
using Identity = MediaProbe::Identity;

namespace {

void settle()
{
    QCoreApplication::sendPostedEvents();
}

class FakeClock final : public DecoderClock
{
public:
    qint64 nowMs() const override { return m_now; }
    void setBeating(bool on, int intervalMs) override
    {
        m_beating = on;
        m_interval = intervalMs;
    }
    bool isBeating() const { return m_beating; }

    // Moves time on by ms, beating on the way as the real clock would.
    void advance(qint64 ms)
    {
        while (ms > 0) {
            const qint64 step = std::min<qint64>(ms, m_interval);
            m_now += step;
            ms -= step;
            settle();
            if (m_beating) {
                emit beat();
            }
            settle();
        }
    }

private:
    qint64 m_now = 1000;
    bool m_beating = false;
    int m_interval = 100;
};

// What the fake processes of a test went through, kept past their end.
struct ProcessLog
{
    std::vector<qint64> killed;
    bool killedHere(qint64 pid) const { return std::find(killed.begin(), killed.end(), pid) != killed.end(); }
};

class FakeProcess final : public DecoderChannel
{
public:
    FakeProcess(const Options &options, qint64 pid, ProcessLog &log)
        : m_options(options)
        , m_pid(pid)
        , m_log(log)
    {
    }

    // What the test makes it do; each told from an event of its own.
    void becomeReady()
    {
        tell(Message{Type::Ready});
    }
    void tell(Message message)
    {
        QMetaObject::invokeMethod(this, [this, message] {
            if (message.type == Type::Ready) {
                m_ready = true;
            }
            if (!m_lost) {
                emit this->message(message);
            }
        }, Qt::QueuedConnection);
    }
    // Answers the request sent last.
    void answer(Type type)
    {
        Message message{type};
        message.ticket = m_sent.empty() ? 0 : m_sent.back().ticket;
        tell(message);
    }
    void die(DecoderExit exit)
    {
        endWith(exit);
    }

    bool started = false;
    bool socketFull = false;
    bool failsToStart = false;
    qint64 resident = 20 << 20;
    Activity doing = Activity::Running;
    const std::vector<Message> &sent() const { return m_sent; }
    bool idle() const { return m_options.idle; }

    bool start() override
    {
        started = true;
        return !failsToStart;
    }
    bool isReady() const override { return m_ready; }
    qint64 pid() const override { return m_pid; }
    int rate() const override { return m_options.rate; }
    qint64 residentBytes() const override { return resident; }
    Activity activity() const override { return doing; }
    void send(const Message &message, int fd) override
    {
        Q_UNUSED(fd);
        if (m_lost) {
            return;
        }
        if (socketFull) {
            endWith({DecoderExit::Kind::Unreachable, 0});
            return;
        }
        m_sent.push_back(message);
    }
    void kill() override
    {
        m_log.killed.push_back(m_pid);
        endWith({DecoderExit::Kind::Ended, SIGKILL});
    }
    RingSource &sound() override { return m_sound; }
    QImage picture(int, std::uint32_t, qint64 *) const override { return {}; }
    bool readOverview(std::uint32_t, WaveOverview &) const override { return false; }

private:
    void endWith(DecoderExit exit)
    {
        if (std::exchange(m_lost, true)) {
            return;
        }
        QMetaObject::invokeMethod(this, [this, exit] { emit lost(exit); }, Qt::QueuedConnection);
    }

    Options m_options;
    qint64 m_pid;
    ProcessLog &m_log;
    bool m_ready = false;
    bool m_lost = false;
    std::vector<Message> m_sent;
    RingSource m_sound;
};

Identity fileNamed(int n)
{
    return Identity{1, quint64(n), 1000, 0};
}

const Identity fileA = fileNamed(1);
const Identity fileB = fileNamed(2);

// A supervisor of one role over fake processes, and what it told its owner.
struct Rig
{
    explicit Rig(DecoderSupervisor::Role role, DecoderLimits bounds = {})
        : limits(bounds)
        , badFiles(std::make_shared<BadFiles>())
    {
        auto owned = std::make_unique<FakeClock>();
        clock = owned.get();
        supervisor = std::make_unique<DecoderSupervisor>(role, limits,
            [this](const DecoderChannel::Options &options) -> std::unique_ptr<DecoderChannel> {
                auto process = std::make_unique<FakeProcess>(options, 100 + qint64(made.size()), log);
                process->failsToStart = startsFail;
                made.push_back(process.get());
                return process;
            },
            std::move(owned), badFiles);
        QObject::connect(supervisor.get(), &DecoderSupervisor::replacing, supervisor.get(), [this](DecoderChannel *leaving) {
            // Still there, for the output to let go of.
            replacedAlive = replacedAlive && leaving && !log.killedHere(leaving->pid());
            ++replaced;
        });
        QObject::connect(supervisor.get(), &DecoderSupervisor::retry, supervisor.get(), [this] { ++retries; });
        QObject::connect(supervisor.get(), &DecoderSupervisor::blamed, supervisor.get(), [this] { ++blamed; });
        QObject::connect(supervisor.get(), &DecoderSupervisor::settled, supervisor.get(), [this] { ++settled; });
        QObject::connect(supervisor.get(), &DecoderSupervisor::idle, supervisor.get(), [this] { ++idle; });
        supervisor->setProgress([this](DecoderChannel &) { return DecoderSupervisor::Progress{madeSoFar, expected}; });
    }

    FakeProcess *active() const { return static_cast<FakeProcess *>(supervisor->active()); }
    // The process waiting beside the active one; null with none.
    FakeProcess *spare() const
    {
        for (const QPointer<FakeProcess> &process : made) {
            if (process && process != active()) {
                return process;
            }
        }
        return nullptr;
    }
    FakeProcess *last() const { return made.back(); }
    std::size_t count() const { return made.size(); }

    // Every process started now made ready, as each gets.
    void readyAll()
    {
        for (int round = 0; round < 3; ++round) {
            for (const QPointer<FakeProcess> &process : made) {
                if (process && process->started && !process->isReady()) {
                    process->becomeReady();
                }
            }
            settle();
        }
    }
    void prepareReady()
    {
        supervisor->prepare();
        readyAll();
    }

    std::uint32_t give(const Identity &file) { return supervisor->give(file, Message{Type::Open}); }
    // Given file, and it takes it and starts, as a process does.
    void playing(const Identity &file)
    {
        give(file);
        active()->answer(Type::Taken);
        active()->answer(Type::Started);
        settle();
    }

    DecoderLimits limits;
    std::shared_ptr<BadFiles> badFiles;
    ProcessLog log;
    FakeClock *clock = nullptr;
    std::vector<QPointer<FakeProcess>> made;
    std::unique_ptr<DecoderSupervisor> supervisor;
    bool startsFail = false;
    qint64 madeSoFar = 0;
    bool expected = false;
    bool replacedAlive = true;
    int replaced = 0;
    int retries = 0;
    int blamed = 0;
    int settled = 0;
    int idle = 0;
};

// What happens to the process decoding B, A having been taken before it.
enum class Event {
    CrashWhilePlaying,
    AbortWhilePlaying,
    ExitOfItsOwn,
    OutsideKill,
    OutsideTerm,
    StoppedWhilePlaying,
    StoppedWhenGiven,
    SlowReadWhilePlaying,
    SlowReadWhenGiven,
    NoAnswer,
    NoAnswerToItsFirst,
    CrashBeforeAnswer,
    NoProgress,
    MemoryBound,
    LoadingTooLong,
    LoadingFromASlowDisk,
    DeathInsideASend,
};

enum class Culprit { None, Current, Previous };

} // namespace

Q_DECLARE_METATYPE(Event)
Q_DECLARE_METATYPE(Culprit)
Q_DECLARE_METATYPE(DecoderSupervisor::Role)

class TestSupervisor : public QObject
{
    Q_OBJECT

private slots:
    void blameOnlyWhatTheFileDid_data();
    void blameOnlyWhatTheFileDid();
    void hangBeforeReadyIsReplaced_data();
    void hangBeforeReadyIsReplaced();
    void spareStartsOnceTheFirstIsReady();
    void sparesDyingInARowAreStartedAgain();
    void lostSpareIsNotTheFiles();
    void idleEnd();
    void overviewsEndWhenIdle();
    void answersCountFromReady();
    void ticketsAreNeverZero();
    void rateChange();
    void sharedRegistry();
    void failedStartIsTriedAgain();

private:
    // Brings the rig to: A taken, then B given (taken or not, as the event needs), then the event.
    void happen(Rig &rig, Event event);
};

void TestSupervisor::happen(Rig &rig, Event event)
{
    if (event != Event::NoAnswerToItsFirst) {
        rig.playing(fileA);
    }
    const bool takesB = event != Event::StoppedWhenGiven && event != Event::SlowReadWhenGiven
        && event != Event::NoAnswer && event != Event::NoAnswerToItsFirst && event != Event::CrashBeforeAnswer
        && event != Event::DeathInsideASend;
    if (event == Event::DeathInsideASend) {
        rig.active()->socketFull = true;
        const int replacedBefore = rig.replaced;
        rig.give(fileB);
        // Never inside the call: whoever gave it finds things as they were.
        QCOMPARE(rig.replaced, replacedBefore);
        settle();
        rig.readyAll();
        return;
    }
    if (takesB) {
        rig.playing(fileB);
    } else {
        rig.give(fileB);
        settle();
    }
    FakeProcess *process = rig.active();
    // Counted from the first look after the last news, a beat late at most.
    const int bound = rig.limits.progressMs + 2 * rig.limits.watchMs;
    switch (event) {
    case Event::CrashWhilePlaying:
        process->die({DecoderExit::Kind::Signalled, SIGSEGV});
        break;
    case Event::AbortWhilePlaying:
        process->die({DecoderExit::Kind::Signalled, SIGABRT});
        break;
    case Event::ExitOfItsOwn:
        process->die({DecoderExit::Kind::Exited, 1});
        break;
    case Event::OutsideKill:
        process->die({DecoderExit::Kind::Signalled, SIGKILL});
        break;
    case Event::OutsideTerm:
        process->die({DecoderExit::Kind::Signalled, SIGTERM});
        break;
    case Event::StoppedWhilePlaying:
    case Event::SlowReadWhilePlaying:
        process->doing = event == Event::StoppedWhilePlaying ? Activity::Stopped : Activity::Reading;
        rig.expected = true;
        rig.clock->advance(20 * bound);
        // Going on again: it makes more, and nothing is replaced.
        process->doing = Activity::Running;
        ++rig.madeSoFar;
        rig.clock->advance(rig.limits.watchMs);
        break;
    case Event::StoppedWhenGiven:
    case Event::SlowReadWhenGiven:
        process->doing = event == Event::StoppedWhenGiven ? Activity::Stopped : Activity::Reading;
        rig.clock->advance(rig.limits.answerMs + rig.limits.watchMs);
        break;
    case Event::NoAnswer:
    case Event::NoAnswerToItsFirst:
        rig.clock->advance(rig.limits.answerMs + rig.limits.watchMs);
        break;
    case Event::CrashBeforeAnswer:
        process->die({DecoderExit::Kind::Signalled, SIGSEGV});
        break;
    case Event::NoProgress:
        rig.expected = true;
        rig.clock->advance(bound);
        break;
    case Event::MemoryBound:
        process->resident = rig.limits.memoryBytes + 1;
        rig.clock->advance(rig.limits.watchMs);
        break;
    case Event::LoadingTooLong:
    case Event::LoadingFromASlowDisk:
        process->answer(Type::Loading);
        rig.expected = true;
        if (event == Event::LoadingFromASlowDisk) {
            process->doing = Activity::Reading;
        }
        rig.clock->advance(rig.limits.loadingMs + 2 * rig.limits.watchMs);
        break;
    case Event::DeathInsideASend:
        break;
    }
    settle();
    rig.expected = false;
    rig.readyAll();
}

void TestSupervisor::blameOnlyWhatTheFileDid_data()
{
    QTest::addColumn<DecoderSupervisor::Role>("role");
    QTest::addColumn<Event>("event");
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<Culprit>("culprit");
    const struct
    {
        const char *name;
        Event event;
        bool replaced;
        Culprit culprit;
    } cases[] = {
        {"crash while playing", Event::CrashWhilePlaying, true, Culprit::Current},
        {"abort while playing", Event::AbortWhilePlaying, true, Culprit::Current},
        {"an exit of its own", Event::ExitOfItsOwn, true, Culprit::Current},
        {"an outside kill", Event::OutsideKill, true, Culprit::None},
        {"an outside end", Event::OutsideTerm, true, Culprit::None},
        {"stopped while playing", Event::StoppedWhilePlaying, false, Culprit::None},
        {"stopped when given the next file", Event::StoppedWhenGiven, true, Culprit::None},
        {"a slow read while playing", Event::SlowReadWhilePlaying, false, Culprit::None},
        {"a slow read of the one before", Event::SlowReadWhenGiven, true, Culprit::None},
        {"never takes the new file (hangs as it stops)", Event::NoAnswer, true, Culprit::Previous},
        {"no answer to its first file", Event::NoAnswerToItsFirst, true, Culprit::Current},
        {"a crash as it lets go of the one before", Event::CrashBeforeAnswer, true, Culprit::Previous},
        {"no progress", Event::NoProgress, true, Culprit::Current},
        {"past its memory", Event::MemoryBound, true, Culprit::Current},
        {"loading too long", Event::LoadingTooLong, true, Culprit::Current},
        {"loading from a slow disk", Event::LoadingFromASlowDisk, false, Culprit::None},
        {"a death inside a send", Event::DeathInsideASend, true, Culprit::Previous},
    };
    for (const auto role : {DecoderSupervisor::sound, DecoderSupervisor::overviews}) {
        for (const auto &one : cases) {
            QTest::addRow("%s, %s", role.warm ? "sound" : "overviews", one.name)
                << role << one.event << one.replaced << one.culprit;
        }
    }
}

void TestSupervisor::blameOnlyWhatTheFileDid()
{
    QFETCH(DecoderSupervisor::Role, role);
    QFETCH(Event, event);
    QFETCH(bool, replaced);
    QFETCH(Culprit, culprit);
    Rig rig(role, DecoderSupervisor::limitsFor(role));
    rig.prepareReady();
    const BadFiles::Role blame = role.blame;

    // Once: nothing is to blame yet, and what was given goes to the new process.
    happen(rig, event);
    QCOMPARE(rig.replaced, replaced ? 1 : 0);
    QCOMPARE(rig.retries, replaced ? 1 : 0);
    QCOMPARE(rig.blamed, 0);
    QVERIFY(!rig.badFiles->isBlamed(fileA, blame) && !rig.badFiles->isBlamed(fileB, blame));
    QVERIFY(rig.active());
    QVERIFY(rig.replacedAlive);
    QCOMPARE(rig.log.killed.size(), std::size_t(replaced ? 1 : 0));

    // Twice, in a fresh process: the file it did it to is to blame; no other ever is.
    happen(rig, event);
    QCOMPARE(rig.badFiles->isBlamed(fileB, blame), culprit == Culprit::Current);
    QCOMPARE(rig.badFiles->isBlamed(fileA, blame), culprit == Culprit::Previous);
    QCOMPARE(rig.blamed, culprit == Culprit::Current ? 1 : 0);
    QCOMPARE(rig.retries, (replaced ? 2 : 0) - (culprit == Culprit::Current ? 1 : 0));
    QVERIFY(rig.supervisor->isBlamed(fileB) == (culprit == Culprit::Current));
}

void TestSupervisor::hangBeforeReadyIsReplaced_data()
{
    QTest::addColumn<DecoderSupervisor::Role>("role");
    QTest::newRow("sound") << DecoderSupervisor::sound;
    QTest::newRow("overviews") << DecoderSupervisor::overviews;
}

void TestSupervisor::hangBeforeReadyIsReplaced()
{
    // It never gets ready (a plugin's load, the sandbox's set-up hangs): the
    // file given meanwhile is not to blame, and goes to the next one.
    QFETCH(DecoderSupervisor::Role, role);
    Rig rig(role);
    rig.supervisor->prepare();
    const qint64 hung = rig.active()->pid();
    rig.give(fileB);
    rig.clock->advance(rig.limits.readyMs);
    QVERIFY(!rig.log.killedHere(hung));
    rig.clock->advance(2 * rig.limits.watchMs);
    QVERIFY(rig.log.killedHere(hung));
    QCOMPARE(rig.retries, 1);
    QVERIFY(rig.active() && rig.active()->pid() != hung);
    QVERIFY(!rig.badFiles->isBlamed(fileB, role.blame));
    // The file goes to the next one, which gets ready.
    rig.give(fileB);
    QCOMPARE(rig.active()->sent().back().type, Type::Open);
    rig.readyAll();
    QVERIFY(rig.active()->isReady());
    QCOMPARE(rig.badFiles->count(), 0);

    // The next one late too is given twice as long: a slow machine is not
    // caught in a loop of starts.
    Rig slow(role);
    slow.supervisor->prepare();
    slow.give(fileB);
    slow.clock->advance(slow.limits.readyMs + 2 * slow.limits.watchMs);
    slow.clock->advance(slow.limits.restartMostMs);
    QVERIFY(slow.active());
    const qint64 late = slow.active()->pid();
    slow.clock->advance(slow.limits.readyMs + 2 * slow.limits.watchMs);
    QVERIFY(!slow.log.killedHere(late));
    slow.clock->advance(slow.limits.readyMs);
    QVERIFY(slow.log.killedHere(late));
}

void TestSupervisor::spareStartsOnceTheFirstIsReady()
{
    Rig rig(DecoderSupervisor::sound);
    rig.supervisor->prepare();
    QCOMPARE(rig.count(), std::size_t(1));
    rig.clock->advance(500);
    // Two starting at once would slow the first selection on a busy machine.
    QCOMPARE(rig.count(), std::size_t(1));
    rig.last()->becomeReady();
    settle();
    QCOMPARE(rig.count(), std::size_t(2));
    QCOMPARE(rig.settled, 0);
    rig.last()->becomeReady();
    settle();
    QCOMPARE(rig.settled, 1);
    // A crash: the warm spare takes over at once, and a new spare starts.
    FakeProcess *spare = rig.last();
    rig.playing(fileB);
    rig.active()->die({DecoderExit::Kind::Signalled, SIGSEGV});
    settle();
    QCOMPARE(rig.active(), spare);
    QCOMPARE(rig.count(), std::size_t(3));
}

void TestSupervisor::sparesDyingInARowAreStartedAgain()
{
    // Each spare dies before it is ready: each is started again, later each
    // time, up to the longest wait, and never given up.
    Rig rig(DecoderSupervisor::sound);
    rig.supervisor->prepare();
    rig.last()->becomeReady();
    settle();
    qint64 wait = rig.limits.restartMs;
    for (int death = 1; death <= 12; ++death) {
        FakeProcess *spare = rig.last();
        QVERIFY(spare != rig.active());
        const std::size_t before = rig.count();
        spare->die({DecoderExit::Kind::Signalled, SIGSEGV});
        settle();
        rig.clock->advance(std::max<qint64>(0, wait - rig.limits.watchMs));
        QCOMPARE(rig.count(), before);
        rig.clock->advance(rig.limits.watchMs);
        QVERIFY2(rig.count() == before + 1, qPrintable(QStringLiteral("no spare after death %1").arg(death)));
        wait = std::min<qint64>(wait * 2, rig.limits.restartMostMs);
    }
    QCOMPARE(wait, qint64(rig.limits.restartMostMs));
    // One that gets ready ends the run of deaths: the next is started at once.
    rig.last()->becomeReady();
    settle();
    const std::size_t before = rig.count();
    rig.last()->die({DecoderExit::Kind::Signalled, SIGKILL});
    settle();
    rig.clock->advance(rig.limits.watchMs);
    QCOMPARE(rig.count(), before + 1);
    // The files played meanwhile were never anyone's to blame.
    QCOMPARE(rig.badFiles->count(), 0);
}

void TestSupervisor::lostSpareIsNotTheFiles()
{
    Rig rig(DecoderSupervisor::sound);
    rig.prepareReady();
    rig.playing(fileB);
    FakeProcess *active = rig.active();
    rig.spare()->die({DecoderExit::Kind::Signalled, SIGSEGV});
    settle();
    QCOMPARE(rig.active(), active);
    QCOMPARE(rig.replaced, 0);
    QCOMPARE(rig.retries, 0);
    QCOMPARE(rig.badFiles->count(), 0);
}

void TestSupervisor::idleEnd()
{
    Rig rig(DecoderSupervisor::sound);
    rig.prepareReady();
    rig.playing(fileB);
    // Busy (a sound playing): never idle.
    rig.supervisor->setBusy(true);
    rig.clock->advance(3 * rig.limits.idleEndMs);
    QCOMPARE(rig.idle, 0);
    rig.supervisor->setBusy(false);
    rig.clock->advance(rig.limits.idleEndMs + rig.limits.watchMs);
    QCOMPARE(rig.idle, 1);
    // Grown, but not by the margin: it stays.
    FakeProcess *grown = rig.active();
    grown->resident = rig.spare()->resident + rig.limits.leanMarginBytes - 1;
    QVERIFY(!rig.supervisor->replaceByLeanerSpare());
    grown->resident += 2;
    FakeProcess *spare = rig.spare();
    QVERIFY(rig.supervisor->replaceByLeanerSpare());
    QCOMPARE(rig.active(), spare);
    QCOMPARE(rig.replaced, 1);
    // Its owner gives the file again itself: no retry is asked, nothing blamed.
    QCOMPARE(rig.retries, 0);
    QCOMPARE(rig.badFiles->count(), 0);
}

void TestSupervisor::overviewsEndWhenIdle()
{
    Rig rig(DecoderSupervisor::overviews);
    QObject::connect(rig.supervisor.get(), &DecoderSupervisor::idle, rig.supervisor.get(), &DecoderSupervisor::end);
    rig.prepareReady();
    QCOMPARE(rig.count(), std::size_t(1));
    QVERIFY(rig.last()->idle());
    rig.playing(fileB);
    rig.active()->answer(Type::OverviewDone);
    settle();
    rig.clock->advance(rig.limits.idleEndMs + rig.limits.watchMs);
    QCOMPARE(rig.idle, 1);
    QVERIFY(!rig.active());
    // Nothing to watch, nothing started again until there is work.
    QVERIFY(!rig.clock->isBeating());
    rig.clock->advance(10 * rig.limits.idleEndMs);
    QCOMPARE(rig.count(), std::size_t(1));
    rig.give(fileA);
    QCOMPARE(rig.count(), std::size_t(2));
    QVERIFY(rig.clock->isBeating());
}

void TestSupervisor::answersCountFromReady()
{
    // Given a file while it starts (a busy machine): what it owes is counted from when it is ready.
    Rig rig(DecoderSupervisor::sound);
    rig.supervisor->prepare();
    rig.give(fileB);
    rig.clock->advance(rig.limits.readyMs - rig.limits.watchMs);
    rig.active()->becomeReady();
    settle();
    rig.clock->advance(rig.limits.answerMs - rig.limits.watchMs);
    QCOMPARE(rig.replaced, 0);
    rig.clock->advance(2 * rig.limits.watchMs);
    QCOMPARE(rig.replaced, 1);
}

void TestSupervisor::ticketsAreNeverZero()
{
    Rig rig(DecoderSupervisor::sound);
    rig.prepareReady();
    std::uint32_t last = 0;
    for (int i = 0; i < 5; ++i) {
        const std::uint32_t ticket = i % 2 ? rig.supervisor->refill(Message{Type::Seek}) : rig.give(fileB);
        QVERIFY(ticket != 0 && ticket != last);
        QCOMPARE(rig.active()->sent().back().ticket, ticket);
        QCOMPARE(rig.supervisor->ticket(), ticket);
        last = ticket;
    }
    // What is told stamps the ticket and owes nothing.
    rig.supervisor->tell(Message{Type::SetPlaying});
    QCOMPARE(rig.active()->sent().back().ticket, last);
}

void TestSupervisor::rateChange()
{
    Rig rig(DecoderSupervisor::sound);
    rig.prepareReady();
    rig.playing(fileB);
    FakeProcess *heard = rig.active();
    const qint64 oldSpare = rig.spare()->pid();
    rig.supervisor->setRate(44100);
    // The spare is started again at the new rate; the file heard finishes at its own.
    QVERIFY(rig.spare() && rig.spare()->pid() != oldSpare);
    QCOMPARE(rig.spare()->rate(), 44100);
    QCOMPARE(rig.active(), heard);
    rig.supervisor->refill(Message{Type::Seek});
    QCOMPARE(rig.active(), heard);
    // The next file goes to one at the new rate, with nothing to blame.
    rig.readyAll();
    rig.give(fileA);
    QCOMPARE(rig.active()->rate(), 44100);
    QCOMPARE(rig.retries, 0);
    QCOMPARE(rig.badFiles->count(), 0);

    // Known before the first is even ready: one at the new rate is started at once, no start having failed.
    Rig starting(DecoderSupervisor::sound);
    starting.supervisor->prepare();
    starting.supervisor->setRate(44100);
    QVERIFY(starting.active());
    QCOMPARE(starting.active()->rate(), 44100);
    QCOMPARE(starting.count(), std::size_t(2));
}

void TestSupervisor::sharedRegistry()
{
    // A file that a sound decoder cannot survive gets no overview either;
    // one that only the overviews' process cannot survive still sounds.
    auto badFiles = std::make_shared<BadFiles>();
    QVERIFY(!badFiles->strike(fileA, BadFiles::Role::Overview));
    QVERIFY(badFiles->strike(fileA, BadFiles::Role::Overview));
    QVERIFY(badFiles->isBlamed(fileA, BadFiles::Role::Overview));
    QVERIFY(!badFiles->isBlamed(fileA, BadFiles::Role::Sound));
    QVERIFY(!badFiles->strike(fileB, BadFiles::Role::Sound));
    QVERIFY(badFiles->strike(fileB, BadFiles::Role::Sound));
    QVERIFY(badFiles->isBlamed(fileB, BadFiles::Role::Sound));
    QVERIFY(badFiles->isBlamed(fileB, BadFiles::Role::Overview));
    QCOMPARE(badFiles->count(), 2);
}

void TestSupervisor::failedStartIsTriedAgain()
{
    // A process that cannot even be started: asked for again at once the
    // first time, after the back-off when it keeps failing.
    Rig rig(DecoderSupervisor::sound);
    rig.startsFail = true;
    rig.supervisor->prepare();
    QVERIFY(!rig.active());
    QCOMPARE(rig.give(fileB), 0u);
    QCOMPARE(rig.count(), std::size_t(2));
    // Failing in a row: a selection does not start one before the back-off ends.
    QCOMPARE(rig.give(fileB), 0u);
    QCOMPARE(rig.count(), std::size_t(2));
    rig.startsFail = false;
    rig.clock->advance(rig.limits.restartMostMs);
    QVERIFY(rig.active());
    QVERIFY(rig.give(fileB) != 0);
}

QTEST_GUILESS_MAIN(TestSupervisor)
#include "test_supervisor.moc"
