#include "platform/media_sniff.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

namespace {
quint32 little32(const QByteArray &bytes, qsizetype at)
{
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 | quint32(quint8(bytes[at + 2])) << 16
        | quint32(quint8(bytes[at + 3])) << 24;
}

// GStreamer 1.22's vorbisdec takes the identification header's sample rate as
// a signed number; one of 2^31 or more, or none, ends in a division by zero on
// its streaming thread, which kills the process.
bool badVorbisHeader(const QByteArray &bytes)
{
    constexpr qsizetype pageHeader = 27;
    if (bytes.size() < pageHeader || !bytes.startsWith("OggS")) {
        return false;
    }
    const int segments = quint8(bytes[26]);
    const qsizetype packet = pageHeader + segments;
    // Packet type 1, "vorbis", version (4 bytes), channels (1), rate (4).
    if (bytes.size() < packet + 16 || bytes.mid(packet, 7) != QByteArray("\x01vorbis", 7)) {
        return false;
    }
    const int channels = quint8(bytes[packet + 11]);
    const quint32 rate = little32(bytes, packet + 12);
    return channels == 0 || rate == 0 || rate > 0x7FFFFFFFu;
}
}

namespace MediaSniff {
bool crashesDecoder(const QString &path)
{
    QFile file(path);
    if (!isRegularFile(path) || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    return crashesDecoder(file.read(512));
}

bool crashesDecoder(const QByteArray &head)
{
    return badVorbisHeader(head);
}

bool isRegularFile(const QString &path)
{
    return QFileInfo(path).isFile();
}
}
