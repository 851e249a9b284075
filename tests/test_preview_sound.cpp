#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <utility>

#include "main_window/form1.h"
#include "platform/widgets/dir_list.h"
#include "platform/widgets/file_list.h"
#include "platform/media/media_engine.h"
#include "platform/widgets/media_player.h"
#include "support/main_window_fixture.h"
#include "support/media_files.h"
#include "support/sound_probe.h"

using media_files::Tone;

// What the user hears in the main window: a selection sounds at once, a new
// selection cuts the old sound, browsing does not stop it.
class TestPreviewSound : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void clickSounds();
    void autoplayOffStaysSilent();
    void newSelectionCutsTheOldSound();
    void browsingKeepsItPlaying();
    void heldArrowKeyStaysSmoothAndEndsOnTheLastFile_data();
    void heldArrowKeyStaysSmoothAndEndsOnTheLastFile();

private:
    std::unique_ptr<SoundProbe> m_probe;
    QTemporaryDir m_dir;
    std::unique_ptr<form1> m_window;
};

void TestPreviewSound::initTestCase()
{
    m_probe = std::make_unique<SoundProbe>();
    REQUIRE_SOUND(*m_probe);
    QVERIFY(m_dir.isValid());
    QVERIFY(media_files::writeWav(m_dir.filePath(QStringLiteral("a-long.wav")), Tone{6000, 440, 0.5}));
    QVERIFY(media_files::writeWav(m_dir.filePath(QStringLiteral("b-silence.wav")), Tone{4000, 440, 0.0}));
    QVERIFY(media_files::writeWav(m_dir.filePath(QStringLiteral("c-kick.wav")), Tone{400, 110, 0.6}));
    // Short samples, and very short ones: most of each has ended before the next key.
    for (const auto &[folder, ms] : {std::pair{"burst", 120}, std::pair{"clicks", 5}}) {
        QVERIFY(QDir(m_dir.path()).mkdir(QString::fromLatin1(folder)));
        for (int i = 1; i <= 40; ++i) {
            const QString name = QStringLiteral("%1/s%2.wav").arg(QLatin1String(folder)).arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY(media_files::writeWav(m_dir.filePath(name), Tone{i == 40 ? 3000 : ms, 220.0 + i * 10, 0.5}));
        }
    }
}

void TestPreviewSound::init()
{
    m_window = startMainWindow(m_dir.path());
    QCOMPARE(m_window->File1->listCount(), 3);
    QVERIFY(m_probe->silentFor(200, 3000));
}

void TestPreviewSound::cleanup()
{
    m_window.reset();
    QDir::setCurrent(QDir::tempPath());
}

void TestPreviewSound::clickSounds()
{
    clickEntry(*m_window, 2);
    QVERIFY2(m_probe->heardSoundWithin(2000), "the selected file was not heard");
    // It plays once and stops at its end.
    QVERIFY(m_probe->silentFor(300, 2000));
}

void TestPreviewSound::autoplayOffStaysSilent()
{
    m_window->CheckAutoreplay->setChecked(false);
    clickEntry(*m_window, 0);
    QVERIFY(m_window->WindowsMediaPlayer1->url().endsWith(QStringLiteral("/a-long.wav")));
    QVERIFY2(m_probe->listen(800) < SoundProbe::defaultThreshold, "a file sounded with automatic playback off");
    // Loaded and waiting at its start: play sounds it from there, at once.
    MediaEngine &engine = m_window->WindowsMediaPlayer1->engine();
    QCOMPARE(engine.position(), 0);
    engine.play();
    QVERIFY2(m_probe->heardSoundWithin(1000), "the loaded file did not play");
    engine.stop();
}

void TestPreviewSound::newSelectionCutsTheOldSound()
{
    clickEntry(*m_window, 0);
    QVERIFY(m_probe->heardSoundWithin(2000));
    // The next file is silence: if the first one went on, it would still be heard.
    m_window->File1->setFocus();
    QTest::keyClick(m_window->File1, Qt::Key_Down);
    QVERIFY(m_window->WindowsMediaPlayer1->url().endsWith(QStringLiteral("/b-silence.wav")));
    QVERIFY2(m_probe->silentFor(500, 500), "the previous sound went on after a new selection");
}

void TestPreviewSound::browsingKeepsItPlaying()
{
    clickEntry(*m_window, 0);
    QVERIFY(m_probe->heardSoundWithin(2000));
    m_window->Dir1->setPath(m_dir.filePath(QStringLiteral("burst")));
    QCOMPARE(m_window->File1->listCount(), 40);
    QVERIFY2(m_probe->listen(500) > SoundProbe::defaultThreshold, "changing folder stopped the sound");
    m_window->WindowsMediaPlayer1->stop();
}

void TestPreviewSound::heldArrowKeyStaysSmoothAndEndsOnTheLastFile_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("files of 120 ms") << "burst";
    QTest::newRow("files of 5 ms") << "clicks";
}

void TestPreviewSound::heldArrowKeyStaysSmoothAndEndsOnTheLastFile()
{
    QFETCH(QString, folder);
    form1 &w = *m_window;
    w.Dir1->setPath(m_dir.filePath(folder));
    w.File1->setFocus();
    w.File1->setListIndex(0);

    // A heartbeat on the event loop: the longest gap tells whether the window froze.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longestGap = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = qMax(longestGap, now - last);
        last = now;
    });
    heartbeat.start(5);

    // Down held: auto-repeat at about 30 presses a second.
    for (int i = 1; i < 40; ++i) {
        QTest::keyPress(w.File1, Qt::Key_Down, Qt::NoModifier);
        QTest::qWait(33);
        QTest::keyRelease(w.File1, Qt::Key_Down, Qt::NoModifier);
    }
    heartbeat.stop();

    QCOMPARE(w.File1->listIndex(), qint64(39));
    QVERIFY(w.WindowsMediaPlayer1->url().endsWith(QStringLiteral("/s40.wav")));
    QVERIFY2(longestGap < 1000, qPrintable(QStringLiteral("the window stopped answering for %1 ms").arg(longestGap)));
    // The last file, three seconds long, is the one sounding now.
    QVERIFY(m_probe->heardSoundWithin(1000));
    QVERIFY(m_probe->listen(1000) > SoundProbe::defaultThreshold);
}

QTEST_MAIN(TestPreviewSound)
#include "test_preview_sound.moc"
