/*
 * Drives a TestPlayer, used as a MediaPlayer, through loading, playing, pausing, stopping, seeking
 * and closing, and checks what comes of it in three ways: the engine's state and signals, the
 * sound a shared probe hears, and the pixels and widgets on show. The probe and a temporary
 * directory of WAV tones are made once, in initTestCase, and the tests draw on them; each test has
 * a player of its own. Tests that listen start with REQUIRE_SOUND, while the layout and picture
 * tests do without it. Levels are judged against the tone's amplitude times the volume, so a wrong
 * file, a mix of two or a lost volume shows up as a wrong peak.
 */
#include "platform/media/media_engine.h"
#include "platform/widgets/media_player.h"
#include "platform/widgets/wave_strip.h"
#include "support/main_window_fixture.h"
#include "support/media_files.h"
#include "support/modal.h"
#include "support/sound_probe.h"
#include "support/test_player.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

using media_files::Tone;
using State = MediaEngine::State;

// The ways a file can be unplayable; badFileIsSilentAndNextPlays picks from it how to make, or not
// make, the file on disk.
enum class BadKind { Noise, Empty, CutHeader, Text, Missing };

// Both enums are columns in the data tables below, and a QTest column needs a type that the
// meta-type system knows.
Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(BadKind)

namespace {

// Amplitudes of the test tones; at the default volume 50 they come out halved.
constexpr double loudAmplitude = 0.8;
// Heard at 0.1 at volume 50, against 0.4 for the loud tone: far enough apart for a peak to tell
// which of the two is playing.
constexpr double quietAmplitude = 0.2;
// At 15 twips to the pixel, 680 twips make 45 pixels. It is also taken as the height of the
// transport bar when the picture area is worked out.
constexpr int audioHeight = 45;
// 2695 twips are 179.7 pixels, rounded up; this leaves 135 pixels of picture above the bar.
constexpr int videoHeight = 180;
// 3135 twips at 15 to the pixel, the width in both layouts.
constexpr int playerWidth = 209;

// Whether this process holds a descriptor on path, found by following the links in /proc/self/fd,
// so Linux only. Ask while the file still exists: canonicalFilePath gives an empty string for a
// missing one, which says nothing about open descriptors.
bool fileIsOpenHere(const QString &path)
{
    // The links in /proc name resolved paths, so path must be resolved too, or a symbolic link in
    // the temporary directory's own path would hide a match.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    const QStringList entries = fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : entries) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target) {
            return true;
        }
    }
    return false;
}

// The first descendant of that type with exactly this tool tip, or null. Tips are what the user
// reads and some change with the state: the play button answers to "Lecture" or to "Pause", so the
// tip to ask for depends on what the player is doing.
template <typename Control>
Control *withTip(MediaPlayer &player, const QString &toolTip)
{
    const auto controls = player.findChildren<Control *>();
    const auto found = std::find_if(controls.begin(), controls.end(),
        [&](Control *control) { return control->toolTip() == toolTip; });
    return found == controls.end() ? nullptr : *found;
}

QToolButton *buttonWithTip(MediaPlayer &player, const QString &toolTip)
{
    return withTip<QToolButton>(player, toolTip);
}

QSlider *sliderWithTip(MediaPlayer &player, const QString &toolTip)
{
    return withTip<QSlider>(player, toolTip);
}

// Whether the button shows the style's picture for that action.
bool showsIcon(QToolButton *button, QStyle::StandardPixmap icon)
{
    // QIcon has no comparison of its own, so both pictures are rendered at the button's icon size
    // and their pixels compared.
    const QSize size = button->iconSize();
    return button->icon().pixmap(size).toImage() == button->style()->standardIcon(icon).pixmap(size).toImage();
}

// The middle of the picture area, above the transport bar, in the player's grab.
QColor pictureCentre(MediaPlayer &player)
{
    // In the video layout this is row (180 - 45) / 2 = 67. The grab renders the widget itself, so
    // other windows on the screen cannot spoil the colour.
    const QImage shot = player.grab().toImage();
    return shot.pixelColor(shot.width() / 2, (player.height() - audioHeight) / 2);
}

