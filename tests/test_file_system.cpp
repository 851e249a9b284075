/*
 * Exercises FileSystem's copying, trashing, deletion and folder and file queries on real files,
 * and checks what is left on disk as well as the message given. Each data row gets a fresh
 * temporary folder and an emptied private trash, so rows do not depend on one another. Rows that
 * need another volume mount one, and are skipped where that cannot be done. Rows about missing
 * permissions start this same program again as an unprivileged user: main hands that run to
 * childMain, which performs one operation and reports by exit code and printed text. The parent
 * compares that text with the same expected messages.
 */
#include "platform/files/file_system.h"

#include "platform/files/platform_error.h"
#include "support/bind_mount.h"
#include "support/trash_home.h"
#include "support/volumes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// These five texts are what a PlatformError carries, and the tests compare them whole, accents and
// punctuation included. The trash reasons further down are not errors: moveToTrash hands them back
// in Trashing::refusal and leaves the file where it is.
const QString exists = QStringLiteral("Copie annulée, ce fichier existe déjà !");
const QString full = QStringLiteral("Copie impossible : le disque de destination est plein !");
const QString refused =
    QStringLiteral("Copie impossible : écriture refusée dans le dossier de destination !");
const QString sourceMissing = QStringLiteral("Copie impossible : le fichier source est introuvable !");
const QString folderMissing =
    QStringLiteral("Copie impossible : le dossier de destination n'existe plus !");
// Why no trash took a file.
const QString nameTooLong = QStringLiteral("son nom est trop long pour la corbeille");
const QString noTrashOnVolume = QStringLiteral("ce disque n'a pas de corbeille : disque en mémoire ou disque du système");
const QString mountedElsewhere = QStringLiteral("ce dossier est monté à un autre endroit que son disque");
const QString trashNotWritable =
    QStringLiteral("la corbeille appartient à un autre utilisateur ou est protégée en écriture");
const QString trashRefused = QStringLiteral("la corbeille a refusé le fichier");

// A name of 255 bytes in UTF-8, the longest a Linux file system takes.
QString longestName()
{
    // 125 times "é" at 2 bytes is 250, plus 5 for "x.wav" makes 255, in only 130 characters. A
    // limit counted in characters would not notice that the name is at its maximum.
    return QString(125, u'é') + QStringLiteral("x.wav");
}

// Data in which a lost, repeated or shifted piece shows up when the copy is compared with the
// source.
QByteArray pattern(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        // The first bytes are 0, 131, 11 (262 - 251). The first term alone would repeat every 251
        // bytes; i / 4093 moves the sequence on by one every 4093 bytes, so the whole repeats only
        // after 251 * 4093 = 1027343 bytes. That is no power of two, so pieces of 4 KiB or 1 MiB
        // put in the wrong place do not match by chance.
        data[i] = char((i * 131 + i / 4093) % 251);
    }
    return data;
}

// Creates a file and returns false if the name is taken: NewOnly keeps a test from overwriting an
// entry it set up earlier. The file is closed on return, so its content is there for the next
// reader.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from an empty one, which gives an empty
    // array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The target is stored as given and need not exist, which is how the tests make dangling links.
bool symlinkTo(const QString &target, const QString &link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// lstat looks at the entry itself, so a dangling link counts as present. QFileInfo::exists follows
// the link and would report nothing there.
bool lexists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// What a test needs to see that an entry was left alone.
QString snapshot(const QString &path)
{
    // Links are tested first because isDir and exists follow them: a link to a folder would
    // otherwise be described as the folder.
    const QFileInfo info(path);
    if (info.isSymLink()) {
        return QStringLiteral("link to ") + info.symLinkTarget();
    }
    if (info.isDir()) {
        // Names only, not what the entries hold. An empty folder gives "folder with " and nothing
        // after it, which createFolder relies on to recognise a new folder.
        return QStringLiteral("folder with ") + QDir(path).entryList(QDir::AllEntries | QDir::Hidden
                                                                      | QDir::NoDotAndDotDot)
                                                        .join(u',');
    }
    if (info.exists()) {
        // The modification time is included so that a file rewritten with the same bytes still
        // differs from its earlier snapshot.
        return QStringLiteral("file %1 %2 %3")
            .arg(QString::fromLatin1(readFile(path).toHex()))
            .arg(info.lastModified().toMSecsSinceEpoch())
            .arg(int(info.permissions()));
    }
    // The deletion tests compare with this word to tell that an entry is gone.
    return QStringLiteral("nothing");
}

// Turns a thrown PlatformError into its message and a normal return into an empty string, so
// callers read an empty result as success. An exception of another type is not caught here and
// goes on to the caller.
template<typename Call>
QString errorOf(Call call)
{
    try {
        call();
    } catch (const PlatformError &error) {
        return QString::fromStdString(error.what());
    }
    return QString();
}

// Runs one file operation as the unprivileged user, through this program.
struct ChildOutcome
{
    // The child ends with 0 or 1, so -1 cannot be taken for its answer.
    int code = -1;
    QString output;
};

ChildOutcome runChild(const QStringList &arguments)
{
    QByteArray output;
    // The program comes first, then the switch that main looks for in argv[1]. A copy thus runs
    // as: program, "--as-child", "copy", source, destination.
    const int code = runAsUnprivileged(
        QStringList{programCopyForUnprivileged(), QStringLiteral("--as-child")} + arguments, &output);
    // The output still ends with the newline that childMain prints, hence the trimmed() where
    // tests compare it.
    return {code, QString::fromUtf8(output)};
}

// "" when the unprivileged child runs, else why not.
QString childUnavailable()
{
    // A static initialised by a lambda: the checks and the probe run at the first call, and later
    // calls reuse the answer.
    static const QString reason = [] {
        if (QString why = unprivilegedUnavailable(); !why.isEmpty()) {
            return why;
        }
        if (programCopyForUnprivileged().isEmpty()) {
            return QStringLiteral("could not copy the test program for user nobody");
        }
        // "probe" matches no operation in childMain, so the child only starts, prints "done" and
        // returns 0. That is enough to show that the other user can execute the copied program.
        const ChildOutcome outcome = runChild({QStringLiteral("probe")});
        return outcome.code == 0 ? QString()
                                 : QStringLiteral("the test program does not run as user nobody: ")
                + outcome.output;
    }();
    return reason;
}

// The child side: "delete PATH FORCE", "copy SOURCE DESTINATION" or "probe".
// It prints the failure, or "trashed", or "deleted for good: " and why no
// trash took the file after a deletion, "done" after anything else.
int childMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Drops the program name and "--as-child". From here value(0) is the operation, and value()
    // gives an empty string for an argument that was not passed.
    const QStringList arguments = app.arguments().mid(2);
    QString done = QStringLiteral("done");
    // A throw from any of the calls leaves "done" unused: the failure is what gets printed, even
    // if the trash had refused the file before and only the final deletion failed.
    const QString failure = errorOf([&] {
        if (arguments.value(0) == QLatin1String("delete")) {
            const bool force = arguments.value(2) == QLatin1String("1");
            const FileSystem::Trashing trashing = FileSystem::moveToTrash(arguments.value(1), force);
            done = QStringLiteral("trashed");
            // A refused trashing returns normally, so the child goes on to the permanent deletion
            // and keeps the reason for its report.
            if (!trashing.trashed) {
                FileSystem::deleteForGood(arguments.value(1), force);
                done = QStringLiteral("deleted for good: ") + trashing.refusal;
            }
        } else if (arguments.value(0) == QLatin1String("copy")) {
            FileSystem::copyFile(arguments.value(1), arguments.value(2));
        }
    });
    // One line, the failure if there is one, else the result. The parent decodes it as UTF-8 and
    // compares it with the expected text.
    std::fputs(qPrintable((failure.isEmpty() ? done : failure) + u'\n'), stdout);
    return failure.isEmpty() ? 0 : 1;
}

