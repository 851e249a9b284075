#include <QApplication>
#include <QDir>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include "main_window/form1.h"
#include "platform/widgets/file_list.h"
#include "platform/widgets/media_player.h"
#include "support/bad_media.h"
#include "support/main_window_fixture.h"
#include "support/media_files.h"
#include "support/sound_probe.h"
#include "support/unexpected_windows.h"
#include "support/watchdog.h"

namespace {

enum class Damage {
    TenthOfIt, // a valid file cut at a tenth of its length
    CutInHeader,
    Empty,
    RandomBytes,
    WrongExtension, // a valid file of another format under this extension
    AbsurdHeader,
    CrashingOgg, // an Ogg whose Vorbis header kills the decoder, under this extension
    MidiShortTrack,
    MidiRunningStatusOnly,
    MidiEndlessMeta,
};

// Silent: the file holds nothing a decoder could play. MaySound: it holds real
// samples (the head of a cut file, samples behind a lying header, a whole file
// of another format); playing them is right, and so is silence. A file of
// another format does play here, since GStreamer goes by the content and not
// by the name.
enum class Expect { Silent, MaySound };

const QStringList Formats = {QStringLiteral("wav"), QStringLiteral("mp3"), QStringLiteral("wma"),
    QStringLiteral("aiff"), QStringLiteral("aif"), QStringLiteral("au"), QStringLiteral("ogg"), QStringLiteral("mid"),
    QStringLiteral("avi"), QStringLiteral("mpg"), QStringLiteral("mpeg"), QStringLiteral("wmv"),
    QStringLiteral("divx")};

// The file of another format put under each extension; e.g. an OGG named .wav.
QString donorFor(const QString &format)
{
    static const QHash<QString, QString> donors = {{QStringLiteral("wav"), QStringLiteral("ogg")},
        {QStringLiteral("mp3"), QStringLiteral("wav")}, {QStringLiteral("wma"), QStringLiteral("mp3")},
        {QStringLiteral("aiff"), QStringLiteral("au")}, {QStringLiteral("aif"), QStringLiteral("wav")},
        {QStringLiteral("au"), QStringLiteral("aiff")}, {QStringLiteral("ogg"), QStringLiteral("wma")},
        {QStringLiteral("mid"), QStringLiteral("wav")}, {QStringLiteral("avi"), QStringLiteral("mpg")},
        {QStringLiteral("mpg"), QStringLiteral("wmv")}, {QStringLiteral("mpeg"), QStringLiteral("avi")},
        {QStringLiteral("wmv"), QStringLiteral("ogg")}, {QStringLiteral("divx"), QStringLiteral("mid")}};
    return donors.value(format);
}

// Behind a lying header the samples of these are intact and found by
// parsers that resynchronise or stop at the end of the file; the others
// cannot set up a decoder without the header.
Expect expectWithAbsurdHeader(const QString &format)
{
    static const QStringList stillPlayable = {QStringLiteral("wav"), QStringLiteral("aiff"), QStringLiteral("aif"),
        QStringLiteral("au"), QStringLiteral("mid"), QStringLiteral("mp3"), QStringLiteral("mpg"),
        QStringLiteral("mpeg")};
    return stillPlayable.contains(format) ? Expect::MaySound : Expect::Silent;
}

} // namespace

Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(Expect)

// Damaged files of every format, previewed in the main window: no sound that
// is not in the file, no message, no crash, no hang, and the next file plays.
class TestBadMedia : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void badFileThenGoodOne_data();
    void badFileThenGoodOne();

private:
    QByteArray damaged(const QString &format, Damage damage) const;

    std::unique_ptr<SoundProbe> m_probe;
    QTemporaryDir m_dir;
    QHash<QString, QByteArray> m_valid;
};

void TestBadMedia::initTestCase()
{
    m_probe = std::make_unique<SoundProbe>();
    REQUIRE_SOUND(*m_probe);
    QVERIFY(m_dir.isValid());
    for (const QString &format : Formats) {
        const QString path = m_dir.filePath(QStringLiteral("valid.") + format);
        QVERIFY2(media_files::makeMedia(format, path, media_files::Tone{1000, 440, 0.5}), qPrintable(format));
        m_valid.insert(format, media_files::readBytes(path));
        QVERIFY(!m_valid.value(format).isEmpty());
    }
}

void TestBadMedia::cleanup()
{
    QDir::setCurrent(QDir::tempPath());
}

