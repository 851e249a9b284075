// The decoder processes seen from the window, real ones: whatever a process
// does, the window goes on and the next file sounds; a file that ends its
// process of its own fault is silent once it has done it twice, and a file
// whose process was stopped, killed from outside, slow to start or waiting on
// a slow read stays playable. The supervisor's every case is in
// test_supervisor; these keep the sandbox and the real kill paths honest.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "platform/media/supervision/decoder_process.h"
#include "support/media_files.h"
#include "support/modal.h"
#include "support/resident_memory.h"
#include "support/slow_reads.h"
#include "support/sound_probe.h"
#include "support/test_player.h"
#include "support/watchdog.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <linux/kcmp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

using media_files::Tone;
using State = MediaEngine::State;

namespace {

// A socket bound to path, listening if it is a stream one; neither blocks.
UniqueFd namedSocket(int type, const QString &path)
{
    UniqueFd socket(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (!socket || size_t(name.size()) >= sizeof address.sun_path) {
        return {};
    }
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (::bind(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || (type == SOCK_STREAM && ::listen(socket.get(), 4) != 0)) {
        return {};
    }
    return socket;
}

// The capability sets in lines of /proc/PID/status, "CapEff:\t…"; the
// bounding set only where it could be emptied, in a process started by root.
QStringList capabilityLines(const QStringList &lines)
{
    QStringList capabilities;
    for (const QString &line : lines) {
        const QString bare = line.startsWith(QLatin1String("status ")) ? line.mid(7) : line;
        if (bare.startsWith(QLatin1String("Cap")) && (::geteuid() == 0 || !bare.startsWith(QLatin1String("CapBnd")))) {
            capabilities << bare;
        }
    }
    return capabilities;
}

// A WAV whose header says one frame a second: resampled to the output's
// rate, its 40 KB of samples would take gigabytes.
bool writeOneHertzWav(const QString &path)
{
    return media_files::writeWavAround(path, QByteArray(40000, '\x10'), 1, 2);
}

} // namespace

class TestDecoderProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sandboxRefusesWhatItMust();
    void holdsNothingOfTheWindows();
    void outputGoesToTheLog();
    void crashTwiceSilencesTheFile_data();
    void crashTwiceSilencesTheFile();
    void outsideKillBlamesNothing();
    void deathBeforeTheNextFileSparesIt();
    void stopForASecondBlamesNothing_data();
    void stopForASecondBlamesNothing();
    void hangBeforeReadyIsReplaced();
    void slowReadBlamesNothing_data();
    void slowReadBlamesNothing();
    void memoryBoundEndsIt();
    void quitsAtOnceWhileItHangs();
    void decodesWithoutLibav_data();
    void decodesWithoutLibav();
    void synthesizerOnlyWhereMidiPlayed();
    void grownProcessGivesWayWhenIdle();

private:
    QString file(const QString &name) const { return m_dir.filePath(name); }
    DecoderWatch &watch() { return m_player->watch(); }
    // A player of its own for the test, its processes up and warm, as after the window's first paint.
    bool startPlayer(DecoderWatch::Options options = {});
    // Plays a file until it is heard.
    bool heard(const QString &name, int withinMs = 3000);
    // Runs the event loop until the file playing has been heard for ms, with no gap longer than gapMs.
    bool soundsOn(int ms, int gapMs = 300);

    std::unique_ptr<SoundProbe> m_probe;
    QTemporaryDir m_dir;
    std::unique_ptr<TestPlayer> m_player;
};

void TestDecoderProcess::initTestCase()
{
    m_probe = std::make_unique<SoundProbe>();
    QVERIFY(m_dir.isValid());
    QVERIFY(media_files::writeWav(file(QStringLiteral("long.wav")), Tone{20000, 440, 0.5}));
    QVERIFY(media_files::writeWav(file(QStringLiteral("kick.wav")), Tone{1500, 110, 0.5}));
    QVERIFY(writeOneHertzWav(file(QStringLiteral("one-hertz.wav"))));
    for (const char *format : {"mp3", "ogg"}) {
        QVERIFY(media_files::makeMedia(QLatin1String(format), file(QStringLiteral("tone.") + QLatin1String(format)),
            Tone{1500, 440, 0.5}));
    }
    // Long enough that its overview is done while it plays, even on a loaded machine.
    QVERIFY(media_files::makeMedia(QStringLiteral("wma"), file(QStringLiteral("long.wma")), Tone{15000, 440, 0.5}));
    // A decoder that never gets ready: it neither speaks nor reads.
    QFile hanging(file(QStringLiteral("hanging-decoder")));
    QVERIFY(hanging.open(QIODevice::WriteOnly));
    hanging.write("#!/bin/sh\nexec sleep 600\n");
    hanging.close();
    QVERIFY(hanging.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TestDecoderProcess::init()
{
    QVERIFY(startPlayer());
}

void TestDecoderProcess::cleanup()
{
    m_player.reset();
}

bool TestDecoderProcess::startPlayer(DecoderWatch::Options options)
{
    m_player.reset();
    m_player = std::make_unique<TestPlayer>(std::move(options));
    return watch().prepareAndWait(true);
}

bool TestDecoderProcess::heard(const QString &name, int withinMs)
{
    return m_player->playUntilHeard(*m_probe, file(name), withinMs);
}

bool TestDecoderProcess::soundsOn(int ms, int gapMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (!m_probe->heardSoundWithin(gapMs)) {
            return false;
        }
    }
    return true;
}

void TestDecoderProcess::sandboxRefusesWhatItMust()
{
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    QFile secret(outside.filePath(QStringLiteral("secret")));
    QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write("secret") == 6);
    secret.close();
    QFile readable(outside.filePath(QStringLiteral("readable")));
    QVERIFY(readable.open(QIODevice::WriteOnly) && readable.write("data") == 4);
    readable.close();
    // Sockets of ours with a name, as the X server's and the sound server's have.
    const QString listening = outside.filePath(QStringLiteral("listening"));
    const QString receiving = outside.filePath(QStringLiteral("receiving"));
    const UniqueFd listener = namedSocket(SOCK_STREAM, listening);
    const UniqueFd receiver = namedSocket(SOCK_DGRAM, receiving);
    QVERIFY(listener && receiver);

    QProcess decoder;
    decoder.start(DecoderProcess::program(),
        {QStringLiteral("--sandbox-self-test"), readable.fileName(), outside.path(), listening, receiving});
    QVERIFY(decoder.waitForFinished(30000));
    QCOMPARE(decoder.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(decoder.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    if (!lines.contains(QStringLiteral("sandbox: full"))) {
        QSKIP(qPrintable(QStringLiteral("this kernel cannot confine the decoder: %1").arg(lines.value(0))));
    }
    for (const char *refused : {"create a file", "create a file with openat2", "write a file", "delete a file",
             "read a file outside", "open a network socket", "open a local socket", "reach a named local socket",
             "set up an io_uring ring", "start a program", "signal another process",
             "open a pidfd of another process", "set another process's scheduling",
             "make an unforeseen system call"}) {
        QVERIFY2(lines.contains(QStringLiteral("%1: refused").arg(QLatin1String(refused))), refused);
    }
    // And what it needs stays possible.
    QVERIFY(lines.contains(QStringLiteral("read a library: allowed")));
    QVERIFY(lines.contains(QStringLiteral("set its own scheduling: allowed")));
    QVERIFY(lines.contains(QStringLiteral("decode: allowed")));
    QVERIFY(QFile::exists(secret.fileName()) && QFile::exists(readable.fileName()));
    QVERIFY(!QFile::exists(outside.filePath(QStringLiteral("created-by-the-decoder"))));
    // Nothing came to our sockets.
    QCOMPARE(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC), -1);
    char byte = 0;
    QCOMPARE(::recv(receiver.get(), &byte, 1, MSG_DONTWAIT), -1);
    // Not one capability, root or not.
    const QStringList capabilities = capabilityLines(lines);
    QVERIFY(capabilities.size() >= 4);
    for (const QString &line : capabilities) {
        QVERIFY2(line.endsWith(QLatin1String(":\t0000000000000000")), qPrintable(line));
    }
    // The call nobody foresaw is named where the window's log gets it.
    QVERIFY2(QString::fromUtf8(decoder.readAllStandardError())
                 .contains(QStringLiteral("system call %1 refused").arg(SYS_getcwd)),
        "the refused call was not told");
}

// The processes as the window starts them hold nothing of the window's but
// their socket: not its standard output and error, which a damaged file's
// code could write the window's terminal from, nor any other descriptor.
void TestDecoderProcess::holdsNothingOfTheWindows()
{
    const auto identity = [](const QString &path) {
        struct stat status{};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0
            ? std::pair(status.st_dev, status.st_ino)
            : std::pair(dev_t(0), ino_t(0));
    };
    const auto descriptors = [](qint64 pid) {
        QList<int> fds;
        for (const QString &fd : QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::System | QDir::NoDotAndDotDot)) {
            fds << fd.toInt();
        }
        return fds;
    };
    const QList<int> ours = descriptors(::getpid());
    for (const qint64 pid : {watch().decoderPid(), watch().sparePid()}) {
        QVERIFY(pid > 0);
        const auto file = [&](int fd) { return identity(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd)); };
        QCOMPARE(file(0), identity(QStringLiteral("/dev/null")));
        // Its own output, which the window reads.
        QVERIFY(file(1).second != 0);
        QCOMPARE(file(2), file(1));
        for (const int fd : {1, 2}) {
            QVERIFY2(file(fd) != identity(QStringLiteral("/proc/self/fd/%1").arg(fd)),
                qPrintable(QStringLiteral("the decoder writes on the window's descriptor %1").arg(fd)));
        }
        // Not one open file of the window's (the kernel compares them: all
        // event descriptors, say, look alike from outside).
        for (const int theirs : descriptors(pid)) {
            for (const int mine : ours) {
                const long same = ::syscall(SYS_kcmp, pid_t(pid), ::getpid(), KCMP_FILE, theirs, mine);
                if (same < 0 && errno == ENOSYS) {
                    QSKIP("this kernel cannot compare open files (kcmp)");
                }
                QVERIFY2(same != 0, qPrintable(QStringLiteral("the decoder's %1 is the window's %2")
                                                   .arg(theirs)
                                                   .arg(QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(mine)))));
            }
        }
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        QVERIFY(status.open(QIODevice::ReadOnly));
        const QStringList capabilities =
            capabilityLines(QString::fromLatin1(status.readAll()).split(u'\n', Qt::SkipEmptyParts));
        QVERIFY(capabilities.size() >= 4);
        for (const QString &line : capabilities) {
            QVERIFY2(line.endsWith(QLatin1String(":\t0000000000000000")), qPrintable(line));
        }
    }
}

