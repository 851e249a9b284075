#include "platform/files/trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// GIO's headers name a structure member "signals", which Qt makes a keyword.
#undef signals
#include <gio/gio.h>
#include <gio/gunixmounts.h>

namespace {
struct ObjectReleaser
{
    void operator()(gpointer object) const { g_object_unref(object); }
};

bool sameDevice(const QString &a, const QString &b)
{
    struct stat first;
    struct stat second;
    return ::stat(QFile::encodeName(a).constData(), &first) == 0
        && ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev;
}

bool writable(const QString &folder)
{
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

// A trash folder that exists must take files; one that does not must be
// made in its parent.
bool trashMayBeUsed(const QString &trash, const QString &parent)
{
    return QFileInfo(trash).isDir() ? writable(trash) : !QFileInfo::exists(trash) && writable(parent);
}

// GIO tells all of its refusals as one "not supported", with an English text:
// why, the file's place says.
Trash::Refusal whyRefused(const QString &path)
{
    using Trash::Refusal;
    const QString folder = QFileInfo(path).absolutePath();
    const QString dataHome = QFile::decodeName(g_get_user_data_dir());
    if (sameDevice(folder, dataHome)) {
        // The home trash's volume: the file could have gone there, but for
        // the trash itself or another mount of that volume in between.
        return trashMayBeUsed(dataHome + QStringLiteral("/Trash"), dataHome) ? Refusal::MountedElsewhere
                                                                               : Refusal::NotWritable;
    }
    const QStorageInfo volume(folder);
    const QByteArray mountPoint = QFile::encodeName(volume.rootPath()) + '/';
    if (g_unix_is_system_fs_type(volume.fileSystemType().constData())
        || g_unix_is_mount_path_system_internal(mountPoint.constData())) {
        return Refusal::NoTrashOnVolume;
    }
    // Less than a trash's folders and record take.
    constexpr qint64 trashRoom = 64 * 1024;
    if (volume.bytesAvailable() < trashRoom) {
        return Refusal::Full;
    }
    const QString volumeTrash = QDir(volume.rootPath()).filePath(QStringLiteral(".Trash-%1").arg(::getuid()));
    if (QFileInfo(volumeTrash).exists() && !QFileInfo(volumeTrash).isDir()) {
        return Refusal::Other; // something else stands where the trash would be
    }
    return trashMayBeUsed(volumeTrash, volume.rootPath()) ? Refusal::Other : Refusal::NotWritable;
}
}

namespace Trash {
// The freedesktop.org trash as GIO keeps it, as the desktop's file managers
// do (QFile::moveToTrash in Qt 6.4 moves the file into "files/" under the
// current folder when it finds no trash). A file whose folder is on the
// volume of $HOME goes to the home trash, any other to its volume's
// .Trash-UID. None takes it on a system volume such as a tmpfs, when the
// trash folder is one the user may not write (one left by root), across
// mounts (a bind mount of a home folder), or for a name too long for a
// record.
Refusal moveToTrash(const QString &path)
{
    // GLib 2.74 writes the record of a name over 238 bytes through a temporary
    // file whose name is too long, and trashes the file all the same with an
    // empty record: it could not be put back. Such a name takes no trash.
    constexpr qsizetype longestRecorded = 238;
    if (QFile::encodeName(QFileInfo(path).fileName()).size() > longestRecorded) {
        return Refusal::NameTooLong;
    }
    const std::unique_ptr<GFile, ObjectReleaser> file(g_file_new_for_path(QFile::encodeName(path).constData()));
    GError *error = nullptr;
    if (g_file_trash(file.get(), nullptr, &error)) {
        return Refusal::None;
    }
    const bool full = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE);
    g_error_free(error);
    return full ? Refusal::Full : whyRefused(path);
}
}