QByteArray TestBadMedia::damaged(const QString &format, Damage damage) const
{
    const QByteArray valid = m_valid.value(format);
    switch (damage) {
    case Damage::TenthOfIt:
        return valid.left(valid.size() / 10);
    case Damage::CutInHeader:
        return bad_media::cutInHeader(format, valid);
    case Damage::Empty:
        return {};
    case Damage::RandomBytes:
        break;
    case Damage::WrongExtension:
        return m_valid.value(donorFor(format));
    case Damage::AbsurdHeader:
        return bad_media::withAbsurdHeader(format, valid);
    case Damage::CrashingOgg:
        return bad_media::withAbsurdHeader(QStringLiteral("ogg"), m_valid.value(QStringLiteral("ogg")));
    case Damage::MidiShortTrack:
        return bad_media::brokenMidi(bad_media::BrokenTrack::ShortLength);
    case Damage::MidiRunningStatusOnly:
        return bad_media::brokenMidi(bad_media::BrokenTrack::RunningStatusOnly);
    case Damage::MidiEndlessMeta:
        return bad_media::brokenMidi(bad_media::BrokenTrack::EndlessMeta);
    }
    return {};
}

void TestBadMedia::badFileThenGoodOne_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<Expect>("expect");
    for (const QString &format : Formats) {
        const auto row = [&](const char *damageName, Damage damage, Expect expect) {
            QTest::addRow("%s-%s", qPrintable(format), damageName) << format << damage << expect;
        };
        // A tenth of the MIDI file ends inside its file header, a tenth of
        // the OGG inside its Vorbis set-up header.
        row("tenth", Damage::TenthOfIt, format == u"mid" || format == u"ogg" ? Expect::Silent : Expect::MaySound);
        row("header-cut", Damage::CutInHeader, Expect::Silent);
        row("empty", Damage::Empty, Expect::Silent);
        row("random", Damage::RandomBytes, Expect::Silent);
        row("other-format", Damage::WrongExtension, Expect::MaySound);
        row("absurd-header", Damage::AbsurdHeader, expectWithAbsurdHeader(format));
        if (format != u"ogg") {
            row("crashing-ogg", Damage::CrashingOgg, Expect::Silent);
        }
    }
    const QString mid = QStringLiteral("mid");
    QTest::newRow("mid-track-length-short") << mid << Damage::MidiShortTrack << Expect::Silent;
    QTest::newRow("mid-running-status-only") << mid << Damage::MidiRunningStatusOnly << Expect::Silent;
    QTest::newRow("mid-endless-meta") << mid << Damage::MidiEndlessMeta << Expect::Silent;
}

void TestBadMedia::badFileThenGoodOne()
{
    QFETCH(QString, format);
    QFETCH(Damage, damage);
    QFETCH(Expect, expect);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString badPath = folder.filePath(QStringLiteral("a-bad.") + format);
    if (damage == Damage::RandomBytes) {
        QVERIFY(media_files::writeRandomBytes(badPath, 4096, quint32(Formats.indexOf(format) + 1)));
    } else {
        const QByteArray bytes = damaged(format, damage);
        QVERIFY(damage == Damage::Empty || !bytes.isEmpty());
        QVERIFY(media_files::writeBytes(badPath, bytes));
    }
    QVERIFY(media_files::writeBytes(folder.filePath(QStringLiteral("b-good.") + format), m_valid.value(format)));

    Watchdog watchdog;
    std::unique_ptr<form1> window = startMainWindow(folder.path());
    form1 &w = *window;
    showAllFormats(w);
    QCOMPARE(w.File1->listCount(), qint64(2));
    UnexpectedWindows messages;
    QVERIFY(m_probe->silentFor(100, 2000));

    watchdog.setActivity(QStringLiteral("previewing the damaged file"));
    clickEntry(w, 0);
    QVERIFY(w.WindowsMediaPlayer1->url().endsWith(QStringLiteral("/a-bad.") + format));
    const double peak = m_probe->listen(500);
    if (expect == Expect::Silent) {
        QVERIFY2(peak < SoundProbe::defaultThreshold,
                 qPrintable(QStringLiteral("the damaged file sounded (peak %1)").arg(peak)));
    } else {
        qInfo("the damaged file %s (peak %.3f)", peak < SoundProbe::defaultThreshold ? "stayed silent" : "sounded",
              peak);
        // Whatever it holds lasts a second at most.
        QVERIFY2(m_probe->silentFor(200, 3000), "the damaged file went on sounding");
    }
    QVERIFY2(messages.seen().isEmpty(), qPrintable(messages.seen().join(u'\n')));
    QVERIFY(QApplication::activeModalWidget() == nullptr);

    watchdog.setActivity(QStringLiteral("previewing the valid file after the damaged one"));
    QTest::keyClick(w.File1, Qt::Key_Down);
    QCOMPARE(w.File1->listIndex(), qint64(1));
    // A damaged file may hold its decoder: the valid one then sounds once the spare has taken over.
    QVERIFY2(m_probe->heardSoundWithin(3000 + DecoderLimits{}.answerMs),
        "the valid file after the damaged one was not heard");
    QVERIFY2(messages.seen().isEmpty(), qPrintable(messages.seen().join(u'\n')));

    watchdog.setActivity(QStringLiteral("closing the window"));
    w.WindowsMediaPlayer1->stop();
    window.reset();
}

QTEST_MAIN(TestBadMedia)
#include "test_bad_media.moc"