// A full-screen window other than the one the player sits in, or null; hidden windows do not
// count, so null also means that full screen has been left.
QWidget *visibleFullScreenWindow(const MediaPlayer &player)
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window != player.window() && window->isVisible() && window->isFullScreen()) {
            return window;
        }
    }
    return nullptr;
}

// Waits on the engine's state, not on a signal, so a state reached before the call counts as well.
bool waitForState(MediaPlayer &player, State state, int timeoutMs = 10000)
{
    return waitFor([&] { return player.engine().state() == state; }, timeoutMs);
}

} // namespace

// Each private slot is a test that QTest runs in the order declared; a slot ending in _data fills
// the rows for the test of the same name, which then runs once per row.
class TestMediaPlayer : public QObject
{
    Q_OBJECT

private:
    QString file(const QString &name) const { return m_dir.filePath(name); }
    // A fresh copy of a test file, for a test that deletes it.
    QString copyOf(const QString &name, const QString &copyName) const;
    void showPlayer(MediaPlayer &player, int height);
    double peakOver(int skipMs, int ms);

    // One probe for the whole run, since it has to exist before the first player opens an audio
    // sink.
    std::unique_ptr<SoundProbe> m_probe;
    // Removed with all it holds when the test object goes. Tests share it, so a file that one of
    // them deletes or replaces needs a name of its own.
    QTemporaryDir m_dir;

private slots:
    void initTestCase();
    void startsEmptyAtHalfVolume();
    void transportFitsBothLayouts_data();
    void transportFitsBothLayouts();
    void eachFormatSounds_data();
    void eachFormatSounds();
    void stopSilencesAndKeepsFile();
    void closeLetsGoOfFile_data();
    void closeLetsGoOfFile();
    void replayOfFileTurnedPipeStaysStopped_data();
    void replayOfFileTurnedPipeStaysStopped();
    void badFileIsSilentAndNextPlays_data();
    void badFileIsSilentAndNextPlays();
    void newFileCutsPlayingOne();
    void endOfFileStopsAndPlaysAgain();
    void pauseHoldsPlace();
    void volumeAppliesToEveryFile_data();
    void volumeAppliesToEveryFile();
    void muteSilences();
    void seekShowsElapsedTime();
    void seekWhileStoppedPlaysFromThere();
    void transportButtonsDrivePlayback();
    void contextMenuDrivesPlayback();
    void videoIsPaintedAndAudioClearsIt_data();
    void videoIsPaintedAndAudioClearsIt();
    void doubleClickShowsFullScreenEscapeLeaves();
};

// Runs once before the tests. The tones of 8 s outlast the waits of the tests that use them, so
// silence there means a stop, a pause or a mute and not the end of the file; short.wav is the one
// meant to run out.
void TestMediaPlayer::initTestCase()
{
    // First of all: the probe's sink must be chosen before any audio sink exists.
    m_probe = std::make_unique<SoundProbe>();
    QVERIFY(m_dir.isValid());
    QVERIFY(media_files::writeWav(file(QStringLiteral("long.wav")), Tone{8000, 440, loudAmplitude}));
    QVERIFY(media_files::writeWav(file(QStringLiteral("quiet.wav")), Tone{8000, 660, quietAmplitude}));
    QVERIFY(media_files::writeWav(file(QStringLiteral("other.wav")), Tone{8000, 550, loudAmplitude}));
    QVERIFY(media_files::writeWav(file(QStringLiteral("short.wav")), Tone{300, 440, loudAmplitude}));
}

QString TestMediaPlayer::copyOf(const QString &name, const QString &copyName) const
{
    const QString copy = file(copyName);
    // QFile::copy does not overwrite, and the same copy name is used for several data rows.
    QFile::remove(copy);
    // An empty string tells the caller that the copy failed.
    return QFile::copy(file(name), copy) ? copy : QString();
}