// What a decoder writes reaches the window's log, named after it.
void TestDecoderProcess::outputGoesToTheLog()
{
    static QStringList logged;
    static QtMessageHandler previous = nullptr;
    logged.clear();
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
        if (QLatin1String(context.category) == QLatin1String("quivane.media.decoder.log")) {
            logged << text;
        } else {
            previous(type, context, text);
        }
    });
    // GStreamer's own log, which says when it starts.
    qputenv("GST_DEBUG", "GST_INIT:4");
    DecoderProcess process(DecoderChannel::Options{44100, 2, false, {}});
    const bool started = process.start();
    qunsetenv("GST_DEBUG");
    QVERIFY(started);
    const QString name = QStringLiteral("quivane-decoder[%1]: ").arg(process.pid());
    const bool told = waitFor([&] {
        return std::any_of(logged.cbegin(), logged.cend(),
            [&](const QString &line) { return line.startsWith(name) && line.contains(QLatin1String("GST_INIT")); });
    }, 20000);
    qInstallMessageHandler(previous);
    QVERIFY2(told, qPrintable(logged.join(u'\n')));
}

void TestDecoderProcess::crashTwiceSilencesTheFile_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("a segmentation fault") << int(SIGSEGV);
    QTest::newRow("an arithmetic fault") << int(SIGFPE);
}

