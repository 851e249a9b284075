#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Damaged copies of real media files for a mutation fuzzer. A mutant is made
// from the original's bytes and a seeded draw alone, so that a seed, a stream
// and an index name the same mutant in every run.
namespace media_mutations {

enum class Kind {
    Truncation, // the file cut after its first length bytes
    ByteFlips, // a few bytes XORed, mostly within the first 512
    SizeField, // four bytes overwritten with an extreme value
};

struct Mutation
{
    Kind kind = Kind::Truncation;
    qint64 length = 0; // Truncation: the bytes kept
    QList<QPair<qint64, quint8>> flips; // ByteFlips: offset and XOR mask
    qint64 offset = 0; // SizeField: where the value goes
    quint32 value = 0;
    bool bigEndian = false;
};

// The offsets of the size fields of the RIFF, FORM, .snd and MThd/MTrk chunks
// found by walking them, plus every 4-byte-aligned offset in the first 256
// bytes; only those with four bytes of the file behind them.
QList<qint64> sizeFieldOffsets(const QByteArray &bytes);

// The mutation number index of the stream of seed, for a file of these bytes.
Mutation draw(quint32 seed, quint32 stream, quint32 index, const QByteArray &bytes);

QByteArray apply(const Mutation &mutation, const QByteArray &bytes);

// One line saying what the mutation does, to reproduce it by hand.
QString describe(const Mutation &mutation);

QString kindName(Kind kind);

} // namespace media_mutations
