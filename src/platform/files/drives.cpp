/*
 * Turns the system's mounted volumes into a sorted list of drives and finds the drive that holds a
 * folder path or is named by a drive value. Lookups take their drives from list(), which reads the
 * volumes afresh unless a Scan lives on the calling thread; then the first reading serves until
 * the outermost Scan ends. Mount points read here and plain paths both go through
 * normalizeFolderPath first, so prefix tests compare one form.
 */
#include "platform/files/drives.h"

#include <QDir>
#include <QStorageInfo>
#include <algorithm>
#include <optional>

#include "platform/files/drives_native.h"
#include "platform/files/folder_listing.h"

namespace Drives {
namespace {
// True when path is mountPoint or lies inside it, whole components compared.
bool liesOn(const QString &path, const QString &mountPoint)
{
    const Qt::CaseSensitivity pathCase = FolderListing::pathCase();
    // A root such as "/" already ends at a component boundary; the test below would look for a
    // second slash and reject "/home".
    if (mountPoint.endsWith(QLatin1Char('/'))) {
        return path.startsWith(mountPoint, pathCase);
    }
    // The slash test keeps "/media/usbstick" off "/media/usb": the character at index 10 is "s".
    return FolderListing::samePath(path, mountPoint)
        || (path.startsWith(mountPoint, pathCase) && path.at(mountPoint.size()) == QLatin1Char('/'));
}

// Of the drives that match, the one with the longest mount point.
template<typename Matches>
bool longestMatch(const QList<Drive> &drives, Matches matches, Drive *found)
{
    const Drive *best = nullptr;
    for (const Drive &drive : drives) {
        // For "/home/al" both "/" and "/home" match, and the longer one wins; on a tie the earlier
        // drive stays.
        if (matches(drive) && (!best || drive.mountPoint.size() > best->mountPoint.size())) {
            best = &drive;
        }
    }
    // Without a match the caller's drive is left untouched.
    if (best && found) {
        *found = *best;
    }
    return best != nullptr;
}

thread_local Scan *currentScan = nullptr;
thread_local std::optional<QList<Drive>> scanned;

QList<Drive> readVolumes()
{
    QList<Drive> drives;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        const QString mountPoint = normalizeFolderPath(volume.rootPath());
        if (!volume.isValid() || !isUserVolume(volume.fileSystemType(), mountPoint)) {
            continue;
        }
        // A later mount on the same place hides the earlier one.
        drives.removeIf([&](const Drive &drive) { return FolderListing::samePath(drive.mountPoint, mountPoint); });
        drives.append({mountPoint, Native::labelOf(volume, mountPoint)});
    }
    std::sort(drives.begin(), drives.end(), [](const Drive &a, const Drive &b) {
        return a.mountPoint.compare(b.mountPoint, FolderListing::pathCase()) < 0;
    });
    return drives;
}
}

Scan::Scan()
    : m_outer(currentScan)
{
    currentScan = this;
}

Scan::~Scan()
{
    currentScan = m_outer;
    // An inner scan leaves the reading for the outer one, so scans must end in reverse order of
    // their start.
    if (!m_outer) {
        scanned.reset();
    }
}

QList<Drive> list()
{
    if (!currentScan) {
        return readVolumes();
    }
    // The optional tells "not read yet" from a reading that found no drives.
    if (!scanned) {
        scanned = readVolumes();
    }
    return *scanned;
}

bool forPath(const QString &pathOrValue, Drive *drive)
{
    const QList<Drive> drives = list();
    // A drive value names the volume mounted at its mount point part; a
    // volume no longer mounted matches nothing.
    if (isDriveValue(pathOrValue)) {
        return longestMatch(drives, [&](const Drive &each) { return Native::names(pathOrValue, each); }, drive);
    }
    const QString path = normalizeFolderPath(pathOrValue);
    return longestMatch(drives, [&](const Drive &each) { return liesOn(path, each.mountPoint); }, drive);
}

QString currentFolder(const Drive &drive)
{
    const QString working = normalizeFolderPath(QDir::currentPath());
    Drive holder;
    // Asks for the closest drive, since a folder on "/home" also lies under "/" but is not the
    // current folder of "/".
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
    return {root, Native::labelOf(QStorageInfo(root), root)};
}

QString normalizeFolderPath(const QString &path)
{
    const QString text = QDir::fromNativeSeparators(path);
    // cleanPath keeps the root's "/" and drops every other trailing one.
    return QDir::cleanPath(QDir::current().absoluteFilePath(text));
}
}