void TestDecoderProcess::crashTwiceSilencesTheFile()
{
    QFETCH(int, signal);
    REQUIRE_SOUND(*m_probe);
    Watchdog watchdog;
    QVERIFY(heard(QStringLiteral("long.wav")));
    const qint64 first = watch().decoderPid();
    const qint64 spare = watch().sparePid();

    // What a damaged file does to a decoder, done from outside: once, and
    // the file goes on in the spare, from where it was.
    QCOMPARE(::kill(pid_t(first), signal), 0);
    QVERIFY(waitFor([&] { return watch().decoderPid() == spare; }));
    QVERIFY2(soundsOn(1000), "the file did not go on after its first crash");
    QCOMPARE(m_player->engine().state(), State::Playing);
    QCOMPARE(watch().badFileCount(), 0);
    QVERIFY(waitFor([&] { return watch().sparePid() > 0 && watch().sparePid() != first; }));
    const qint64 next = watch().sparePid();

    // Twice: that file is silent, no message, and the next spare has taken over.
    QCOMPARE(::kill(pid_t(spare), signal), 0);
    QVERIFY2(m_probe->silentFor(300, 1000), "the file went on sounding");
    QCOMPARE(m_player->engine().state(), State::Stopped);
    QCOMPARE(watch().badFileCount(), 1);
    QCOMPARE(watch().decoderPid(), next);

    // The next file sounds (how soon, the benchmark measures).
    QVERIFY2(heard(QStringLiteral("kick.wav")), "the next file was not heard");
    // The file that took it down is not opened again: silent, and no process lost.
    QVERIFY(m_probe->silentFor(100, 2000));
    m_player->setUrl(file(QStringLiteral("long.wav")));
    QVERIFY2(m_probe->silentFor(500, 200), "the file that crashed the decoder was opened again");
    QCOMPARE(watch().decoderPid(), next);
    QCOMPARE(watch().badFileCount(), 1);
}

