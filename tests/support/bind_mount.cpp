/*
 * Mounts a folder on a temporary directory by running the system's mount and umount programs.
 * m_mounted and m_error record the outcome, and the destructor tries to take down a mount that is
 * still up.
 */
#include "support/bind_mount.h"

#include <QProcess>

namespace {
// Empty on success, otherwise the message to report.
QString runMount(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return program + QStringLiteral(" did not finish");
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ")
            + QString::fromLocal8Bit(process.readAll()).trimmed();
    }
    return QString();
}
}

BindMount::BindMount(const QString &folder)
{
    if (!m_point.isValid()) {
        m_error = QStringLiteral("no mount point: ") + m_point.errorString();
        return;
    }
    m_error = runMount(QStringLiteral("mount"), {QStringLiteral("--bind"), folder, m_point.path()});
    m_mounted = m_error.isEmpty();
}

BindMount::~BindMount()
{
    // Runs before m_point is destroyed: its recursive removal must find the bare directory, as
    // through a live mount it would reach the folder's own files.
    unmountLazily();
}

bool BindMount::isMounted() const
{
    return m_mounted;
}

QString BindMount::path() const
{
    return m_point.path();
}

QString BindMount::error() const
{
    return m_error;
}

bool BindMount::unmountLazily()
{
    if (!m_mounted) {
        return true;
    }
    m_error = runMount(QStringLiteral("umount"), {QStringLiteral("-l"), m_point.path()});
    m_mounted = !m_error.isEmpty();
    return !m_mounted;
}
