/*
 * Measures processes through the text files under /proc. readProc fetches a file whole and the
 * other functions pick out lines or fields by their prefix or position. A process may end between
 * two reads; its files then read as empty, which turns into -1, a missing entry or false, not an
 * error. Each result is a snapshot.
 */
#include "support/resident_memory.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>

namespace {

QByteArray readProc(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    // Files under /proc report no size: read to the end.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The kB figure of a "Name:   1234 kB" line.
qint64 kbOf(const QByteArray &line)
{
    // "VmRSS:   1234 kB" is cut to "1234 kB", then to "1234". A line without a number gives 0.
    return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong();
}

} // namespace

qint64 residentKb()
{
    return residentKb(QCoreApplication::applicationPid());
}

qint64 residentKb(qint64 pid)
{
    for (const QByteArray &line : readProc(pid, "status").split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return kbOf(line);
        }
    }
    return -1;
}

// The sizes keep their -1 when the file is unreadable, while pid is set in either case.
ProcessMemory processMemory(qint64 pid)
{
    ProcessMemory memory;
    memory.pid = pid;
    const QByteArray rollup = readProc(pid, "smaps_rollup");
    if (rollup.isEmpty()) {
        return memory;
    }
    qint64 privateKb = 0;
    for (const QByteArray &line : rollup.split('\n')) {
        // The colon is part of the prefix, so longer names such as "Pss_Anon:" are not taken for
        // the total.
        if (line.startsWith("Rss:")) {
            memory.rssKb = kbOf(line);
        } else if (line.startsWith("Pss:")) {
            memory.pssKb = kbOf(line);
        } else if (line.startsWith("Private_Clean:") || line.startsWith("Private_Dirty:")) {
            privateKb += kbOf(line);
        }
    }
    // Assigned only after a successful read, so 0 means no private pages and -1 means unknown.
    memory.ussKb = privateKb;
    return memory;
}

QList<qint64> descendantProcesses(qint64 pid)
{
    // Parent of every process, from /proc/*/stat.
    QList<std::pair<qint64, qint64>> parents;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 child = entry.toLongLong(&isPid);
        // Entries such as "self" are not numbers and are passed over.
        if (!isPid) {
            continue;
        }
        const QByteArray stat = readProc(child, "stat");
        // The command name, in parentheses, may hold blanks and parentheses of its own.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // After the name come the state and then the parent: "42 (a b) S 7" leaves "S" and "7". A
        // process that has gone leaves a single empty field and is skipped.
        if (fields.size() > 1) {
            parents.append({child, fields[1].toLongLong()});
        }
    }
    QList<qint64> found;
    QSet<qint64> ancestors{pid};
    // Repeats until a pass adds nothing, because a child may be listed before its parent. From 10,
    // with 30 under 20 and 20 under 10, the first pass finds 20 and the second 30.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto &[child, parent] : parents) {
            // The second test keeps each process from being added twice and pid itself out of the
            // result.
            if (ancestors.contains(parent) && !ancestors.contains(child)) {
                ancestors.insert(child);
                found.append(child);
                grew = true;
            }
        }
    }
    return found;
}

namespace {
// The files a process has mapped, by path.
QSet<QByteArray> mappedPaths(qint64 pid)
{
    QSet<QByteArray> paths;
    for (const QByteArray &line : readProc(pid, "maps").split('\n')) {
        // Anonymous memory and entries such as [heap] have no slash. A library mapped in several
        // pieces ends up once in the set.
        const qsizetype slash = line.indexOf('/');
        if (slash >= 0) {
            paths.insert(line.mid(slash));
        }
    }
    return paths;
}

QByteArray fileNameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}
} // namespace

QStringList mappedGstPlugins(qint64 pid)
{
    QStringList plugins;
    for (const QByteArray &path : mappedPaths(pid)) {
        // The directory is part of the test, so GStreamer's core libraries outside the plugin
        // directory are left out.
        if (path.contains("/gstreamer-1.0/libgst")) {
            plugins << QString::fromLocal8Bit(fileNameOf(path));
        }
    }
    // The set comes in no fixed order; sorting makes lists comparable between calls.
    plugins.sort();
    return plugins;
}

bool mapsLibrary(qint64 pid, const QByteArray &name)
{
    const QSet<QByteArray> paths = mappedPaths(pid);
    // Only the file name is compared, from its start: "libmpg123" matches "libmpg123.so.0" in any
    // directory, but not "libgstmpg123.so".
    return std::any_of(paths.begin(), paths.end(), [&](const QByteArray &path) { return fileNameOf(path).startsWith(name); });
}
