/*
 * Runs a FUSE server as a child process and steers it with text lines: a command goes to its
 * standard input, one answer comes back on its standard output. The constructor checks what the
 * machine offers, starts the server, waits for "ready" and then for the mount to show in the mount
 * table. The later controls go through command(), which blocks until the answer is there. stop(),
 * which the destructor also calls, releases held calls before it ends the server, and detaches the
 * mount itself if it is still there.
 */
#include "support/fuse_share.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Bounds each single wait, not a whole constructor or stop(), which can go through several of
// them.
constexpr int answerTimeoutMs = 10000;
constexpr int endTimeoutMs = 10000;

// Reads the "Threads:" line of /proc/self/status. Gives -1 when that cannot be read, which the
// caller treats like any count other than one: no private mounts.
int threadCount()
{
    FILE *status = std::fopen("/proc/self/status", "re");
    if (!status) {
        return -1;
    }
    int threads = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "Threads: %d", &threads) == 1) {
            break;
        }
    }
    std::fclose(status);
    return threads;
}

// As root, this process and its children get a mount table of their own,
// before any thread starts (a namespace entered later would be the calling
// thread's alone). Mounts from outside still come in; ours never go out.
// Why not, or "" once in it.
std::string enterPrivateMounts()
{
    if (::geteuid() != 0) {
        return "not root";
    }
    if (threadCount() != 1) {
        return "the process had more than one thread before main()";
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    }
    // unshare() copies the mount table, but the copies keep their propagation: under a shared
    // mount, a share mounted here would still appear outside. Making the whole tree a slave stops
    // that direction only.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) {
        return std::string("mount --make-rslave /: ") + std::strerror(errno);
    }
    return {};
}

// Initialising this constant is what runs enterPrivateMounts(), during static initialisation. The
// outcome is kept because it is reported only when a share is made; for a user other than root it
// is "not root", which unavailableReason() passes over.
const std::string privateMountsFailure = enterPrivateMounts();

// Why a share cannot be mounted here, or "".
QString unavailableReason()
{
    if (::geteuid() == 0 && !privateMountsFailure.empty()) {
        return QStringLiteral("no mount table of this test's own, which a share mounted as root needs so that the "
                              "rest of the machine never waits for it: ")
            + QString::fromStdString(privateMountsFailure);
    }
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        return QStringLiteral("FUSE is not available here: there is no /dev/fuse (the fuse module is not loaded; "
                              "a container needs --device /dev/fuse and CAP_SYS_ADMIN)");
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        return QStringLiteral("FUSE is not available to user %1 here: /dev/fuse: %2")
            .arg(::geteuid())
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (::geteuid() != 0 && QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty()) {
        return QStringLiteral("no fusermount3, with which a user mounts FUSE (Debian's fuse3; scripts/deps.sh "
                              "installs it)");
    }
    if (!QFileInfo(FuseShare::serverProgram()).isExecutable()) {
        return QStringLiteral("no share server at %1 (the target quivane_share_fs)").arg(FuseShare::serverProgram());
    }
    return {};
}

// A mount point as /proc/self/mountinfo writes it: blanks and backslashes in octal.
QByteArray unescaped(const QByteArray &field)
{
    QByteArray plain;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // "/tmp/a\040b" becomes "/tmp/a b": 040 in octal is 32, a blank, and the three digits are
        // skipped. A backslash without three octal digits after it stays as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                plain += char(code);
                i += 3;
                continue;
            }
        }
        plain += field[i];
    }
    return plain;
}

// The folder's path as the mount table has it, found without touching the
// folder itself (on a share that does not answer, a look would wait).
QByteArray mountTablePath(const QString &folder)
{
    const QFileInfo info(QDir::cleanPath(QDir(folder).absolutePath()));
    // Only the parent is resolved, and the last name is appended unresolved. With /link pointing
    // to /data, /link/share gives /data/share, the form the mount table uses. If the parent does
    // not exist, the cleaned absolute path is used.
    const QString parent = QFileInfo(info.path()).canonicalFilePath();
    return QFile::encodeName(parent.isEmpty() ? info.filePath() : parent + QLatin1Char('/') + info.fileName());
}

} // namespace