void TestDecoderProcess::outsideKillBlamesNothing()
{
    // A kill -9 from elsewhere (a user's, the system's) is no fault of the
    // file's: it goes on in the spare each time, from where it was heard.
    REQUIRE_SOUND(*m_probe);
    Watchdog watchdog;
    QVERIFY(heard(QStringLiteral("long.wav")));
    for (int kill = 0; kill < 3; ++kill) {
        // A warm spare to take over, as a user's kill would most likely find.
        QVERIFY(waitFor([&] { return watch().spareReady(); }, 30000));
        const qint64 killed = watch().decoderPid();
        const qint64 spare = watch().sparePid();
        // Far enough in that a start again from the beginning would show.
        QVERIFY(waitFor([&] { return m_player->engine().position() >= 1500 * (kill + 1); }, 5000));
        const qint64 before = m_player->engine().position();
        QCOMPARE(::kill(pid_t(killed), SIGKILL), 0);
        QVERIFY(waitFor([&] { return watch().decoderPid() == spare; }));
        QVERIFY2(soundsOn(700), qPrintable(QStringLiteral("silent after kill %1").arg(kill + 1)));
        QCOMPARE(m_player->engine().state(), State::Playing);
        QVERIFY2(m_player->engine().position() >= before,
            qPrintable(QStringLiteral("%1 ms after %2 ms").arg(m_player->engine().position()).arg(before)));
    }
    QCOMPARE(watch().badFileCount(), 0);
}

