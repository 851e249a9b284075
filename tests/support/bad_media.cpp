#include "support/bad_media.h"

#include <QtEndian>

#include <algorithm>

namespace bad_media {
namespace {

constexpr quint32 absurd32 = 0xFFFFFFF0u;

void put32(QByteArray &bytes, qsizetype at, quint32 value, bool bigEndian)
{
    if (at < 0 || at + 4 > bytes.size()) {
        return;
    }
    const quint32 stored = bigEndian ? qToBigEndian(value) : qToLittleEndian(value);
    std::copy_n(reinterpret_cast<const char *>(&stored), 4, bytes.data() + at);
}

// The same, offset bytes after the first occurrence of a chunk's tag.
void putAfterTag(QByteArray &bytes, const char *tag, qsizetype offset, quint32 value, bool bigEndian)
{
    if (const qsizetype at = bytes.indexOf(tag); at >= 0) {
        put32(bytes, at + offset, value, bigEndian);
    }
}

// Ogg's page checksum: CRC-32, polynomial 0x04C11DB7, not reflected, zero start.
quint32 oggCrc(const QByteArray &page)
{
    quint32 crc = 0;
    for (char byte : page) {
        crc ^= quint32(quint8(byte)) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    }
    return crc;
}

// The first Ogg page (the Vorbis identification header) with a sample rate no
// decoder can take, its checksum made right so that the page is not dropped.
QByteArray oggWithAbsurdRate(QByteArray bytes)
{
    constexpr int pageHeader = 27;
    if (bytes.size() < pageHeader + 1 || !bytes.startsWith("OggS")) {
        return bytes;
    }
    const int segments = quint8(bytes[26]);
    qsizetype pageSize = pageHeader + segments;
    for (int i = 0; i < segments && pageHeader + i < bytes.size(); ++i) {
        pageSize += quint8(bytes[pageHeader + i]);
    }
    const qsizetype packet = pageHeader + segments;
    // Packet: type, "vorbis", version (4), channels (1), rate (4).
    put32(bytes, packet + 12, absurd32, false);
    put32(bytes, 22, 0, false);
    put32(bytes, 22, oggCrc(bytes.left(pageSize)), false);
    return bytes;
}

QByteArray overwrittenAfter(QByteArray bytes, qsizetype keep)
{
    const qsizetype end = std::min<qsizetype>(bytes.size(), keep + 256);
    std::fill(bytes.begin() + std::min(keep, bytes.size()), bytes.begin() + end, char(0xFF));
    return bytes;
}

void appendVariableLength(QByteArray &bytes, quint32 value)
{
    QByteArray reversed(1, char(value & 0x7f));
    while (value >>= 7) {
        reversed.append(char((value & 0x7f) | 0x80));
    }
    std::reverse(reversed.begin(), reversed.end());
    bytes.append(reversed);
}

QByteArray midiFile(const QByteArray &track, quint32 declaredLength)
{
    QByteArray bytes("MThd\0\0\0\x06\0\0\0\x01\0\x60", 14);
    bytes.append("MTrk");
    bytes.append(4, '\0');
    put32(bytes, bytes.size() - 4, declaredLength, true);
    bytes.append(track);
    return bytes;
}

} // namespace

QByteArray cutInHeader(const QString &format, const QByteArray &valid)
{
    // Bytes kept, fewer than each format's header takes.
    const struct
    {
        const char *format;
        int keep;
    } cuts[] = {{"wav", 30}, {"aiff", 30}, {"aif", 30}, {"au", 12}, {"mid", 10}, {"mp3", 100}, {"ogg", 40},
        {"wma", 100}, {"wmv", 100}, {"avi", 100}, {"divx", 100}, {"mpg", 20}, {"mpeg", 20}};
    for (const auto &cut : cuts) {
        if (format == QLatin1String(cut.format)) {
            return valid.left(cut.keep);
        }
    }
    return {};
}

QByteArray withAbsurdHeader(const QString &format, const QByteArray &valid)
{
    QByteArray bytes = valid;
    if (format == u"wav") {
        put32(bytes, 4, absurd32, false);
        putAfterTag(bytes, "data", 4, absurd32, false);
        return bytes;
    }
    if (format == u"aiff" || format == u"aif") {
        put32(bytes, 4, absurd32, true);
        // COMM: size, channels (2), frame count (4).
        putAfterTag(bytes, "COMM", 10, absurd32, true);
        putAfterTag(bytes, "SSND", 4, absurd32, true);
        return bytes;
    }
    if (format == u"au") {
        put32(bytes, 8, absurd32, true);
        return bytes;
    }
    if (format == u"mid") {
        putAfterTag(bytes, "MTrk", 4, 0x7FFFFFF0u, true);
        return bytes;
    }
    if (format == u"mp3") {
        // Every byte of the run starts a frame sync, and every header it
        // makes is invalid (bad bit rate); the real frames follow.
        return valid.left(4) + QByteArray(64 * 1024, char(0xFF)) + valid.mid(4);
    }
    if (format == u"ogg") {
        return oggWithAbsurdRate(bytes);
    }
    if (format == u"wma") {
        // The ASF header object's 64-bit size, after its 16-byte GUID.
        put32(bytes, 16, absurd32, false);
        put32(bytes, 20, 0x7FFFFFFFu, false);
        return bytes;
    }
    if (format == u"avi" || format == u"divx") {
        // "RIFF", size, "AVI ", "LIST", size, "hdrl": the stream headers go.
        return overwrittenAfter(bytes, 24);
    }
    if (format == u"wmv") {
        return overwrittenAfter(bytes, 16);
    }
    if (format == u"mpg" || format == u"mpeg") {
        // The pack start code survives; the pack and system headers go.
        return overwrittenAfter(bytes, 4);
    }
    return {};
}

QByteArray brokenMidi(BrokenTrack broken)
{
    QByteArray note("\x00\x90\x3c\x64", 4); // delta 0, middle C on
    appendVariableLength(note, 192);
    note.append("\x80\x3c\x00", 3); // off
    const QByteArray end("\x00\xff\x2f\x00", 4);

    switch (broken) {
    case BrokenTrack::ShortLength: {
        const QByteArray track = QByteArray("\x00\xc0\x00", 3) + note + end;
        return midiFile(track, 6);
    }
    case BrokenTrack::RunningStatusOnly: {
        const QByteArray track = QByteArray("\x00\x3c\x64\x60\x3c\x00", 6) + end;
        return midiFile(track, quint32(track.size()));
    }
    case BrokenTrack::EndlessMeta: {
        QByteArray track("\x00\xff\x01", 3);
        appendVariableLength(track, 0x0FFFFFFF);
        track.append("abc");
        track.append(note);
        track.append(end);
        return midiFile(track, quint32(track.size()));
    }
    }
    return {};
}

} // namespace bad_media