// A failure here does not throw: m_mounted stays false and m_error says why, so a test has to
// check isMounted() before it uses the share.
FuseShare::FuseShare()
{
    if (!m_backing.isValid() || !m_point.isValid()) {
        m_error = QStringLiteral("no temporary folder for the share: ") + m_backing.errorString() + m_point.errorString();
        return;
    }
    m_error = unavailableReason();
    if (!m_error.isEmpty()) {
        return;
    }
    m_server.start(serverProgram(), {m_backing.path(), m_point.path()});
    if (!m_server.waitForStarted(answerTimeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(serverProgram(), m_server.errorString());
        return;
    }
    QByteArray line;
    if (!readLine(&line, answerTimeoutMs) || line != "ready") {
        // Gives a failing server time to end, so that its error output is complete when it is read
        // below.
        m_server.waitForFinished(answerTimeoutMs);
        // Built before stop() and assigned after it, since stop() may read the same error output
        // and set m_error itself.
        const QString why = QStringLiteral("the share did not mount at %1: %2")
                                .arg(m_point.path(), QString::fromLocal8Bit(m_server.readAllStandardError()).trimmed());
        stop();
        m_error = why;
        return;
    }
    // Mounted by now; the table shows it before anything is asked of the share.
    const QDeadlineTimer deadline(answerTimeoutMs);
    while (!isMountedAt(m_point.path()) && !deadline.hasExpired()) {
        QThread::msleep(5);
    }
    m_mounted = isMountedAt(m_point.path());
    if (!m_mounted) {
        stop();
        m_error = QStringLiteral("the mount table shows no fuse.sshfs mount at ") + m_point.path();
    }
}

FuseShare::~FuseShare()
{
    stop();
}

bool FuseShare::isMounted() const
{
    return m_mounted;
}

QString FuseShare::error() const
{
    return m_error;
}

QString FuseShare::path() const
{
    return m_point.path();
}

QString FuseShare::backingPath() const
{
    return m_backing.path();
}

bool FuseShare::setDelay(int ms, const QStringList &kinds)
{
    // setDelay(200, {"read", "open"}) sends "delay 200 read open". Without kinds the line ends in
    // a blank, which command() trims off.
    return command("delay " + QByteArray::number(ms) + ' ' + kinds.join(u' ').toLatin1());
}

bool FuseShare::sleep(int wakeMs, int idleMs)
{
    return command("wake " + QByteArray::number(wakeMs) + ' ' + QByteArray::number(idleMs));
}

bool FuseShare::hold(const QStringList &kinds)
{
    return command("hold " + kinds.join(u' ').toLatin1());
}

bool FuseShare::holdFor(int ms, const QStringList &kinds)
{
    return command("hold-for " + QByteArray::number(ms) + ' ' + kinds.join(u' ').toLatin1());
}

bool FuseShare::release(const QStringList &kinds)
{
    return command("release " + kinds.join(u' ').toLatin1());
}

FuseShare::Status FuseShare::status()
{
    Status status;
    QByteArray reply;
    // On failure the result keeps known == false and its zeros, which must not be taken for a
    // quiet share.
    if (!command("status", &reply)) {
        return status;
    }
    status.known = true;
    // "ok waiting=2 asleep=0 calls=15 read=9" gives waiting 2, asleep false, calls 15 and
    // callsOf["read"] 9. The leading "ok" has no equals sign and is skipped; a name not known here
    // is taken as a kind of call.
    for (const QByteArray &word : reply.split(' ')) {
        const qsizetype equals = word.indexOf('=');
        if (equals < 0) {
            continue;
        }
        const QString name = QString::fromLatin1(word.left(equals));
        const qint64 value = word.mid(equals + 1).toLongLong();
        if (name == u"waiting") {
            status.waiting = int(value);
        } else if (name == u"asleep") {
            status.asleep = value != 0;
        } else if (name == u"calls") {
            status.calls = value;
        } else {
            status.callsOf.insert(name, value);
        }
    }
    return status;
}

bool FuseShare::waitForWaiting(int count, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Asked at least once, even with a timeout of 0. Each round is a command with its own time
        // limit, so a slow server can stretch the wait beyond timeoutMs. If the status fails,
        // m_error is what command() left.
        const Status now = status();
        if (!now.known) {
            return false;
        }
        if (now.waiting >= count) {
            return true;
        }
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("%1 calls wait on the share, not %2").arg(now.waiting).arg(count);
            return false;
        }
        QThread::msleep(5);
    }
}

