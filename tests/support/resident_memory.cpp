#include "support/resident_memory.h"

#include <QByteArray>
#include <QFile>

namespace {

qint64 residentKbIn(const QString &statusPath)
{
    QFile status(statusPath);
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

} // namespace

qint64 residentKb()
{
    return residentKbIn(QStringLiteral("/proc/self/status"));
}

qint64 residentKb(qint64 pid)
{
    return residentKbIn(QStringLiteral("/proc/%1/status").arg(pid));
}
