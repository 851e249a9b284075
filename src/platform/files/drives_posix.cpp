#include "platform/files/drives_native.h"

#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>
#include <QStringList>

namespace {
// Kernel, container and package file systems: nothing a user browses.
bool isPseudoType(const QByteArray &type)
{
    static const QSet<QByteArray> types = {
        "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "pstore", "bpf",
        "debugfs", "tracefs", "configfs", "fusectl", "mqueue", "hugetlbfs", "autofs", "binfmt_misc",
        "squashfs", "overlay", "nsfs", "efivarfs", "rpc_pipefs", "nfsd", "selinuxfs", "rootfs",
        "fuse.gvfsd-fuse", "fuse.portal", "fuse.lxcfs", "fuse.snapfuse", "fuse.squashfuse"};
    return types.contains(type);
}

// Mount points of the system's own volumes: its runtime state, boot files,
// snaps and containers. A tmpfs elsewhere (a RAM disk in /mnt, say) is the
// user's and stays.
bool isSystemPlace(const QString &mountPoint)
{
    static const QStringList places = {QStringLiteral("/dev"), QStringLiteral("/proc"),
        QStringLiteral("/sys"), QStringLiteral("/run"), QStringLiteral("/var/run"),
        QStringLiteral("/var/lock"), QStringLiteral("/snap"), QStringLiteral("/var/snap"),
        QStringLiteral("/var/lib/snapd"), QStringLiteral("/var/lib/docker"),
        QStringLiteral("/var/lib/containers"), QStringLiteral("/boot"), QStringLiteral("/efi")};
    // Removable media are mounted under /run/media on some systems.
    if (mountPoint == QLatin1String("/run/media") || mountPoint.startsWith(QLatin1String("/run/media/"))) {
        return false;
    }
    for (const QString &place : places) {
        if (mountPoint == place || mountPoint.startsWith(place + QLatin1Char('/'))) {
            return true;
        }
    }
    // Mounts inside hidden folders belong to programs (AppImages, portals).
    return mountPoint.contains(QLatin1String("/."));
}
}

QString Drive::value() const
{
    return mountPoint + QStringLiteral(" [") + label + QLatin1Char(']');
}

namespace Drives {
bool isUserVolume(const QByteArray &fileSystemType, const QString &mountPoint)
{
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

QString Native::labelOf(const QStorageInfo &volume, const QString &mountPoint)
{
    if (!volume.name().isEmpty()) {
        return volume.name();
    }
    if (mountPoint == QLatin1String("/")) {
        return QStringLiteral("Système");
    }
    const QString device = QString::fromLocal8Bit(volume.device());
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
