/*
 * Checks how paths and drive values are matched to mounted volumes, and how the drive list widget
 * follows them, against real mounts and fixed tables. Run as root, initTestCase mounts three small
 * tmpfs volumes under one temporary folder and records them in m_mounted, which decides whether
 * the cases that need them run or skip; cleanupTestCase unmounts what was recorded. The volume
 * kinds table and the checks on the machine's own mounts need no rights. The widget cases count
 * change signals as closely as they check the drive selected, because a handler reacts to each
 * one.
 */
#include <QAbstractItemView>
#include <QFile>
#include <QProcess>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include "platform/widgets/drive_list.h"
#include "platform/files/drives.h"
#include "platform/files/platform_error.h"

namespace {
// True only for a program that started, ended by itself within 10 seconds and returned 0. A
// program that cannot be started also gives false, as waitForFinished fails then, so callers need
// no separate check that mount or umount exists.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// mkpath also succeeds on a folder that exists, and makes missing parents. For "CD/inner" the
// parent is by then a mounted volume, so the new folder is made inside that volume and not in the
// temporary folder beneath it.
bool mountSmallVolume(const QString &folder)
{
    return QDir().mkpath(folder)
        && run(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=1m", "tmpfs", folder});
}

// A volume still in use makes the plain umount fail; the lazy one then detaches it from the tree
// at once, so that the temporary folder can be removed afterwards.
void unmount(const QString &folder)
{
    if (!run(QStringLiteral("umount"), {folder})) {
        run(QStringLiteral("umount"), {"-l", folder});
    }
}

// Mount points as the kernel lists them, with its escapes for blanks undone.
QStringList kernelMountPoints()
{
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList points;
    // The text ends with a newline, so the last piece is empty and has a single field; the size
    // check drops it. The mount point is the second field of a line, after the device.
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 1) {
            QByteArray point = fields.at(1);
            // The backslash escape must be undone last. A folder really named "\040" is listed as
            // "\134040": with this order it becomes "\040" again, whereas undoing \134 first would
            // give "\040" and then a blank.
            point.replace("\\040", " ").replace("\\011", "\t").replace("\\012", "\n").replace("\\134", "\\");
            points << QString::fromUtf8(point);
        }
    }
    return points;
}

// An empty string means that no drive was found, which no real mount point can equal, so callers
// can compare the result directly.
QString mountPointFor(const QString &path)
{
    Drive drive;
    return Drives::forPath(path, &drive) ? drive.mountPoint : QString();
}

QString rootValue()
{
    Drive root;
    return Drives::forPath(QStringLiteral("/"), &root) ? root.value() : QString();
}
}

// In the test function itself: a QSKIP in a helper only leaves the helper.
#define NEED_MOUNTS()                                                                                              \
    do {                                                                                                           \
        if (!haveMounts()) {                                                                                       \
            QSKIP("Small volumes cannot be mounted here (needs root and tmpfs)");                                  \
        }                                                                                                          \
    } while (false)

class TestDriveList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void driveValues();
    void realMounts();
    void userVolumes_data();
    void userVolumes();
    void longestPrefix_data();
    void longestPrefix();
    void setDriveChangesOnce_data();
    void setDriveChangesOnce();
    void refusals_data();
    void refusals();
    void newMediaAppear();
    void userPickSetBack_data();
    void userPickSetBack();

private:
    // The text is joined as it stands, without tidying, so that rows such as "CD/",
    // "CD/inner/../z" and "CD [CD]" reach the code under test in exactly that form.
    QString at(const QString &relative) const { return m_dir.path() + QLatin1Char('/') + relative; }
    // Every named place is a mounted volume: "CD" and "CD/inner".
    bool haveMounts() const { return m_mounted.size() >= 3; }

    QTemporaryDir m_dir;
    // Newest first, so that cleanup unmounts "CD/inner" before the "CD" volume that holds it. An
    // outer volume with another one mounted in it is busy.
    QStringList m_mounted;
};