// What already bears the destination's name in copyRefusesExisting.
enum class Existing { File, Folder, DanglingLink };
// What makes the copy fail in copyFailure. The two full disks and the read-only volume need a
// tmpfs; the folder that is not writable needs the unprivileged child.
enum class Fault { SourceGone, FolderGone, DiskFull, DiskFullMidway, ReadOnlyVolume, FolderNotWritable };
// What stands at the path that deleteRefuses asks to delete.
enum class Kind { Folder, Missing, DanglingLink, ReadOnlyFile, LinkToFile };
// The kind of mount the deleted file lies on in deleteOnOtherVolume.
enum class Place { Disk, Tmpfs, BindMount };
// Where a copy goes: a folder of the suite's own volume, which makes unnamed
// files, or a disk through FUSE, which does not.
enum class Landing { Local, Fuse };
// What else is in the destination folder while copyNamesOnlyWhenComplete copies. Leftover and
// RunningCopy put the same file there; only a lock held on it tells them apart.
enum class Stranger { None, Leftover, RunningCopy, OtherNames, MadeDuringTheCopy };

} // namespace

// Needed for the enums to serve as test data columns. The macro specialises a Qt template, which
// cannot be done inside the anonymous namespace, so these lines stand after it.
Q_DECLARE_METATYPE(Existing)
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Place)
Q_DECLARE_METATYPE(Landing)
Q_DECLARE_METATYPE(Stranger)

class TestFileSystem : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name: initTestCase runs once before the tests, init and cleanup
    // run around each data row, and a slot ending in _data fills the table for the test it is
    // named after.
    void initTestCase();
    void init();
    void cleanup();

    void copyFile_data();
    void copyFile();
    void copyKeepsHoles_data();
    void copyKeepsHoles();
    void copyRefusesExisting_data();
    void copyRefusesExisting();
    void copyFailure_data();
    void copyFailure();
    void copyNamesOnlyWhenComplete_data();
    void copyNamesOnlyWhenComplete();

    void deleteMovesToTrash_data();
    void deleteMovesToTrash();
    void deleteOnOtherVolume_data();
    void deleteOnOtherVolume();
    void deleteRefuses_data();
    void deleteRefuses();
    void deleteAsUnprivileged_data();
    void deleteAsUnprivileged();

    void folderExists_data();
    void folderExists();
    void getFolder_data();
    void getFolder();
    void createFolder_data();
    void createFolder();
    void fileLen_data();
    void fileLen();
    void existenceTests_data();
    void existenceTests();

private:
    // Joins without cleaning the path, and some rows depend on it: "/kick.wav" gives a double
    // separator and "kit/" keeps its last one. Valid only between init and cleanup, while m_dir
    // holds a folder.
    QString at(const QString &name) const { return m_dir->path() + u'/' + name; }
    QString homeTrash() const { return m_home.path() + QStringLiteral("/Trash"); }

    // Optional so that init can make a new folder for each row and cleanup can remove it with all
    // it holds.
    std::optional<QTemporaryDir> m_dir;
    // Where the desktop trash goes during the run, so the real one is never
    // touched. One for the run: GLib reads where it is only once.
    QTemporaryDir m_home;
};

void TestFileSystem::initTestCase()
{
    // If a check fails here Qt Test runs none of the tests, so no deletion happens while the trash
    // still points at the user's own.
    QVERIFY(m_home.isValid());
    QVERIFY(useTrashHome(m_home.path()));
}

void TestFileSystem::init()
{
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    // An empty trash for each case, so that what a case sent there is all there is.
    QVERIFY(QDir(homeTrash()).removeRecursively());
}

void TestFileSystem::cleanup()
{
    // Removes the row's files. Volumes and bind mounts are local to the test functions, so they
    // have been destroyed by the time this runs.
    m_dir.reset();
}

void TestFileSystem::copyFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    // 3 MiB + 17 is 3145745 bytes, so the last piece is a short one for any power-of-two chunk
    // above one byte.
    QTest::newRow("several chunks") << QStringLiteral("kick01.wav") << qint64(3 * 1024 * 1024 + 17);
    // With nothing to transfer, the copy must still create the destination and carry over its
    // time.
    QTest::newRow("empty file") << QStringLiteral("silence.wav") << qint64(0);
    QTest::newRow("spaces and accents") << QStringLiteral("Caisse claire été n°2.wav") << qint64(1000);
    QTest::newRow("newline in name") << QStringLiteral("two\nlines.wav") << qint64(10);
    QTest::newRow("255-byte name") << longestName() << qint64(4096);
}

