/*
 * Asks PictureRender::pixmap for an SVG, looks at the files this leaves in the cache folder, and
 * compares the pixels with the same SVG drawn directly by QSvgRenderer. Each data row gets a
 * temporary cache home of its own through XDG_CACHE_HOME, so the folder starts out empty and files
 * can be counted exactly. The tests then ask for the same picture again after dating the file
 * back, after damaging the file or changing the SVG, or with a plain file blocking the folder.
 */
#include "platform/widgets/picture_render.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QPainter>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The pictures drawn once and read back at the next start: the same pixels
// as a fresh drawing, at 100 % and 200 %, and never a picture that is not the
// SVG's as it is now, whatever became of the cache folder.

namespace {
// Same as the SVG's own size, so 100 % draws it unscaled and 150 % gives whole pixels, 180 by 60.
const QSize Size(120, 40);
const QColor LightGround(0xF0, 0xF0, 0xF0);
const QColor DarkGround(0x20, 0x20, 0x20);

// Fill and word go in unescaped, so they must be valid inside XML as they stand.
QByteArray svgOf(const char *fill, const char *word)
{
    return QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"40\" viewBox=\"0 0 120 40\">"
                             "<rect x=\"2\" y=\"2\" width=\"36\" height=\"36\" rx=\"6\" fill=\"")
        + fill
        + QByteArrayLiteral("\"/><text x=\"44\" y=\"28\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"18\" "
                            "fill=\"#1B2A4A\">")
        + word + QByteArrayLiteral("</text></svg>");
}

// False when the file can't be opened or is written short. Truncating matters when a shorter text
// replaces a longer one; the file is closed on return, so the next reader sees it whole.
bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The SVG drawn straight, as on a light ground nothing of it changes.
QImage drawnStraight(const QString &svg, qreal ratio)
{
    QImage image((QSizeF(Size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the SVG doesn't cover all of them.
    image.fill(Qt::transparent);
    {
        QSvgRenderer renderer(svg);
        QPainter painter(&image);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
    }
    // Set only once the painter is gone: the drawing is laid out in device pixels, and a painter
    // on an image that already had the ratio would scale it a second time.
    image.setDevicePixelRatio(ratio);
    return image;
}

// QImage's comparison takes the format into account, so both sides are brought to the one
// drawnStraight uses.
QImage pixelsOf(const QPixmap &pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Worked out at each call, so it follows the XDG_CACHE_HOME that init has just set.
QString pictureFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/pictures");
}

// Full paths of the files there now; a folder that doesn't exist yet gives an empty list.
QStringList keptPictures()
{
    QStringList paths;
    const QDir folder(pictureFolder());
    for (const QString &name : folder.entryList(QDir::Files)) {
        paths.append(folder.filePath(name));
    }
    return paths;
}

enum class Damage { ChangedSvg, FlippedPixels, CutShort, Emptied, OtherPicture };
enum class Blocked { FolderIsFile, CacheHomeIsFile };
}

class TestPictureCache : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void readBackAsDrawn_data();
    void readBackAsDrawn();
    void neverAWrongPicture_data();
    void neverAWrongPicture();
    void unwritableFolder_data();
    void unwritableFolder();

private:
    std::unique_ptr<QTemporaryDir> m_home;
    QString m_svg;
    QString m_other;
};

// Runs before each data row. The cache directory is only named here, not created, which leaves its
// path free for unwritableFolder to put a file there.
void TestPictureCache::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home->filePath(QStringLiteral("cache"))));
    m_svg = m_home->filePath(QStringLiteral("picture.svg"));
    m_other = m_home->filePath(QStringLiteral("other.svg"));
    QVERIFY(write(m_svg, svgOf("#2E7D32", "Copier")));
    QVERIFY(write(m_other, svgOf("#C62828", "Effacer")));
}

// Runs after a failed row too, so no row inherits the cache home of another; the reset deletes the
// folder with all it holds.
void TestPictureCache::cleanup()
{
    qunsetenv("XDG_CACHE_HOME");
    m_home.reset();
}

void TestPictureCache::readBackAsDrawn_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QColor>("ground");
    QTest::newRow("100 %") << 1.0 << LightGround;
    QTest::newRow("200 %") << 2.0 << LightGround;
    QTest::newRow("150 %") << 1.5 << LightGround;
    QTest::newRow("200 %, dark ground") << 2.0 << DarkGround;
}

void TestPictureCache::readBackAsDrawn()
{
    QFETCH(qreal, ratio);
    QFETCH(QColor, ground);
    const QPixmap first = PictureRender::pixmap(m_svg, Size, ratio, ground);
    QCOMPARE(keptPictures().size(), 1);
    // Dated back: a picture drawn again would be written anew, one read back is left as it is.
    const QDateTime dated = QDateTime::currentDateTime().addDays(-1);
    {
        QFile kept(keptPictures().first());
        QVERIFY(kept.open(QIODevice::ReadWrite));
        // Needs the file open; ReadWrite doesn't truncate it, so the picture stays intact.
        QVERIFY(kept.setFileTime(dated, QFileDevice::FileModificationTime));
    }
    const QPixmap again = PictureRender::pixmap(m_svg, Size, ratio, ground);
    QCOMPARE(keptPictures().size(), 1);
    // Compared in whole seconds, as a file system may not keep finer ones.
    QCOMPARE(QFileInfo(keptPictures().first()).lastModified().toSecsSinceEpoch(), dated.toSecsSinceEpoch());

    for (const QPixmap &pixmap : {first, again}) {
        // A pixmap's size is in device pixels: 240 by 80 at 200 %.
        QCOMPARE(pixmap.size(), (QSizeF(Size) * ratio).toSize());
        QCOMPARE(pixmap.devicePixelRatio(), ratio);
    }
    QCOMPARE(pixelsOf(again), pixelsOf(first));
    if (ground == LightGround) {
        QCOMPARE(pixelsOf(again), drawnStraight(m_svg, ratio));
    } else {
        // The words are lightened for the dark ground; the kept picture is that one.
        QVERIFY(pixelsOf(again) != drawnStraight(m_svg, ratio));
    }

    // Each size and each ground is a picture of its own.
    PictureRender::pixmap(m_svg, Size, ratio == 1.0 ? 2.0 : 1.0, ground);
    PictureRender::pixmap(m_svg, Size, ratio, ground == LightGround ? DarkGround : LightGround);
    // The first picture, one at another ratio and one on the other ground. If either were left out
    // of what tells files apart, one would replace another and fewer would remain.
    QCOMPARE(keptPictures().size(), 3);
}