void TestDecoderProcess::deathBeforeTheNextFileSparesIt()
{
    // A damaged file may take its decoder down only as it lets go of it, when
    // the next file comes: that next file is not to blame.
    REQUIRE_SOUND(*m_probe);
    Watchdog watchdog;
    QVERIFY(heard(QStringLiteral("long.wav")));
    QTest::qWait(3500);
    const qint64 dying = watch().decoderPid();
    const qint64 spare = watch().sparePid();
    QCOMPARE(::kill(pid_t(dying), SIGSTOP), 0);
    m_player->setUrl(file(QStringLiteral("kick.wav")));
    QTest::qWait(50);
    // Dead before it could answer for kick.wav.
    QCOMPARE(::kill(pid_t(dying), SIGKILL), 0);
    QVERIFY2(m_probe->heardSoundWithin(3000), "the next file was not heard");
    QCOMPARE(watch().decoderPid(), spare);
    QCOMPARE(watch().badFileCount(), 0);
    // It stays playable.
    QVERIFY(m_probe->silentFor(100, 2000));
    QVERIFY(heard(QStringLiteral("kick.wav")));
}

void TestDecoderProcess::stopForASecondBlamesNothing_data()
{
    QTest::addColumn<bool>("selectAnother");
    // Stopped while its file plays: what it decoded ahead plays on, and the
    // file goes on in the same process once it runs again.
    QTest::newRow("while its file plays") << false;
    // Stopped as the next file is selected: that one cannot wait for it,
    // and sounds through the spare.
    QTest::newRow("when the next file is selected") << true;
}

void TestDecoderProcess::stopForASecondBlamesNothing()
{
    QFETCH(bool, selectAnother);
    REQUIRE_SOUND(*m_probe);
    Watchdog watchdog;
    QVERIFY(heard(QStringLiteral("long.wav")));
    // Let the ring fill: a decoder with no room to write is not late.
    QTest::qWait(1000);
    const qint64 stopped = watch().decoderPid();
    const qint64 spare = watch().sparePid();
    QCOMPARE(::kill(pid_t(stopped), SIGSTOP), 0);
    if (selectAnother) {
        m_player->setUrl(file(QStringLiteral("kick.wav")));
        QVERIFY(waitFor([&] { return watch().decoderPid() == spare; }, DecoderLimits{}.answerMs + 1000));
        QVERIFY2(m_probe->heardSoundWithin(3000), "the next file was not heard");
    } else {
        QVERIFY2(soundsOn(1000), "the file did not sound on while its decoder was stopped");
    }
    ::kill(pid_t(stopped), SIGCONT);
    QCOMPARE(watch().badFileCount(), 0);
    if (!selectAnother) {
        QVERIFY2(soundsOn(2500), "the file did not go on after its decoder ran again");
        QCOMPARE(watch().decoderPid(), stopped);
    }
    // Every file stays playable.
    m_player->stop();
    QVERIFY(m_probe->silentFor(100, 2000));
    QVERIFY(heard(QStringLiteral("long.wav")));
    QCOMPARE(watch().badFileCount(), 0);
}

void TestDecoderProcess::hangBeforeReadyIsReplaced()
{
    // The first process hangs in its start (a plugin, the sandbox's set-up):
    // it is ended once late, and the file selected meanwhile sounds through
    // the next one.
    REQUIRE_SOUND(*m_probe);
    Watchdog watchdog;
    const QString hanging = file(QStringLiteral("hanging-decoder"));
    int started = 0;
    DecoderWatch::Options options;
    options.sound.readyMs = 1000 * DecoderLimits::slowdown;
    options.processes = [&](const DecoderChannel::Options &process) -> std::unique_ptr<DecoderChannel> {
        return std::make_unique<DecoderProcess>(process, started++ == 0 && !process.idle ? hanging : QString());
    };
    m_player.reset();
    m_player = std::make_unique<TestPlayer>(options);
    m_player->engine().prepare();
    const qint64 hung = watch().decoderPid();
    QVERIFY(hung > 0);
    m_player->setUrl(file(QStringLiteral("long.wav")));
    QVERIFY2(m_probe->heardSoundWithin(options.sound.readyMs + 3000), "the file was not heard");
    QVERIFY(watch().decoderPid() != hung);
    QVERIFY2(waitFor([&] { return ::kill(pid_t(hung), 0) != 0; }, 3000), "the hung process was left running");
    QCOMPARE(watch().badFileCount(), 0);
}

