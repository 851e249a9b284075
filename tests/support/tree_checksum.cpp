/*
 * Takes a picture of a folder tree as a sorted map and compares two such pictures. treeState opens
 * the folder, and walk goes down it through folder descriptors, adding a description for each
 * entry. describeFile finds the data and the holes of a regular file and feeds them to a
 * ContentHash. treeChanges and entriesLike then work on the maps alone, comparing descriptions for
 * equality. Permissions and times are in no description.
 */
#include "support/tree_checksum.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// Content is hashed in pieces aligned to this size, the block of the file
// systems the tests use, so that a hole and a written run of zeros agree.
constexpr qint64 piece = 4096;

bool allZero(const char *data, qint64 size)
{
    for (qint64 i = 0; i < size; ++i) {
        if (data[i] != 0) {
            return false;
        }
    }
    return true;
}

// Hashes data as it comes, but puts the length of a run of zero pieces in place of the zeros. Runs
// join across calls: a hole of 8192 bytes followed by a written piece of 4096 zeros is hashed as
// one run of 12288. The digest is thus a plain SHA-256 of the bytes only when no piece is all
// zeros; compare it with others made here.
class ContentHash
{
public:
    void zeros(qint64 count) { m_zeros += count; }

    void data(const char *bytes, qint64 size)
    {
        if (allZero(bytes, size)) {
            m_zeros += size;
            return;
        }
        flushZeros();
        m_hash.addData(QByteArrayView(bytes, size));
    }

    QByteArray result()
    {
        // A run at the end of the file has no data after it to flush it.
        flushZeros();
        return m_hash.result().toHex();
    }

private:
    void flushZeros()
    {
        if (m_zeros > 0) {
            // The length 7 is given because the text starts with a zero byte, which would
            // otherwise end it.
            m_hash.addData(QByteArray("\0zeros ", 7) + QByteArray::number(m_zeros) + '\0');
            m_zeros = 0;
        }
    }

    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    qint64 m_zeros = 0;
};

// Reads [from, to) in aligned pieces.
bool hashRange(int fd, qint64 from, qint64 to, ContentHash &hash, std::vector<char> &buffer)
{
    qint64 at = from;
    while (at < to) {
        // Pieces end at multiples of 4096 wherever the range starts: from 5000 the first ends at
        // 8192. After a short read the next one goes on to the same boundary.
        const qint64 end = std::min(to, (at / piece + 1) * piece);
        const ssize_t got = ::pread(fd, buffer.data(), size_t(end - at), off_t(at));
        // 0 means the file ends before its recorded size, as when it shrank meanwhile; going on
        // would never advance.
        if (got <= 0) {
            return false;
        }
        hash.data(buffer.data(), got);
        at += got;
    }
    return true;
}

QByteArray describeFile(int folder, const char *name, const struct stat &st)
{
    const QByteArray size = QByteArray::number(qint64(st.st_size));
    // Should the name have become a link or a FIFO since fstatat, the open fails on the link and
    // does not block on the FIFO.
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return "file " + size + " unreadable";
    }
    ContentHash hash;
    std::vector<char> buffer(piece);
    bool ok = true;
    qint64 at = 0;
    // In a file of 1048576 bytes with data only in [8192, 12288), the first turn counts 8192 zeros
    // and hashes 4096 bytes; the second finds no more data and counts the remaining 1036288.
    while (ok && at < st.st_size) {
        off_t data = ::lseek(fd, off_t(at), SEEK_DATA);
        if (data < 0) {
            // ENXIO: only a hole is left. Other errors: read it all.
            data = errno == ENXIO ? off_t(st.st_size) : off_t(at);
        }
        hash.zeros(qint64(data) - at);
        at = qint64(data);
        if (at >= st.st_size) {
            break;
        }
        off_t hole = ::lseek(fd, off_t(at), SEEK_HOLE);
        if (hole < 0) {
            hole = off_t(st.st_size);
        }
        ok = hashRange(fd, at, qint64(hole), hash, buffer);
        at = qint64(hole);
    }
    ::close(fd);
    return ok ? "file " + size + ' ' + hash.result() : "file " + size + " unreadable";
}

void walk(int folder, const QByteArray &prefix, TreeState &state)
{
    // fdopendir takes over the descriptor and closedir closes it; only on failure must it be
    // closed here.
    DIR *dir = ::fdopendir(folder);
    if (!dir) {
        ::close(folder);
        state.insert(prefix.isEmpty() ? QByteArray(".") : prefix, "folder unreadable");
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        const QByteArray path = prefix.isEmpty() ? name : prefix + '/' + name;
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            state.insert(path, "vanished");
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            state.insert(path, describeFile(::dirfd(dir), entry->d_name, st));
        } else if (S_ISLNK(st.st_mode)) {
            QByteArray target(4096, Qt::Uninitialized);
            // readlinkat adds no terminator, so the length it returns sets the size. A failed read
            // gives an empty target.
            const ssize_t length = ::readlinkat(::dirfd(dir), entry->d_name, target.data(), size_t(target.size()));
            target.truncate(length < 0 ? 0 : qsizetype(length));
            state.insert(path, "link " + target);
        } else if (S_ISDIR(st.st_mode)) {
            state.insert(path, "folder");
            const int sub = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                // Needs a key of its own, as inserting under path would replace its "folder"
                // entry.
                state.insert(path + "/.", "folder unreadable");
            } else {
                walk(sub, path, state);
            }
        } else {
            state.insert(path, "other " + QByteArray::number(int(st.st_mode & S_IFMT), 8));
        }
    }
    ::closedir(dir);
}

} // namespace

TreeState treeState(const QString &folder)
{
    TreeState state;
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        state.insert(".", "missing");
        return state;
    }
    walk(fd, QByteArray(), state);
    return state;
}

QString shownPath(const QByteArray &raw)
{
    QString shown;
    const QString decoded = QString::fromUtf8(raw);
    // Invalid UTF-8 does not survive the round trip. Such a name is shown byte by byte with all
    // but printable ASCII escaped, so the bytes 0x61 0xff give a\xff.
    if (decoded.toUtf8() != raw) {
        for (const char c : raw) {
            const uchar byte = uchar(c);
            shown += byte >= 0x20 && byte < 0x7f ? QString(QChar(byte))
                                                 : QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        }
        return shown;
    }
    for (const QChar c : decoded) {
        shown += c.isPrint() ? QString(c) : QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    }
    return shown;
}

QStringList treeChanges(const TreeState &before, const TreeState &after)
{
    QStringList changes;
    // This pass finds what is gone or changed, the next what is added. A renamed file thus gives a
    // "-" line and a "+" line.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const auto now = after.constFind(it.key());
        if (now == after.cend()) {
            changes << QStringLiteral("- ") + shownPath(it.key());
        } else if (now.value() != it.value()) {
            changes << QStringLiteral("~ ") + shownPath(it.key());
        }
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key())) {
            changes << QStringLiteral("+ ") + shownPath(it.key());
        }
    }
    changes.sort();
    return changes;
}

QList<QByteArray> entriesLike(const TreeState &state, const QByteArray &description)
{
    QList<QByteArray> paths;
    for (auto it = state.cbegin(); it != state.cend(); ++it) {
        if (it.value() == description) {
            paths << it.key();
        }
    }
    return paths;
}
