#pragma once

#include <QString>

#include "platform/files/drives.h"

class QStorageInfo;

// What each platform decides of its volumes (drives_posix.cpp).
namespace Drives::Native {
// The label of a volume in its drive value: its own name, else a name made
// of what is mounted (a device, a server's share) or where.
QString labelOf(const QString &name, const QString &device, const QString &mountPoint);
// Whether a drive value names the drive: by its mount point part, even when
// the label has changed since.
bool names(const QString &value, const Drive &drive);
}