void TestFileSystem::copyFile()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("from")));
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("to")));
    const QString source = at(QStringLiteral("from/") + name);
    const QString destination = at(QStringLiteral("to/") + name);
    const QByteArray data = pattern(size);
    QVERIFY(writeFile(source, data));
    // A date far in the past: a copy that simply kept the time of its own writing could not match
    // it.
    const QDateTime made = QDateTime::fromString(QStringLiteral("2004-05-06T07:08:09"), Qt::ISODate);
    {
        // The file must be open for setFileTime. Nothing is written through it, so closing it at
        // the end of the block leaves the time as set.
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(made, QFileDevice::FileModificationTime));
    }

    FileSystem::copyFile(source, destination);

    QCOMPARE(readFile(destination), data);
    QCOMPARE(QFileInfo(destination).size(), size);
    QCOMPARE(QFileInfo(destination).lastModified(), made);
    // The source must come out of the copy unchanged.
    QCOMPARE(readFile(source), data);
}

void TestFileSystem::copyKeepsHoles_data()
{
    // Where the data lies in a 64 MiB file that is holes elsewhere.
    QTest::addColumn<QList<qint64>>("dataAt");
    QTest::newRow("data at the start, a hole to the end") << QList<qint64>{0};
    // The offset is 67108864 - 4096 = 67104768, so the 4096 bytes written there end exactly at the
    // end of the file.
    QTest::newRow("a hole first, data at the end") << QList<qint64>{(qint64(64) << 20) - 4096};
    QTest::newRow("data here and there")
        << QList<qint64>{0, qint64(20) << 20, qint64(33) << 20, (qint64(64) << 20) - 4096};
    QTest::newRow("all holes") << QList<qint64>{};
}

void TestFileSystem::copyKeepsHoles()
{
    QFETCH(QList<qint64>, dataAt);
    const qint64 size = qint64(64) << 20;
    const QString source = at(QStringLiteral("sparse.wav"));
    const QString destination = at(QStringLiteral("copy.wav"));
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        // Setting the length first makes the whole file a hole. Only the blocks written in the
        // loop take space, and with no offsets in the list the file stays all hole.
        QVERIFY(file.resize(size));
        for (const qint64 offset : dataAt) {
            QVERIFY(file.seek(offset));
            QVERIFY(file.write(pattern(4096)) == 4096);
        }
    }
    struct stat before;
    // Taken after the block above has closed the file, so that the written data has reached the
    // file system. The source is measured because how much is allocated for 4096 bytes depends on
    // the file system.
    QCOMPARE(::stat(QFile::encodeName(source).constData(), &before), 0);

    FileSystem::copyFile(source, destination);

    QCOMPARE(QFileInfo(destination).size(), size);
    // Holes read back as zeros, so this proves the content but not the holes. The block counts
    // below do that.
    QVERIFY(readFile(destination) == readFile(source));
    struct stat after;
    QCOMPARE(::stat(QFile::encodeName(destination).constData(), &after), 0);
    // A block or two more where the file system rounds; never the 64 MiB of a filled copy.
    QVERIFY2(qint64(after.st_blocks) * 512 <= qint64(before.st_blocks) * 512 + (qint64(1) << 20),
        qPrintable(QStringLiteral("the copy takes %1 bytes, the source %2")
                       .arg(qint64(after.st_blocks) * 512)
                       .arg(qint64(before.st_blocks) * 512)));
}

void TestFileSystem::copyRefusesExisting_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Existing>("existing");
    QTest::newRow("file") << QStringLiteral("kick.wav") << Existing::File;
    QTest::newRow("hidden file") << QStringLiteral(".kick.wav") << Existing::File;
    QTest::newRow("folder") << QStringLiteral("kick.wav") << Existing::Folder;
    QTest::newRow("dangling link") << QStringLiteral("kick.wav") << Existing::DanglingLink;
}

void TestFileSystem::copyRefusesExisting()
{
    QFETCH(QString, name);
    QFETCH(Existing, existing);
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("to")));
    const QString source = at(name);
    const QString destination = at(QStringLiteral("to/") + name);
    QVERIFY(writeFile(source, "new sound"));
    // Each occupant is built so that damage to it shows: other content in the file, an entry
    // inside the folder, and a link whose target does not exist.
    switch (existing) {
    case Existing::File:
        QVERIFY(writeFile(destination, "old sound"));
        break;
    case Existing::Folder:
        QVERIFY(QDir().mkdir(destination));
        QVERIFY(writeFile(destination + QStringLiteral("/inside.wav"), "x"));
        break;
    case Existing::DanglingLink:
        QVERIFY(symlinkTo(at(QStringLiteral("nowhere.wav")), destination));
        break;
    }
    const QString before = snapshot(destination);

    QCOMPARE(errorOf([&] { FileSystem::copyFile(source, destination); }), exists);

    QCOMPARE(snapshot(destination), before);
    // Writing through the dangling link would have created its target while leaving the link
    // itself as it was, which the snapshot cannot show.
    QVERIFY(!lexists(at(QStringLiteral("nowhere.wav"))));
    QCOMPARE(readFile(source), QByteArray("new sound"));
}

void TestFileSystem::copyFailure_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("expected");
    QTest::newRow("source gone") << Fault::SourceGone << sourceMissing;
    QTest::newRow("destination folder gone") << Fault::FolderGone << folderMissing;
    // 64 KiB onto a volume of 256 KiB that has been filled beforehand.
    QTest::newRow("full volume") << Fault::DiskFull << full;
    // 3 MiB onto an empty volume of 1 MiB: there is room for the beginning but not for the whole.
    // The user must get the same message as for a disk that was full from the start.
    QTest::newRow("volume fills during the copy") << Fault::DiskFullMidway << full;
    QTest::newRow("read-only volume") << Fault::ReadOnlyVolume << refused;
    QTest::newRow("folder the user may not write") << Fault::FolderNotWritable << refused;
}

