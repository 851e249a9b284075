#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Real volumes and users for fault tests: a tiny tmpfs that fills up or turns
// read-only, a small disk like a USB stick, and commands run as an
// unprivileged user (the suite runs as root, which the permission checks of
// the kernel do not stop).

// Whether this process may mount a tmpfs (root and a working mount). When it
// cannot, reason (if given) says why, for a QSKIP.
bool canMount(QString *reason = nullptr);
// The same for a DiskVolume, which needs a loop device as well.
bool canMountDisk(QString *reason = nullptr);
// The same for a FuseDiskVolume, which needs FUSE and fuse2fs.
bool canMountFuseDisk(QString *reason = nullptr);

// A volume mounted on a fresh temporary folder, unmounted when it goes;
// isMounted() and error() tell how the mount went.
class Volume
{
public:
    virtual ~Volume();
    Volume(const Volume &) = delete;
    Volume &operator=(const Volume &) = delete;

    bool isMounted() const;
    QString path() const;
    QString error() const;

    bool remountReadOnly();
    bool remountReadWrite();
    // Unmounts, lazily when something still holds the volume.
    bool unmount();

protected:
    Volume() = default;
    // Mounts with these arguments of mount(8), or of another program that
    // mounts, the mount point last.
    void mount(const QStringList &arguments, const QString &program = QStringLiteral("mount"));
    bool run(const QString &program, const QStringList &arguments);

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_error;
};

// A tmpfs of sizeBytes (rounded up to pages by the kernel). The desktop trash
// keeps no trash on it, as on every system volume.
class TmpfsVolume : public Volume
{
public:
    explicit TmpfsVolume(qint64 sizeBytes);
};

// An ext2 file system of sizeBytes in an image file, through a loop device:
// a disk like a USB stick, where the desktop trash has a trash of the volume.
// Its root holds lost+found.
class DiskVolume : public Volume
{
public:
    explicit DiskVolume(qint64 sizeBytes);
    ~DiskVolume();

protected:
    // Served by fuse2fs, a program, instead of the kernel.
    DiskVolume(qint64 sizeBytes, bool throughFuse);

private:
    QTemporaryDir m_image;
};

// The same disk served through FUSE: a file system that makes no unnamed
// files (O_TMPFILE) and renames with no RENAME_NOREPLACE, as many FUSE,
// network and FAT volumes.
class FuseDiskVolume : public DiskVolume
{
public:
    explicit FuseDiskVolume(qint64 sizeBytes)
        : DiskVolume(sizeBytes, true)
    {
    }
};

// Writes a file into the folder until its volume reports that no space is
// left (ENOSPC). False when the volume never filled or another error came.
bool fillVolume(const QString &folder);

// The user id and group id of the unprivileged user (nobody).
constexpr unsigned unprivilegedId = 65534;

// "" when commands can be run as the unprivileged user, else why not.
QString unprivilegedUnavailable();

// Runs command (program, then arguments) as the unprivileged user with this
// process's environment and returns its exit code, or -1 when it could not
// be run or did not finish within timeoutMs. Its standard output and error
// go to output when given.
int runAsUnprivileged(const QStringList &command, QByteArray *output = nullptr,
                      int timeoutMs = 30000);

// Gives the unprivileged user the right to enter and write the folder, and
// to enter every folder above it (a QTemporaryDir is private to root).
bool openToUnprivileged(const QString &folder);

// A copy of the running program that the unprivileged user may run (the
// build folder may be private to root), made once; "" when it cannot be.
QString programCopyForUnprivileged();

// Root may list every folder; to meet a locked one, a test acts as the
// unprivileged user while the guard lives (its effective ids, for every
// thread of the process).
class AsOrdinaryUser
{
public:
    AsOrdinaryUser();
    ~AsOrdinaryUser();
    AsOrdinaryUser(const AsOrdinaryUser &) = delete;
    AsOrdinaryUser &operator=(const AsOrdinaryUser &) = delete;

    // False when root could not become that user.
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
    bool m_dropped = false;
};
