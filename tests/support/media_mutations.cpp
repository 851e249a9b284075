/*
 * Draws one piece of damage for a file and applies it to a copy. draw seeds a generator of its own
 * from the three key numbers, takes its candidate places from sizeFieldOffsets and records its
 * choice in a Mutation, which apply carries out and describe puts into words. The number and order
 * of the random calls are part of the result: changing them makes the same key name another
 * mutant. apply checks no offsets, so a Mutation must go with the bytes it was drawn for.
 */
#include "support/media_mutations.h"

#include <QRandomGenerator>
#include <QSet>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <array>

namespace media_mutations {

namespace {

// The two ends of the unsigned 32-bit range and the two values either side of the signed limit.
constexpr std::array<quint32, 4> ExtremeValues = {0u, 0x7fffffffu, 0x80000000u, 0xffffffffu};
// Bounds the walk through a long file made of tiny chunks.
constexpr int MaxChunks = 256;

// The caller makes sure that four bytes lie at this offset.
quint32 read32(const QByteArray &bytes, qint64 at, bool bigEndian)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData() + at);
    return bigEndian ? qFromBigEndian<quint32>(data) : qFromLittleEndian<quint32>(data);
}

// Chunks of an id and a 4-byte size from first on; the size field offsets.
void walkChunks(const QByteArray &bytes, qint64 first, bool bigEndian, bool padToEven, QSet<qint64> &offsets)
{
    qint64 at = first;
    for (int chunk = 0; chunk < MaxChunks && at + 8 <= bytes.size(); ++chunk) {
        offsets.insert(at + 4);
        // Held in 64 bits, so even 0xffffffff moves forward past the end and stops the walk,
        // instead of turning negative.
        const qint64 size = read32(bytes, at + 4, bigEndian);
        // An odd chunk is followed by a padding byte where the format has one: size 5 moves on by
        // 8 + 5 + 1 = 14.
        at += 8 + size + (padToEven && (size & 1) ? 1 : 0);
    }
}

} // namespace

QList<qint64> sizeFieldOffsets(const QByteArray &bytes)
{
    QSet<qint64> offsets;
    for (qint64 at = 0; at < 256; at += 4) {
        offsets.insert(at);
    }
    if (bytes.startsWith("RIFF") && bytes.size() >= 12) {
        offsets.insert(4);
        // The first chunk follows the group's id, size and type, 12 bytes. With a 16-byte format
        // chunk the size fields found are at 16 and 40.
        walkChunks(bytes, 12, false, true, offsets);
    } else if (bytes.startsWith("FORM") && bytes.size() >= 12) {
        offsets.insert(4);
        walkChunks(bytes, 12, true, true, offsets);
    } else if (bytes.startsWith(".snd")) {
        offsets.insert(4); // header size
        offsets.insert(8); // data size
    } else if (bytes.startsWith("MThd")) {
        // The header is a chunk like the tracks, so the walk starts at 0. Its 6 bytes put the
        // first track's size at 18, which the aligned offsets above would miss.
        walkChunks(bytes, 0, true, false, offsets);
    }
    QList<qint64> usable;
    for (qint64 at : offsets) {
        if (at + 4 <= bytes.size()) {
            usable << at;
        }
    }
    // A set has no fixed order. draw picks by position in this list, so without sorting a key
    // could name different mutants in different runs.
    std::sort(usable.begin(), usable.end());
    return usable;
}