void TestFileSystem::copyFailure()
{
    QFETCH(Fault, fault);
    QFETCH(QString, expected);
    const QString source = at(QStringLiteral("kick.wav"));
    QString folder = at(QStringLiteral("to"));
    QVERIFY(QDir().mkdir(folder));
    qint64 size = 64 * 1024;
    std::optional<TmpfsVolume> volume;
    const bool needsVolume =
        fault == Fault::DiskFull || fault == Fault::DiskFullMidway || fault == Fault::ReadOnlyVolume;
    // Checked before the switch mounts anything, so a machine that does not allow mounting skips
    // the row instead of failing it.
    if (QString why; needsVolume && !canMount(&why)) {
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs: ") + why));
    }
    switch (fault) {
    case Fault::SourceGone:
        break;
    case Fault::FolderGone:
        QVERIFY(QDir().rmdir(folder));
        break;
    case Fault::DiskFull:
        volume.emplace(256 * 1024);
        QVERIFY2(volume->isMounted(), qPrintable(volume->error()));
        QVERIFY(fillVolume(volume->path()));
        break;
    case Fault::DiskFullMidway:
        volume.emplace(1024 * 1024);
        QVERIFY2(volume->isMounted(), qPrintable(volume->error()));
        size = 3 * 1024 * 1024;
        break;
    case Fault::ReadOnlyVolume:
        volume.emplace(1024 * 1024);
        QVERIFY2(volume->isMounted(), qPrintable(volume->error()));
        // Mounted writable and only then made read-only, so the mount itself is checked apart from
        // the remount.
        QVERIFY2(volume->remountReadOnly(), qPrintable(volume->error()));
        break;
    case Fault::FolderNotWritable:
        // Root may write whatever the mode bits say, so this fault only shows when the copy runs
        // as another user.
        if (const QString why = childUnavailable(); !why.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("no unprivileged user: ") + why));
        }
        // Everyone may enter and read, only root may write in "to".
        QVERIFY(openToUnprivileged(m_dir->path()));
        // Mode 0705. The temporary folder above it is opened first, since QTemporaryDir makes it
        // for its owner alone and the child could not get as far as "to".
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                  | QFileDevice::ExeOther));
        break;
    }
    if (volume) {
        folder = volume->path();
    }
    // Written after the switch because the switch may have changed the size. For SourceGone the
    // path is left without a file.
    if (fault != Fault::SourceGone) {
        QVERIFY(writeFile(source, pattern(size)));
        // The unprivileged child must be able to read the source, or the row for the unwritable
        // folder would fail for the wrong reason.
        QVERIFY(QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::ReadOther));
    }
    const QString destination = folder + QStringLiteral("/kick.wav");

    QString error;
    if (fault == Fault::FolderNotWritable) {
        const ChildOutcome outcome = runChild({QStringLiteral("copy"), source, destination});
        QCOMPARE(outcome.code, 1);
        error = outcome.output.trimmed();
    } else {
        error = errorOf([&] { FileSystem::copyFile(source, destination); });
    }

    QCOMPARE(error, expected);
    // Whatever the fault, no partial file may be left under the destination's name.
    QVERIFY(!lexists(destination));
}

void TestFileSystem::copyNamesOnlyWhenComplete_data()
{
    QTest::addColumn<Landing>("landing");
    QTest::addColumn<Stranger>("stranger");
    for (const auto &[landing, where] : {std::pair{Landing::Local, "local folder"}, std::pair{Landing::Fuse, "FUSE disk"}}) {
        // The init-capture copies the pointer because C++17 does not let a lambda capture a
        // structured binding by its plain name.
        const auto row = [where = where](const char *what) -> QTestData & {
            return QTest::addRow("%s, %s", where, what);
        };
        row("plain") << landing << Stranger::None;
        // The destination's name taken by another program while the data flows.
        row("name taken during the copy") << landing << Stranger::MadeDuringTheCopy;
    }
    // Only where a hidden name stands in for a copy under way can one be left.
    QTest::newRow("FUSE disk, a killed run's leftover") << Landing::Fuse << Stranger::Leftover;
    QTest::newRow("FUSE disk, another program's copy under way") << Landing::Fuse << Stranger::RunningCopy;
    QTest::newRow("FUSE disk, names not ours") << Landing::Fuse << Stranger::OtherNames;
}