void TestPictureCache::neverAWrongPicture_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("the SVG changed") << Damage::ChangedSvg << 1.0;
    QTest::newRow("the SVG changed, 200 %") << Damage::ChangedSvg << 2.0;
    QTest::newRow("pixels flipped") << Damage::FlippedPixels << 1.0;
    QTest::newRow("first bytes flipped, 200 %") << Damage::FlippedPixels << 2.0;
    QTest::newRow("file cut short") << Damage::CutShort << 1.0;
    QTest::newRow("file emptied") << Damage::Emptied << 2.0;
    QTest::newRow("another picture in its place") << Damage::OtherPicture << 1.0;
}

// Keeps one good picture, spoils it or its SVG, then asks again: the result must match the SVG as
// it is on disk at that moment.
void TestPictureCache::neverAWrongPicture()
{
    QFETCH(Damage, damage);
    QFETCH(qreal, ratio);
    PictureRender::pixmap(m_svg, Size, ratio, LightGround);
    const QStringList kept = keptPictures();
    QCOMPARE(kept.size(), 1);

    QFile entry(kept.first());
    switch (damage) {
    case Damage::ChangedSvg:
        // Same path, same word and a colour code of the same length, so neither the file's name
        // nor its size gives the change away.
        QVERIFY(write(m_svg, svgOf("#1565C0", "Copier")));
        break;
    case Damage::FlippedPixels: {
        QVERIFY(entry.open(QIODevice::ReadWrite));
        QByteArray bytes = entry.readAll();
        // In the middle of the picture, or right after the file's first line.
        const qsizetype at = ratio == 1.0 ? bytes.size() / 2 : 8;
        for (qsizetype i = at; i < at + 16; ++i) {
            // Inverting guarantees that each of the 16 bytes differs, while the file keeps its
            // length.
            bytes[i] = char(~bytes[i]);
        }
        // readAll left the position at the end; without this the bytes would be appended instead
        // of replacing the old ones.
        QVERIFY(entry.seek(0));
        QCOMPARE(entry.write(bytes), bytes.size());
        // Flushes the bytes to disk before the picture is asked for again.
        entry.close();
        break;
    }
    case Damage::CutShort:
        QVERIFY(entry.resize(entry.size() - 100));
        break;
    case Damage::Emptied:
        QVERIFY(entry.resize(0));
        break;
    // An undamaged file, but of the other SVG, under the name of the first: being intact isn't
    // enough for it to be used. The old file is removed first because QFile::copy doesn't
    // overwrite.
    case Damage::OtherPicture: {
        PictureRender::pixmap(m_other, Size, ratio, LightGround);
        QStringList both = keptPictures();
        QCOMPARE(both.size(), 2);
        both.removeAll(kept.first());
        QVERIFY(QFile::remove(kept.first()));
        QVERIFY(QFile::copy(both.first(), kept.first()));
        break;
    }
    }

    const QPixmap drawn = PictureRender::pixmap(m_svg, Size, ratio, LightGround);
    QCOMPARE(pixelsOf(drawn), drawnStraight(m_svg, ratio));
    // Drawn again, it is kept again: the next time reads it.
    QCOMPARE(pixelsOf(PictureRender::pixmap(m_svg, Size, ratio, LightGround)), drawnStraight(m_svg, ratio));
}

void TestPictureCache::unwritableFolder_data()
{
    QTest::addColumn<Blocked>("blocked");
    QTest::newRow("a file where the pictures go") << Blocked::FolderIsFile;
    QTest::newRow("a file as the cache home") << Blocked::CacheHomeIsFile;
}

void TestPictureCache::unwritableFolder()
{
    QFETCH(Blocked, blocked);
    QString file;
    if (blocked == Blocked::FolderIsFile) {
        // Nothing has created the cache home yet, so the parent folders must be made before a file
        // can take the place of the last one.
        QVERIFY(QDir().mkpath(QFileInfo(pictureFolder()).path()));
        file = pictureFolder();
    } else {
        file = m_home->filePath(QStringLiteral("cache"));
    }
    QVERIFY(write(file, "not a folder"));

    for (const qreal ratio : {1.0, 2.0}) {
        // Twice at each ratio, as the second call finds nothing kept and has to draw again.
        for (int time = 0; time < 2; ++time) {
            const QPixmap drawn = PictureRender::pixmap(m_svg, Size, ratio, LightGround);
            QCOMPARE(pixelsOf(drawn), drawnStraight(m_svg, ratio));
        }
    }
    // The obstacle must still be there: drawing may not delete it to make room for the folder.
    QVERIFY(QFileInfo(file).isFile());
}

// QPixmap needs a GUI application object, which this macro creates before the tests run.
QTEST_MAIN(TestPictureCache)
#include "test_picture_cache.moc"
