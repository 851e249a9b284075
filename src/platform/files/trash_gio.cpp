#include "platform/files/trash.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

// GIO's headers name a structure member "signals", which Qt makes a keyword.
#undef signals
#include <gio/gio.h>

namespace {
struct ObjectReleaser
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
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
bool moveToTrash(const QString &path)
{
    // GLib 2.74 writes the record of a name over 238 bytes through a temporary
    // file whose name is too long, and trashes the file all the same with an
    // empty record: it could not be put back. Such a name takes no trash.
    constexpr qsizetype longestRecorded = 238;
    if (QFile::encodeName(QFileInfo(path).fileName()).size() > longestRecorded) {
        return false;
    }
    const std::unique_ptr<GFile, ObjectReleaser> file(g_file_new_for_path(QFile::encodeName(path).constData()));
    return g_file_trash(file.get(), nullptr, nullptr);
}
}