// Waits until the window is exposed, because visibility, geometry and painting mean little before
// that.
void TestMediaPlayer::showPlayer(MediaPlayer &player, int height)
{
    player.setGeometry(0, 0, playerWidth, height);
    player.show();
    QVERIFY(QTest::qWaitForWindowExposed(&player));
}

// Peak heard over ms, after letting skipMs go by.
double TestMediaPlayer::peakOver(int skipMs, int ms)
{
    // qWait keeps the event loop running, so the player goes on working while the time passes.
    QTest::qWait(skipMs);
    return m_probe->listen(ms);
}

void TestMediaPlayer::startsEmptyAtHalfVolume()
{
    TestPlayer player;
    QCOMPARE(player.url(), QString());
    QCOMPARE(player.volume(), 50);
    QCOMPARE(player.mute(), false);
    QCOMPARE(player.engine().state(), State::Closed);
    // The slider has to agree with the volume before anyone has set one.
    QCOMPARE(sliderWithTip(player, QStringLiteral("Volume"))->value(), 50);
}

void TestMediaPlayer::transportFitsBothLayouts_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("pictureShown");
    QTest::newRow("audio layout, 3135 x 680 twips") << audioHeight << false;
    QTest::newRow("video layout, 3135 x 2695 twips") << videoHeight << true;
}

// No file is loaded, so the play button carries the tip "Lecture", and no sound is needed.
void TestMediaPlayer::transportFitsBothLayouts()
{
    QFETCH(int, height);
    QFETCH(bool, pictureShown);
    TestPlayer player;
    showPlayer(player, height);

    const QStringList tips = {QStringLiteral("Lecture"), QStringLiteral("Arrêt"), QStringLiteral("Muet")};
    for (const QString &tip : tips) {
        QToolButton *button = buttonWithTip(player, tip);
        QVERIFY2(button, qPrintable(tip));
        QVERIFY2(button->isVisible(), qPrintable(tip));
        // A button's geometry is relative to its parent, the bar, so the bar's own position is
        // added before comparing with the player's rectangle.
        QVERIFY2(player.rect().contains(button->geometry().translated(button->parentWidget()->pos())),
            qPrintable(tip));
    }
    QSlider *volume = sliderWithTip(player, QStringLiteral("Volume"));
    auto *position = player.findChild<WaveStrip *>();
    // The two are of different classes; the explicit list type brings them to a common QWidget
    // pointer.
    for (QWidget *slider : std::initializer_list<QWidget *>{position, volume}) {
        QVERIFY(slider && slider->isVisible());
        QVERIFY2(player.rect().contains(slider->geometry().translated(slider->parentWidget()->pos())),
            qPrintable(slider->accessibleName()));
        // A slider may lie inside the player and still be squeezed too narrow to drag.
        QVERIFY2(slider->width() >= 40, qPrintable(slider->accessibleName()));
    }
    // What is left above the bar is the picture: nothing in the audio layout.
    QWidget *top = player.childAt(playerWidth / 2, 2);
    // childAt gives the deepest widget at the point, so climb to the one placed directly in the
    // player: either the picture or the bar.
    while (top && top->parentWidget() != &player) {
        top = top->parentWidget();
    }
    QVERIFY(top);
    // Told apart by content: the bar has tool buttons in it and the picture has none. Two pixels
    // from the top, the audio layout must already show the bar.
    QCOMPARE(top->findChild<QToolButton *>() == nullptr, pictureShown);
}

void TestMediaPlayer::eachFormatSounds_data()
{
    QTest::addColumn<QString>("format");
    for (const char *format : {"wav", "mp3", "ogg", "aiff", "au", "wma", "mid", "avi", "mpg", "wmv", "divx"}) {
        QTest::newRow(format) << QString::fromLatin1(format);
    }
}

// Hearing the tone is not enough: the file must also not have been reported as bad along the way.
void TestMediaPlayer::eachFormatSounds()
{
    REQUIRE_SOUND(*m_probe);
    QFETCH(QString, format);
    const QString path = file(QStringLiteral("tone.") + format);
    TestPlayer player;
    QSignalSpy bad(&player.engine(), &MediaEngine::badFile);
    QVERIFY2(player.playNew(*m_probe, format, path, Tone{2000, 440, loudAmplitude}), qPrintable(path));
    QCOMPARE(player.url(), path);
    QCOMPARE(bad.count(), 0);
}

