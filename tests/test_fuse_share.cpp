// The tests' own network share: it mounts as an sshfs mount does, carries the
// program's file work, and is slow, asleep or silent as it is told, while a
// caller blocked on it comes back when it is released or stopped.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStorageInfo>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>

#include "platform/files/file_system.h"
#include "platform/files/folder_listing.h"
#include "platform/files/platform_error.h"
#include "support/fuse_share.h"
#include "support/volumes.h"

namespace {

// errno of one call, 0 when it succeeded.
using Call = std::function<int()>;

int errorOf(bool succeeded)
{
    return succeeded ? 0 : errno;
}

Call statfsOf(const QString &path)
{
    return [name = QFile::encodeName(path)] {
        struct statvfs st;
        return errorOf(::statvfs(name.constData(), &st) == 0);
    };
}

// A name the share has never shown: its lookup always reaches the share.
Call statOf(const QString &path)
{
    return [name = QFile::encodeName(path)] {
        struct stat st;
        return errorOf(::stat(name.constData(), &st) == 0);
    };
}

Call readOf(const QString &path, QByteArray *content)
{
    return [path, content] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return EIO;
        }
        *content = file.readAll();
        return 0;
    };
}

qint64 msOf(const Call &call, int *error = nullptr)
{
    QElapsedTimer clock;
    clock.start();
    const int result = call();
    if (error) {
        *error = result;
    }
    return clock.elapsed();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A call made on a thread of its own, as a worker of the program makes it.
// If the call is still waiting at the end, the share is stopped first, which
// answers it: a thread blocked on a share cannot be joined before.
class Caller
{
public:
    Caller(FuseShare &share, Call call)
        : m_share(share)
        , m_thread([this, call] {
            m_result = call();
            m_done = true;
        })
    {
    }

    ~Caller()
    {
        if (!m_done) {
            m_share.stop();
        }
        m_thread.join();
    }

    Caller(const Caller &) = delete;
    Caller &operator=(const Caller &) = delete;

    bool isDone() const { return m_done; }
    int result() const { return m_result; }

    bool waitDone(int timeoutMs = 10000) const
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!m_done && !deadline.hasExpired()) {
            QThread::msleep(2);
        }
        return m_done;
    }

private:
    FuseShare &m_share;
    std::atomic_bool m_done = false;
    std::atomic_int m_result = -1;
    std::thread m_thread;
};

// Whether a process runs whose command line names this mount point.
bool serverRunsFor(const QString &mountPoint)
{
    const QByteArray wanted = QFile::encodeName(mountPoint);
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (pid.toInt() > 0 && commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().split('\0').contains(wanted)) {
            return true;
        }
    }
    return false;
}

#define REQUIRE_SHARE(share) QVERIFY2((share).isMounted(), qPrintable(QStringLiteral("cannot mount the test share: ") + (share).error()))

// The child's side: "abort-while-blocked" mounts a share, holds it, blocks a
// thread on it and aborts, as a test stopped by its watchdog does; it prints
// the share's mount point and backing folder first. "as-user" mounts one as the user it runs as
// and prints "works", or "unavailable: WHY".
int childMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = app.arguments().value(2);
    FuseShare share;
    QTextStream out(stdout);
    if (!share.isMounted()) {
        out << "unavailable: " << share.error() << Qt::endl;
        return 3;
    }
    if (mode == u"abort-while-blocked") {
        out << share.path() << '\n' << share.backingPath() << Qt::endl;
        if (!share.hold()) {
            return 1;
        }
        std::thread(statfsOf(share.path())).detach();
        if (!share.waitForWaiting(1)) {
            return 1;
        }
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        std::abort();
    }
    // As a user: the modes and the release work there too.
    QByteArray content;
    if (!writeFile(share.backingPath() + QStringLiteral("/take.wav"), "take") || !share.hold({QStringLiteral("open")})) {
        out << "failed: " << share.error() << Qt::endl;
        return 1;
    }
    Caller reader(share, readOf(share.path() + QStringLiteral("/take.wav"), &content));
    const bool held = share.waitForWaiting(1) && !reader.isDone();
    const bool released = share.release() && reader.waitDone() && reader.result() == 0 && content == "take";
    const bool stopped = share.stop();
    out << (held && released && stopped ? QStringLiteral("works") : QStringLiteral("failed: ") + share.error())
        << Qt::endl;
    return held && released && stopped ? 0 : 1;
}

} // namespace

