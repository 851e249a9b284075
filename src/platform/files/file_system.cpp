#include "platform/files/file_system.h"

#include "platform/files/platform_error.h"
#include "platform/files/trash.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
// windows.h turns these names into macros, which would rename our own functions.
#undef CopyFile
#undef DeleteFile
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#endif

namespace {

// What went wrong, as far as the user needs to know; the native error codes
// of each system are sorted into these.
enum class Cause { Missing, Exists, Full, Refused, BadName, Other };

[[noreturn]] void fail(const char *text)
{
    throw PlatformError(QString::fromUtf8(text));
}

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
    bool system = false;
    qint64 size = 0;
};

#ifdef Q_OS_WIN

using Native = std::wstring;

Native native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// How the system's error codes read for the user; any other is Cause::Other.
constexpr CodeCause codeCauses[] = {
    {ERROR_FILE_NOT_FOUND, Cause::Missing},
    {ERROR_PATH_NOT_FOUND, Cause::Missing},
    {ERROR_INVALID_DRIVE, Cause::Missing},
    {ERROR_NOT_READY, Cause::Missing},
    {ERROR_BAD_NETPATH, Cause::Missing},
    {ERROR_FILE_EXISTS, Cause::Exists},
    {ERROR_ALREADY_EXISTS, Cause::Exists},
    {ERROR_DISK_FULL, Cause::Full},
    {ERROR_HANDLE_DISK_FULL, Cause::Full},
    {ERROR_ACCESS_DENIED, Cause::Refused},
    {ERROR_WRITE_PROTECT, Cause::Refused},
    {ERROR_SHARING_VIOLATION, Cause::Refused},
    {ERROR_LOCK_VIOLATION, Cause::Refused},
    {ERROR_INVALID_NAME, Cause::BadName},
    {ERROR_FILENAME_EXCED_RANGE, Cause::BadName},
    {ERROR_DIRECTORY, Cause::BadName},
};

constexpr int ioError = ERROR_WRITE_FAULT;

// Characters Windows refuses in a file name; the drive's colon comes before
// the last separator and is not looked at.
bool hasInvalidName(const QString &path)
{
    const QString name = fileNameOf(path);
    for (QChar c : name) {
        if (c.unicode() < 32 || QStringView(u"<>:\"|?*").contains(c)) {
            return true;
        }
    }
    return false;
}