void TestDecoderProcess::slowReadBlamesNothing_data()
{
    QTest::addColumn<bool>("selectAnother");
    // Selected, it waits for its data; then it sounds.
    QTest::newRow("waited for") << false;
    // Another file selected meanwhile sounds at once through the spare; the
    // slow one sounds when selected again.
    QTest::newRow("another selected meanwhile") << true;
}

void TestDecoderProcess::slowReadBlamesNothing()
{
    QFETCH(bool, selectAnother);
    REQUIRE_SOUND(*m_probe);
    const QString name = QStringLiteral("slow-%1.wav").arg(selectAnother);
    QVERIFY(media_files::writeWav(file(name), Tone{3000, 440, 0.5}));
    // Three seconds, as a disk that spins up or a share that wakes.
    constexpr int holdMs = 3000;
    SlowReads slow(file(name), holdMs);
    if (!slow.available()) {
        QSKIP(qPrintable(slow.unavailableReason()));
    }
    Watchdog watchdog;
    m_player->setUrl(file(name));
    QVERIFY(waitFor([&] { return slow.held(); }, 3000));
    if (!selectAnother) {
        QVERIFY2(m_probe->listen(holdMs - 1000) <= SoundProbe::defaultThreshold, "sounded before its data came");
        // Twice replaced for want of progress, it would be silent for the run by now.
        QVERIFY2(m_probe->heardSoundWithin(3000), "the slow file was not heard once its data came");
    } else {
        QTest::qWait(200);
        QVERIFY2(heard(QStringLiteral("kick.wav"), DecoderLimits{}.answerMs + 2000), "the next file was not heard");
        m_player->stop();
        QVERIFY(m_probe->silentFor(100, 2000));
        QVERIFY(waitFor([&] { return slow.released(); }, holdMs + 1000));
        QVERIFY2(heard(name), "the slow file was not heard when selected again");
    }
    QCOMPARE(watch().badFileCount(), 0);
}

void TestDecoderProcess::memoryBoundEndsIt()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("without its address-space limit (left out under AddressSanitizer) it would take the machine's memory");
#endif
    REQUIRE_SOUND(*m_probe);
    Watchdog watchdog;
    // Past its bound twice, once in a fresh process: to blame.
    m_player->setUrl(file(QStringLiteral("one-hertz.wav")));
    QVERIFY(waitFor([&] { return watch().badFileCount() == 1; }, 20000));
    QVERIFY2(heard(QStringLiteral("kick.wav")), "the next file was not heard");
}

void TestDecoderProcess::quitsAtOnceWhileItHangs()
{
    REQUIRE_SOUND(*m_probe);
    QVERIFY(heard(QStringLiteral("long.wav")));
    const qint64 hung = watch().decoderPid();
    QCOMPARE(::kill(pid_t(hung), SIGSTOP), 0);
    QElapsedTimer clock;
    clock.start();
    m_player.reset();
    QVERIFY2(clock.elapsed() < 200, qPrintable(QStringLiteral("closing took %1 ms").arg(clock.elapsed())));
    // And the process is gone with the player.
    QVERIFY(waitFor([&] { return ::kill(pid_t(hung), 0) != 0; }, 5000));
}

void TestDecoderProcess::decodesWithoutLibav_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("plugin");
    QTest::newRow("mp3") << QStringLiteral("tone.mp3") << QStringLiteral("libgstmpg123.so");
    QTest::newRow("ogg") << QStringLiteral("tone.ogg") << QStringLiteral("libgstvorbis.so");
}

// libav's audio decoders bring all of libavcodec, some 35 MB, into a decoder
// process: not for the formats that a smaller decoder plays.
void TestDecoderProcess::decodesWithoutLibav()
{
    QFETCH(QString, name);
    QFETCH(QString, plugin);
    REQUIRE_SOUND(*m_probe);
    QVERIFY2(heard(name), "the file was not heard");
    const QStringList plugins = mappedGstPlugins(watch().decoderPid());
    QVERIFY2(plugins.contains(plugin), qPrintable(plugins.join(u' ')));
    QVERIFY2(!plugins.contains(QStringLiteral("libgstlibav.so")), qPrintable(plugins.join(u' ')));
}

