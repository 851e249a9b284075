#include "platform/base/unique_fd.h"
#include "platform/files/file_system_native.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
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

// The source is opened first, then the destination is created anew; until
// commit() the destination is ours to remove, and only while the path still
// names the very file we created.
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
        if (m_created && !m_committed) {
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
        m_path = native(path);
        int folder = AT_FDCWD;
        QByteArray name = m_path;
        if (volume.known) {
            // The folder is opened and checked first, and the file made in
            // that very folder: a medium pulled out leaves a bare mount point
            // on the volume beneath, where nothing must land.
            m_folder.reset(openFolder(QFileInfo(path).absolutePath()));
            if (!m_folder) {
                return errno;
            }
            if (volumeOfDescriptor(m_folder.get()) != volume) {
                return EXDEV;
            }
            folder = m_folder.get();
            name = native(QFileInfo(path).fileName());
        }
        m_out.reset(retrying([&] {
            return ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                            0666);
        }));
        if (!m_out) {
            return errno;
        }
        m_created = true;
        struct stat st;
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

    int commit()
    {
        // Its own close: a failure to write back shows there.
        const int closed = ::close(m_out.release());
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
    UniqueFd m_in;
    UniqueFd m_out;
    UniqueFd m_folder;
    struct stat m_inStat = {};
    QByteArray m_path;
    bool m_created = false;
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
