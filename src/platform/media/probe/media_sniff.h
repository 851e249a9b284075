#pragma once

#include <QByteArray>
#include <QString>

// Headers that crash the decoders rather than fail them. A file whose first
// bytes show one is never handed to GStreamer: it plays as silence, like any
// other file that cannot be decoded.
namespace MediaSniff {
// From the first bytes of the file (512 are enough).
bool crashesDecoder(const QByteArray &head);
// Whether the first bytes are those of a WAV, or of a Sun/NeXT AU file, whose
// sound is plain linear PCM or float: what the parser alone can play, with no
// decoder behind it.
bool isPlainWav(const QByteArray &head);
bool isPlainAu(const QByteArray &head);
// Whether they are those of an AU file, of any encoding.
bool isAu(const QByteArray &head);
}