// Can be called again: with the server ended and the mount gone, a second call finds nothing to do
// and returns true.
bool FuseShare::stop()
{
    bool clean = true;
    if (m_server.state() != QProcess::NotRunning) {
        // What waits answers first, as the share does when it comes back;
        // then the share goes.
        clean = command("release") && command("quit");
        // Done whether or not both commands were answered with ok; "quit" is not even sent when
        // "release" fails.
        m_server.closeWriteChannel();
        if (!m_server.waitForFinished(endTimeoutMs)) {
            // Its end answers every call still waiting, with an error.
            clean = false;
            m_server.kill();
            m_server.waitForFinished(endTimeoutMs);
        }
        if (m_server.exitStatus() != QProcess::NormalExit || m_server.exitCode() != 0) {
            clean = false;
            m_error = QStringLiteral("the share's server ended with status %1: %2")
                          .arg(m_server.exitCode())
                          .arg(QString::fromLocal8Bit(m_server.readAllStandardError()).trimmed());
        }
    }
    // The mount can outlast its server. Both ways below detach it lazily, so it leaves the table
    // even while something still has files open on it.
    if (isMountedAt(m_point.path())) {
        clean = false;
        if (::geteuid() == 0) {
            ::umount2(QFile::encodeName(m_point.path()).constData(), MNT_DETACH);
        } else {
            QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), m_point.path()});
        }
    }
    const bool wasMounted = m_mounted;
    // The results of the unmount calls are not looked at; the mount table decides.
    m_mounted = isMountedAt(m_point.path());
    if (m_mounted) {
        // Removing the folder would go through the share into its backing folder.
        m_point.setAutoRemove(false);
        m_backing.setAutoRemove(false);
        m_error = QStringLiteral("the share is still mounted at ") + m_point.path();
    }
    // A share that never mounted counts as stopped even if its server ended badly. One that was
    // mounted needs every step above to have gone well.
    return (clean || !wasMounted) && !m_mounted;
}

QString FuseShare::serverProgram()
{
    const QString chosen = qEnvironmentVariable("QUIVANE_SHARE_FS");
    // A variable set to an empty text counts as not set.
    return chosen.isEmpty() ? QStringLiteral(QUIVANE_SHARE_FS) : chosen;
}

bool FuseShare::isMountedAt(const QString &folder)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly)) {
        // An unreadable table gives the same answer as no mount.
        return false;
    }
    const QByteArray wanted = mountTablePath(folder);
    // ID PARENT MAJOR:MINOR ROOT MOUNT_POINT OPTIONS [TAGS...] - TYPE SOURCE OPTIONS
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The number of tags varies, so the type is found from the lone "-". In "36 25 0:31 /
        // /tmp/share rw shared:5 - fuse.sshfs src rw" the mount point is field 4, the separator
        // field 7 and the type field 8. Without a separator the index is -1 and the line is passed
        // over.
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() > 4 && separator > 4 && separator + 1 < fields.size() && unescaped(fields[4]) == wanted
            && fields[separator + 1] == "fuse.sshfs") {
            return true;
        }
    }
    return false;
}

bool FuseShare::command(const QByteArray &line, QByteArray *reply)
{
    if (m_server.state() != QProcess::Running) {
        m_error = QStringLiteral("the share's server is not running");
        return false;
    }
    m_server.write(line.trimmed() + '\n');
    QByteArray answer;
    if (!readLine(&answer, answerTimeoutMs)) {
        m_error = QStringLiteral("the share's server did not answer \"%1\"").arg(QString::fromLatin1(line.trimmed()));
        return false;
    }
    // Accepts "ok" alone or followed by a blank and data, so "okay" would be refused. The reply
    // handed back still starts with "ok".
    if (answer != "ok" && !answer.startsWith("ok ")) {
        m_error = QStringLiteral("the share's server refused \"%1\": %2")
                      .arg(QString::fromLatin1(line.trimmed()), QString::fromLocal8Bit(answer));
        return false;
    }
    if (reply) {
        *reply = answer;
    }
    return true;
}

bool FuseShare::readLine(QByteArray *line, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // m_pending keeps what arrived beyond the line returned: from "ok\nok wai" this call
        // returns "ok" and leaves "ok wai" for the next one.
        m_pending += m_server.readAllStandardOutput();
        const qsizetype end = m_pending.indexOf('\n');
        if (end >= 0) {
            *line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            return true;
        }
        // Each wait gets only the time left, so output that trickles in without a newline cannot
        // extend the limit.
        if (m_server.state() != QProcess::Running || deadline.hasExpired()
            || !m_server.waitForReadyRead(int(deadline.remainingTime()))) {
            // A server may write its last line and end at once. A whole line gathered here is
            // returned by the next round; a partial one stays in m_pending and the call fails.
            m_pending += m_server.readAllStandardOutput();
            if (!m_pending.contains('\n')) {
                return false;
            }
        }
    }
}
