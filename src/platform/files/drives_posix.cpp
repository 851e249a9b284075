#include "platform/files/drives_native.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

// GIO's headers name a structure member "signals", which Qt makes a keyword.
#undef signals
#include <gio/gunixmounts.h>

namespace {
// File systems of the kernel, of containers and of packages: nothing a user
// browses. GIO names most of them, but also some that hold a user's files,
// whose volumes stay drives here: RAM disks (a user's tmpfs, as the tests
// mount under /tmp), encrypted folders, network and cluster file systems,
// Acorn disks.
bool isPseudoType(const QByteArray &type)
{
    static const QSet<QByteArray> usersOwn = {"tmpfs", "mfs", "ecryptfs", "afs", "ncpfs", "cxfs", "gfs", "gfs2",
        "gpfs", "lustre", "lustre_lite", "ocfs2", "adfs"};
    // Newer kernel interfaces, snaps and AppImages, and the FUSE helpers of
    // the desktop and of containers, which GLib 2.74 does not name.
    static const QSet<QByteArray> alsoSystem = {"cgroup2", "bpf", "tracefs", "binfmt_misc", "nsfs", "efivarfs",
        "squashfs", "fuse.gvfsd-fuse", "fuse.portal", "fuse.lxcfs", "fuse.snapfuse", "fuse.squashfuse"};
    if (alsoSystem.contains(type)) {
        return true;
    }
    return !type.isEmpty() && !usersOwn.contains(type) && g_unix_is_system_fs_type(type.constData());
}

// GIO names the kernel's places, /dev, /proc and /sys with all below them,
// as we do. Its list of single folders is not ours: it names "/" and the top
// folders (/home, /mnt, /media, /tmp, /usr, /var, ...) where a user's disk,
// partition or RAM disk is mounted, and the drive list needs a drive for
// every folder a user browses, or it would name the volume beneath. Asked
// about a path inside the mount point, GIO answers by its rule for whole
// places alone.
bool isKernelPlace(const QString &mountPoint)
{
    const QByteArray inside = QFile::encodeName(mountPoint) + '/';
    return g_unix_is_mount_path_system_internal(inside.constData());
}

// Mount points of the system's own volumes: its runtime state, boot files,
// snaps and containers. A tmpfs elsewhere (a RAM disk in /mnt, say) is the
// user's and stays.
bool isSystemPlace(const QString &mountPoint)
{
    // Removable media are mounted under /run/media on some systems.
    if (mountPoint == QLatin1String("/run/media") || mountPoint.startsWith(QLatin1String("/run/media/"))) {
        return false;
    }
    if (isKernelPlace(mountPoint)) {
        return true;
    }
    // GIO names /boot and /var/run alone, and nothing below them.
    static const QStringList places = {QStringLiteral("/run"), QStringLiteral("/var/run"),
        QStringLiteral("/var/lock"), QStringLiteral("/snap"), QStringLiteral("/var/snap"),
        QStringLiteral("/var/lib/snapd"), QStringLiteral("/var/lib/docker"),
        QStringLiteral("/var/lib/containers"), QStringLiteral("/boot"), QStringLiteral("/efi")};
    for (const QString &place : places) {
        if (mountPoint == place || mountPoint.startsWith(place + QLatin1Char('/'))) {
            return true;
        }
    }
    // Mounts inside hidden folders belong to programs (AppImages, portals,
    // GVFS's .gvfs).
    return mountPoint.contains(QLatin1String("/."));
}
}

QString Drive::value() const
{
    return mountPoint + QStringLiteral(" [") + label + QLatin1Char(']');
}

namespace Drives {
// Not g_unix_mount_guess_should_display(): that is a file manager's rule for
// the volumes beside its own entry for the root. It hides the root and every
// tmpfs, and shows only what is mounted in /media, /run/media/$USER or the
// home folder, so a disk on /mnt or under /tmp would be no drive.
bool isUserVolume(const QByteArray &fileSystemType, const QString &mountPoint)
{
    // The root is always a drive, whatever holds it (an overlay on a live
    // system), though GIO calls it the system's.
    if (mountPoint == QLatin1String("/")) {
        return true;
    }
    return !isPseudoType(fileSystemType) && !isSystemPlace(mountPoint);
}

bool isDriveValue(const QString &text)
{
    // "/mnt/a [b]" may also be a folder's real name; then it is a path.
    const qsizetype open = text.indexOf(QLatin1String(" ["));
    return text.startsWith(QLatin1Char('/')) && open > 0 && text.endsWith(QLatin1Char(']'))
        && !QFileInfo(text).isDir();
}

bool Native::names(const QString &value, const Drive &drive)
{
    return value == drive.value() || value.startsWith(drive.mountPoint + QLatin1String(" ["));
}

QString Native::labelOf(const QString &name, const QString &device, const QString &mountPoint)
{
    if (!name.isEmpty()) {
        return name;
    }
    if (mountPoint == QLatin1String("/")) {
        return QStringLiteral("Système");
    }
    if (device.startsWith(QLatin1String("/dev/"))) {
        return QFileInfo(device).fileName();
    }
    // A network share is named by its server and share, as Windows shows it.
    if (device.startsWith(QLatin1String("//")) || device.contains(QLatin1Char(':'))) {
        return device;
    }
    return QFileInfo(mountPoint).fileName();
}
}
