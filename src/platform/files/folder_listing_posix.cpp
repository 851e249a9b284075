#include "platform/files/folder_listing_native.h"

#include <QFile>
#include <memory>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace FolderListing {
namespace {
using FileFailures::Cause;

// How the system's refusals to open a folder read for the user.
Cause causeOf(int error)
{
    switch (error) {
    case ENOENT:
        return Cause::Missing;
    case ENOTDIR:
        return Cause::NotFolder;
    case EACCES:
    case EPERM:
        return Cause::Refused;
    default:
        return Cause::Other;
    }
}

struct CloseDir
{
    void operator()(DIR *dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, CloseDir>;

DirHandle open(const QString &folder)
{
    return DirHandle(::opendir(QFile::encodeName(folder).constData()));
}
}

std::optional<Cause> Native::read(const QString &folder, Kind kind, const std::function<bool(const QString &)> &keep,
    QStringList *names, const std::function<void()> &batch)
{
    // About what one answer of a share holds.
    constexpr int batchEntries = 128;
    int sinceBatch = 0;
    const DirHandle dir = open(folder);
    if (!dir) {
        return causeOf(errno);
    }
    const int fd = ::dirfd(dir.get());
    const unsigned char wanted = kind == Kind::Files ? DT_REG : DT_DIR;
    while (const dirent *entry = ::readdir(dir.get())) {
        if (batch && ++sinceBatch == batchEntries) {
            sinceBatch = 0;
            batch();
        }
        // Also skips "." and "..".
        if (entry->d_name[0] == '.') {
            continue;
        }
        // The entry's type, where the folder gives it, settles most entries
        // before any text is made of their names.
        unsigned char type = entry->d_type;
        if (type != DT_LNK && type != DT_UNKNOWN && type != wanted) {
            continue;
        }
        const QString name = QFile::decodeName(entry->d_name);
        if (keep && !keep(name)) {
            continue;
        }
        // A name that is not valid in the file names' encoding cannot be given
        // back from its text: acting on it would miss it, or hit a look-alike.
        if (QFile::encodeName(name) != entry->d_name) {
            continue;
        }
        if (type == DT_LNK || type == DT_UNKNOWN) {
            struct stat target;
            if (::fstatat(fd, entry->d_name, &target, 0) != 0) {
                continue; // dangling
            }
            type = S_ISREG(target.st_mode) ? DT_REG : S_ISDIR(target.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type == wanted) {
            names->append(name);
        }
    }
    return std::nullopt;
}

bool canList(const QString &folder)
{
    return open(folder) != nullptr;
}

Qt::CaseSensitivity pathCase()
{
    return Qt::CaseSensitive;
}
}
