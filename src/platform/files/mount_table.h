#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The system's table of mounts, read from the kernel's memory alone: reading
// it asks no volume anything, so a share that does not answer cannot hold it
// up (as a statfs of each mount would).
namespace MountTable {
struct Mount
{
    QString mountPoint;  // folder path of the volume's root, normalized
    QByteArray type;     // file system type: "ext4", "fuse.sshfs"
    QString source;      // what is mounted: a device, "server:/share", "tmpfs"
    quint64 device = 0;  // the volume's device number, as stat() gives it
};

// The mounts in the order they were made (a later one on the same place
// hides the earlier). Read again only when the table has changed since.
QList<Mount> mounts();

// The mount point of the volume a path lies on: the longest mount point that
// is the path or a folder above it. Names only are compared; the path's own
// links are not followed. "/" when nothing better matches.
QString mountPointOf(const QString &path);
}