class TestFuseShare : public QObject
{
    Q_OBJECT

private slots:
    void mountsAsAnSshfsShare();
    void carriesTheProgramsFileWork();
    void delaysCalls_data();
    void delaysCalls();
    void wakesUpLikeASleepingDisk();
    void holdsCallsUntilReleased_data();
    void holdsCallsUntilReleased();
    void comesBackByItselfAfterAHoldFor();
    void stopAnswersWaitingCallsAndLeavesNothing();
    void abortedTestDoesNotStayBlocked();
    void mountsAsUserOrSaysWhyNot();
};

void TestFuseShare::mountsAsAnSshfsShare()
{
    FuseShare share;
    REQUIRE_SHARE(share);
    QVERIFY(FuseShare::isMountedAt(share.path()));
    // As the program's drive list sees it.
    const QStorageInfo storage(share.path());
    QCOMPARE(storage.rootPath(), share.path());
    QCOMPARE(storage.fileSystemType(), QByteArray("fuse.sshfs"));
    QVERIFY(storage.device().startsWith("quivane@share:"));
    QVERIFY(storage.bytesTotal() > 0);
    QVERIFY(!FuseShare::isMountedAt(share.backingPath()));
}

void TestFuseShare::carriesTheProgramsFileWork()
{
    FuseShare share;
    REQUIRE_SHARE(share);
    const QString on = share.path();
    const QString behind = share.backingPath();
    QTemporaryDir local;
    QVERIFY(writeFile(behind + QStringLiteral("/kick.wav"), QByteArray(300000, 'k')));
    QVERIFY(writeFile(behind + QStringLiteral("/notes.txt"), "n"));
    QVERIFY(QDir(behind).mkdir(QStringLiteral("loops")));
    QVERIFY(writeFile(local.filePath(QStringLiteral("snare.wav")), QByteArray(70000, 's')));

    try {
        QCOMPARE(FolderListing::read(on, FolderListing::Kind::Files),
                 QStringList({QStringLiteral("kick.wav"), QStringLiteral("notes.txt")}));
        QCOMPARE(FolderListing::read(on, FolderListing::Kind::Folders), QStringList{QStringLiteral("loops")});
        QCOMPARE(FileSystem::fileLen(on + QStringLiteral("/kick.wav")), qint64(300000));
        // From the share and to it, the destination's volume checked as the window does.
        FileSystem::copyFile(on + QStringLiteral("/kick.wav"), local.filePath(QStringLiteral("kick.wav")),
                             FileSystem::volumeOf(local.path()));
        FileSystem::copyFile(local.filePath(QStringLiteral("snare.wav")), on + QStringLiteral("/loops/snare.wav"),
                             FileSystem::volumeOf(on + QStringLiteral("/loops")));
        FileSystem::createFolder(on + QStringLiteral("/kit"));
        QVERIFY(FileSystem::moveToTrash(on + QStringLiteral("/notes.txt"), false).trashed);
    } catch (const PlatformError &error) {
        QFAIL(error.what());
    }
    QFile copied(local.filePath(QStringLiteral("kick.wav")));
    QVERIFY(copied.open(QIODevice::ReadOnly));
    QCOMPARE(copied.readAll(), QByteArray(300000, 'k'));
    QFile sent(behind + QStringLiteral("/loops/snare.wav"));
    QVERIFY(sent.open(QIODevice::ReadOnly));
    QCOMPARE(sent.readAll(), QByteArray(70000, 's'));
    QVERIFY(QFileInfo(behind + QStringLiteral("/kit")).isDir());
    // Into the share's own trash, at its root, as on any other volume.
    QVERIFY(!QFileInfo::exists(behind + QStringLiteral("/notes.txt")));
    QVERIFY(QFileInfo::exists(behind + QStringLiteral("/.Trash-%1/files/notes.txt").arg(::geteuid())));

    // Renamed, changed and removed through the share, as seen behind it.
    const QByteArray kit = QFile::encodeName(on + QStringLiteral("/kit"));
    QVERIFY(QFile::rename(on + QStringLiteral("/loops/snare.wav"), on + QStringLiteral("/kit/snare.wav")));
    QVERIFY(QFileInfo::exists(behind + QStringLiteral("/kit/snare.wav")));
    QVERIFY(QFile::resize(on + QStringLiteral("/kit/snare.wav"), 10));
    QCOMPARE(QFileInfo(behind + QStringLiteral("/kit/snare.wav")).size(), qint64(10));
    QVERIFY(QFile::remove(on + QStringLiteral("/kit/snare.wav")));
    QVERIFY(::rmdir(kit.constData()) == 0);
    QVERIFY(!QFileInfo::exists(behind + QStringLiteral("/kit")));
}

