#include "platform/base/unique_fd.h"
#include "platform/files/file_system_native.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace FileSystem::Native {
namespace {
using FileFailures::Cause;
using FileFailures::Operation;

struct CodeCause
{
    int code;
    Cause cause;
};

QByteArray native(const QString &path)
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
    {EXDEV, Cause::OtherVolume}, // what Copier gives for a folder no longer on its volume
};

Cause causeOf(int code)
{
    for (const CodeCause &known : codeCauses) {
        if (known.code == code) {
            return known.cause;
        }
    }
    return Cause::Other;
}

constexpr int ioError = EIO;

// A folder opened only to make, name and find entries in: no right to list it needed.
#if defined(O_PATH)
constexpr int folderHandle = O_PATH;
#else
constexpr int folderHandle = O_RDONLY;
#endif

Volume volumeOfDescriptor(int fd)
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

// Copies in progress under a hidden name of their own, where the file system
// makes no unnamed file: ".quivane-" and 16 hex digits, locked by the copy
// while it runs.
namespace PartialCopies {
constexpr char prefix[] = ".quivane-";
constexpr int digits = 16;

QByteArray newName()
{
    return prefix + QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(digits, '0');
}

bool isOurs(const char *name)
{
    const QByteArray text(name);
    if (!text.startsWith(prefix) || text.size() != qsizetype(sizeof prefix - 1) + digits) {
        return false;
    }
    return std::all_of(text.cbegin() + sizeof prefix - 1, text.cend(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A run that ended during a copy (a kill, a crash, a power cut) left its
// file: removed at the next copy into that folder, when nobody holds it. A
// file of another name, or one a running copy holds, stays.
void removeLeftovers(int folder)
{
    UniqueFd listed(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::unique_ptr<DIR, int (*)(DIR *)> entries(listed ? ::fdopendir(listed.get()) : nullptr, ::closedir);
    if (!entries) {
        return;
    }
    listed.release(); // the listing's now
    while (const dirent *entry = ::readdir(entries.get())) {
        if (!isOurs(entry->d_name)) {
            continue;
        }
        const UniqueFd file(::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat held;
        struct stat named;
        if (file && ::fstat(file.get(), &held) == 0 && S_ISREG(held.st_mode)
            && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0
            && ::fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0
            && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            ::unlinkat(folder, entry->d_name, 0);
        }
    }
}
}

// The source is opened first, then the destination is made unnamed (or under
// a hidden name of ours) and named only once complete; until commit() it is
// ours to remove, and only while its name still names the very file we made.
class Copier
{
public:
    explicit Copier(CopyControl &control)
        : m_control(control)
    {
    }
    Copier(const Copier &) = delete;
    Copier &operator=(const Copier &) = delete;

    ~Copier()
    {
        if (!m_committed) {
            discard();
        }
    }

    int openSource(const QString &path)
    {
        // Non-blocking so that a named pipe in place of the file cannot hang us.
        m_in.reset(retrying([&] {
            return ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        }));
        if (!m_in) {
            return errno;
        }
        if (::fstat(m_in.get(), &m_inStat) != 0) {
            return errno;
        }
        if (!S_ISREG(m_inStat.st_mode)) {
            return S_ISDIR(m_inStat.st_mode) ? ENOENT : EINVAL;
        }
        m_control.total = m_inStat.st_size;
        ::fcntl(m_in.get(), F_SETFL, ::fcntl(m_in.get(), F_GETFL) & ~O_NONBLOCK);
        return 0;
    }

    int createDestination(const QString &path, const Volume &volume)
    {
        // The folder is opened and checked first, and the file made in that
        // very folder: a medium pulled out leaves a bare mount point on the
        // volume beneath, where nothing must land.
        m_folder.reset(retrying([&] {
            return ::open(native(QFileInfo(path).absolutePath()).constData(), folderHandle | O_DIRECTORY | O_CLOEXEC);
        }));
        if (!m_folder) {
            return errno;
        }
        if (volume.known && volumeOfDescriptor(m_folder.get()) != volume) {
            return EXDEV;
        }
        m_name = native(QFileInfo(path).fileName());
        // Refused now rather than once the whole file is written.
        struct stat st;
        if (::fstatat(m_folder.get(), m_name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            return EEXIST;
        }
        // A file with no name until it is complete: a copy cut short, even by
        // a kill or a crash, leaves nothing under the sample's name.
#if defined(O_TMPFILE)
        m_out.reset(retrying([&] { return ::openat(m_folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); }));
#endif
        if (!m_out) {
#if defined(O_TMPFILE)
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) {
                return errno;
            }
#endif
            // Not on this file system: a hidden name of ours stands in until
            // then, and what an ended run left under such names goes first.
            PartialCopies::removeLeftovers(m_folder.get());
            if (const int error = createPartial()) {
                return error;
            }
        }
        if (::fstat(m_out.get(), &st) != 0) {
            return errno;
        }
        m_device = st.st_dev;
        m_inode = st.st_ino;
        return 0;
    }

    int transfer()
    {
        // A clone shares the blocks until either side is written: instant,
        // and no room taken, where the file system offers it.
#if defined(FICLONE)
        const bool cloned = ::ioctl(m_out.get(), FICLONE, m_in.get()) == 0;
#else
        const bool cloned = false;
#endif
        if (!cloned) {
            if (const int error = copyData()) {
                return error;
            }
        }
        // The copy keeps the date the sample was made; failing that is harmless.
        const struct timespec times[2] = {{0, UTIME_OMIT}, m_inStat.st_mtim};
        ::futimens(m_out.get(), times);
        if (::fsync(m_out.get()) != 0) {
            return errno;
        }
        struct stat in;
        struct stat out;
        if (::fstat(m_in.get(), &in) != 0 || ::fstat(m_out.get(), &out) != 0 || in.st_size != out.st_size) {
            return ioError;
        }
        return 0;
    }

    // The data, range by range: a hole of the source stays a hole, so a
    // sparse file takes no more room than it did.
    int copyData()
    {
        const off_t size = m_inStat.st_size;
        off_t at = 0;
        while (at < size) {
#if defined(SEEK_DATA)
            off_t data = ::lseek(m_in.get(), at, SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO) {
                    break; // only a hole is left
                }
                data = at; // no such seek here: all of it is data
            }
            off_t hole = ::lseek(m_in.get(), data, SEEK_HOLE);
            if (hole < 0 || hole > size) {
                hole = size;
            }
#else
            const off_t data = at;
            const off_t hole = size;
#endif
            if (const int error = copyRange(data, hole - data)) {
                return error;
            }
            at = hole;
        }
        // The size, a hole at the end included.
        if (::ftruncate(m_out.get(), size) != 0) {
            return errno;
        }
        return 0;
    }

    // In the kernel where it can (no copy through this process's memory),
    // else through a buffer.
    int copyRange(off_t from, off_t length)
    {
        off_t in = from;
        off_t out = from;
        const off_t end = from + length;
#if defined(__linux__)
        while (m_kernelCopy && in < end) {
            const auto count = size_t(std::min<off_t>(end - in, off_t(chunk)));
            const ssize_t copied
                = retrying([&] { return ::copy_file_range(m_in.get(), &in, m_out.get(), &out, count, 0); });
            if (copied < 0) {
                if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) {
                    return errno;
                }
                m_kernelCopy = false; // not between these two: the buffer from here on
                break;
            }
            if (copied == 0) {
                return ioError; // the source shrank under us
            }
            if (const int error = afterPiece(copied)) {
                return error;
            }
        }
#endif
        std::vector<char> buffer;
        while (in < end) {
            buffer.resize(chunk);
            const ssize_t got = retrying([&] {
                return ::pread(m_in.get(), buffer.data(), size_t(std::min<off_t>(end - in, off_t(chunk))), in);
            });
            if (got < 0) {
                return errno;
            }
            if (got == 0) {
                return ioError;
            }
            ssize_t done = 0;
            while (done < got) {
                const ssize_t put = retrying(
                    [&] { return ::pwrite(m_out.get(), buffer.data() + done, size_t(got - done), out + done); });
                if (put < 0) {
                    return errno;
                }
                if (put == 0) {
                    return ioError;
                }
                done += put;
            }
            in += got;
            out += got;
            if (const int error = afterPiece(got)) {
                return error;
            }
        }
        return 0;
    }

    int afterPiece(qint64 bytes)
    {
        m_control.done += bytes;
        if (m_control.eachPiece) {
            m_control.eachPiece();
        }
        return m_control.cancelled ? ECANCELED : 0;
    }

    // Gives the complete file its name, never in place of another entry.
    int commit()
    {
        int named;
        if (m_named.isEmpty()) {
            named = linkUnnamed();
        } else {
#if defined(RENAME_NOREPLACE)
            named = ::renameat2(m_folder.get(), m_named.constData(), m_folder.get(), m_name.constData(),
                                RENAME_NOREPLACE);
#else
            named = -1;
            errno = EINVAL;
#endif
            if (named != 0 && errno == EINVAL) {
                // No such rename here; a second link never replaces either.
                named = ::linkat(m_folder.get(), m_named.constData(), m_folder.get(), m_name.constData(), 0);
                if (named == 0) {
                    ::unlinkat(m_folder.get(), m_named.constData(), 0);
                }
            }
        }
        if (named != 0) {
            return errno;
        }
        m_named = m_name;
        // Its own close: a failure to write back shows there.
        const int closed = ::close(m_out.release());
        if (closed != 0 && errno != EINTR) {
            return errno;
        }
        m_committed = true;
        return 0;
    }

private:
    int linkUnnamed()
    {
#if defined(O_TMPFILE)
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_out.get());
        const int linked
            = ::linkat(AT_FDCWD, self.constData(), m_folder.get(), m_name.constData(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
            // No /proc: the call that needs the privilege to name a descriptor.
            return ::linkat(m_out.get(), "", m_folder.get(), m_name.constData(), AT_EMPTY_PATH);
        }
        return linked;
#else
        errno = ENOSYS;
        return -1;
#endif
    }

    int createPartial()
    {
        for (int attempt = 0; attempt < 8; ++attempt) {
            const QByteArray name = PartialCopies::newName();
            m_out.reset(retrying([&] {
                return ::openat(m_folder.get(), name.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
            }));
            if (m_out) {
                m_named = name;
                // Held while the copy lives: a lock nobody holds marks a leftover.
                ::flock(m_out.get(), LOCK_EX | LOCK_NB);
                return 0;
            }
            if (errno != EEXIST) {
                return errno;
            }
        }
        return EEXIST;
    }

    // Removes what bears our file under the name it has now, nothing else.
    void discard()
    {
        struct stat st;
        if (!m_named.isEmpty() && ::fstatat(m_folder.get(), m_named.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
            && st.st_dev == m_device && st.st_ino == m_inode) {
            ::unlinkat(m_folder.get(), m_named.constData(), 0);
        }
    }

    static constexpr size_t chunk = 1 << 20;
    UniqueFd m_in;
    UniqueFd m_out;
    UniqueFd m_folder;
    struct stat m_inStat = {};
    // The file's name in its folder, and the name it bears now ("" while unnamed).
    QByteArray m_name;
    QByteArray m_named;
    bool m_committed = false;
    bool m_kernelCopy = true;
    CopyControl &m_control;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};
}

Entry inspect(const QString &path)
{
    Entry entry;
    struct stat st;
    if (::stat(native(path).constData(), &st) != 0) {
        return entry;
    }
    entry.exists = true;
    entry.isDir = S_ISDIR(st.st_mode);
    entry.isFile = S_ISREG(st.st_mode);
    entry.hidden = QFileInfo(path).fileName().startsWith(u'.');
    entry.size = st.st_size;
    return entry;
}

bool anyEntryAt(const QString &path)
{
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0;
}

Volume volumeOf(const QString &folder)
{
    const UniqueFd fd(openFolder(folder));
    return fd ? volumeOfDescriptor(fd.get()) : Volume{};
}

std::optional<Failure> copyFile(const QString &source, const QString &destination, const Volume &volume,
                                CopyControl &control)
{
    Copier copier(control);
    if (const int error = copier.openSource(source)) {
        return Failure{Operation::CopyRead, causeOf(error)};
    }
    if (const int error = copier.createDestination(destination, volume)) {
        return Failure{Operation::CopyCreate, causeOf(error)};
    }
    int error = copier.transfer();
    if (!error) {
        error = copier.commit();
    }
    if (error == EEXIST) {
        // Made meanwhile under that name: it stays, the copy goes.
        return Failure{Operation::CopyCreate, Cause::Exists};
    }
    if (error) {
        return Failure{Operation::CopyWrite, causeOf(error)};
    }
    return std::nullopt;
}

std::optional<Cause> makeFolder(const QString &path)
{
    if (::mkdir(native(path).constData(), 0777) != 0) {
        return causeOf(errno);
    }
    return std::nullopt;
}

// A file the user may not write, or one that nobody may write: the second
// stands for the read-only attribute, which holds for root as well. A link
// has no such attribute: removing it leaves what it points to as it was.
bool isReadOnly(const QString &path)
{
    const QByteArray name = native(path);
    struct stat st;
    if (::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return false;
    }
    if (::stat(name.constData(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return true;
    }
    return ::access(name.constData(), W_OK) != 0;
}

// The mode of the file itself does not stop its removal here; only the folder's does.
bool mayRemoveFrom(const QString &folder)
{
    return ::access(native(folder).constData(), W_OK | X_OK) == 0;
}

bool removeEntry(const QString &path)
{
    return ::unlink(native(path).constData()) == 0;
}
}