// libfluidsynth brings some fifty libraries: opened by the process that
// plays MIDI, when it does, and not by the others.
void TestDecoderProcess::synthesizerOnlyWhereMidiPlayed()
{
    REQUIRE_SOUND(*m_probe);
    QVERIFY(media_files::writeMidi(file(QStringLiteral("tune.mid")), 1000));
    QVERIFY(heard(QStringLiteral("kick.wav")));
    for (const qint64 pid : {watch().decoderPid(), watch().sparePid()}) {
        QVERIFY(pid > 0);
        QVERIFY2(!mapsLibrary(pid, "libfluidsynth"), qPrintable(QString::number(pid)));
    }
    // Heard after silence: not the end of the kick.
    m_player->stop();
    QVERIFY(m_probe->silentFor(200, 3000));
    QVERIFY(heard(QStringLiteral("tune.mid"), 5000));
    QVERIFY(waitFor([&] { return mapsLibrary(watch().decoderPid(), "libfluidsynth"); }, 5000));
    QVERIFY(watch().sparePid() > 0);
    QVERIFY(!mapsLibrary(watch().sparePid(), "libfluidsynth"));
}

// libav, loaded for a WMA file, stays mapped in the process that loaded it:
// once nothing has played for a while, the fresh spare takes over, holding
// the file selected then ready to play; the overviews' process ends.
void TestDecoderProcess::grownProcessGivesWayWhenIdle()
{
    REQUIRE_SOUND(*m_probe);
    DecoderWatch::Options options;
    options.sound.idleEndMs = options.overviews.idleEndMs = 400;
    QVERIFY(startPlayer(options));
    QVERIFY(heard(QStringLiteral("long.wma")));
    const qint64 grown = watch().decoderPid();
    const qint64 spare = watch().sparePid();
    QVERIFY(mappedGstPlugins(grown).contains(QStringLiteral("libgstlibav.so")));
    // Still playing: nothing moves.
    QTest::qWait(600);
    QCOMPARE(m_player->engine().state(), State::Playing);
    QCOMPARE(watch().decoderPid(), grown);
    // Kept for later.
    QVERIFY(waitFor([&] { return m_player->engine().overview().complete; }, 10000));
    QVERIFY(heard(QStringLiteral("kick.wav")));
    QVERIFY(waitFor([&] { return m_player->engine().state() == State::Stopped; }, 5000));
    QCOMPARE(watch().decoderPid(), grown);
    QVERIFY(waitFor([&] { return watch().decoderPid() == spare; }, 3000));
    QVERIFY(waitFor([&] { return ::kill(pid_t(grown), 0) != 0; }, 3000));
    QVERIFY(!mappedGstPlugins(spare).contains(QStringLiteral("libgstlibav.so")));
    QVERIFY(waitFor([&] { return watch().sparePid() > 0 && watch().sparePid() != spare; }, 5000));
    QVERIFY(waitFor([&] { return watch().overviewPid() < 0; }, 3000));
    // The file selected is still there, played at once.
    QCOMPARE(m_player->engine().state(), State::Stopped);
    m_player->engine().play();
    QVERIFY(m_probe->heardSoundWithin(300));
    QCOMPARE(watch().decoderPid(), spare);
    // A file whose overview is kept starts no process; a new file has its overview again.
    QVERIFY(waitFor([&] { return m_player->engine().state() == State::Stopped; }, 5000));
    m_player->setUrl(file(QStringLiteral("long.wma")));
    QVERIFY(m_player->engine().overview().complete);
    QTest::qWait(200);
    QCOMPARE(watch().overviewPid(), -1);
    m_player->setUrl(file(QStringLiteral("tone.ogg")));
    QVERIFY(waitFor([&] { return m_player->engine().overview().complete; }, 5000));
    QVERIFY(watch().overviewPid() > 0);
}

QTEST_MAIN(TestDecoderProcess)
#include "test_decoder_process.moc"
