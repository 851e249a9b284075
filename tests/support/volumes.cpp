/*
 * Mounts small temporary volumes by running the system's mount tools, and lets a test act as an
 * unprivileged user. Volume owns the mount point and the mounted state; its subclasses only
 * prepare the arguments for mount(), and a failure is kept as text for error(). The canMount
 * functions each try one real volume of their kind and remember the outcome for the whole process.
 * Commands for the other user go through switchCommand(), once unprivilegedUnavailable() has shown
 * that it works, while AsOrdinaryUser changes this process's own effective ids for as long as it
 * lives.
 */
#include "support/volumes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// The outcome of one trial mount; reason is for the message of a skipped test.
struct Probe
{
    bool ok = false;
    QString reason;
};

// Mounts one small volume of the kind to see whether this process can.
template<typename Kind>
Probe mountProbe()
{
    Probe result;
    // Checked first, so that without root no command is run and the reason is plain.
    if (::geteuid() != 0) {
        result.reason = QStringLiteral("mounting a volume needs root");
        return result;
    }
    Kind volume(1024 * 1024);
    // Both results are taken before volume is destroyed, and with it unmounted, on return.
    result.ok = volume.isMounted();
    result.reason = volume.error();
    return result;
}

bool answer(const Probe &probe, QString *reason)
{
    if (reason) {
        *reason = probe.reason;
    }
    return probe.ok;
}

// The command that switches to the unprivileged user, without the command run.
const QStringList &switchCommand()
{
    // Looked up once per process. An empty list means that neither tool was found, so callers
    // check for that before they use its first item.
    static const QStringList command = [] {
        const QString id = QString::number(unprivilegedId);
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (!setpriv.isEmpty()) {
            return QStringList{setpriv, QStringLiteral("--reuid=") + id,
                               QStringLiteral("--regid=") + id, QStringLiteral("--clear-groups"),
                               QStringLiteral("--")};
        }
        // runuser takes a user's name where setpriv takes numeric ids.
        const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
        if (!runuser.isEmpty()) {
            return QStringList{runuser, QStringLiteral("-u"), QStringLiteral("nobody"),
                               QStringLiteral("--")};
        }
        return QStringList{};
    }();
    return command;
}

// Needs a command with at least one item, the program. Returns its exit code, or -1 when it did
// not start, crashed or ran out of time; output then holds what it had written so far, with both
// channels merged.
int runProcess(const QStringList &command, QByteArray *output, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    const bool finished = process.waitForFinished(timeoutMs);
    if (output) {
        *output = process.readAll();
    }
    if (!finished) {
        process.kill();
        // Lets the killed process end before the QProcess is destroyed.
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

bool canMount(QString *reason)
{
    static const Probe probe = mountProbe<TmpfsVolume>();
    return answer(probe, reason);
}

bool canMountDisk(QString *reason)
{
    static const Probe probe = mountProbe<DiskVolume>();
    return answer(probe, reason);
}

bool canMountFuseDisk(QString *reason)
{
    static const Probe probe = mountProbe<FuseDiskVolume>();
    return answer(probe, reason);
}

Volume::~Volume()
{
    // The body runs before the members are destroyed, so unmounting is tried before the temporary
    // folder is removed.
    unmount();
}

void Volume::mount(const QStringList &arguments, const QString &program)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: ") + m_dir.errorString();
        return;
    }
    // The mount point goes last, where both mount and fuse2fs expect it.
    m_mounted = run(program, arguments + QStringList{m_dir.path()});
}

bool Volume::isMounted() const
{
    return m_mounted;
}

QString Volume::path() const
{
    return m_dir.path();
}

QString Volume::error() const
{
    return m_error;
}

bool Volume::remountReadOnly()
{
    // With nothing mounted this is false without running a command, and error() keeps its earlier
    // text.
    return m_mounted
        && run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), path()});
}

bool Volume::remountReadWrite()
{
    return m_mounted
        && run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,rw"), path()});
}

bool Volume::unmount()
{
    if (!m_mounted) {
        // Having nothing to unmount is a success. This lets ~DiskVolume() unmount first and
        // ~Volume() call this again without harm.
        return true;
    }
    // A plain umount fails while the volume is in use. The lazy one detaches it from the folder
    // tree at once, and the kernel finishes when the last user lets go.
    if (run(QStringLiteral("umount"), {path()})
        || run(QStringLiteral("umount"), {QStringLiteral("-l"), path()})) {
        m_mounted = false;
    }
    return !m_mounted;
}

bool Volume::run(const QString &program, const QStringList &arguments)
{
    QByteArray output;
    const int code = runProcess(QStringList{program} + arguments, &output, 30000);
    // Only a failure writes m_error, so it holds the latest failure even after a later command
    // succeeds.
    if (code != 0) {
        m_error = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ")
            + QString::fromLocal8Bit(output).trimmed();
        return false;
    }
    return true;
}

TmpfsVolume::TmpfsVolume(qint64 sizeBytes)
{
    mount({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
           QStringLiteral("size=%1,mode=0755").arg(sizeBytes), QStringLiteral("tmpfs")});
}

DiskVolume::DiskVolume(qint64 sizeBytes)
    : DiskVolume(sizeBytes, false)
{
}

