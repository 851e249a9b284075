#include "platform/files/file_system.h"

#include "platform/files/file_failures.h"
#include "platform/files/trash.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

using FileFailures::Cause;
using FileFailures::Operation;

// A NUL would silently cut the native path short and name another entry.
bool isUsable(const QString &path)
{
    return !path.isEmpty() && !path.contains(QChar(u'\0'));
}

QString fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

QString parentOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

struct CodeCause
{
    int code;
    Cause cause;
};

struct Entry
{
    bool exists = false;
    bool isDir = false;
    bool isFile = false;
    bool hidden = false;
    qint64 size = 0;
};

using Native = QByteArray;

Native native(const QString &path)
{
    return QFile::encodeName(path);
}

// How the system's error codes read for the user; any other is Cause::Other.
constexpr CodeCause codeCauses[] = {
    {ENOENT, Cause::Missing},
    {ENOTDIR, Cause::Missing},
    {ELOOP, Cause::Missing},
    {ENXIO, Cause::Missing},
    {ENODEV, Cause::Missing},
    {EEXIST, Cause::Exists},
    {ENOSPC, Cause::Full},
    {EDQUOT, Cause::Full},
    {EFBIG, Cause::Full},
    {EROFS, Cause::Refused},
    {EACCES, Cause::Refused},
    {EPERM, Cause::Refused},
    {ETXTBSY, Cause::Refused},
    {ENAMETOOLONG, Cause::BadName},
    {EINVAL, Cause::BadName},
    {EXDEV, Cause::OtherVolume},
};

constexpr int ioError = EIO;

