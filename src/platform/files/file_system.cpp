/*
 * Puts path checks and user-readable errors around the native file calls. Actions such as copying,
 * removing and creating throw a FileFailures error when they fail, while folderExists(),
 * entryExists() and dir() answer false or empty. Both kinds of removal pass the same checks first
 * and look at the path again afterwards. Nothing is remembered between calls, so each one asks the
 * disk anew.
 */
#include "platform/files/file_system.h"

#include <QDir>
#include <QFileInfo>

#include "platform/files/file_failures.h"
#include "platform/files/file_system_native.h"
#include "platform/files/trash.h"

namespace FileSystem {
namespace {
using FileFailures::Cause;
using FileFailures::Operation;

// A NUL would silently cut the native path short and name another entry.
bool isUsable(const QString &path)
{
    return !path.isEmpty() && !path.contains(QChar(u'\0'));
}

QString parentOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// An unusable path never reaches the native call; callers get a default Entry and test it like any
// other.
Native::Entry inspect(const QString &path)
{
    return isUsable(path) ? Native::inspect(path) : Native::Entry{};
}
}

Volume volumeOf(const QString &folder)
{
    return isUsable(folder) ? Native::volumeOf(folder) : Volume{};
}

void copyFile(const QString &source, const QString &destination, const Volume &volume)
{
    // Nobody else holds this control, so a copy started this way can be neither watched nor
    // cancelled.
    CopyControl control;
    copyFile(source, destination, volume, control);
}

void copyFile(const QString &source, const QString &destination, const Volume &volume, CopyControl &control)
{
    if (!isUsable(source)) {
        throw FileFailures::error(Operation::CopyRead, Cause::Missing);
    }
    if (!isUsable(destination)) {
        throw FileFailures::error(Operation::CopyCreate, Cause::BadName);
    }
    // An empty result means success. The folder is passed for the one copy text that names a path,
    // OtherVolume: for "/mnt/a/b.txt" it shows "/mnt/a".
    if (const auto failure = Native::copyFile(source, destination, volume, control)) {
        throw FileFailures::error(failure->operation, failure->cause, parentOf(destination));
    }
}

namespace {
// What stops a removal, whether to the trash or for good.
void checkRemovable(const QString &path, bool force)
{
    // The first check that fails decides the text, so the kind of entry is settled before any
    // permission is looked at.
    const Native::Entry entry = inspect(path);
    if (!entry.exists) {
        throw FileFailures::error(Operation::Delete, Cause::Missing);
    }
    if (entry.isDir) {
        throw FileFailures::error(Operation::Delete, Cause::IsFolder);
    }
    if (!entry.isFile) {
        throw FileFailures::error(Operation::Delete, Cause::NotRegularFile);
    }
    // force lifts this check alone; a folder, a device or a protected parent folder still stops
    // the removal.
    if (!force && Native::isReadOnly(path)) {
        throw FileFailures::error(Operation::Delete, Cause::ReadOnly);
    }
    if (!Native::mayRemoveFrom(parentOf(path))) {
        throw FileFailures::error(Operation::Delete, Cause::FolderProtected);
    }
}
}

// A false result with a reason means the file is still there and the caller may go on to
// deleteForGood(); other failures throw.
Trashing moveToTrash(const QString &path, bool force)
{
    checkRemovable(path, force);
    const Trash::Refusal refusal = Trash::moveToTrash(path);
    if (refusal == Trash::Refusal::None) {
        if (Native::anyEntryAt(path)) {
            throw FileFailures::error(Operation::Delete, Cause::StillThere);
        }
        return {true, {}};
    }
    if (!Native::anyEntryAt(path)) {
        // Gone meanwhile: there is nothing left to ask about.
        throw FileFailures::error(Operation::Delete, Cause::Missing);
    }
    return {false, FileFailures::trashRefusal(refusal)};
}

void deleteForGood(const QString &path, bool force)
{
    checkRemovable(path, force);
    if (!Native::removeEntry(path)) {
        // Delete has no row for Refused, so the user reads its Other text.
        throw FileFailures::error(Operation::Delete, Cause::Refused);
    }
    if (Native::anyEntryAt(path)) {
        throw FileFailures::error(Operation::Delete, Cause::StillThere);
    }
}

QString getFolder(const QString &path)
{
    if (!inspect(path).isDir) {
        throw FileFailures::error(Operation::FindFolder, Cause::Missing);
    }
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

bool folderExists(const QString &path)
{
    return inspect(path).isDir;
}

void createFolder(const QString &path)
{
    if (!isUsable(path)) {
        throw FileFailures::error(Operation::CreateFolder, Cause::BadName);
    }
    if (const auto cause = Native::makeFolder(path)) {
        throw FileFailures::error(Operation::CreateFolder, *cause);
    }
}

qint64 fileLen(const QString &path)
{
    const Native::Entry entry = inspect(path);
    if (!entry.isFile) {
        // A device or pipe also ends up as Missing here, and gets the same text as a path with
        // nothing there.
        throw FileFailures::error(Operation::FileLength, entry.isDir ? Cause::IsFolder : Cause::Missing);
    }
    return entry.size;
}

QString dir(const QString &path, int attributes)
{
    constexpr int hidden = 2;
    constexpr int directory = 16;
    const Native::Entry entry = inspect(path);
    // The attributes add to plain files and do not filter them out: 16 accepts files and folders,
    // and 18 (2 + 16) accepts hidden ones of both kinds too.
    const bool kindMatches = entry.isFile || (entry.isDir && (attributes & directory));
    if (!entry.exists || !kindMatches || (entry.hidden && !(attributes & hidden))) {
        return {};
    }
    return QFileInfo(path).fileName();
}

bool entryExists(const QString &path)
{
    return isUsable(path) && Native::anyEntryAt(path);
}
}