void TestFuseShare::delaysCalls_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QStringList>("kinds");
    // The least each call took: a statfs, and the lookup of a new name.
    QTest::addColumn<int>("statfsAtLeast");
    QTest::addColumn<int>("lookupAtLeast");

    QTest::newRow("every call") << 150 << QStringList() << 150 << 150;
    QTest::newRow("one kind") << 300 << QStringList{QStringLiteral("statfs")} << 300 << 0;
    QTest::newRow("none again") << 0 << QStringList() << 0 << 0;
}

void TestFuseShare::delaysCalls()
{
    QFETCH(int, delayMs);
    QFETCH(QStringList, kinds);
    QFETCH(int, statfsAtLeast);
    QFETCH(int, lookupAtLeast);
    constexpr int earlierMs = 400;
    FuseShare share;
    REQUIRE_SHARE(share);
    // Set over an earlier delay of every call, which no longer counts.
    QVERIFY2(share.setDelay(earlierMs), qPrintable(share.error()));
    if (!kinds.isEmpty()) {
        QVERIFY(share.setDelay(0));
    }
    QVERIFY(share.setDelay(delayMs, kinds));

    int error = -1;
    const qint64 statfsMs = msOf(statfsOf(share.path()), &error);
    QCOMPARE(error, 0);
    const qint64 lookupMs = msOf(statOf(share.path() + QStringLiteral("/new.wav")), &error);
    QCOMPARE(error, ENOENT);
    QVERIFY2(statfsMs >= statfsAtLeast, qPrintable(QString::number(statfsMs)));
    QVERIFY2(lookupMs >= lookupAtLeast, qPrintable(QString::number(lookupMs)));
    if (statfsAtLeast == 0) {
        QVERIFY2(statfsMs < earlierMs, qPrintable(QString::number(statfsMs)));
    }
    if (lookupAtLeast == 0) {
        QVERIFY2(lookupMs < earlierMs, qPrintable(QString::number(lookupMs)));
    }
}

