#pragma once

#include <QByteArray>
#include <QString>

// Headers that crash the decoders rather than fail them. A file whose first
// bytes show one is never handed to GStreamer: it plays as silence, like any
// other file that cannot be decoded.
namespace MediaSniff {
bool crashesDecoder(const QString &path);
// The same, from the first bytes of the file (512 are enough).
bool crashesDecoder(const QByteArray &head);
// A decoder opens its file on the thread that starts it: anything but a
// regular file (a pipe, a device) could hold that thread there for good.
bool isRegularFile(const QString &path);
}