void TestFileSystem::copyNamesOnlyWhenComplete()
{
    QFETCH(Landing, landing);
    QFETCH(Stranger, stranger);
    std::optional<FuseDiskVolume> volume;
    QString folder = at(QStringLiteral("to"));
    if (landing == Landing::Fuse) {
        if (QString why; !canMountFuseDisk(&why)) {
            QSKIP(qPrintable(QStringLiteral("cannot mount a disk through FUSE: ") + why));
        }
        volume.emplace(8 * 1024 * 1024);
        QVERIFY2(volume->isMounted(), qPrintable(volume->error()));
        folder = volume->path() + QStringLiteral("/to");
    }
    QVERIFY(QDir().mkdir(folder));
    const QString source = at(QStringLiteral("take.wav"));
    const QString destination = folder + QStringLiteral("/take.wav");
    // 3 MiB + 5 bytes, which fit in the 8 MiB volume beside the 4096 bytes of a leftover.
    const QByteArray data = pattern(3 * 1024 * 1024 + 5);
    QVERIFY(writeFile(source, data));

    // What is in the folder before the copy, and what of it must stay.
    QStringList staying;
    // The form that counts as a leftover: ".quivane-" followed by 16 lowercase hexadecimal digits.
    const QString leftover = QStringLiteral(".quivane-0123456789abcdef");
    // Declared outside the switch so that the file stays open, and therefore locked, until the
    // test returns.
    std::optional<QFile> held;
    switch (stranger) {
    case Stranger::None:
    case Stranger::MadeDuringTheCopy:
        break;
    case Stranger::Leftover:
        // Not added to staying, so the final listing demands that the copy has removed it.
        QVERIFY(writeFile(folder + u'/' + leftover, pattern(4096)));
        break;
    case Stranger::RunningCopy:
        QVERIFY(writeFile(folder + u'/' + leftover, pattern(4096)));
        held.emplace(folder + u'/' + leftover);
        QVERIFY(held->open(QIODevice::ReadWrite));
        // The lock is what marks this file as in use: the same file without it is the leftover of
        // the row above. LOCK_NB makes the call fail at once rather than wait.
        QCOMPARE(::flock(held->handle(), LOCK_EX | LOCK_NB), 0);
        staying << leftover;
        break;
    case Stranger::OtherNames:
        // Near misses, one rule broken in each: no hexadecimal digits, uppercase digits, something
        // after the digits, no leading dot. None may be removed.
        staying << QStringLiteral(".quivane-notours") << QStringLiteral(".quivane-0123456789ABCDEF")
                << QStringLiteral(".quivane-0123456789abcdef.wav") << QStringLiteral("quivane-0123456789abcdef");
        for (const QString &name : std::as_const(staying)) {
            QVERIFY(writeFile(folder + u'/' + name, "not ours"));
        }
        // The name fits exactly here, but it is a folder, and that must stay too.
        QVERIFY(QDir(folder).mkdir(leftover));
        staying << leftover;
        break;
    }
    const auto names = [&] {
        QStringList found = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // entryList has its own sort order. Sorting again the way expected is sorted lets the two
        // lists be compared directly.
        found.sort();
        return found;
    };

    // Until its last byte is written, nothing bears the copy's name.
    FileSystem::CopyControl control;
    bool namedEarly = false;
    QStringList during;
    // Called by copyFile while the data flows, which lets the test look at the folder in the
    // middle of a copy.
    control.eachPiece = [&] {
        namedEarly = namedEarly || lexists(destination);
        // Keeps the first listing that is not empty. While the folder is empty, as in the plain
        // local row, each call looks again, so a name that appeared at a later piece would be
        // caught as well.
        if (during.isEmpty()) {
            during = names();
        }
        // Takes the name once, at the first call. The copy then finds it occupied only when it
        // comes to give its finished file that name.
        if (stranger == Stranger::MadeDuringTheCopy && !lexists(destination)) {
            writeFile(destination, "another program's");
        }
    };
    const QString error = errorOf([&] { FileSystem::copyFile(source, destination, {}, control); });

    // Holds for the row with the taken name as well: there take.wav is the other program's file,
    // and the copy's own working file must be gone.
    QStringList expected = staying + QStringList{QStringLiteral("take.wav")};
    expected.sort();
    QCOMPARE(names(), expected);
    // This row ends here because namedEarly was set by the test's own file, not by the copy.
    if (stranger == Stranger::MadeDuringTheCopy) {
        QCOMPARE(error, exists);
        QCOMPARE(readFile(destination), QByteArray("another program's"));
        return;
    }
    QCOMPARE(error, QString());
    QVERIFY(!namedEarly);
    QVERIFY(readFile(destination) == data);
    // Under way, the copy had no name at all, or one hidden name of its own.
    QStringList own = during;
    // Leaves the names the copy made itself. A leftover is not in staying, so the size of 1
    // checked below also requires that it was gone by the first listing.
    own.removeIf([&](const QString &name) { return staying.contains(name); });
    if (landing == Landing::Local) {
        QCOMPARE(own, QStringList());
    } else {
        QCOMPARE(own.size(), 1);
        QVERIFY2(own.first().startsWith(QLatin1String(".quivane-")) && own.first() != leftover, qPrintable(own.first()));
    }
}

void TestFileSystem::deleteMovesToTrash_data()
{
    // 116 times "é" is 232 bytes; "xy.wav" makes it 238, ".trashinfo" 248, and the 7 bytes of the
    // temporary name exactly 255. With "xyz.wav" the same sum is 256, one too many.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("times");
    QTest::addColumn<int>("taken");
    QTest::addColumn<QString>("refusal"); // "": trashed
    QTest::newRow("plain") << QStringLiteral("snare.wav") << 1 << 0 << QString();
    QTest::newRow("spaces and accents") << QStringLiteral("Caisse claire été #2.wav") << 1 << 0 << QString();
    // A trash record holds the path percent-encoded on one line, so a newline in the name has to
    // survive being escaped and read back.
    QTest::newRow("newline in name") << QStringLiteral("two\nlines.wav") << 1 << 0 << QString();
    // The second file must get another name in the trash without replacing the first.
    QTest::newRow("same name twice") << QStringLiteral("snare.wav") << 2 << 0 << QString();
    // Earlier takes already hold take.wav and take.2.wav to take.1000.wav.
    QTest::newRow("a thousand names taken") << QStringLiteral("take.wav") << 1 << 1000 << QString();
    // The longest name whose record the trash writes whole: "<name>.trashinfo",
    // made through a temporary name 7 bytes longer, must fit in 255 bytes.
    QTest::newRow("238-byte name") << QString(116, u'é') + QStringLiteral("xy.wav") << 1 << 0 << QString();
    // A byte more and the record would be left empty: no trash takes it.
    QTest::newRow("239-byte name: left in place") << QString(116, u'é') + QStringLiteral("xyz.wav") << 1 << 0
                                                 << nameTooLong;
    // No record fits at all.
    QTest::newRow("255-byte name: left in place") << longestName() << 1 << 0 << nameTooLong;
}

void TestFileSystem::deleteMovesToTrash()
{
    QFETCH(QString, name);
    QFETCH(int, times);
    QFETCH(int, taken);
    QFETCH(QString, refusal);
    const bool trashed = refusal.isEmpty();
    const QString path = at(name);
    // Fills the trash beforehand and returns the contents put there, an empty list for 0. They go
    // into the final comparison, so a new deletion that overwrote an earlier take would be
    // noticed.
    QList<QByteArray> contents = trashEarlierTakes(homeTrash(), path, taken);
    QCOMPARE(contents.size(), taken);
    for (int i = 0; i < times; ++i) {
        const QByteArray content = QByteArray("take ") + QByteArray::number(i);
        QVERIFY(writeFile(path, content));
        const FileSystem::Trashing trashing = FileSystem::moveToTrash(path, false);
        QCOMPARE(trashing.trashed, trashed);
        QCOMPARE(trashing.refusal, refusal);
        if (trashed) {
            contents.append(content);
        } else {
            // Nothing is lost until asked for.
            QCOMPARE(readFile(path), content);
            // Also frees the name, so that every pass of the loop ends with nothing at the path.
            FileSystem::deleteForGood(path, false);
        }
        QVERIFY(!lexists(path));
    }

    const QList<TrashEntry> entries = trashEntries(homeTrash());
    QList<QByteArray> inTrash;
    for (const TrashEntry &entry : entries) {
        // Whatever name an entry got inside the trash, its record must lead back to the one path
        // they all came from.
        QCOMPARE(entry.originalPath, path);
        inTrash.append(entry.content);
    }
    // The order of the entries in the trash does not matter, so both lists are sorted. Repeated
    // contents still count: after "same name twice" both must be "take 0", "take 1".
    std::sort(inTrash.begin(), inTrash.end());
    std::sort(contents.begin(), contents.end());
    QCOMPARE(inTrash, contents);
}

