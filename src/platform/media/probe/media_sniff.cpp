#include "platform/media/probe/media_sniff.h"

#include <QByteArray>

namespace {
quint32 little32(const QByteArray &bytes, qsizetype at)
{
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 | quint32(quint8(bytes[at + 2])) << 16
        | quint32(quint8(bytes[at + 3])) << 24;
}

quint16 little16(const QByteArray &bytes, qsizetype at)
{
    return quint16(quint8(bytes[at]) | quint8(bytes[at + 1]) << 8);
}

quint32 big32(const QByteArray &bytes, qsizetype at)
{
    return quint32(quint8(bytes[at])) << 24 | quint32(quint8(bytes[at + 1])) << 16 | quint32(quint8(bytes[at + 2])) << 8
        | quint32(quint8(bytes[at + 3]));
}

// WAVE_FORMAT_PCM and WAVE_FORMAT_IEEE_FLOAT, also as the sub-format of WAVE_FORMAT_EXTENSIBLE.
bool plainWaveFormat(quint16 tag)
{
    return tag == 1 || tag == 3;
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
bool crashesDecoder(const QByteArray &head)
{
    return badVorbisHeader(head);
}

bool isPlainWav(const QByteArray &head)
{
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE") {
        return false;
    }
    // The chunks before "fmt " are skipped, as far as the bytes read go.
    qsizetype at = 12;
    while (at + 8 <= head.size()) {
        const quint32 size = little32(head, at + 4);
        if (head.mid(at, 4) == "fmt ") {
            const qsizetype data = at + 8;
            if (size < 16 || data + 16 > head.size()) {
                return false;
            }
            const quint16 tag = little16(head, data);
            if (tag == 0xFFFE) {
                return size >= 40 && data + 26 <= head.size() && plainWaveFormat(little16(head, data + 24));
            }
            return plainWaveFormat(tag);
        }
        if (size > quint32(head.size())) {
            return false;
        }
        at += 8 + qsizetype(size) + qsizetype(size & 1);
    }
    return false;
}

bool isAu(const QByteArray &head)
{
    return head.size() >= 24 && head.startsWith(".snd");
}

bool isPlainAu(const QByteArray &head)
{
    if (!isAu(head)) {
        return false;
    }
    // Linear PCM of 8 to 32 bits, and float of 32 or 64: no mu-law, A-law or ADPCM.
    const quint32 encoding = big32(head, 12);
    return encoding >= 2 && encoding <= 7;
}
}