void TestFuseShare::wakesUpLikeASleepingDisk()
{
    constexpr int wakeMs = 1500;
    constexpr int idleMs = 1000;
    FuseShare share;
    REQUIRE_SHARE(share);
    QVERIFY(share.sleep(wakeMs, idleMs));
    QVERIFY(share.status().asleep);

    // The first call wakes the disk; one that comes meanwhile waits for the same wake-up.
    QElapsedTimer clock;
    clock.start();
    Caller first(share, statfsOf(share.path()));
    QVERIFY2(share.waitForWaiting(1), qPrintable(share.error()));
    Caller second(share, statOf(share.path() + QStringLiteral("/new.wav")));
    QVERIFY2(share.waitForWaiting(2), qPrintable(share.error()));
    QVERIFY(first.waitDone() && second.waitDone());
    QVERIFY2(clock.elapsed() >= wakeMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(first.result(), 0);
    QCOMPARE(second.result(), ENOENT);

    // Awake: at once, until it has been idle long enough to fall asleep again.
    QVERIFY(!share.status().asleep);
    QVERIFY(msOf(statfsOf(share.path())) < wakeMs);
    QTest::qWait(idleMs + 200);
    QVERIFY(share.status().asleep);
    QVERIFY(msOf(statfsOf(share.path())) >= wakeMs);
}

void TestFuseShare::holdsCallsUntilReleased_data()
{
    QTest::addColumn<QStringList>("held");
    QTest::addColumn<bool>("othersAnswer");

    QTest::newRow("every call") << QStringList() << false;
    QTest::newRow("opening files") << QStringList{QStringLiteral("open")} << true;
}

void TestFuseShare::holdsCallsUntilReleased()
{
    QFETCH(QStringList, held);
    QFETCH(bool, othersAnswer);
    FuseShare share;
    REQUIRE_SHARE(share);
    QVERIFY(writeFile(share.backingPath() + QStringLiteral("/take.wav"), "take"));
    QVERIFY(QFileInfo::exists(share.path() + QStringLiteral("/take.wav")));
    QVERIFY(share.hold(held));

    QByteArray content;
    Caller reader(share, readOf(share.path() + QStringLiteral("/take.wav"), &content));
    QVERIFY2(share.waitForWaiting(1), qPrintable(share.error()));
    if (othersAnswer) {
        QCOMPARE(statfsOf(share.path())(), 0);
        QCOMPARE(statOf(share.path() + QStringLiteral("/new.wav"))(), ENOENT);
    } else {
        Caller other(share, statfsOf(share.path()));
        QVERIFY2(share.waitForWaiting(2), qPrintable(share.error()));
        QVERIFY(share.release());
        QVERIFY(other.waitDone());
        QCOMPARE(other.result(), 0);
    }
    // Held all along, however long it waits.
    QTest::qWait(300);
    if (othersAnswer) {
        QVERIFY(!reader.isDone());
        QVERIFY(share.release(held));
    }
    QVERIFY(reader.waitDone());
    QCOMPARE(reader.result(), 0);
    QCOMPARE(content, QByteArray("take"));
    QCOMPARE(share.status().waiting, 0);
}

void TestFuseShare::comesBackByItselfAfterAHoldFor()
{
    constexpr int holdMs = 800;
    FuseShare share;
    REQUIRE_SHARE(share);
    QVERIFY(share.holdFor(holdMs, {QStringLiteral("statfs")}));
    QElapsedTimer clock;
    clock.start();
    Caller caller(share, statfsOf(share.path()));
    QVERIFY2(share.waitForWaiting(1), qPrintable(share.error()));
    QVERIFY(caller.waitDone());
    QVERIFY2(clock.elapsed() >= holdMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(caller.result(), 0);
    // Over: the next one answers at once.
    QVERIFY(msOf(statfsOf(share.path())) < holdMs);
}

void TestFuseShare::stopAnswersWaitingCallsAndLeavesNothing()
{
    QString point;
    QString behind;
    {
        FuseShare share;
        REQUIRE_SHARE(share);
        point = share.path();
        behind = share.backingPath();
        QVERIFY(writeFile(behind + QStringLiteral("/take.wav"), "take"));
        QVERIFY(share.hold());
        QByteArray content;
        Caller reader(share, readOf(point + QStringLiteral("/take.wav"), &content));
        QVERIFY(share.waitForWaiting(1));
        QVERIFY2(share.stop(), qPrintable(share.error()));
        QVERIFY(reader.waitDone());
        QVERIFY(!FuseShare::isMountedAt(point));
        // Stopped again by its end: nothing more to do.
        QVERIFY(share.stop());
    }
    QVERIFY(!QFileInfo::exists(point));
    QVERIFY(!QFileInfo::exists(behind));
}

void TestFuseShare::abortedTestDoesNotStayBlocked()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--as-child"), QStringLiteral("abort-while-blocked")});
    QVERIFY(child.waitForStarted());
    // Its thread blocked on the share would keep it from dying, had the
    // server not let its calls go once the child was being killed.
    QVERIFY2(child.waitForFinished(20000), "the child that aborted is still there");
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
    QVERIFY2(!output.startsWith(u"unavailable"), qPrintable(output));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    const QStringList folders = output.split(u'\n');
    QCOMPARE(folders.size(), 2);
    // Its server has seen it go, and ended too.
    QVERIFY2(QTest::qWaitFor([&] { return !serverRunsFor(folders[0]); }, 10000), "the share's server is still running");
    // Its mount went with its mount table; its folders stayed behind.
    QVERIFY(QDir().rmdir(folders[0]));
    QVERIFY(QDir(folders[1]).removeRecursively());
}

void TestFuseShare::mountsAsUserOrSaysWhyNot()
{
    if (::geteuid() != 0) {
        QSKIP("runs as root, to try the share as another user");
    }
    if (const QString why = unprivilegedUnavailable(); !why.isEmpty()) {
        QSKIP(qPrintable(why));
    }
    const QString program = programCopyForUnprivileged();
    const QString server = copyForUnprivileged(FuseShare::serverProgram());
    QVERIFY(!program.isEmpty() && !server.isEmpty());
    qputenv("QUIVANE_SHARE_FS", QFile::encodeName(server));
    QByteArray output;
    const int code = runAsUnprivileged({program, QStringLiteral("--as-child"), QStringLiteral("as-user")}, &output);
    qunsetenv("QUIVANE_SHARE_FS");
    const QString said = QString::fromLocal8Bit(output).trimmed();
    if (code == 3) {
        // Not allowed to users here: the failure says why, for the test that meets it.
        QVERIFY2(said.contains(u"/dev/fuse") || said.contains(u"fusermount3"), qPrintable(said));
        qInfo("as a user: %s", qPrintable(said));
        return;
    }
    QVERIFY2(code == 0 && said.endsWith(u"works"), qPrintable(said));
}

int main(int argc, char **argv)
{
    if (argc > 2 && qstrcmp(argv[1], "--as-child") == 0) {
        return childMain(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestFuseShare test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_fuse_share.moc"