void TestFileSystem::deleteOnOtherVolume_data()
{
    QTest::addColumn<Place>("place");
    QTest::addColumn<bool>("blockTrash");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("refusal"); // "": trashed
    QTest::newRow("trash of the volume") << Place::Disk << false << false << QString();
    QTest::newRow("a file where the trash goes: left in place") << Place::Disk << true << false << trashRefused;
    QTest::newRow("read-only volume: refused") << Place::Disk << false << true << QString();
    // The desktop keeps no trash on a system volume such as a tmpfs.
    QTest::newRow("tmpfs: left in place") << Place::Tmpfs << false << false << noTrashOnVolume;
    // The home trash is on that device, but no file moves there from another mount.
    QTest::newRow("bind mount of a folder on the home volume: left in place")
        << Place::BindMount << false << false << mountedElsewhere;
}

void TestFileSystem::deleteOnOtherVolume()
{
    QFETCH(Place, place);
    QFETCH(bool, blockTrash);
    QFETCH(bool, readOnly);
    QFETCH(QString, refusal);
    // The read-only row has no refusal and yet is not trashed: there moveToTrash throws instead of
    // returning a reason.
    const bool trashed = !readOnly && refusal.isEmpty();
    // A disk and a tmpfs have different requirements, so each row asks only about what it will
    // mount. The bind mount shares the tmpfs check.
    if (QString why; !(place == Place::Disk ? canMountDisk(&why) : canMount(&why))) {
        QSKIP(qPrintable(QStringLiteral("cannot mount a volume: ") + why));
    }
    // Base pointer because the row decides which kind of volume is made. It stays null for the
    // bind mount, whose rows never ask for a read-only remount.
    std::unique_ptr<Volume> volume;
    std::optional<BindMount> bind;
    QString top;
    if (place == Place::BindMount) {
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("library")));
        bind.emplace(at(QStringLiteral("library")));
        QVERIFY2(bind->isMounted(), qPrintable(bind->error()));
        top = bind->path();
    } else {
        if (place == Place::Disk) {
            volume = std::make_unique<DiskVolume>(1024 * 1024);
        } else {
            volume = std::make_unique<TmpfsVolume>(1024 * 1024);
        }
        QVERIFY2(volume->isMounted(), qPrintable(volume->error()));
        top = volume->path();
    }
    // The freedesktop.org trash layout puts a user's trash on another volume in ".Trash-" plus the
    // user id, at the top of that volume.
    const QString volumeTrash = top + QStringLiteral("/.Trash-") + QString::number(::getuid());
    QVERIFY(QDir(top).mkdir(QStringLiteral("samples")));
    const QString path = top + QStringLiteral("/samples/tom.wav");
    QVERIFY(writeFile(path, "tom"));
    if (blockTrash) {
        // A file where the trash folder would go.
        QVERIFY(writeFile(volumeTrash, "not a folder"));
    }
    if (readOnly) {
        // Last step of the set-up, as nothing can be created on the volume afterwards.
        QVERIFY2(volume->remountReadOnly(), qPrintable(volume->error()));
    }

    FileSystem::Trashing trashing;
    // If the call throws, trashing keeps its initial values, which the checks below expect to be
    // "not trashed" with no reason.
    const QString error = errorOf([&] { trashing = FileSystem::moveToTrash(path, false); });

    QCOMPARE(error.isEmpty(), !readOnly);
    QCOMPARE(trashing.trashed, trashed);
    QCOMPARE(trashing.refusal, refusal);
    QCOMPARE(lexists(path), !trashed);
    if (!refusal.isEmpty()) {
        // A refusal must leave the file intact, and the permanent deletion must then succeed on
        // the same path.
        QCOMPARE(readFile(path), QByteArray("tom"));
        QCOMPARE(errorOf([&] { FileSystem::deleteForGood(path, false); }), QString());
        QVERIFY(!lexists(path));
    }
    // Holds for every row: a file from another mount is never carried over into the home trash.
    QVERIFY(trashEntries(homeTrash()).isEmpty());
    const QList<TrashEntry> entries = trashEntries(volumeTrash);
    if (!trashed) {
        QVERIFY(entries.isEmpty());
    } else {
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].content, QByteArray("tom"));
        // Inside a volume's own trash the path is told from the volume's top.
        QCOMPARE(entries[0].originalPath, QStringLiteral("samples/tom.wav"));
    }
}

void TestFileSystem::deleteRefuses_data()
{
    QTest::addColumn<Kind>("kind");
    // force lifts only the refusal of a read-only file, and the two read-only rows differ in
    // nothing else.
    QTest::addColumn<bool>("force");
    QTest::addColumn<bool>("removed");
    QTest::newRow("folder") << Kind::Folder << false << false;
    QTest::newRow("missing file") << Kind::Missing << false << false;
    QTest::newRow("dangling link") << Kind::DanglingLink << false << false;
    QTest::newRow("read-only file") << Kind::ReadOnlyFile << false << false;
    QTest::newRow("read-only file, forced") << Kind::ReadOnlyFile << true << true;
    // The link goes to the trash as a link; the file it points to stays.
    QTest::newRow("link to a read-only file") << Kind::LinkToFile << false << true;
}

