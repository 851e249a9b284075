#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// A drive is a mounted volume a user browses. Its value, as the drive lists
// show and hand it over, is the mount point followed by its label in brackets:
// "/ [Système]", "/media/alice/KINGSTON [KINGSTON]".
struct Drive
{
    QString mountPoint; // folder path of the volume's root
    QString label;

    QString value() const;
};

namespace Drives {
// The volumes now mounted, pseudo and snap file systems left out, root first.
// Inside a Scan, the volumes as that scan first read them.
//
// The mount table gives them at once. Each volume is also asked, on a worker
// of its own (FileWorkers), whether it can be used and for its label: a
// volume that has not answered yet is listed by its mount point and a name
// from the mount table, and when its answer changes that, changed() of
// watch() is told. No call waits for a volume's answer.
QList<Drive> list();

// Tells when a volume's answer has changed what list() gives.
class Watch : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void changed();
};
Watch &watch();

// For a run of steps that must agree on the volumes (a window's start-up):
// while one lives, every look at the volumes on its thread reads the mount
// table once and sees that reading. Scans nest; the outermost one reads.
class Scan
{
public:
    Scan();
    ~Scan();
    Scan(const Scan &) = delete;
    Scan &operator=(const Scan &) = delete;

private:
    Scan *m_outer;
};

// The volume whose mount point is the longest prefix of a folder path, or of
// the mount point part of a drive value. Returns false when none matches.
bool forPath(const QString &pathOrValue, Drive *drive);

// True when the text is a drive value (as opposed to a plain folder path).
bool isDriveValue(const QString &text);

// Whether a volume of that file system type mounted there is one a user
// browses, and so a drive of list().
bool isUserVolume(const QByteArray &fileSystemType, const QString &mountPoint);

// The current folder of a drive: the process's working folder when it lies on
// that drive, otherwise the drive's root.
QString currentFolder(const Drive &drive);

// The drive that stands for drive C at start-up: the volume holding the
// working folder.
Drive startupDrive();

// A folder path in the lists' form: separators "/", no trailing separator
// except for the file system's root "/".
QString normalizeFolderPath(const QString &path);
}