// What sets stop apart from close: the file stays loaded under its name and the position returns
// to 0, ready for play.
void TestMediaPlayer::stopSilencesAndKeepsFile()
{
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    const QString path = file(QStringLiteral("long.wav"));
    QVERIFY(player.playUntilHeard(*m_probe, path));
    player.stop();
    QCOMPARE(player.engine().state(), State::Stopped);
    QVERIFY(m_probe->silentFor(500));
    QCOMPARE(player.url(), path);
    QCOMPARE(player.engine().position(), 0);
}

void TestMediaPlayer::closeLetsGoOfFile_data()
{
    QTest::addColumn<State>("before");
    QTest::newRow("playing") << State::Playing;
    QTest::newRow("paused") << State::Paused;
    QTest::newRow("stopped, as before a deletion") << State::Stopped;
}

// From each state, close must release the descriptor, forget the name and leave silence.
void TestMediaPlayer::closeLetsGoOfFile()
{
    REQUIRE_SOUND(*m_probe);
    QFETCH(State, before);
    const QString path = copyOf(QStringLiteral("long.wav"), QStringLiteral("doomed.wav"));
    QVERIFY(!path.isEmpty());
    TestPlayer player;
    QVERIFY(player.playUntilHeard(*m_probe, path));
    // Shows that the check can find the file, without which its absence after close would prove
    // nothing.
    QVERIFY(fileIsOpenHere(path));
    if (before == State::Paused) {
        player.engine().pause();
    } else if (before == State::Stopped) {
        player.stop();
    }
    QCOMPARE(player.engine().state(), before);

    player.close();
    QVERIFY(!fileIsOpenHere(path));
    // Linux lets an open file be removed, so this alone would not show that it was let go; the
    // descriptor check above does.
    QVERIFY(QFile::remove(path));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(player.url(), QString());
    QCOMPARE(player.engine().state(), State::Closed);
    QVERIFY(m_probe->silentFor(500));
}

void TestMediaPlayer::replayOfFileTurnedPipeStaysStopped_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("sound") << QStringLiteral("wav");
    QTest::newRow("video") << QStringLiteral("avi");
}

void TestMediaPlayer::replayOfFileTurnedPipeStaysStopped()
{
    // Stopped, the file's name is given to a pipe; play again must not wait
    // on the pipe, and says the truth: playing and heard (what was loaded),
    // or stopped, silent and reported as a bad file.
    REQUIRE_SOUND(*m_probe);
    QFETCH(QString, format);
    const QString path = file(QStringLiteral("turned.") + format);
    TestPlayer player;
    QSignalSpy bad(&player.engine(), &MediaEngine::badFile);
    QVERIFY(player.playNew(*m_probe, format, path, Tone{2000, 440, loudAmplitude}));
    player.stop();
    QVERIFY(QFile::remove(path));
    // Opening a pipe for reading blocks until someone opens it for writing, and nobody does here:
    // a player that opened it plainly would hang the test.
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0644) == 0);

    player.engine().play();
    // Both outcomes are allowed, since a player may hold what it loaded or have to open the name
    // again. What must not happen is a state that disagrees with what is heard.
    if (player.engine().state() == State::Playing) {
        QVERIFY(m_probe->heardSoundWithin(3000));
        QCOMPARE(bad.count(), 0);
    } else {
        QCOMPARE(player.engine().state(), State::Stopped);
        // The report may arrive after play has returned, so it is waited for.
        QTRY_COMPARE(bad.count(), 1);
        QVERIFY(m_probe->silentFor(500));
    }
    player.close();
    QVERIFY(QFile::remove(path));
}