void TestFileSystem::deleteRefuses()
{
    QFETCH(Kind, kind);
    QFETCH(bool, force);
    QFETCH(bool, removed);
    const QString path = at(QStringLiteral("crash.wav"));
    const QString target = at(QStringLiteral("target.wav"));
    switch (kind) {
    case Kind::Folder:
        QVERIFY(QDir().mkdir(path));
        break;
    case Kind::Missing:
        break;
    case Kind::DanglingLink:
        QVERIFY(symlinkTo(at(QStringLiteral("nowhere.wav")), path));
        break;
    case Kind::ReadOnlyFile:
        QVERIFY(writeFile(path, "crash"));
        // Unix needs write access to the folder, not to the file, to move or remove an entry. This
        // refusal is therefore a rule of FileSystem itself, which is why force can lift it.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup
                                                | QFileDevice::ReadOther));
        break;
    case Kind::LinkToFile:
        QVERIFY(writeFile(target, "crash"));
        // The target is read-only so that the row shows whose permissions count: a check that
        // followed the link would refuse here.
        QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::ReadGroup
                                                  | QFileDevice::ReadOther));
        QVERIFY(symlinkTo(target, path));
        break;
    }
    // Both taken before the call. Where the row makes no target, its snapshot is "nothing" and
    // must stay so.
    const QString before = snapshot(path);
    const QString targetBefore = snapshot(target);

    FileSystem::Trashing trashing;
    const QString error = errorOf([&] { trashing = FileSystem::moveToTrash(path, force); });
    // For good, the same refusals.
    if (!removed) {
        // deleteForGood must give the very same message for the same entry. Rows that succeed are
        // left out, since the trashing has already taken the entry away.
        QCOMPARE(errorOf([&] { FileSystem::deleteForGood(path, force); }), error);
    }

    QCOMPARE(error.isEmpty(), removed);
    QCOMPARE(trashing.trashed, removed);
    QCOMPARE(snapshot(path), removed ? QStringLiteral("nothing") : before);
    QCOMPARE(snapshot(target), targetBefore);
    QCOMPARE(trashEntries(homeTrash()).size(), removed ? 1 : 0);
    if (kind == Kind::LinkToFile) {
        // The link was made with an absolute target, so it still reads the same after the move.
        // The trash was empty before, so the entry keeps its own name.
        QCOMPARE(snapshot(homeTrash() + QStringLiteral("/files/crash.wav")), before);
    }
}

void TestFileSystem::deleteAsUnprivileged_data()
{
    QTest::addColumn<bool>("ownFile");
    QTest::addColumn<bool>("folderWritable");
    QTest::addColumn<bool>("removed");
    QTest::newRow("file the user may not write") << false << true << false;
    QTest::newRow("folder the user may not write") << true << false << false;
    QTest::newRow("own file, no trash reachable: deleted for good") << true << true << true;
}

void TestFileSystem::deleteAsUnprivileged()
{
    QFETCH(bool, ownFile);
    QFETCH(bool, folderWritable);
    QFETCH(bool, removed);
    if (const QString why = childUnavailable(); !why.isEmpty()) {
        QSKIP(qPrintable(QStringLiteral("no unprivileged user: ") + why));
    }
    const QString folder = at(QStringLiteral("samples"));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(openToUnprivileged(folder));
    if (!folderWritable) {
        // Mode 0755 lets others enter and list the folder but not remove anything from it. It must
        // come after the call that opens the folder, which would otherwise undo it.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    }
    const QString path = folder + QStringLiteral("/hat.wav");
    QVERIFY(writeFile(path, "hat"));
    if (ownFile) {
        // Without this the file belongs to the user running the tests, and the child may not write
        // it.
        QVERIFY(::chown(QFile::encodeName(path).constData(), unprivilegedId, unprivilegedId) == 0);
    }
    const QString before = snapshot(path);

    // "0" means without force, so the child follows the same path as an ordinary deletion.
    const ChildOutcome outcome = runChild({QStringLiteral("delete"), path, QStringLiteral("0")});

    QVERIFY2(outcome.code == (removed ? 0 : 1), qPrintable(outcome.output));
    QCOMPARE(snapshot(path), removed ? QStringLiteral("nothing") : before);
    // The test's trash belongs to root: the user could not trash into it.
    QVERIFY(trashEntries(homeTrash()).isEmpty());
    if (removed) {
        // Shows that the child tried the trash first and fell back for this reason, and did not
        // simply delete the file.
        QCOMPARE(outcome.output.trimmed(), QStringLiteral("deleted for good: ") + trashNotWritable);
    }
}

void TestFileSystem::folderExists_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("expected");
    QTest::newRow("folder") << QStringLiteral("kit") << true;
    QTest::newRow("folder with a trailing separator") << QStringLiteral("kit/") << true;
    QTest::newRow("link to a folder") << QStringLiteral("kit-link") << true;
    QTest::newRow("file") << QStringLiteral("kick.wav") << false;
    QTest::newRow("missing") << QStringLiteral("nothing") << false;
    // None of these names is created by the test, so the answer must be a plain false, not an
    // exception.
    QTest::newRow("colon") << QStringLiteral("C:bad") << false;
    QTest::newRow("star") << QStringLiteral("kit*") << false;
    QTest::newRow("other forbidden characters") << QStringLiteral("a?<b>|\"c") << false;
    // Passed on as a C string this would end at the NUL and name "kit", which does exist.
    QTest::newRow("NUL cutting the name short") << QStringLiteral("kit") + QChar(u'\0') + u'x' << false;
}

void TestFileSystem::folderExists()
{
    QFETCH(QString, name);
    QFETCH(bool, expected);
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("kit")));
    QVERIFY(symlinkTo(at(QStringLiteral("kit")), at(QStringLiteral("kit-link"))));
    QVERIFY(writeFile(at(QStringLiteral("kick.wav")), "k"));

    QCOMPARE(FileSystem::folderExists(at(name)), expected);
    // An empty path is no folder. It is checked along with each row because it does not depend on
    // the name.
    QCOMPARE(FileSystem::folderExists(QString()), false);
}

