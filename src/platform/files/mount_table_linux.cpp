/*
 * Parses the kernel's mount list into records and finds the mount point a path lies on by
 * comparing names. Both public functions go through one shared table, which keeps the list and the
 * open descriptor it came from behind a mutex. Each request first polls that descriptor and parses
 * the text again only after a change, so most of the cost falls on the first call.
 */
#include "platform/files/mount_table.h"

#include "platform/base/unique_fd.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace MountTable {
namespace {
// The table writes blanks, tabs, new lines and backslashes in names as \ooo.
QByteArray unescaped(const QByteArray &field)
{
    QByteArray text;
    text.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash: "\040" becomes byte 32, a blank. A backslash
        // without three octal digits after it is kept as it stands.
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                text.append(char(code));
                i += 3;
                continue;
            }
        }
        text.append(field.at(i));
    }
    return text;
}

// One line of /proc/self/mountinfo: "36 35 98:0 /root /mnt/point rw,noatime
// shared:1 - ext4 /dev/sda1 rw", optional fields up to the "-".
bool parseLine(const QByteArray &line, Mount *mount)
{
    const QList<QByteArray> fields = line.split(' ');
    const qsizetype dash = fields.indexOf("-");
    // Six fixed fields come before the dash, and the type and source after it. In the line above,
    // the dash is field 7, the type 8 and the source 9.
    if (fields.size() < 5 || dash < 6 || dash + 2 >= fields.size()) {
        return false;
    }
    const QList<QByteArray> numbers = fields.at(2).split(':');
    if (numbers.size() != 2) {
        return false;
    }
    mount->mountPoint = QDir::cleanPath(QFile::decodeName(unescaped(fields.at(4))));
    mount->type = fields.at(dash + 1);
    mount->source = QFile::decodeName(unescaped(fields.at(dash + 2)));
    mount->device = quint64(makedev(numbers.at(0).toUInt(), numbers.at(1).toUInt()));
    return true;
}

class Table
{
public:
    QList<Mount> mounts()
    {
        const std::lock_guard lock(m_mutex);
        if (!m_file || changed()) {
            read();
        }
        return m_mounts;
    }

private:
    // The kernel marks the open table when a mount comes or goes.
    bool changed() const
    {
        pollfd watch{m_file.get(), POLLPRI, 0};
        // A zero timeout makes this a mere look. The kernel notes changes per open file, so the
        // descriptor has to stay open between calls.
        return ::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLPRI | POLLERR)) != 0;
    }

    void read()
    {
        if (!m_file) {
            m_file.reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
        }
        QByteArray text;
        if (m_file && ::lseek(m_file.get(), 0, SEEK_SET) == 0) {
            char buffer[16384];
            ssize_t got = 0;
            while ((got = ::read(m_file.get(), buffer, sizeof buffer)) > 0) {
                text.append(buffer, qsizetype(got));
            }
        }
        m_mounts.clear();
        for (const QByteArray &line : text.split('\n')) {
            Mount mount;
            if (parseLine(line, &mount)) {
                m_mounts.append(mount);
            }
        }
        // The list is thus never empty, even when the table cannot be opened or read.
        if (m_mounts.isEmpty()) {
            m_mounts.append({QStringLiteral("/"), QByteArray(), QString(), 0});
        }
    }

    std::mutex m_mutex;
    UniqueFd m_file;
    QList<Mount> m_mounts;
};

Table &table()
{
    // Never destroyed: workers left blocked on a share may look at it at the very end.
    static Table *const instance = new Table;
    return *instance;
}

bool liesOn(const QString &path, const QString &mountPoint)
{
    if (mountPoint == QLatin1String("/")) {
        return true;
    }
    // The next character must be a slash, so "/mnt/ab" does not lie on "/mnt/a". The root, already
    // ending in one, is settled above.
    return path.startsWith(mountPoint)
        && (path.size() == mountPoint.size() || path.at(mountPoint.size()) == QLatin1Char('/'));
}
}

QList<Mount> mounts()
{
    return table().mounts();
}

QString mountPointOf(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    QString best = QStringLiteral("/");
    for (const Mount &mount : table().mounts()) {
        if (mount.mountPoint.size() > best.size() && liesOn(clean, mount.mountPoint)) {
            best = mount.mountPoint;
        }
    }
    return best;
}
}
