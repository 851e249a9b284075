#include "platform/files/file_system.h"

#include "platform/files/platform_error.h"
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
        if (error == otherVolume) {
            throw PlatformError(
                QStringLiteral("Le dossier de destination est inaccessible : %1").arg(parentOf(destination)));
        }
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