// The temporary folder is created for its owner alone. In Qt's hexadecimal permission flags 0x7755
// is mode 0755, which lets other users pass through it. Leaving early, for want of root or after a
// failed mount, is no failure: m_mounted then holds fewer than three folders and the dependent
// cases skip.
void TestDriveList::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // An ordinary user must be able to reach the locked volume to be refused it.
    QVERIFY(QFile::setPermissions(m_dir.path(), QFile::Permissions(0x7755)));
    if (::geteuid() != 0) {
        return;
    }
    // "CD" has to come before "CD/inner": mounted the other way round, the new "CD" volume would
    // hide the inner one. Each success is recorded at once, so a failure at a later place still
    // leaves the earlier volumes to be unmounted.
    for (const char *place : {"CD", "CD/inner", "LOCKED"}) {
        const QString folder = at(QString::fromLatin1(place));
        if (!mountSmallVolume(folder)) {
            return;
        }
        m_mounted.prepend(folder);
    }
    // Root passes such permissions anyway, so this volume stays usable for the other cases and
    // refuses only a process that has given up root, as refusals() does.
    QVERIFY(QFile::setPermissions(at("LOCKED"), QFile::Permissions()));
}

void TestDriveList::cleanupTestCase()
{
    for (const QString &folder : std::as_const(m_mounted)) {
        unmount(folder);
    }
}

// The checks on the machine's own drives come before the mount check, so they run for an ordinary
// user too. The list was read after initTestCase had mounted its volumes, and can therefore be
// searched for "CD" at the end.
void TestDriveList::driveValues()
{
    const QList<Drive> drives = Drives::list();
    QVERIFY(!drives.isEmpty());
    const QString rootName = QStorageInfo::root().name();
    QCOMPARE(drives.first().mountPoint, QStringLiteral("/"));
    QCOMPARE(drives.first().value(),
        QStringLiteral("/ [%1]").arg(rootName.isEmpty() ? QStringLiteral("Système") : rootName));
    for (const Drive &drive : drives) {
        QCOMPARE(drive.value(), drive.mountPoint + QStringLiteral(" [") + drive.label + QLatin1Char(']'));
        QVERIFY(Drives::isDriveValue(drive.value()));
        QVERIFY(!Drives::isDriveValue(drive.mountPoint));
        for (const char *system : {"/proc", "/sys", "/dev", "/run/user"}) {
            const QString place = QString::fromLatin1(system);
            // The slash is added before the prefix test so that only the place itself and what
            // lies under it are refused; a volume on "/device" would not be mistaken for one under
            // "/dev".
            QVERIFY2(drive.mountPoint != place && !drive.mountPoint.startsWith(place + QLatin1Char('/')),
                qPrintable(drive.value()));
        }
    }

    NEED_MOUNTS();
    // A tmpfs a user mounted is a drive like any other, named after its place.
    const QString cd = at("CD");
    QVERIFY(std::any_of(drives.cbegin(), drives.cend(),
        [&](const Drive &drive) { return drive.value() == cd + QStringLiteral(" [CD]"); }));
}

// Takes the machine's mount points as the kernel gives them and asks for the drive of a path below
// each one that is listed as a drive. The probe folders need not exist: the answer has to come
// from the path's text. For the root the probe starts with two slashes, and "/" is still expected.
void TestDriveList::realMounts()
{
    const QList<Drive> drives = Drives::list();
    for (const QString &point : kernelMountPoints()) {
        const bool listed = std::any_of(
            drives.cbegin(), drives.cend(), [&](const Drive &drive) { return drive.mountPoint == point; });
        if (!listed) {
            continue;
        }
        const QString found = mountPointFor(point + QStringLiteral("/quivane-probe/deeper"));
        // The kernel's list is read afresh here, and only after a mismatch, to tell a volume that
        // has just gone from a wrong answer.
        if (found != point && !kernelMountPoints().contains(point)) {
            continue; // unmounted meanwhile: other tests mount and unmount volumes of their own
        }
        QCOMPARE(found, point);
    }
    // The proc file system is mounted there but is no drive, so the search has to pass over it and
    // end at the root.
    QCOMPARE(mountPointFor(QStringLiteral("/proc/self")), QStringLiteral("/"));
}

