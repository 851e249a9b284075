#include "platform/widgets/picture_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QtEndian>

#include <cstring>

#ifdef QUIVANE_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#endif

namespace {
constexpr char Magic[8] = {'Q', 'V', 'P', 'I', 'C', 'T', '1', '\n'};
constexpr QImage::Format PictureFormat = QImage::Format_ARGB32_Premultiplied;
// The pixels' checksum guards against damage, not against anyone: the
// quickest of the digests will do.
constexpr QCryptographicHash::Algorithm PixelDigest = QCryptographicHash::Md4;

// magic, key, width, height, bytes per line, checksum
constexpr qsizetype KeySize = 20;
constexpr qsizetype ChecksumSize = 16;
constexpr qsizetype HeaderSize = sizeof(Magic) + KeySize + 3 * 4 + ChecksumSize;

#ifdef QUIVANE_HAVE_FONTCONFIG
void addTimes(QCryptographicHash &hash, FcStrList *paths)
{
    while (const FcChar8 *path = FcStrListNext(paths)) {
        struct stat info = {};
        if (::stat(reinterpret_cast<const char *>(path), &info) == 0) {
            hash.addData(QByteArrayView(reinterpret_cast<const char *>(path)));
            hash.addData(QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.'
                         + QByteArray::number(qint64(info.st_mtim.tv_nsec)) + '\n');
        }
    }
    FcStrListDone(paths);
}
#endif

// The words of a picture are drawn in the system's fonts. A font installed,
// removed or upgraded, or a new rule of the font configuration, changes the
// times of the folders and files that fontconfig itself goes by.
QByteArray fontStamp()
{
    static const QByteArray stamp = [] {
        QCryptographicHash hash(QCryptographicHash::Sha1);
#ifdef QUIVANE_HAVE_FONTCONFIG
        addTimes(hash, FcConfigGetFontDirs(nullptr));
        addTimes(hash, FcConfigGetConfigFiles(nullptr));
#endif
        return hash.result();
    }();
    return stamp;
}

QByteArray keyOf(const QByteArray &svg, const QSize &pixels)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(svg);
    hash.addData(QByteArray::number(pixels.width()) + 'x' + QByteArray::number(pixels.height()) + '\n');
    hash.addData(QByteArrayView(qVersion()));
    hash.addData(QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "le" : "be");
    hash.addData(fontStamp());
    return hash.result();
}

QString pathOf(const QByteArray &key)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (folder.isEmpty()) {
        return {};
    }
    return folder + QStringLiteral("/pictures/") + QString::fromLatin1(key.toHex()) + QStringLiteral(".pict");
}

QByteArray checksumOf(const QImage &image)
{
    return QCryptographicHash::hash(QByteArrayView(image.constBits(), image.sizeInBytes()), PixelDigest);
}

QByteArray headerOf(const QByteArray &key, const QImage &image)
{
    QByteArray header(HeaderSize, '\0');
    char *at = header.data();
    std::memcpy(at, Magic, sizeof(Magic));
    at += sizeof(Magic);
    std::memcpy(at, key.constData(), KeySize);
    at += KeySize;
    for (const int value : {image.width(), image.height(), int(image.bytesPerLine())}) {
        qToLittleEndian(quint32(value), at);
        at += 4;
    }
    std::memcpy(at, checksumOf(image).constData(), ChecksumSize);
    return header;
}
}

namespace PictureCache {
QImage find(const QByteArray &svg, const QSize &pixels)
{
    const QByteArray key = keyOf(svg, pixels);
    const QString path = pathOf(key);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QImage image(pixels, PictureFormat);
    if (image.isNull() || file.size() != HeaderSize + image.sizeInBytes()) {
        return {};
    }
    const QByteArray header = file.read(HeaderSize);
    if (header.size() != HeaderSize
        || file.read(reinterpret_cast<char *>(image.bits()), image.sizeInBytes()) != image.sizeInBytes()) {
        return {};
    }
    // Everything but the checksum is known beforehand; the checksum is of
    // the pixels just read.
    if (header != headerOf(key, image)) {
        return {};
    }
    return image;
}

void store(const QByteArray &svg, const QImage &image)
{
    if (image.isNull() || image.format() != PictureFormat) {
        return;
    }
    const QByteArray key = keyOf(svg, image.size());
    const QString path = pathOf(key);
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).path())) {
        return;
    }
    // Written aside and renamed into place: a reader never finds half a picture.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    file.write(headerOf(key, image));
    file.write(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
    file.commit();
}
}
