#pragma once

#include <QString>

// Headers that crash the decoders rather than fail them. A file whose first
// bytes show one is never handed to GStreamer: it plays as silence, like any
// other file that cannot be decoded.
namespace MediaSniff {
bool crashesDecoder(const QString &path);
// A decoder opens its file on the thread that starts it: anything but a
// regular file (a pipe, a device) could hold that thread there for good.
bool isRegularFile(const QString &path);
}