Entry inspect(const QString &path, bool followLinks)
{
    Entry entry;
    struct stat st;
    const Native name = native(path);
    if (!isUsable(path)
        || (followLinks ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0) {
        return entry;
    }
    entry.exists = true;
    entry.isDir = S_ISDIR(st.st_mode);
    entry.isFile = S_ISREG(st.st_mode);
    entry.hidden = fileNameOf(path).startsWith(u'.');
    entry.size = st.st_size;
    return entry;
}

// A file the user may not write, or one that nobody may write: the second
// stands for the read-only attribute, which holds for root as well. A link
// has no such attribute: removing it leaves what it points to as it was.
bool isReadOnly(const QString &path)
{
    const Native name = native(path);
    struct stat st;
    if (::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return false;
    }
    if (::stat(name.constData(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return true;
    }
    return ::access(name.constData(), W_OK) != 0;
}

FileSystem::Volume volumeOfDescriptor(int fd)
{
    struct stat st;
    struct statfs fs;
    if (::fstat(fd, &st) != 0 || ::fstatfs(fd, &fs) != 0) {
        return {};
    }
    quint64 id = 0;
    static_assert(sizeof fs.f_fsid <= sizeof id);
    std::memcpy(&id, &fs.f_fsid, sizeof fs.f_fsid);
    return {quint64(st.st_dev), id, true};
}

int openFolder(const QString &path)
{
    return ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
}

FileSystem::Volume volumeOfFolder(const QString &folder)
{
    const int fd = openFolder(folder);
    if (fd < 0) {
        return {};
    }
    const FileSystem::Volume volume = volumeOfDescriptor(fd);
    ::close(fd);
    return volume;
}

// The code createDestination() gives for a destination folder no longer on its volume.
constexpr int otherVolume = EXDEV;

int makeDirectory(const QString &path)
{
    return ::mkdir(native(path).constData(), 0777) == 0 ? 0 : errno;
}

// Retries a call that a signal interrupted.
template<typename Call>
auto retrying(Call call)
{
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// The source is opened first, then the destination is created anew; until
// commit() the destination is ours to remove, and only while the path still
// names the very file we created.
class Copier
{
public:
    Copier() = default;
    Copier(const Copier &) = delete;
    Copier &operator=(const Copier &) = delete;

    ~Copier()
    {
        if (m_created && !m_committed) {
            discard();
        }
        if (m_out >= 0) {
            ::close(m_out);
        }
        if (m_in >= 0) {
            ::close(m_in);
        }
        if (m_folder >= 0) {
            ::close(m_folder);
        }
    }

    int openSource(const QString &path)
    {
        // Non-blocking so that a named pipe in place of the file cannot hang us.
        m_in = retrying([&] {
            return ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        });
        if (m_in < 0) {
            return errno;
        }
        if (::fstat(m_in, &m_inStat) != 0) {
            return errno;
        }
        if (!S_ISREG(m_inStat.st_mode)) {
            return S_ISDIR(m_inStat.st_mode) ? ENOENT : EINVAL;
        }
        ::fcntl(m_in, F_SETFL, ::fcntl(m_in, F_GETFL) & ~O_NONBLOCK);
        return 0;
    }

    int createDestination(const QString &path, const FileSystem::Volume &volume)
    {
        m_path = native(path);
        int folder = AT_FDCWD;
        Native name = m_path;
        if (volume.known) {
            // The folder is opened and checked first, and the file made in
            // that very folder: a medium pulled out leaves a bare mount point
            // on the volume beneath, where nothing must land.
            m_folder = openFolder(parentOf(path));
            if (m_folder < 0) {
                return errno;
            }
            if (volumeOfDescriptor(m_folder) != volume) {
                return otherVolume;
            }
            folder = m_folder;
            name = native(fileNameOf(path));
        }
        m_out = retrying([&] {
            return ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                            0666);
        });
        if (m_out < 0) {
            return errno;
        }
        m_created = true;
        struct stat st;
        if (::fstat(m_out, &st) != 0) {
            return errno;
        }
        m_device = st.st_dev;
        m_inode = st.st_ino;
        return 0;
    }

    int transfer()
    {
        std::vector<char> buffer(chunk);
        for (;;) {
            const ssize_t got = retrying([&] { return ::read(m_in, buffer.data(), chunk); });
            if (got < 0) {
                return errno;
            }
            if (got == 0) {
                break;
            }
            ssize_t done = 0;
            while (done < got) {
                const ssize_t put = retrying(
                    [&] { return ::write(m_out, buffer.data() + done, size_t(got - done)); });
                if (put < 0) {
                    return errno;
                }
                if (put == 0) {
                    return ioError;
                }
                done += put;
            }
        }
        // The copy keeps the date the sample was made; failing that is harmless.
        const struct timespec times[2] = {{0, UTIME_OMIT}, m_inStat.st_mtim};
        ::futimens(m_out, times);
        if (::fsync(m_out) != 0) {
            return errno;
        }
        struct stat in;
        struct stat out;
        if (::fstat(m_in, &in) != 0 || ::fstat(m_out, &out) != 0 || in.st_size != out.st_size) {
            return ioError;
        }
        return 0;
    }

    int commit()
    {
        const int closed = ::close(m_out);
        m_out = -1;
        if (closed != 0 && errno != EINTR) {
            return errno;
        }
        m_committed = true;
        return 0;
    }

private:
    void discard()
    {
        struct stat st;
        if (::lstat(m_path.constData(), &st) == 0 && st.st_dev == m_device
            && st.st_ino == m_inode) {
            ::unlink(m_path.constData());
        }
    }

    static constexpr size_t chunk = 1 << 20;
    int m_in = -1;
    int m_out = -1;
    int m_folder = -1;
    struct stat m_inStat = {};
    Native m_path;
    bool m_created = false;
    bool m_committed = false;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

int removeEntry(const QString &path)
{
    return ::unlink(native(path).constData()) == 0 ? 0 : errno;
}

int folderWritable(const QString &folder)
{
    return ::access(native(folder).constData(), W_OK | X_OK) == 0 ? 0 : errno;
}

bool anyEntryAt(const QString &path)
{
    struct stat st;
    return isUsable(path) && ::lstat(native(path).constData(), &st) == 0;
}

Cause causeOf(int code)
{
    for (const CodeCause &known : codeCauses) {
        if (known.code == code) {
            return known.cause;
        }
    }
    return Cause::Other;
}

} // namespace

namespace FileSystem {

Volume volumeOf(const QString &folder)
{
    return isUsable(folder) ? volumeOfFolder(folder) : Volume{};
}

void copyFile(const QString &source, const QString &destination, const Volume &volume)
{
    if (!isUsable(source)) {
        throw FileFailures::error(Operation::CopyRead, Cause::Missing);
    }
    if (!isUsable(destination)) {
        throw FileFailures::error(Operation::CopyCreate, Cause::BadName);
    }
    Copier copier;
    if (const int error = copier.openSource(source)) {
        throw FileFailures::error(Operation::CopyRead, causeOf(error));
    }
    if (const int error = copier.createDestination(destination, volume)) {
        throw FileFailures::error(Operation::CopyCreate, causeOf(error), parentOf(destination));
    }
    int error = copier.transfer();
    if (!error) {
        error = copier.commit();
    }
    if (error) {
        throw FileFailures::error(Operation::CopyWrite, causeOf(error));
    }
}

Deletion deleteFile(const QString &path, bool force)
{
    const Entry entry = inspect(path, true);
    if (!entry.exists) {
        throw FileFailures::error(Operation::Delete, Cause::Missing);
    }
    if (entry.isDir) {
        throw FileFailures::error(Operation::Delete, Cause::IsFolder);
    }
    if (!entry.isFile) {
        throw FileFailures::error(Operation::Delete, Cause::NotRegularFile);
    }
    if (!force && isReadOnly(path)) {
        throw FileFailures::error(Operation::Delete, Cause::ReadOnly);
    }
    if (folderWritable(parentOf(path)) != 0) {
        throw FileFailures::error(Operation::Delete, Cause::FolderProtected);
    }
    const bool trashed = Trash::moveToTrash(path);
    if (!trashed && removeEntry(path) != 0) {
        throw FileFailures::error(Operation::Delete, Cause::Other);
    }
    if (anyEntryAt(path)) {
        throw FileFailures::error(Operation::Delete, Cause::StillThere);
    }
    return trashed ? Deletion::Trashed : Deletion::DeletedForGood;
}

QString getFolder(const QString &path)
{
    const Entry entry = inspect(path, true);
    if (!entry.isDir) {
        throw FileFailures::error(Operation::FindFolder, Cause::Missing);
    }
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

bool folderExists(const QString &path)
{
    return inspect(path, true).isDir;
}

void createFolder(const QString &path)
{
    if (!isUsable(path)) {
        throw FileFailures::error(Operation::CreateFolder, Cause::BadName);
    }
    if (const int error = makeDirectory(path)) {
        throw FileFailures::error(Operation::CreateFolder, causeOf(error));
    }
}

qint64 fileLen(const QString &path)
{
    const Entry entry = inspect(path, true);
    if (!entry.isFile) {
        throw FileFailures::error(Operation::FileLength, entry.isDir ? Cause::IsFolder : Cause::Missing);
    }
    return entry.size;
}

QString dir(const QString &path, int attributes)
{
    constexpr int hidden = 2;
    constexpr int directory = 16;
    const Entry entry = inspect(path, true);
    const bool kindMatches = entry.isFile || (entry.isDir && (attributes & directory));
    if (!entry.exists || !kindMatches || (entry.hidden && !(attributes & hidden))) {
        return {};
    }
    return fileNameOf(path);
}

bool entryExists(const QString &path)
{
    return anyEntryAt(path);
}

} // namespace FileSystem
