// The workers that make the file system's calls off the window's thread: a
// call blocked in the kernel (the open of a named pipe nobody writes to, as
// a silent share holds an open) costs the caller the bound and no more,
// holds up no other call of its volume, and its answer still comes once the
// kernel lets it go. Real shares are tried in test_shares.
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/unique_fd.h"
#include "platform/files/file_workers.h"
#include "platform/files/folder_listing.h"
#include "platform/files/mount_table.h"
#include "platform/files/platform_error.h"

namespace {
// Opens a named pipe for reading, which waits in the kernel until a writer comes.
bool openBlocks(const QString &pipe)
{
    const UniqueFd fd(::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_CLOEXEC));
    return bool(fd);
}

// Lets the blocked readers of the pipe go.
bool letGo(const QString &pipe)
{
    const UniqueFd fd(::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_CLOEXEC));
    return bool(fd);
}
}

class TestFileWorkers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void mountTable();
    void blockedCallCostsTheBoundOnly();
    void readingOutlastsTheBound();

private:
    QTemporaryDir m_dir;
    QString m_pipe;
};

void TestFileWorkers::init()
{
    QVERIFY(m_dir.isValid());
    m_pipe = m_dir.filePath(QStringLiteral("pipe"));
    QFile::remove(m_pipe);
    QCOMPARE(::mkfifo(QFile::encodeName(m_pipe).constData(), 0600), 0);
}

void TestFileWorkers::mountTable()
{
    // Every mount point is its own volume's, and a path below it too; the
    // root holds what no other mount holds.
    const QList<MountTable::Mount> mounts = MountTable::mounts();
    QVERIFY(!mounts.isEmpty());
    for (const MountTable::Mount &mount : mounts) {
        QCOMPARE(MountTable::mountPointOf(mount.mountPoint + QStringLiteral("/./x/../y")),
                 MountTable::mountPointOf(mount.mountPoint));
    }
    QCOMPARE(MountTable::mountPointOf(QStringLiteral("/")), QStringLiteral("/"));
    struct stat folder = {};
    QCOMPARE(::stat(QFile::encodeName(m_dir.path()).constData(), &folder), 0);
    const QString mountPoint = MountTable::mountPointOf(m_dir.path());
    const auto holder = std::find_if(mounts.cbegin(), mounts.cend(),
        [&](const MountTable::Mount &mount) { return mount.mountPoint == mountPoint; });
    QVERIFY(holder != mounts.cend());
    QCOMPARE(holder->device, quint64(folder.st_dev));
}

void TestFileWorkers::blockedCallCostsTheBoundOnly()
{
    const QString pipe = m_pipe;
    FileWorkers::Call<bool> blocked = FileWorkers::ask(pipe, [pipe] { return openBlocks(pipe); });
    QElapsedTimer waited;
    waited.start();
    QVERIFY(!blocked.wait());
    QVERIFY2(waited.elapsed() < 5 * FileWorkers::answerBound.count(), qPrintable(QString::number(waited.elapsed())));
    QVERIFY(!blocked.isAnswered());

    // In the event loop's next turn, the volume's other calls go on
    // meanwhile, and answer as a healthy disk does. (Within one turn, the
    // bound is all the waiting there is.)
    QCoreApplication::processEvents();
    const QString folder = m_dir.path();
    FileWorkers::Call<bool> other = FileWorkers::ask(folder, [folder] { return FolderListing::canList(folder); });
    QVERIFY(other.wait());
    QVERIFY(other.take());
    QCoreApplication::processEvents();
    QVERIFY_THROWS_EXCEPTION(SilentShare, FileWorkers::answer(pipe, [pipe] { return openBlocks(pipe); }));

    // Let go (both opens: a writer wakes every reader), the blocked call
    // answers on the caller's thread; the other, given up on, to no one.
    bool answered = false;
    blocked.whenAnswered(this, [&] { answered = blocked.take(); });
    QVERIFY(letGo(pipe));
    QTRY_VERIFY(answered);
}

void TestFileWorkers::readingOutlastsTheBound()
{
    // A reading that takes longer than the bound, as a slow share's does:
    // the caller goes on, and the whole folder, sorted, comes after.
    const QString folder = m_dir.filePath(QStringLiteral("reading"));
    QVERIFY(QDir().mkpath(folder));
    for (int i = 0; i < 3000; ++i) {
        QFile file(folder + QStringLiteral("/s%1.wav").arg(i));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    FolderListing::setBeforeReadHook([](const QString &, FolderListing::Kind) {
        QThread::msleep(3 * FileWorkers::answerBound.count());
    });
    FolderListing::Reading reading(folder, FolderListing::Kind::Files);
    QVERIFY(!reading.wait());
    FolderListing::setBeforeReadHook({});
    bool over = false;
    reading.whenOver(this, [&] { over = true; });
    QTRY_VERIFY(over);
    const QStringList names = reading.take();
    QCOMPARE(names.size(), 3000);
    QCOMPARE(names.first(), QStringLiteral("s0.wav"));
    QCOMPARE(names.at(10), QStringLiteral("s10.wav"));
    QCOMPARE(names.last(), QStringLiteral("s2999.wav"));
}

QTEST_GUILESS_MAIN(TestFileWorkers)
#include "test_file_workers.moc"