void TestMediaPlayer::badFileIsSilentAndNextPlays_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<BadKind>("kind");
    QTest::newRow("random bytes named .mp3") << "noise.mp3" << BadKind::Noise;
    QTest::newRow("zero bytes") << "empty.wav" << BadKind::Empty;
    QTest::newRow("WAV cut inside its header") << "cut.wav" << BadKind::CutHeader;
    QTest::newRow("text named .avi") << "notes.avi" << BadKind::Text;
    QTest::newRow("missing file") << "gone.wav" << BadKind::Missing;
}

// The file is made according to kind, then loaded over one that is playing; a good file afterwards
// shows that the player has recovered.
void TestMediaPlayer::badFileIsSilentAndNextPlays()
{
    REQUIRE_SOUND(*m_probe);
    QFETCH(QString, name);
    QFETCH(BadKind, kind);
    const QString bad = file(name);
    switch (kind) {
    case BadKind::Noise:
        QVERIFY(media_files::writeRandomBytes(bad));
        break;
    case BadKind::Empty:
        QVERIFY(media_files::writeEmpty(bad));
        break;
    case BadKind::CutHeader:
        QVERIFY(media_files::writeTruncatedWav(bad, 30));
        break;
    // The braces limit the life of the QFile, whose destructor closes it, so the text is written
    // out before the player opens the file.
    case BadKind::Text: {
        QFile text(bad);
        QVERIFY(text.open(QIODevice::WriteOnly | QIODevice::Truncate));
        text.write("not a video\n");
        break;
    }
    case BadKind::Missing:
        // Nothing to make, but a file left under this name would turn the case into another one.
        QVERIFY(!QFileInfo::exists(bad));
        break;
    }
    TestPlayer player;
    showPlayer(player, videoHeight);
    QSignalSpy badFiles(&player.engine(), &MediaEngine::badFile);

    // A bad file cuts the one playing, and nothing sounds.
    QVERIFY(player.playUntilHeard(*m_probe, file(QStringLiteral("long.wav"))));
    player.setUrl(bad);
    QVERIFY(m_probe->silentFor(500));
    QTRY_COMPARE(badFiles.count(), 1);
    // The signal carries the path of the file that failed, not of the one it cut.
    QCOMPARE(badFiles.at(0).at(0).toString(), bad);
    // The player reports by signal alone; a message box would block the user and this test.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // The name stays even though the file cannot play, as it does after a stop.
    QCOMPARE(player.url(), bad);

    player.setUrl(file(QStringLiteral("other.wav")));
    QVERIFY(m_probe->heardSoundWithin(3000));
    QCOMPARE(player.engine().state(), State::Playing);
    // Still the one report: the good file adds none, and the bad one is not reported twice.
    QCOMPARE(badFiles.count(), 1);
}

void TestMediaPlayer::newFileCutsPlayingOne()
{
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    QVERIFY(player.playUntilHeard(*m_probe, file(QStringLiteral("long.wav"))));
    // The loud tone should peak at 0.8 * 50 / 100 = 0.4; this makes sure it was there to be cut.
    QVERIFY(peakOver(200, 300) > 0.3);

    const QString quiet = file(QStringLiteral("quiet.wav"));
    player.setUrl(quiet);
    QCOMPARE(player.url(), quiet);
    // Only the quiet tone is heard now: the loud one has been cut, not mixed.
    const double peak = peakOver(200, 500);
    // The quiet tone alone peaks at 0.2 / 2 = 0.1. With the loud one still going the peak would be
    // 0.4 or more.
    QVERIFY2(peak > 0.05 && peak < 0.15, qPrintable(QString::number(peak)));
}

void TestMediaPlayer::endOfFileStopsAndPlaysAgain()
{
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    const QString path = file(QStringLiteral("short.wav"));
    // The first round loads the file; the second plays it again from its end with play alone,
    // which must start it over without a new setUrl.
    for (int round = 0; round < 2; ++round) {
        if (round == 0) {
            player.setUrl(path);
        } else {
            player.engine().play();
        }
        QVERIFY2(m_probe->heardSoundWithin(3000), qPrintable(QString::number(round)));
        QVERIFY(waitForState(player, State::Stopped));
        QVERIFY(m_probe->silentFor(300));
        QCOMPARE(player.url(), path);
        // Back at the start and not left at 300 ms, or the next play would have nothing to play.
        QCOMPARE(player.engine().position(), 0);
    }
}