// Of 100 picks, 25 truncate, 35 flip bytes and 40 overwrite a size field, where the file is long
// enough for the kind picked.
Mutation draw(quint32 seed, quint32 stream, quint32 index, const QByteArray &bytes)
{
    const std::array<quint32, 3> key = {seed, stream, index};
    QRandomGenerator random(key.data(), key.data() + key.size());
    const qint64 size = bytes.size();
    Mutation mutation;
    const int pick = int(random.bounded(100));
    const QList<qint64> fields = sizeFieldOffsets(bytes);
    if (size < 2 || (pick < 25)) {
        mutation.kind = Kind::Truncation;
        // Inside the header, at an eighth of the file and its multiples, or one byte short.
        const int where = int(random.bounded(3));
        if (where == 0 || size < 2) {
            // Keeps 0 to 64 bytes, or up to the whole of a shorter file. The + 1 also keeps the
            // bound above zero for an empty one.
            mutation.length = random.bounded(qMin<qint64>(size, 64) + 1);
        } else if (where == 1) {
            // One to seven eighths: for 800 bytes, 100 to 700.
            mutation.length = size * qint64(1 + random.bounded(7)) / 8;
        } else {
            mutation.length = size - 1;
        }
    } else if (pick < 60 || fields.isEmpty()) {
        // Files of 2 or 3 bytes also come here when not truncated, having no room for a size
        // field.
        mutation.kind = Kind::ByteFlips;
        const int count = 1 + int(random.bounded(8));
        for (int i = 0; i < count; ++i) {
            const bool inHead = random.bounded(10) < 7;
            const qint64 at = random.bounded(inHead ? qMin<qint64>(size, 512) : size);
            // The mask is 1 to 255, as XOR with 0 would change nothing. Offsets may repeat, and
            // the masks then combine.
            mutation.flips << qMakePair(at, quint8(1 + random.bounded(255)));
        }
    } else {
        mutation.kind = Kind::SizeField;
        mutation.offset = fields.at(int(random.bounded(qsizetype(fields.size()))));
        // Value and byte order are drawn apart from the file's format, so a field may be written
        // in the order its format does not use.
        mutation.value = ExtremeValues.at(random.bounded(quint32(ExtremeValues.size())));
        mutation.bigEndian = random.bounded(2) == 1;
    }
    return mutation;
}

QByteArray apply(const Mutation &mutation, const QByteArray &bytes)
{
    QByteArray mutant = bytes;
    switch (mutation.kind) {
    case Kind::Truncation:
        mutant.truncate(mutation.length);
        break;
    case Kind::ByteFlips:
        for (const auto &[at, mask] : mutation.flips) {
            mutant[at] = char(quint8(mutant.at(at)) ^ mask);
        }
        break;
    case Kind::SizeField: {
        // The non-const data() gives the mutant its own storage first, so the original, shared
        // until then, stays unchanged.
        auto *data = reinterpret_cast<uchar *>(mutant.data() + mutation.offset);
        if (mutation.bigEndian) {
            qToBigEndian(mutation.value, data);
        } else {
            qToLittleEndian(mutation.value, data);
        }
        break;
    }
    }
    return mutant;
}

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::Truncation:
        return QStringLiteral("truncation");
    case Kind::ByteFlips:
        return QStringLiteral("byte-flips");
    case Kind::SizeField:
        return QStringLiteral("size-field");
    }
    return {};
}

// Gives for example "cut to 44 bytes", "bytes flipped at 12^0x0f" or "0x7fffffff big-endian
// written at 40".
QString describe(const Mutation &mutation)
{
    switch (mutation.kind) {
    case Kind::Truncation:
        return QStringLiteral("cut to %1 bytes").arg(mutation.length);
    case Kind::ByteFlips: {
        QStringList flips;
        for (const auto &[at, mask] : mutation.flips) {
            flips << QStringLiteral("%1^0x%2").arg(at).arg(mask, 2, 16, QLatin1Char('0'));
        }
        return QStringLiteral("bytes flipped at %1").arg(flips.join(u' '));
    }
    case Kind::SizeField:
        return QStringLiteral("0x%1 %2 written at %3")
            .arg(mutation.value, 8, 16, QLatin1Char('0'))
            .arg(mutation.bigEndian ? QStringLiteral("big-endian") : QStringLiteral("little-endian"))
            .arg(mutation.offset);
    }
    return {};
}

} // namespace media_mutations
