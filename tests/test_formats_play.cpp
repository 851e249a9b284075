/*
 * Plays one sample per table row and checks what comes out: the probe listens for the sound, and
 * for video rows a grab of the player widget must show the picture. The probe and the temporary
 * folder are shared by all rows, so each row waits for silence before it plays and again after
 * closing its player. Without that, the tail of one row could pass for the sound of the next.
 */
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "platform/media/media_engine.h"
#include "platform/widgets/media_player.h"
#include "support/media_files.h"
#include "support/sound_probe.h"
#include "support/test_player.h"

// Each of the thirteen formats, made for real, sounds in the player; the
// video formats also show their picture in the player area.
class TestFormatsPlay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formatPlays_data();
    void formatPlays();

private:
    std::unique_ptr<SoundProbe> m_probe;
    QTemporaryDir m_dir;
};

void TestFormatsPlay::initTestCase()
{
    m_probe = std::make_unique<SoundProbe>();
    REQUIRE_SOUND(*m_probe);
    QVERIFY(m_dir.isValid());
}

void TestFormatsPlay::formatPlays_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("video");
    for (const char *audio : {"wav", "mp3", "wma", "aiff", "aif", "au", "ogg", "mid"}) {
        QTest::newRow(audio) << QString::fromLatin1(audio) << false;
    }
    for (const char *video : {"avi", "mpg", "mpeg", "wmv", "divx"}) {
        QTest::newRow(video) << QString::fromLatin1(video) << true;
    }
}

void TestFormatsPlay::formatPlays()
{
    QFETCH(QString, format);
    QFETCH(bool, video);
    const QString path = m_dir.filePath(QStringLiteral("sample.") + format);
    TestPlayer player;
    player.resize(209, video ? 180 : 45);
    player.show();
    QVERIFY(QTest::qWaitForWindowExposed(&player));
    QVERIFY(m_probe->silentFor(200, 3000));

    QImage lastFrame;
    // Connected before playing starts, so that even the earliest frame is caught.
    connect(&player.engine(), &MediaEngine::videoFrame, this, [&](const QImage &frame) { lastFrame = frame; });
    QVERIFY2(player.playNew(*m_probe, format, path, media_files::Tone{2000, 440, 0.5}), "no sound reached the sink");

    if (video) {
        QTRY_VERIFY_WITH_TIMEOUT(!lastFrame.isNull(), 5000);
        // The picture is drawn in the player area: test bars are far from black.
        const QImage shown = player.grab().toImage();
        // Every fourth pixel both ways: at 209 by 180, unscaled, that is 53 * 45 = 2385 samples,
        // of which more than 50, about 2 %, must be coloured.
        int coloured = 0;
        for (int y = 0; y < shown.height(); y += 4) {
            for (int x = 0; x < shown.width(); x += 4) {
                const QColor c = shown.pixelColor(x, y);
                // Greys and white fail on saturation, black on value, so a blank area or plain
                // controls add nothing.
                coloured += (c.saturation() > 100 && c.value() > 100) ? 1 : 0;
            }
        }
        QVERIFY2(coloured > 50, "the picture is not shown in the player area");
    }
    player.close();
    QVERIFY(m_probe->silentFor(200, 2000));
}

QTEST_MAIN(TestFormatsPlay)
#include "test_formats_play.moc"