// The position must be well past the start before pausing, so that a pause which rewinds can be
// told from one that holds.
void TestMediaPlayer::pauseHoldsPlace()
{
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    QVERIFY(player.playUntilHeard(*m_probe, file(QStringLiteral("long.wav"))));
    QTRY_VERIFY(player.engine().position() > 300);
    player.engine().pause();
    QCOMPARE(player.engine().state(), State::Paused);
    QVERIFY(m_probe->silentFor(300));
    const qint64 pausedAt = player.engine().position();
    QVERIFY(pausedAt > 300);

    player.engine().play();
    QVERIFY(m_probe->heardSoundWithin(3000));
    QTRY_VERIFY(player.engine().position() > pausedAt);
    // The upper bound catches a jump ahead; it is wide because the sound may take up to 3 s to be
    // heard again.
    QVERIFY(player.engine().position() < pausedAt + 3000);
}

void TestMediaPlayer::volumeAppliesToEveryFile_data()
{
    QTest::addColumn<int>("volume");
    QTest::newRow("100") << 100;
    QTest::newRow("50, the default") << 50;
    QTest::newRow("20") << 20;
}

void TestMediaPlayer::volumeAppliesToEveryFile()
{
    REQUIRE_SOUND(*m_probe);
    QFETCH(int, volume);
    TestPlayer player;
    // At 50 the setter is left alone, so that row tests the volume a new player starts with.
    if (volume != 50) {
        player.setVolume(volume);
    }
    QCOMPARE(player.volume(), volume);
    // Ready to play, as after the window's first paint: what is measured is the volume, not a start.
    QVERIFY(player.watch().prepareAndWait());
    // For volume 20 this is 0.8 * 20 / 100 = 0.16, and the tolerance below comes to 0.016 + 0.01 =
    // 0.026.
    const double expected = loudAmplitude * volume / 100;
    // The first file, then others after it: each new stream must keep the volume,
    // from its very first frames.
    const QStringList files = {QStringLiteral("long.wav"), QStringLiteral("other.wav"), QStringLiteral("long.wav")};
    for (const QString &name : files) {
        // Taken before the file is set, so the peak covers the stream's very first frames: a burst
        // at another volume would raise it even if the level settled afterwards.
        const qint64 start = SoundProbe::now();
        player.setUrl(file(name));
        QTest::qWait(1000);
        const double peak = m_probe->peakSince(start);
        QVERIFY2(qAbs(peak - expected) < 0.1 * expected + 0.01,
            qPrintable(QStringLiteral("%1: peak %2, expected %3").arg(name).arg(peak).arg(expected)));
    }
}

void TestMediaPlayer::muteSilences()
{
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    QVERIFY(player.playUntilHeard(*m_probe, file(QStringLiteral("long.wav"))));
    player.setMute(true);
    QVERIFY(player.mute());
    QVERIFY(m_probe->silentFor(300));
    // A new file stays muted.
    player.setUrl(file(QStringLiteral("other.wav")));
    // Listens for a fixed time right after the change of file, when a new stream that missed the
    // mute would sound.
    QVERIFY(m_probe->listen(400) < SoundProbe::defaultThreshold);
    player.setMute(false);
    // The new file was running all along, so lifting the mute is enough to hear it.
    QVERIFY(m_probe->heardSoundWithin(3000));
}

void TestMediaPlayer::seekShowsElapsedTime()
{
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    showPlayer(player, audioHeight);
    QVERIFY(player.playUntilHeard(*m_probe, file(QStringLiteral("long.wav"))));
    auto *position = player.findChild<WaveStrip *>();
    // The length in milliseconds may be known only some time after playing starts; the seek waits
    // for it.
    QTRY_COMPARE(position->span(), 8000);
    player.engine().seek(3000);
    auto *elapsed = player.findChild<QLabel *>();
    QVERIFY(elapsed);
    // The label is polled because it follows the position with a delay; it has a full second, from
    // 3000 to 3999 ms, in which to read 0:03.
    QTRY_COMPARE(elapsed->text(), QStringLiteral("0:03"));
    // Not an exact match, as playback goes on from the point sought.
    QVERIFY(position->position() >= 3000);
}

