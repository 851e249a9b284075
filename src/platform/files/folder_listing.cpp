#include "platform/files/folder_listing.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/files/file_failures.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace FolderListing {
namespace {
// How the system's refusals to open a folder read for the user.
FileFailures::Cause causeOf(int error)
{
    using FileFailures::Cause;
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

std::function<void(const QString &, Kind)> &beforeRead()
{
    static std::function<void(const QString &, Kind)> hook;
    return hook;
}

// A C or POSIX locale would sort by code points: "kick10" before "kick2",
// every capital before "a". French is this program's language, so it stands in.
QLocale sortLocale()
{
    const QLocale locale;
    if (locale.language() == QLocale::C) {
        return QLocale(QLocale::French, QLocale::France);
    }
    return locale;
}
}

QStringList read(const QString &folder, Kind kind, const std::function<bool(const QString &)> &keep)
{
    if (beforeRead()) {
        beforeRead()(folder, kind);
    }
    QStringList names;
    const DirHandle dir = open(folder);
    if (!dir) {
        throw FileFailures::error(FileFailures::Operation::ListFolder, causeOf(errno), folder);
    }
    const int fd = ::dirfd(dir.get());
    const unsigned char wanted = kind == Kind::Files ? DT_REG : DT_DIR;
    while (const dirent *entry = ::readdir(dir.get())) {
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
            names.append(name);
        }
    }
    return names;
}

bool canList(const QString &folder)
{
    return open(folder) != nullptr;
}

void sortNatural(QStringList &names)
{
    QCollator collator(sortLocale());
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);

    struct Keyed
    {
        QCollatorSortKey key;
        QString name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(names.size()));
    for (QString &name : names) {
        QCollatorSortKey key = collator.sortKey(name);
        keyed.push_back({std::move(key), std::move(name)});
    }
    // Names equal but for case still get one fixed order.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        const int order = a.key.compare(b.key);
        return order != 0 ? order < 0 : a.name < b.name;
    });
    names.clear();
    for (Keyed &entry : keyed) {
        names.append(std::move(entry.name));
    }
}

bool samePath(const QString &a, const QString &b)
{
    return a == b;
}

void setBeforeReadHook(std::function<void(const QString &, Kind)> hook)
{
    beforeRead() = std::move(hook);
}
}