Entry inspect(const QString &path, bool /*followLinks*/)
{
    Entry entry;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!isUsable(path) || hasInvalidName(path)
        || !GetFileAttributesExW(native(path).c_str(), GetFileExInfoStandard, &data)) {
        return entry;
    }
    const DWORD attributes = data.dwFileAttributes;
    entry.exists = true;
    entry.isDir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.isFile = !entry.isDir && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
    entry.hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    entry.system = (attributes & FILE_ATTRIBUTE_SYSTEM) != 0;
    entry.size = (qint64(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return entry;
}

bool isReadOnly(const QString &path)
{
    const DWORD attributes = GetFileAttributesW(native(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

FileSystem::Volume volumeOfFolder(const QString &)
{
    return {};
}

int makeDirectory(const QString &path)
{
    if (hasInvalidName(path)) {
        return ERROR_INVALID_NAME;
    }
    return CreateDirectoryW(native(path).c_str(), nullptr) ? 0 : static_cast<int>(GetLastError());
}

// The source is opened first, then the destination is created anew; until
// commit() the destination is ours to remove.
class Copier
{
public:
    Copier() = default;
    Copier(const Copier &) = delete;
    Copier &operator=(const Copier &) = delete;

    ~Copier()
    {
        if (m_out != INVALID_HANDLE_VALUE && !m_committed) {
            FILE_DISPOSITION_INFO disposition{TRUE};
            SetFileInformationByHandle(m_out, FileDispositionInfo, &disposition, sizeof disposition);
        }
        if (m_out != INVALID_HANDLE_VALUE) {
            CloseHandle(m_out);
        }
        if (m_in != INVALID_HANDLE_VALUE) {
            CloseHandle(m_in);
        }
    }

    int openSource(const QString &path)
    {
        m_in = CreateFileW(native(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (m_in == INVALID_HANDLE_VALUE) {
            return static_cast<int>(GetLastError());
        }
        return GetFileType(m_in) == FILE_TYPE_DISK ? 0 : ERROR_FILE_NOT_FOUND;
    }

    int createDestination(const QString &path, const FileSystem::Volume &)
    {
        if (hasInvalidName(path)) {
            return ERROR_INVALID_NAME;
        }
        m_out = CreateFileW(native(path).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        return m_out == INVALID_HANDLE_VALUE ? static_cast<int>(GetLastError()) : 0;
    }

    int transfer()
    {
        std::vector<char> buffer(chunk);
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(m_in, buffer.data(), chunk, &got, nullptr)) {
                return static_cast<int>(GetLastError());
            }
            if (got == 0) {
                break;
            }
            DWORD done = 0;
            while (done < got) {
                DWORD put = 0;
                if (!WriteFile(m_out, buffer.data() + done, got - done, &put, nullptr)) {
                    return static_cast<int>(GetLastError());
                }
                if (put == 0) {
                    return ioError;
                }
                done += put;
            }
        }
        FILETIME written;
        if (GetFileTime(m_in, nullptr, nullptr, &written)) {
            SetFileTime(m_out, nullptr, nullptr, &written);
        }
        if (!FlushFileBuffers(m_out)) {
            return static_cast<int>(GetLastError());
        }
        LARGE_INTEGER inSize, outSize;
        if (!GetFileSizeEx(m_in, &inSize) || !GetFileSizeEx(m_out, &outSize)
            || inSize.QuadPart != outSize.QuadPart) {
            return ioError;
        }
        return 0;
    }

    int commit()
    {
        m_committed = true;
        const bool closed = CloseHandle(m_out);
        m_out = INVALID_HANDLE_VALUE;
        return closed ? 0 : static_cast<int>(GetLastError());
    }

private:
    static constexpr DWORD chunk = 1 << 20;
    HANDLE m_in = INVALID_HANDLE_VALUE;
    HANDLE m_out = INVALID_HANDLE_VALUE;
    bool m_committed = false;
};

// A forced removal lifts the read-only attribute, which would stop it.
void dropReadOnly(const QString &path)
{
    const Native name = native(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        SetFileAttributesW(name.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
}

int removeEntry(const QString &path)
{
    return DeleteFileW(native(path).c_str()) ? 0 : static_cast<int>(GetLastError());
}

int folderWritable(const QString &)
{
    // Windows reports a protected folder or medium when the file is moved.
    return 0;
}

bool anyEntryAt(const QString &path)
{
    return isUsable(path) && !hasInvalidName(path)
        && GetFileAttributesW(native(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

#else // POSIX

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

// The mode of a file does not stop its removal here; only the folder's does.
void dropReadOnly(const QString &)
{
}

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

#endif

Cause causeOf(int code)
{
    for (const CodeCause &known : codeCauses) {
        if (known.code == code) {
            return known.cause;
        }
    }
    return Cause::Other;
}

// The text shown for each cause, for one step of one operation.
struct Texts
{
    const char *missing;
    const char *exists;
    const char *full;
    const char *refused;
    const char *badName;
    const char *other;
};

constexpr const char *copyIo = "Copie impossible : erreur de lecture ou d'écriture !";
constexpr const char *copyFull = "Copie impossible : le disque de destination est plein !";
constexpr const char *copyRefused =
    "Copie impossible : écriture refusée dans le dossier de destination !";
constexpr const char *sourceMissing = "Copie impossible : le fichier source est introuvable !";

constexpr Texts sourceTexts{sourceMissing,  copyIo, copyIo,
                            "Copie impossible : lecture du fichier source refusée !",
                            sourceMissing,  copyIo};
constexpr Texts destinationTexts{"Copie impossible : le dossier de destination n'existe plus !",
                                 "Copie annulée, ce fichier existe déjà !",
                                 copyFull,
                                 copyRefused,
                                 "Copie impossible : nom de fichier invalide !",
                                 copyIo};
// Once the data flows, a vanished path means the medium went away.
constexpr Texts transferTexts{copyIo, copyIo, copyFull, copyRefused, copyIo, copyIo};
constexpr Texts folderTexts{"Création impossible : le dossier parent n'existe pas !",
                            "Création impossible : ce nom existe déjà !",
                            "Création impossible : le disque est plein !",
                            "Création impossible : écriture refusée dans ce dossier !",
                            "Création impossible : nom de dossier invalide !",
                            "Création du dossier impossible !"};

const char *textFor(const Texts &texts, Cause cause)
{
    switch (cause) {
    case Cause::Missing:
        return texts.missing;
    case Cause::Exists:
        return texts.exists;
    case Cause::Full:
        return texts.full;
    case Cause::Refused:
        return texts.refused;
    case Cause::BadName:
        return texts.badName;
    case Cause::Other:
        break;
    }
    return texts.other;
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
        fail(textFor(sourceTexts, Cause::Missing));
    }
    if (!isUsable(destination)) {
        fail(textFor(destinationTexts, Cause::BadName));
    }
    Copier copier;
    if (const int error = copier.openSource(source)) {
        fail(textFor(sourceTexts, causeOf(error)));
    }
    if (const int error = copier.createDestination(destination, volume)) {
#ifndef Q_OS_WIN
        if (error == otherVolume) {
            throw PlatformError(
                QStringLiteral("Le dossier de destination est inaccessible : %1").arg(parentOf(destination)));
        }
#endif
        fail(textFor(destinationTexts, causeOf(error)));
    }
    int error = copier.transfer();
    if (!error) {
        error = copier.commit();
    }
    if (error) {
        fail(textFor(transferTexts, causeOf(error)));
    }
}

Deletion deleteFile(const QString &path, bool force)
{
    const Entry entry = inspect(path, true);
    if (!entry.exists) {
        fail("Suppression impossible : le fichier est introuvable !");
    }
    if (entry.isDir) {
        fail("Suppression impossible : c'est un dossier, pas un fichier !");
    }
    if (!entry.isFile) {
        fail("Suppression impossible : ce n'est pas un fichier ordinaire !");
    }
    if (!force && isReadOnly(path)) {
        fail("Suppression impossible : le fichier est en lecture seule !");
    }
    if (folderWritable(parentOf(path)) != 0) {
        fail("Suppression impossible : le dossier ou le support est protégé en écriture !");
    }
    if (force) {
        dropReadOnly(path);
    }
    const bool trashed = Trash::moveToTrash(path);
    if (!trashed && removeEntry(path) != 0) {
        fail("Suppression impossible : le système a refusé d'effacer le fichier !");
    }
    if (anyEntryAt(path)) {
        fail("Suppression impossible : le fichier est toujours là !");
    }
    return trashed ? Deletion::Trashed : Deletion::DeletedForGood;
}

QString getFolder(const QString &path)
{
    const Entry entry = inspect(path, true);
    if (!entry.isDir) {
        fail("Dossier introuvable !");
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
        fail(textFor(folderTexts, Cause::BadName));
    }
    if (const int error = makeDirectory(path)) {
        fail(textFor(folderTexts, causeOf(error)));
    }
}

qint64 fileLen(const QString &path)
{
    const Entry entry = inspect(path, true);
    if (!entry.isFile) {
        fail(entry.isDir ? "Longueur inconnue : c'est un dossier !"
                         : "Longueur inconnue : le fichier est introuvable !");
    }
    return entry.size;
}

QString dir(const QString &path, int attributes)
{
    constexpr int hidden = 2;
    constexpr int system = 4;
    constexpr int directory = 16;
    const Entry entry = inspect(path, true);
    const bool kindMatches = entry.isFile || (entry.isDir && (attributes & directory));
    if (!entry.exists || !kindMatches || (entry.hidden && !(attributes & hidden))
        || (entry.system && !(attributes & system))) {
        return {};
    }
    return fileNameOf(path);
}

bool entryExists(const QString &path)
{
    return anyEntryAt(path);
}

} // namespace FileSystem