void TestMediaPlayer::seekWhileStoppedPlaysFromThere()
{
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    player.setUrl(file(QStringLiteral("long.wav")));
    player.stop();
    QVERIFY(m_probe->silentFor(300));
    // Seeking must only set the place: the state stays Stopped and nothing sounds until play.
    player.engine().seek(6000);
    QCOMPARE(player.engine().state(), State::Stopped);
    QVERIFY(m_probe->silentFor(300));
    player.engine().play();
    QVERIFY(m_probe->heardSoundWithin(3000));
    QTRY_VERIFY(player.engine().position() > 6000);
    // Two seconds were left: it ends long before eight would have played.
    QVERIFY(waitForState(player, State::Stopped, 4000));
}

void TestMediaPlayer::transportButtonsDrivePlayback()
{
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    showPlayer(player, audioHeight);
    QVERIFY(player.playUntilHeard(*m_probe, file(QStringLiteral("long.wav"))));

    // Found by the tip it has while playing. The pointer is kept, because the same button then
    // changes its tip and icon to offer the opposite action.
    QToolButton *playPause = buttonWithTip(player, QStringLiteral("Pause"));
    QVERIFY(playPause);
    QVERIFY(showsIcon(playPause, QStyle::SP_MediaPause));
    QTest::mouseClick(playPause, Qt::LeftButton);
    QCOMPARE(player.engine().state(), State::Paused);
    QCOMPARE(playPause->toolTip(), QStringLiteral("Lecture"));
    QVERIFY(showsIcon(playPause, QStyle::SP_MediaPlay));
    QVERIFY(m_probe->silentFor(300));
    QTest::mouseClick(playPause, Qt::LeftButton);
    QVERIFY(m_probe->heardSoundWithin(3000));
    QVERIFY(showsIcon(playPause, QStyle::SP_MediaPause));

    QTest::mouseClick(buttonWithTip(player, QStringLiteral("Muet")), Qt::LeftButton);
    QVERIFY(player.mute());
    // The tip is "Muet" whether muted or not, so the same lookup finds the button again.
    QTest::mouseClick(buttonWithTip(player, QStringLiteral("Muet")), Qt::LeftButton);
    QVERIFY(!player.mute());

    // Setting the value by code goes through the slider's signals, as a drag does, so this tests
    // their link to the player's volume.
    sliderWithTip(player, QStringLiteral("Volume"))->setValue(20);
    QCOMPARE(player.volume(), 20);

    QTest::mouseClick(buttonWithTip(player, QStringLiteral("Arrêt")), Qt::LeftButton);
    QCOMPARE(player.engine().state(), State::Stopped);
    QVERIFY(m_probe->silentFor(300));
}

void TestMediaPlayer::contextMenuDrivesPlayback()
{
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    showPlayer(player, audioHeight);
    QVERIFY(player.playUntilHeard(*m_probe, file(QStringLiteral("long.wav"))));

    // The click lands on a button, not on the player, to show that the menu opens from over the
    // controls too.
    QWidget *target = buttonWithTip(player, QStringLiteral("Arrêt"));
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), target->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(target, &click);
    auto *menu = player.findChild<QMenu *>();
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    QStringList texts;
    const auto actions = menu->actions();
    for (QAction *action : actions) {
        // Separators are left out of texts but stay in actions, so positions in the two lists may
        // differ; the indices used below are those of actions.
        if (!action->isSeparator()) {
            texts << action->text();
        }
    }
    QCOMPARE(texts, (QStringList{QStringLiteral("Pause"), QStringLiteral("Arrêt"), QStringLiteral("Muet"),
                        QStringLiteral("Répéter"), QStringLiteral("Volume égalisé"), QStringLiteral("Plein écran")}));
    // No picture for a WAV: nothing to show full screen.
    QVERIFY(!actions.last()->isEnabled());

    // Entry 1 is "Arrêt", with no separator before it. Triggering an action by code does not close
    // the menu, hence the hide that follows.
    actions.at(1)->trigger();
    menu->hide();
    QCOMPARE(player.engine().state(), State::Stopped);
    QVERIFY(m_probe->silentFor(300));
}

