#include "platform/files/drives.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>
#include <algorithm>

#include "platform/files/folder_listing.h"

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

bool isUserVolume(const QStorageInfo &volume, const QString &mountPoint)
{
    if (!volume.isValid()) {
        return false;
    }
    if (mountPoint == QLatin1String("/")) {
        return true;
    }
    return !isPseudoType(volume.fileSystemType()) && !isSystemPlace(mountPoint);
}

QString labelOf(const QStorageInfo &volume, const QString &mountPoint)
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

// True when path is mountPoint or lies inside it, whole components compared.
bool liesOn(const QString &path, const QString &mountPoint)
{
    if (mountPoint.endsWith(QLatin1Char('/'))) {
        return path.startsWith(mountPoint);
    }
    return path == mountPoint || (path.startsWith(mountPoint) && path.at(mountPoint.size()) == QLatin1Char('/'));
}

bool longestPrefix(const QList<Drive> &drives, const QString &path, Drive *found)
{
    const Drive *best = nullptr;
    for (const Drive &drive : drives) {
        if (liesOn(path, drive.mountPoint) && (!best || drive.mountPoint.size() > best->mountPoint.size())) {
            best = &drive;
        }
    }
    if (best && found) {
        *found = *best;
    }
    return best != nullptr;
}

// A drive value names the volume mounted at its mount point part, even when
// the label has changed since; a volume no longer mounted matches nothing.
bool byValue(const QList<Drive> &drives, const QString &value, Drive *found)
{
    const Drive *best = nullptr;
    for (const Drive &drive : drives) {
        const bool matches = value == drive.value() || value.startsWith(drive.mountPoint + QLatin1String(" ["));
        if (matches && (!best || drive.mountPoint.size() > best->mountPoint.size())) {
            best = &drive;
        }
    }
    if (best && found) {
        *found = *best;
    }
    return best != nullptr;
}
}

QString Drive::value() const
{
    return mountPoint + QStringLiteral(" [") + label + QLatin1Char(']');
}

namespace Drives {
QList<Drive> list()
{
    QList<Drive> drives;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        const QString mountPoint = normalizeFolderPath(volume.rootPath());
        if (!isUserVolume(volume, mountPoint)) {
            continue;
        }
        // A later mount on the same place hides the earlier one.
        drives.removeIf([&](const Drive &drive) { return FolderListing::samePath(drive.mountPoint, mountPoint); });
        drives.append({mountPoint, labelOf(volume, mountPoint)});
    }
    std::sort(drives.begin(), drives.end(), [](const Drive &a, const Drive &b) {
        return a.mountPoint < b.mountPoint;
    });
    return drives;
}

bool forPath(const QString &pathOrValue, Drive *drive)
{
    const QList<Drive> drives = list();
    if (isDriveValue(pathOrValue)) {
        return byValue(drives, pathOrValue, drive);
    }
    return longestPrefix(drives, normalizeFolderPath(pathOrValue), drive);
}

bool isDriveValue(const QString &text)
{
    // "/mnt/a [b]" may also be a folder's real name; then it is a path.
    const qsizetype open = text.indexOf(QLatin1String(" ["));
    return text.startsWith(QLatin1Char('/')) && open > 0 && text.endsWith(QLatin1Char(']'))
        && !QFileInfo(text).isDir();
}

QString currentFolder(const Drive &drive)
{
    const QString working = normalizeFolderPath(QDir::currentPath());
    Drive holder;
    if (forPath(working, &holder) && FolderListing::samePath(holder.mountPoint, drive.mountPoint)) {
        return working;
    }
    return drive.mountPoint;
}

Drive startupDrive()
{
    Drive drive;
    if (forPath(QDir::currentPath(), &drive)) {
        return drive;
    }
    const QString root = normalizeFolderPath(QDir::rootPath());
    return {root, labelOf(QStorageInfo(root), root)};
}

QString normalizeFolderPath(const QString &path)
{
    const QString text = QDir::fromNativeSeparators(path);
    // cleanPath keeps the root's "/" and drops every other trailing one.
    return QDir::cleanPath(QDir::current().absoluteFilePath(text));
}
}