// The verdict depends on the type and the place together, so neither column can be judged alone:
// an overlay is a drive on "/" but not on "/mnt/merged", and a tmpfs is one on "/tmp" but not on
// "/run". No row needs a real mount.
void TestDriveList::userVolumes_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QString>("mountPoint");
    QTest::addColumn<bool>("drive");

    // What a user browses: the root whatever it is, disks, sticks, shares,
    // RAM disks, wherever they are mounted.
    QTest::newRow("root") << QByteArray("ext4") << "/" << true;
    QTest::newRow("root of a live system") << QByteArray("overlay") << "/" << true;
    QTest::newRow("home partition") << QByteArray("ext4") << "/home" << true;
    QTest::newRow("usr partition") << QByteArray("xfs") << "/usr" << true;
    QTest::newRow("disk on /mnt") << QByteArray("ext4") << "/mnt" << true;
    QTest::newRow("disk under /mnt") << QByteArray("btrfs") << "/mnt/samples" << true;
    QTest::newRow("stick in /media") << QByteArray("vfat") << "/media/alice/KINGSTON" << true;
    // The exception inside "/run": a stick here is the user's, while the rows for "/run" and
    // "/run/user/1000" below are not.
    QTest::newRow("stick in /run/media") << QByteArray("exfat") << "/run/media/alice/KINGSTON" << true;
    QTest::newRow("loop disk under /tmp") << QByteArray("ext2") << "/tmp/qt-x/stick" << true;
    QTest::newRow("RAM disk under /tmp") << QByteArray("tmpfs") << "/tmp/qt-x/CD" << true;
    QTest::newRow("RAM disk on /tmp") << QByteArray("tmpfs") << "/tmp" << true;
    QTest::newRow("RAM disk under /mnt") << QByteArray("tmpfs") << "/mnt/ram" << true;
    QTest::newRow("network share") << QByteArray("cifs") << "/mnt/studio" << true;
    QTest::newRow("NFS export") << QByteArray("nfs4") << "/net/nas/samples" << true;
    QTest::newRow("ZFS pool") << QByteArray("zfs") << "/tank" << true;
    QTest::newRow("encrypted folder") << QByteArray("ecryptfs") << "/home/alice/Private" << true;
    // A FUSE type is not refused as such: this one is a drive, while fuse.portal, also in a home
    // folder, is not.
    QTest::newRow("sshfs in a home") << QByteArray("fuse.sshfs") << "/home/alice/remote" << true;

    // The kernel's, the system's and programs' own mounts.
    QTest::newRow("proc") << QByteArray("proc") << "/proc" << false;
    QTest::newRow("sysfs") << QByteArray("sysfs") << "/sys" << false;
    QTest::newRow("cgroups") << QByteArray("cgroup2") << "/sys/fs/cgroup" << false;
    QTest::newRow("EFI variables") << QByteArray("efivarfs") << "/sys/firmware/efi/efivars" << false;
    QTest::newRow("binfmt_misc") << QByteArray("binfmt_misc") << "/proc/sys/fs/binfmt_misc" << false;
    QTest::newRow("devices") << QByteArray("devtmpfs") << "/dev" << false;
    QTest::newRow("shared memory") << QByteArray("tmpfs") << "/dev/shm" << false;
    QTest::newRow("runtime state") << QByteArray("tmpfs") << "/run" << false;
    QTest::newRow("user runtime folder") << QByteArray("tmpfs") << "/run/user/1000" << false;
    QTest::newRow("GVFS") << QByteArray("fuse.gvfsd-fuse") << "/run/user/1000/gvfs" << false;
    QTest::newRow("old runtime place") << QByteArray("tmpfs") << "/var/run/user" << false;
    QTest::newRow("locks") << QByteArray("tmpfs") << "/var/lock" << false;
    QTest::newRow("boot files") << QByteArray("ext4") << "/boot" << false;
    QTest::newRow("EFI partition under /boot") << QByteArray("vfat") << "/boot/efi" << false;
    QTest::newRow("EFI partition") << QByteArray("vfat") << "/efi" << false;
    QTest::newRow("snap") << QByteArray("squashfs") << "/snap/core22/1033" << false;
    QTest::newRow("snap data") << QByteArray("ext4") << "/var/snap/app" << false;
    QTest::newRow("container layer") << QByteArray("overlay") << "/var/lib/docker/overlay2/a/merged" << false;
    QTest::newRow("container volume") << QByteArray("ext4") << "/var/lib/containers/storage" << false;
    QTest::newRow("AppImage") << QByteArray("fuse.squashfuse") << "/tmp/.mount_Synth" << false;
    QTest::newRow("in a hidden folder") << QByteArray("ext4") << "/home/alice/.cache/app" << false;

    // A system file system stays out even where a user's volume would do.
    QTest::newRow("proc elsewhere") << QByteArray("proc") << "/mnt/proc" << false;
    QTest::newRow("automounter") << QByteArray("autofs") << "/mnt/auto" << false;
    QTest::newRow("package image") << QByteArray("squashfs") << "/mnt/image" << false;
    QTest::newRow("overlay") << QByteArray("overlay") << "/mnt/merged" << false;
    QTest::newRow("document portal") << QByteArray("fuse.portal") << "/home/alice/doc" << false;
}

