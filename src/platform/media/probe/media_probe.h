#pragma once

// The probe room: what a file is before any decoder sees it: opened once,
// its head read, its kind and decoder chosen.

#include "platform/media/shared/decoder_protocol.h"
#include "platform/media/media_kinds.h"
#include "platform/base/unique_fd.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QString>

// A file opened once to be played: what its name and its first bytes say,
// which decoder is to take it, and the descriptor every decoder reads it
// through, so that a name given to something else meanwhile (a pipe would
// hold a decoder's thread for good) cannot reach them.
struct MediaProbe
{

    // Which file it is, whatever its name: device, inode, size and time of change.
    struct Identity
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 changedNs = 0;
        friend bool operator==(const Identity &, const Identity &) = default;
    };

    QString path;
    MediaKind kind = MediaKind::OtherSound;
    // Which decoder is to take it; only when decodable.
    DecoderProtocol::Decoder decoder = DecoderProtocol::Decoder::Any;
    // False for what is not a regular file that can be read, or has a header
    // known to crash a decoder: no decoder is given it.
    bool decodable = false;
    // Closed aside: the file may lie on a share that does not answer.
    AsideFd file;
    Identity identity;
    QByteArray head;

    // What a decoder opens: the descriptor, by /proc where there is one.
    QByteArray location() const;
};

inline size_t qHash(const MediaProbe::Identity &identity, size_t seed = 0)
{
    return qHashMulti(seed, identity.device, identity.inode, identity.size, identity.changedNs);
}

// What openMedia() gives the engines, opened by probeMedia().
struct OpenedMedia
{
    MediaProbe probe;
};

// Opens path without waiting (a pipe opened for reading waits for a writer),
// checks it is a regular file and reads its head. Never blocks, never throws.
MediaProbe probeMedia(const QString &path);