// Makes an ext2 image and mounts it, through fuse2fs or a loop device. When mke2fs fails, nothing
// is mounted and error() names the command.
DiskVolume::DiskVolume(qint64 sizeBytes, bool throughFuse)
{
    // No blocks kept for root, who runs the suite: a full disk is full for it too.
    const QString image = m_image.filePath(QStringLiteral("disk.img"));
    // A tool of the administrator's, whose folder a PATH may leave out.
    QString mke2fs = QStandardPaths::findExecutable(QStringLiteral("mke2fs"));
    if (mke2fs.isEmpty()) {
        mke2fs = QStandardPaths::findExecutable(QStringLiteral("mke2fs"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    }
    // The bare name is run even when no mke2fs was found, so that the failure is reported like any
    // other. The size is rounded up to whole kB: 1025 bytes give 2k.
    if (run(mke2fs.isEmpty() ? QStringLiteral("mke2fs") : mke2fs, {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"),
                                       QStringLiteral("ext2"), QStringLiteral("-m"), QStringLiteral("0"), image,
                                       QStringLiteral("%1k").arg((sizeBytes + 1023) / 1024)})) {
        if (throughFuse) {
            mount({image}, QStringLiteral("fuse2fs"));
        } else {
            mount({QStringLiteral("-o"), QStringLiteral("loop"), image});
        }
    }
}

DiskVolume::~DiskVolume()
{
    // Before its image goes.
    unmount();
}

bool fillVolume(const QString &folder)
{
    const QByteArray name = QFile::encodeName(folder + QStringLiteral("/.filler"));
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A volume with no room for even a new file is already full.
        return errno == ENOSPC;
    }
    // Smaller and smaller writes: a file system may refuse a large one whole
    // while a few blocks are still free.
    const std::vector<char> block(1 << 20, '\x55');
    bool full = true;
    // The sizes are 1 MiB, 64 KiB, 4 KiB, 256, 16 and 1 byte. Each is written until ENOSPC, then
    // the next is tried; any other error ends both loops and gives false.
    for (size_t size = block.size(); size > 0 && full; size /= 16) {
        for (;;) {
            const ssize_t put = ::write(fd, block.data(), size);
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                full = errno == ENOSPC;
                break;
            }
        }
    }
    ::close(fd);
    return full;
}

QString unprivilegedUnavailable()
{
    // Tried once per process; an empty string means that switching works.
    static const QString reason = [] {
        if (::geteuid() != 0) {
            return QStringLiteral("switching to user nobody needs root");
        }
        if (switchCommand().isEmpty()) {
            return QStringLiteral("neither setpriv nor runuser is installed");
        }
        const QString probe = QStandardPaths::findExecutable(QStringLiteral("true"));
        // Finding the tool does not show that it may switch here, so a harmless command is run
        // through it.
        if (probe.isEmpty() || runProcess(switchCommand() + QStringList{probe}, nullptr, 30000) != 0) {
            return QStringLiteral("%1 could not switch to user %2")
                .arg(switchCommand().first())
                .arg(unprivilegedId);
        }
        return QString();
    }();
    return reason;
}

int runAsUnprivileged(const QStringList &command, QByteArray *output, int timeoutMs)
{
    // This is the same -1 as for a timeout or a crash; unprivilegedUnavailable() tells them apart.
    if (command.isEmpty() || !unprivilegedUnavailable().isEmpty()) {
        return -1;
    }
    return runProcess(switchCommand() + command, output, timeoutMs);
}

bool openToUnprivileged(const QString &folder)
{
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (::chmod(QFile::encodeName(absolute).constData(), 0777) != 0) {
        return false;
    }
    // Folders above need only be searchable; only those in the temporary
    // area are changed, never a home or system folder.
    const QString temp = QDir::cleanPath(QDir::tempPath());
    // Climbs from the parent to the root, since a path can be reached only if each folder on it is
    // searchable.
    for (QString up = QFileInfo(absolute).path(); up != QLatin1String("/");
         up = QFileInfo(up).path()) {
        struct stat st;
        const QByteArray name = QFile::encodeName(up);
        if (::stat(name.constData(), &st) != 0) {
            return false;
        }
        if (st.st_mode & S_IXOTH) {
            continue;
        }
        // With /tmp as the temporary area, /tmp/a at 0700 becomes 0701, but /tmp itself must be
        // searchable already. The slash keeps a sibling such as /tmp2 from matching.
        if (!up.startsWith(temp + QLatin1Char('/'))
            || ::chmod(name.constData(), (st.st_mode & 07777) | S_IXOTH) != 0) {
            return false;
        }
    }
    return true;
}

QString programCopyForUnprivileged()
{
    // Static, so that the copy lasts until the process exits.
    static QTemporaryDir folder;
    static const QString program = [] {
        const QString copy = folder.path() + QLatin1Char('/') + QCoreApplication::applicationName() + QStringLiteral("-child");
        // Each step needs the one before it, and the first failure leaves the path empty for good.
        const bool ready = folder.isValid() && openToUnprivileged(folder.path())
            && QFile::copy(QCoreApplication::applicationFilePath(), copy)
            && ::chmod(QFile::encodeName(copy).constData(), 0755) == 0;
        return ready ? copy : QString();
    }();
    return program;
}

AsOrdinaryUser::AsOrdinaryUser()
{
    // There is nothing to drop, so m_dropped stays false and the destructor changes nothing.
    if (::geteuid() != 0) {
        m_ok = true;
        return;
    }
    // The group goes first: once the effective user is no longer root, the process may not switch
    // to this group.
    if (::setegid(unprivilegedId) != 0) {
        return;
    }
    if (::seteuid(unprivilegedId) != 0) {
        (void)::setegid(0);
        return;
    }
    m_ok = m_dropped = true;
}

AsOrdinaryUser::~AsOrdinaryUser()
{
    // Undone in reverse, as root's user id brings back the right to set the group. Only the
    // effective ids were changed, so the way back is open.
    if (m_dropped) {
        (void)::seteuid(0);
        (void)::setegid(0);
    }
}