void TestDriveList::userVolumes()
{
    QFETCH(QByteArray, type);
    QFETCH(QString, mountPoint);
    QFETCH(bool, drive);

    QCOMPARE(Drives::isUserVolume(type, mountPoint), drive);
}

// A plain path that does not exist falls back to the volume holding its nearest place, as "CDX/y"
// does, but a drive value names a volume outright: with "gone" not mounted, "gone [gone]" finds
// nothing rather than the parent's volume. In a drive value the label does not count, just the
// path before it.
void TestDriveList::longestPrefix_data()
{
    QTest::addColumn<QString>("text"); // relative to the test folder
    QTest::addColumn<QString>("volume"); // "" for the test folder's own volume, "-" for none

    QTest::newRow("mount point") << "CD" << "CD";
    QTest::newRow("mount point, trailing slash") << "CD/" << "CD";
    QTest::newRow("inside") << "CD/x/y" << "CD";
    QTest::newRow("nested volume") << "CD/inner/z" << "CD/inner";
    QTest::newRow("dot segments out of the nested volume") << "CD/inner/../z" << "CD";
    QTest::newRow("same letters, other folder") << "CDX/y" << "";
    QTest::newRow("drive value") << "CD [CD]" << "CD";
    QTest::newRow("drive value, label changed since") << "CD [Autre]" << "CD";
    QTest::newRow("drive value of a volume gone") << "gone [gone]" << "-";
}

void TestDriveList::longestPrefix()
{
    NEED_MOUNTS();
    QFETCH(QString, text);
    QFETCH(QString, volume);

    Drive drive;
    const bool found = Drives::forPath(at(text), &drive);
    QCOMPARE(found, volume != QLatin1String("-"));
    if (found) {
        // The temporary folder's own volume may be the root or a separate one on "/tmp", so it is
        // asked for at run time.
        QCOMPARE(drive.mountPoint, volume.isEmpty() ? mountPointFor(m_dir.path()) : at(volume));
    }
}

// The last column is the number of change signals expected. Naming the current drive in another
// form, by value or with a trailing slash, must give none.
void TestDriveList::setDriveChangesOnce_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("set"); // "/" stands for the root; "root value" for its drive value
    QTest::addColumn<QString>("volume");
    QTest::addColumn<int>("changes");

    QTest::newRow("root to CD by a path inside") << "/" << "CD/x" << "CD" << 1;
    QTest::newRow("CD by its value") << "CD" << "CD [CD]" << "CD" << 0;
    QTest::newRow("CD by its mount point") << "CD" << "CD/" << "CD" << 0;
    QTest::newRow("CD to its nested volume") << "CD" << "CD/inner/a" << "CD/inner" << 1;
    QTest::newRow("back to the root by its value") << "CD" << "root value" << "/" << 1;
    QTest::newRow("root by its path") << "/" << "/" << "/" << 0;
}

void TestDriveList::setDriveChangesOnce()
{
    NEED_MOUNTS();
    QFETCH(QString, start);
    QFETCH(QString, set);
    QFETCH(QString, volume);
    QFETCH(int, changes);
    const auto place = [&](const QString &text) {
        return text == QLatin1String("/") ? text : text == QLatin1String("root value") ? rootValue() : at(text);
    };

    DriveList list;
    // Set before the signal is connected, so that reaching the starting drive is not counted.
    list.setDrive(place(start));
    QStringList seen;
    connect(&list, &DriveList::change, this, [&] { seen << list.drive(); });

    list.setDrive(place(set));

    Drive expected;
    QVERIFY(Drives::forPath(place(volume), &expected));
    QCOMPARE(list.drive(), expected.value());
    // The expected list holds the new value as many times as there should be signals, none for 0.
    // As the handler records list.drive(), this also proves that the new drive is already in place
    // when the signal is emitted.
    QCOMPARE(seen, QStringList(changes, expected.value()));
}

void TestDriveList::refusals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("asOrdinaryUser");

    QTest::newRow("drive value of a volume gone") << "gone [gone]" << false;
    QTest::newRow("drive not ready") << "LOCKED" << true;
}

