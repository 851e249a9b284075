/*
 * Opens a file once, checks it through its descriptor, and picks a decoder from the kind its path
 * gives and the first bytes read. openMedia() puts the result in a shared object, and location()
 * later names that same descriptor for a decoder.
 */
#include "platform/media/probe/media_probe.h"

#include "platform/media/media_engine.h"
#include "platform/media/probe/media_sniff.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Enough of a file's start for the header checks.
constexpr qsizetype headBytes = 512;

// Wav and Au need a head that shows plain samples: a WAV with any other format tag goes to Any.
// Aiff, Midi and Video go by the kind alone.
DecoderProtocol::Decoder decoderFor(MediaKind kind, const QByteArray &head)
{
    switch (kind) {
    case MediaKind::Wav:
        return MediaSniff::isPlainWav(head) ? DecoderProtocol::Decoder::Wav : DecoderProtocol::Decoder::Any;
    case MediaKind::Au:
        return MediaSniff::isPlainAu(head) ? DecoderProtocol::Decoder::Au : DecoderProtocol::Decoder::Any;
    case MediaKind::Aiff:
        return DecoderProtocol::Decoder::Aiff;
    case MediaKind::Midi:
        return DecoderProtocol::Decoder::Midi;
    case MediaKind::Video:
        return DecoderProtocol::Decoder::Video;
    case MediaKind::OtherSound:
        break;
    }
    return DecoderProtocol::Decoder::Any;
}
}

QByteArray MediaProbe::location() const
{
    // The /proc name still leads to the opened file after its path is renamed or replaced, but
    // only in this process and while the descriptor stays open.
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(file.get());
    return file && ::access(proc.constData(), R_OK) == 0 ? proc : QFile::encodeName(path);
}

MediaProbe probeMedia(const QString &path)
{
    MediaProbe probe;
    probe.path = path;
    probe.kind = MediaKinds::ofPath(path);
    probe.file.reset(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st = {};
    if (!probe.file || ::fstat(probe.file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        probe.file.reset();
        return probe;
    }
    probe.identity = {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
        qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    probe.head.resize(headBytes);
    // pread leaves the file offset at 0 for the next reader. A 100-byte file gives a 100-byte
    // head; a failed read gives an empty one, and the file still counts as decodable.
    const ssize_t read = ::pread(probe.file.get(), probe.head.data(), size_t(headBytes), 0);
    probe.head.resize(read > 0 ? qsizetype(read) : 0);
    if (MediaSniff::crashesDecoder(probe.head)) {
        probe.file.reset();
        return probe;
    }
    probe.decoder = decoderFor(probe.kind, probe.head);
    probe.decodable = true;
    return probe;
}

std::shared_ptr<OpenedMedia> openMedia(const QString &path)
{
    auto file = std::make_shared<OpenedMedia>();
    file->probe = probeMedia(path);
    return file;
}

QString pathOf(const OpenedMedia &file)
{
    return file.probe.path;
}