void TestMediaPlayer::videoIsPaintedAndAudioClearsIt_data()
{
    QTest::addColumn<QString>("format");
    for (const char *format : {"avi", "mpg", "wmv", "divx"}) {
        QTest::newRow(format) << QString::fromLatin1(format);
    }
}

// Only the picture is judged here, so no sound is required.
void TestMediaPlayer::videoIsPaintedAndAudioClearsIt()
{
    QFETCH(QString, format);
    const QString video = file(QStringLiteral("bars.") + format);
    QVERIFY(media_files::makeMedia(format, video, Tone{3000, 440, loudAmplitude}));
    TestPlayer player;
    showPlayer(player, videoHeight);
    // Counted once the player is shown, so that a window opened by the engine for its video would
    // make the later count differ.
    const int windowsBefore = int(QApplication::topLevelWidgets().size());
    QSignalSpy frames(&player.engine(), &MediaEngine::videoFrame);

    // Black is the colour of an empty picture, and the starting point without which the change
    // awaited next would mean nothing.
    QCOMPARE(pictureCentre(player), QColor(Qt::black));
    player.setUrl(video);
    QTRY_VERIFY(pictureCentre(player) != QColor(Qt::black));
    QVERIFY(!frames.isEmpty());
    const QImage frame = frames.last().at(0).value<QImage>();
    // Frames are handed on at the video's own size; fitting them into the 209 pixel wide player is
    // left to the painting.
    QCOMPARE(frame.size(), QSize(320, 240));

    // An audio file takes the picture away, and opens no window of its own.
    player.setUrl(file(QStringLiteral("long.wav")));
    QTRY_COMPARE(pictureCentre(player), QColor(Qt::black));
    // The engine ends a picture by sending a null image, the last one here.
    QVERIFY(frames.last().at(0).value<QImage>().isNull());
    QCOMPARE(int(QApplication::topLevelWidgets().size()), windowsBefore);
}

void TestMediaPlayer::doubleClickShowsFullScreenEscapeLeaves()
{
    const QString video = file(QStringLiteral("full.avi"));
    QVERIFY(media_files::makeMedia(QStringLiteral("avi"), video, Tone{5000, 440, loudAmplitude}));
    TestPlayer player;
    showPlayer(player, videoHeight);
    player.setUrl(video);
    QTRY_VERIFY(pictureCentre(player) != QColor(Qt::black));

    // Row 20 is well inside the 135 pixels above the bar, so the double click goes to the picture.
    QWidget *picture = player.childAt(playerWidth / 2, 20);
    QVERIFY(picture);
    QTest::mouseDClick(picture, Qt::LeftButton, {}, QPoint(10, 10));
    QWidget *full = nullptr;
    // The assignment sits inside the polled condition so that the window found is kept for the
    // checks that follow.
    QTRY_VERIFY((full = visibleFullScreenWindow(player)) != nullptr);
    QVERIFY(full->windowFlags().testFlag(Qt::FramelessWindowHint));
    const QImage shot = full->grab().toImage();
    // The full-screen window must show the running video, not just open empty.
    QVERIFY(shot.pixelColor(shot.width() / 2, shot.height() / 2) != QColor(Qt::black));

    QTest::keyClick(full, Qt::Key_Escape);
    QTRY_VERIFY(!visibleFullScreenWindow(player));
    // Leaving full screen must not stop the video; its 5 s leave room for going in and out while
    // it still plays.
    QCOMPARE(player.engine().state(), State::Playing);
}

// Builds a QApplication, which the widgets need, and runs the slots. The include after it brings
// in the moc code for a Q_OBJECT class defined in a .cpp file.
QTEST_MAIN(TestMediaPlayer)
#include "test_media_player.moc"