// To be refused the locked volume, the process lowers its effective ids. The group goes first,
// since without user 0 it could no longer be changed; they come back in the reverse order. If the
// group changed but the user did not, the group is put back before skipping.
void TestDriveList::refusals()
{
    NEED_MOUNTS();
    QFETCH(QString, text);
    QFETCH(bool, asOrdinaryUser);

    DriveList list;
    list.setDrive(at("CD"));
    const QString before = list.drive();
    QSignalSpy changes(&list, &DriveList::change);

    // Root lists every volume; an ordinary user is refused the locked one.
    if (asOrdinaryUser && (::setegid(65534) != 0 || ::seteuid(65534) != 0)) {
        (void)::setegid(0);
        QSKIP("Unable to act as an ordinary user, so no volume is locked");
    }
    bool refused = false;
    // The exception is caught here so that root's ids are restored before any check can leave the
    // function; the cases that follow need them.
    try {
        list.setDrive(at(text));
    } catch (const PlatformError &error) {
        refused = !QString::fromStdString(error.what()).isEmpty();
    }
    if (asOrdinaryUser) {
        QVERIFY(::seteuid(0) == 0 && ::setegid(0) == 0);
    }
    QVERIFY(refused);
    // A refusal must leave no trace: the former drive stays selected and no signal is sent.
    QCOMPARE(list.drive(), before);
    QCOMPARE(changes.count(), 0);
}

// The list is filled before "LATE" is mounted. The first check shows that it does not notice a new
// volume by itself, and the next ones that setDrive on a path in that volume adds and selects it.
// The path "LATE/a" does not exist and need not.
void TestDriveList::newMediaAppear()
{
    NEED_MOUNTS();
    DriveList list;
    list.resize(300, 30);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.setDrive(QStringLiteral("/"));
    const QString late = at("LATE");
    QVERIFY(mountSmallVolume(late));
    const QString value = late + QStringLiteral(" [LATE]");
    QCOMPARE(list.findText(value), -1);

    // Set to a folder of a volume mounted since the list was filled.
    QSignalSpy changes(&list, &DriveList::change);
    list.setDrive(late + QStringLiteral("/a"));
    QCOMPARE(list.drive(), value);
    QCOMPARE(changes.count(), 1);

    // Gone again: it stays while selected, and leaves when the user opens the list.
    unmount(late);
    QVERIFY(list.findText(value) >= 0);
    list.setDrive(QStringLiteral("/"));
    // Opening the list is what reads the volumes again. The root was selected just before, so
    // nothing holds the entry of the unmounted volume any longer.
    QTest::mouseClick(&list, Qt::LeftButton);
    QVERIFY(list.view()->isVisible());
    QCOMPARE(list.findText(value), -1);
    list.hidePopup();
    // One signal for going to "LATE" and one for going back to the root: neither the refresh nor
    // closing the list adds another.
    QCOMPARE(changes.count(), 2);
}

void TestDriveList::userPickSetBack_data()
{
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<int>("changes");

    QTest::newRow("set back, told again") << false << 2;
    QTest::newRow("set back under a signal blocker") << true << 1;
}

// The handler answers a pick by setting the root again, from inside the signal. Unblocked, the key
// press gives a first call at depth 1, whose setDrive gives a second one at depth 2, so both
// counters end at 2. Blocked, setDrive is silent and both end at 1.
void TestDriveList::userPickSetBack()
{
    NEED_MOUNTS();
    QFETCH(bool, blocked);
    QFETCH(int, changes);

    DriveList list;
    list.setDrive(QStringLiteral("/"));
    const QString root = list.drive();
    QCOMPARE(list.currentIndex(), 0);
    // A handler that refuses every drive but the root, as one that cannot open it would.
    int told = 0;
    int depth = 0;
    int deepest = 0;
    connect(&list, &DriveList::change, this, [&] {
        ++told;
        deepest = std::max(deepest, ++depth);
        if (list.drive() != root) {
            // With a null pointer the blocker does nothing, so one handler serves both rows.
            const QSignalBlocker blocker(blocked ? &list : nullptr);
            list.setDrive(root);
        }
        --depth;
    });

    // Moves from index 0 to the next drive, which exists because the mount check above has passed.
    QTest::keyClick(&list, Qt::Key_Down);

    QCOMPARE(told, changes);
    QCOMPARE(deepest, changes);
    QCOMPARE(list.drive(), root);
}

QTEST_MAIN(TestDriveList)
#include "test_drive_list.moc"