void TestFileSystem::getFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QStringLiteral("kit") << QStringLiteral("kit");
    // "toms/.." cancels out and the "." and surplus separators go, leaving "kit" with no separator
    // at the end. The test creates kit/toms so that each step of the path exists.
    QTest::newRow("dots and separators") << QStringLiteral("kit/./toms/..//") << QStringLiteral("kit");
    QTest::newRow("file") << QStringLiteral("kick.wav") << QString();
    QTest::newRow("missing") << QStringLiteral("nothing") << QString();
}

void TestFileSystem::getFolder()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("kit/toms")));
    QVERIFY(writeFile(at(QStringLiteral("kick.wav")), "k"));

    QString folder;
    const QString error = errorOf([&] { folder = FileSystem::getFolder(at(name)); });

    // An empty expected value means that getFolder must throw. The variable it would have filled
    // then stays empty, which the next check confirms.
    QCOMPARE(error.isEmpty(), !expected.isEmpty());
    QCOMPARE(folder, expected.isEmpty() ? QString() : at(expected));
}

void TestFileSystem::createFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("readOnlyVolume");
    QTest::addColumn<bool>("created");
    QTest::newRow("new folder") << QStringLiteral("Boucles été") << false << true;
    QTest::newRow("existing folder") << QStringLiteral("kit") << false << false;
    QTest::newRow("existing file") << QStringLiteral("kick.wav") << false << false;
    // Only the last folder of a path is created; a missing parent is an error.
    QTest::newRow("missing parent") << QStringLiteral("nothing/new") << false << false;
    QTest::newRow("read-only volume") << QStringLiteral("new") << true << false;
}

void TestFileSystem::createFolder()
{
    QFETCH(QString, name);
    QFETCH(bool, readOnlyVolume);
    QFETCH(bool, created);
    std::optional<TmpfsVolume> volume;
    QString parent = m_dir->path();
    if (readOnlyVolume) {
        if (QString why; !canMount(&why)) {
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs: ") + why));
        }
        volume.emplace(64 * 1024);
        QVERIFY2(volume->isMounted() && volume->remountReadOnly(), qPrintable(volume->error()));
        parent = volume->path();
    } else {
        QVERIFY(QDir(parent).mkdir(QStringLiteral("kit")));
        // Gives the existing folder some content, so that replacing it with a new one would change
        // its snapshot.
        QVERIFY(writeFile(parent + QStringLiteral("/kit/tom.wav"), "t"));
        QVERIFY(writeFile(parent + QStringLiteral("/kick.wav"), "k"));
    }
    const QString path = parent + u'/' + name;
    const QString before = snapshot(path);

    const QString error = errorOf([&] { FileSystem::createFolder(path); });

    QCOMPARE(error.isEmpty(), created);
    // The bare "folder with " is the snapshot of an empty folder. On failure, whatever was at the
    // path before must be unchanged.
    QCOMPARE(snapshot(path), created ? QStringLiteral("folder with ") : before);
}

void TestFileSystem::fileLen_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("expected");
    // 4.5 GiB does not fit in 32 bits: cut down to them it would read 4831838208 - 4294967296 =
    // 536870912.
    QTest::newRow("sparse 4.5 GiB") << QStringLiteral("huge.wav") << qint64(4831838208);
    QTest::newRow("empty") << QStringLiteral("empty.wav") << qint64(0);
    QTest::newRow("missing") << QStringLiteral("nothing.wav") << qint64(-1);
    QTest::newRow("folder") << QStringLiteral("kit") << qint64(-1);
}

void TestFileSystem::fileLen()
{
    QFETCH(QString, name);
    QFETCH(qint64, expected);
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("kit")));
    // -1 stands for a call that must throw, and for those rows no file is made. Otherwise resize
    // sets the length without writing data, so even the huge file takes hardly any space.
    if (expected >= 0) {
        QFile file(at(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(expected));
    }

    // Starts at -1 so that a throw leaves the value those rows expect.
    qint64 length = -1;
    const QString error = errorOf([&] { length = FileSystem::fileLen(at(name)); });

    QCOMPARE(error.isEmpty(), expected >= 0);
    QCOMPARE(length, expected);
}

void TestFileSystem::existenceTests_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("dirResult");
    // dirResult and entry differ on purpose: with attributes 0, dir passes over hidden files,
    // folders and dangling links, while entryExists reports anything that bears the name.
    QTest::addColumn<bool>("entry");
    QTest::newRow("file") << QStringLiteral("kick.wav") << QStringLiteral("kick.wav") << true;
    QTest::newRow("double separator") << QStringLiteral("/kick.wav") << QStringLiteral("kick.wav") << true;
    QTest::newRow("link to a file") << QStringLiteral("kick-link.wav") << QStringLiteral("kick-link.wav")
                                    << true;
    QTest::newRow("hidden file") << QStringLiteral(".kick.wav") << QString() << true;
    QTest::newRow("folder") << QStringLiteral("kit.wav") << QString() << true;
    QTest::newRow("dangling link") << QStringLiteral("gone.wav") << QString() << true;
    QTest::newRow("missing") << QStringLiteral("nothing.wav") << QString() << false;
}

void TestFileSystem::existenceTests()
{
    QFETCH(QString, name);
    QFETCH(QString, dirResult);
    QFETCH(bool, entry);
    // All entries are made for each row, so the row's name alone decides which one is asked about.
    QVERIFY(writeFile(at(QStringLiteral("kick.wav")), "k"));
    QVERIFY(writeFile(at(QStringLiteral(".kick.wav")), "k"));
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("kit.wav")));
    QVERIFY(symlinkTo(at(QStringLiteral("kick.wav")), at(QStringLiteral("kick-link.wav"))));
    QVERIFY(symlinkTo(at(QStringLiteral("nowhere.wav")), at(QStringLiteral("gone.wav"))));

    // The result is the bare file name without its folder, or an empty string when nothing
    // matches.
    QCOMPARE(FileSystem::dir(at(name), 0), dirResult);
    QCOMPARE(FileSystem::entryExists(at(name)), entry);
}

int main(int argc, char **argv)
{
    // Decided before the application object is created, because childMain makes its own and a
    // process may have only one. Qt Test never sees the child's arguments.
    if (argc > 1 && qstrcmp(argv[1], "--as-child") == 0) {
        return childMain(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestFileSystem test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_file_system.moc"
