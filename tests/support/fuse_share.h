#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A network share for the tests: a temporary folder shown again through FUSE
// at a fresh mount point, as the kernel shows an sshfs mount (type
// fuse.sshfs, attributes with each listing), whose calls can be made slow,
// asleep like a NAS's disk, or held until released. The server is
// tests/tools/share_fs.cpp (QUIVANE_SHARE_FS, when set, names another copy);
// its header tells the calls' names ("getattr", "readdir", "open", "read",
// "statfs"...), which the kinds below are.
//
// Whatever the test did, the destructor (or stop()) releases every waiting
// call first, then ends the server and unmounts: a thread blocked on a FUSE
// share cannot be ended until the share answers or its server dies, so no
// one may wait for a thread or process that uses the share before that. Stop
// the share before joining such a thread or waiting for such a process.
//
// As root, a program that uses this class runs in a mount namespace of its
// own, entered before main() while it has one thread: its shares are seen by
// it and the processes it starts, never by the rest of the machine, whose
// scans of every mount (a statfs each) a held share would hold up. As
// another user the share is mounted through fusermount3, where the machine's
// FUSE allows it, and everyone sees it while it lives.
class FuseShare
{
public:
    // Mounts an empty share; isMounted() and error() tell how it went.
    FuseShare();
    ~FuseShare();
    FuseShare(const FuseShare &) = delete;
    FuseShare &operator=(const FuseShare &) = delete;

    bool isMounted() const;
    // Why the share could not be mounted, or why a command failed.
    QString error() const;
    // The mount point: the share as the program sees it.
    QString path() const;
    // The folder behind the share; what is written there is on the share.
    QString backingPath() const;

    // Each call of these kinds (none: all) takes ms more; 0 for none.
    bool setDelay(int ms, const QStringList &kinds = {});
    // The disk falls asleep: the next call wakes it, which takes wakeMs, and
    // every call meanwhile waits for the same wake-up; with idleMs, it falls
    // asleep again after that long without a call.
    bool sleep(int wakeMs, int idleMs = 0);
    // Calls of these kinds (none: all) wait until released.
    bool hold(const QStringList &kinds = {});
    // The same for ms at most, then they answer: a share that comes back by
    // itself, or a bound for a program that would wait on it for good.
    bool holdFor(int ms, const QStringList &kinds = {});
    // They no longer wait, and those waiting answer; with no kinds, every
    // kind, and a wake-up under way ends too.
    bool release(const QStringList &kinds = {});

    struct Status
    {
        bool known = false;
        // Calls waiting now, held or for the wake-up.
        int waiting = 0;
        bool asleep = false;
        // Calls made so far, in all and by kind.
        qint64 calls = 0;
        QMap<QString, qint64> callsOf;
    };
    Status status();
    // Polls until at least count calls wait; false after timeoutMs.
    bool waitForWaiting(int count, int timeoutMs = 5000);

    // Releases every call, ends the server and unmounts (lazily, if the
    // server could not). True when the server ended by itself with status 0
    // and the mount is gone from the mount table.
    bool stop();

    // Whether a mount of type fuse.sshfs is on this folder, in this
    // process's mount table.
    static bool isMountedAt(const QString &folder);
    // The server started: QUIVANE_SHARE_FS, or the one built with the tests.
    static QString serverProgram();

private:
    bool command(const QByteArray &line, QByteArray *reply = nullptr);
    bool readLine(QByteArray *line, int timeoutMs);

    QTemporaryDir m_backing;
    QTemporaryDir m_point;
    QProcess m_server;
    QByteArray m_pending;
    bool m_mounted = false;
    QString m_error;
};
