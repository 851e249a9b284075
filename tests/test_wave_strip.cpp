// The player's position strip: how it draws a file's sound, and how the
// mouse and the keys seek, scrub and mark a loop region, on a real player
// playing real files, and in the real main window.

#include "main_window/form1.h"
#include "platform/media/media_engine.h"
#include "platform/widgets/contrast.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/file_list.h"
#include "platform/widgets/media_player.h"
#include "platform/widgets/wave_strip.h"
#include "support/main_window_fixture.h"
#include "support/media_files.h"
#include "support/modal.h"
#include "support/sound_probe.h"
#include "support/test_player.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPaintEvent>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <memory>

using media_files::Tone;
using State = MediaEngine::State;

namespace {

// The height of the player wherever a test shows it alone: 2 pixels of margin, the strip's 18, 2
// more, then the row of buttons at y = 22. takesTheSliderPlace() checks this layout.
constexpr int audioHeight = 45;
// Inside the player the strip is 4 pixels narrower, 205, and its groove 203. In an 8000 ms file
// one groove pixel is then about 39 ms, which is why a mouse position is compared with a slack of
// 50 ms.
constexpr int playerWidth = 209;
constexpr int stripWidth = 201; // a groove of 199 pixels: 500 ms falls inside a pixel at 100 %
constexpr qint64 fileMs = 1000;

// One second of sound in 100 bins of 10 ms; per bin, per channel, its peak.
WaveOverview overviewOf(int channels, const std::function<int(int bin, int channel)> &peak)
{
    // 100 bins of 10 frames at 1000 frames a second make exactly 1000 ms, so bin n covers the
    // times from 10n up to 10n + 10 ms.
    WaveOverview overview;
    overview.rate = 1000;
    overview.channels = channels;
    overview.binFrames = 10;
    for (int bin = 0; bin < 100; ++bin) {
        for (int channel = 0; channel < channels; ++channel) {
            // Peaks lie bin by bin, within a bin channel by channel, and for each channel the
            // minimum before the maximum. The wave is symmetric, so one number gives both; it must
            // not exceed 32767, or the cast to 16 bits changes it.
            overview.peaks << std::int16_t(-peak(bin, channel)) << std::int16_t(peak(bin, channel));
        }
    }
    overview.complete = true;
    return overview;
}

// Loud for the first half, silent for the second.
WaveOverview halfLoud(int channels)
{
    // Bins 0 to 49 are the first 500 ms. The two channels differ in height so that a strip which
    // swaps them, or draws one of them twice, is caught.
    return overviewOf(channels, [](int bin, int channel) { return bin < 50 ? (channel == 0 ? 30000 : 15000) : 0; });
}

// Draws the strip as a screen of the given scale would show it. The image has the size in device
// pixels, 402 by 36 for a strip of 201 by 18 at 200 %, and its ratio is set before rendering so
// that the painter scales to it. The magenta shows through where the strip paints nothing, and
// then the colour counts of the tests do not add up.
QImage renderAt(WaveStrip &strip, qreal ratio)
{
    QImage image(strip.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::magenta);
    strip.render(&image);
    return image;
}

// The device pixel column of the strip's image where a time is drawn.
int columnAt(const WaveStrip &strip, qint64 ms, qreal ratio)
{
    // Whole-number arithmetic, rounding down, on a groove of 199 pixels: 250 ms of 1000 is column
    // 1 + 49 = 50 at 100 %, and 2 + 99 = 101 at 200 %. The span must not be zero. A time equal to
    // the span gives the first column past the groove.
    const int left = int(ratio); // past the one-pixel frame
    const int columns = int((strip.width() - 2) * ratio);
    return left + int(ms * columns / strip.span());
}

// The rows of a device pixel column inside the groove.
QList<QColor> columnColours(const QImage &image, int column, qreal ratio)
{
    // The frame takes one pixel, or two device pixels at 200 %, at the top and the bottom, so a
    // strip 18 tall gives 16 colours, or 32, from top to bottom.
    QList<QColor> colours;
    for (int y = int(ratio); y < image.height() - int(ratio); ++y) {
        colours << image.pixelColor(column, y);
    }
    return colours;
}

int count(const QList<QColor> &colours, const QColor &colour)
{
    // The match is exact: a pixel blended from two colours counts for neither of them, so
    // smoothing shows up as a wrong total.
    return int(std::count(colours.begin(), colours.end(), colour));
}

// A point halfway down the strip, at a share of the groove's width. With a groove of 203 pixels
// 0.75 gives x = 1 + 152 = 153, which in an 8000 ms file is about 5990 ms. A share of 1 falls on
// the right frame, outside the groove.
QPoint stripPoint(WaveStrip &strip, double share)
{
    return QPoint(1 + int(share * (strip.width() - 2)), strip.height() / 2);
}

// The mouse as the window system gives it, through the window, so that the
// press also brings the platform's context menu event.
struct Hand
{
    WaveStrip &strip;

    // The native window exists once the widget has been shown, so a Hand is for a strip in a shown
    // window.
    QWindow *window() const { return strip.window()->windowHandle(); }
    // Events sent to a window carry its coordinates, not those of the strip.
    QPoint at(double share) const { return strip.mapTo(strip.window(), stripPoint(strip, share)); }
    void press(double share, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers keys = {})
    {
        QTest::mousePress(window(), button, keys, at(share));
    }
    void move(double share) { QTest::mouseMove(window(), at(share)); }
    void release(double share, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers keys = {})
    {
        QTest::mouseRelease(window(), button, keys, at(share));
    }
    // No move comes between press and release, which is what sets a click apart from drag().
    void click(double share, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers keys = {})
    {
        press(share, button, keys);
        release(share, button, keys);
    }
    // Four even moves, the last at the end point itself: from 0.25 to 0.6 they are at 0.3375,
    // 0.425, 0.5125 and 0.6. The release then adds no movement of its own.
    void drag(double from, double to, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers keys = {})
    {
        press(from, button, keys);
        for (int step = 1; step <= 4; ++step) {
            move(from + (to - from) * step / 4);
        }
        release(to, button, keys);
    }
};

// A popup menu is a top-level widget of its own, so it is looked for in the whole application and
// not among the player's children. Hidden menus are passed over; null means that none is open.
QMenu *visibleMenu()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (auto *menu = qobject_cast<QMenu *>(window); menu && menu->isVisible()) {
            return menu;
        }
    }
    return nullptr;
}

// The fixed size makes the strip's width, and so the time under each pixel, the same in each test.
// The window must be active before keys sent to it can reach the focus widget; false means it did
// not become so in time.
bool showPlayer(MediaPlayer &player)
{
    player.setGeometry(0, 0, playerWidth, audioHeight);
    player.show();
    player.activateWindow();
    return QTest::qWaitForWindowActive(&player);
}

// Both limits count as near: with 6000 wanted and a slack of 50, 5950 and 6050 pass.
bool near(qint64 value, qint64 wanted, qint64 slack)
{
    return value >= wanted - slack && value <= wanted + slack;
}

} // namespace

// The drawing tests make a bare WaveStrip and set its overview, duration and position by hand. The
// others go through playing() with a TestPlayer of their own, so what they share is the sound
// probe and the files written by initTestCase(), and they can run in any order.
class TestWaveStrip : public QObject
{
    Q_OBJECT

private:
    QString file(const QString &name) const { return m_dir.filePath(name); }
    // The player shown, with the file loaded, playing (or paused there at once),
    // its length known to its strip; the strip, or null.
    WaveStrip *playing(TestPlayer &player, const QString &name, qint64 lengthMs, bool paused);

    // Made in initTestCase(), before the tests that dereference it.
    std::unique_ptr<SoundProbe> m_probe;
    // Holds the sound files; it is deleted with them when the test object goes.
    QTemporaryDir m_dir;

private slots:
    void initTestCase();

    // Drawing, without an engine.
    void drawsWaveHeardPartAndPlayHead_data();
    void drawsWaveHeardPartAndPlayHead();
    void emptyWithoutOverview();
    void binsCoverOnlyTheirTimeWhileDecoding();
    void drawsRegion();
    void crispAtDoubleScale();
    void repaintsOnlyWhatChanges();
    void legibleOnLightAndDark_data();
    void legibleOnLightAndDark();

    // The real player.
    void drawsTheSoundOfTheFilePlayed();
    void takesTheSliderPlace();
    void clickSeeksThere();
    void dragScrubsAndLandsOnRelease();
    void seekWhilePausedStaysPaused();
    void keysMoveWhenTabbedTo_data();
    void keysMoveWhenTabbedTo();
    void accessibleAsSlider();
    void regionGestures_data();
    void regionGestures();
    void clickOutsideRegionClearsIt();
    void rightClickStillOpensMenu();
    void clickLeavesFocusInFileList();
};

void TestWaveStrip::initTestCase()
{
    // Qt Test runs this function once, before the tests, and skips them all if a check here fails,
    // so they need not check the files again.
    m_probe = std::make_unique<SoundProbe>();
    QVERIFY(m_dir.isValid());
    QVERIFY(media_files::writeWav(file(QStringLiteral("long.wav")), Tone{8000, 440, 0.8}));
    // The lengths written here are the ones the tests pass to playing(), which waits for exactly
    // that duration. A change on one side alone makes it time out.
    QVERIFY(media_files::writeWav(file(QStringLiteral("half-minute.wav")), Tone{30000, 440, 0.8}));
}

void TestWaveStrip::drawsWaveHeardPartAndPlayHead_data()
{
    // Mono and stereo take different paths below the centre line, and each scale rounds the
    // heights differently, so the four combinations are separate cases.
    QTest::addColumn<int>("channels");
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("stereo, 100 %") << 2 << 1.0;
    QTest::newRow("stereo, 200 %") << 2 << 2.0;
    QTest::newRow("mono, 100 %") << 1 << 1.0;
    QTest::newRow("mono, 200 %") << 1 << 2.0;
}

void TestWaveStrip::drawsWaveHeardPartAndPlayHead()
{
    QFETCH(int, channels);
    QFETCH(qreal, ratio);
    WaveStrip strip;
    strip.resize(stripWidth, 18);
    strip.setDuration(fileMs);
    strip.setOverview(halfLoud(channels));
    strip.setPosition(250);
    const QImage image = renderAt(strip, ratio);
    const WaveStrip::Colours c = strip.colours();
    // 18 pixels less the frame at top and bottom, in device rows: 16 or 32, half of them for each
    // channel.
    const int rows = int(16 * ratio);
    const int half = rows / 2;

    // Loud and not yet heard: the envelope, channel 0 above the centre, channel 1 (or the mirror) below.
    const QList<QColor> loud = columnColours(image, columnAt(strip, 400, ratio), ratio);
    // 400 ms is right of the play-head at 250, so the column holds the two unheard colours and
    // nothing else, without a gap or a blended pixel.
    QCOMPARE(count(loud, c.ink) + count(loud, c.ground), rows);
    QCOMPARE(loud.at(half - 1), c.ink);
    QCOMPARE(loud.at(half), c.ink);
    QCOMPARE(loud.first(), c.ground); // 30000 of 32767: just short of the top
    const int above = int(std::count(loud.begin(), loud.begin() + half, c.ink));
    const int below = int(std::count(loud.begin() + half, loud.end(), c.ink));
    // The half height times peak over full scale, rounded: for 30000 that is 7.32, so 7 of 8 rows,
    // at 100 %, and 14.65, so 15 of 16, at 200 %. The 15000 of the second channel gives 4 rows and
    // 7.
    QCOMPARE(above, qRound(30000.0 * half / 32768));
    QCOMPARE(below, channels == 1 ? above : qRound(15000.0 * half / 32768));

    // Loud and heard: the same envelope in the heard colours.
    const QList<QColor> heard = columnColours(image, columnAt(strip, 100, ratio), ratio);
    // 100 ms is left of the play-head. Comparing with the counts of the unheard column shows that
    // hearing a part changes its colours and not its shape.
    QCOMPARE(count(heard, c.heardInk), above + below);
    QCOMPARE(count(heard, c.heardGround), rows - above - below);

    // Silent: nothing but the ground.
    const QList<QColor> silent = columnColours(image, columnAt(strip, 750, ratio), ratio);
    // Not even a centre line is drawn where the peaks are zero.
    QCOMPARE(count(silent, c.ground), rows);

    // The play-head, one pixel wide, from top to bottom of the groove.
    const int head = columnAt(strip, 250, ratio);
    QCOMPARE(count(columnColours(image, head, ratio), c.playHead), rows);
    // One logical pixel further, so two device columns at 200 %, the play-head has ended.
    QCOMPARE(count(columnColours(image, head + int(ratio), ratio), c.playHead), 0);
    // If the two grounds were the same colour, the count of the heard ground above could not tell
    // a heard part from an unheard one.
    QVERIFY(c.heardGround != c.ground);
}

void TestWaveStrip::emptyWithoutOverview()
{
    // Neither duration nor overview is set, so there are no times to turn into columns and the
    // loop walks the pixels of the groove. No play-head may appear either.
    WaveStrip strip;
    strip.resize(stripWidth, 18);
    const QImage image = renderAt(strip, 1.0);
    const QColor ground = strip.colours().ground;
    for (int x = 1; x < strip.width() - 1; ++x) {
        QCOMPARE(count(columnColours(image, x, 1.0), ground), 16);
    }
}

void TestWaveStrip::binsCoverOnlyTheirTimeWhileDecoding()
{
    // Two seconds long, the first half decoded: the bins fill the left half only.
    WaveStrip strip;
    strip.resize(stripWidth, 18);
    strip.setOverview(overviewOf(2, [](int, int) { return 20000; }));
    // Without a duration the strip takes its span from the bins: 100 of 10 ms. Once a longer
    // duration is known that one counts, and the same bins shrink to the left half.
    QCOMPARE(strip.span(), 1000);
    strip.setDuration(2 * fileMs);
    QCOMPARE(strip.span(), 2000);
    const QImage image = renderAt(strip, 1.0);
    const WaveStrip::Colours c = strip.colours();
    QVERIFY(count(columnColours(image, columnAt(strip, 900, 1.0), 1.0), c.ink) > 0);
    // With a span of 2000 the sound ends in the middle, near column 100: 900 ms is column 90, with
    // ink, and 1100 ms is column 110, bare. Bins stretched over the whole groove would put ink
    // here.
    QCOMPARE(count(columnColours(image, columnAt(strip, 1100, 1.0), 1.0), c.ground), 16);
}

void TestWaveStrip::drawsRegion()
{
    WaveStrip strip;
    strip.resize(stripWidth, 18);
    strip.setDuration(fileMs);
    strip.setOverview(halfLoud(2));
    // The region lies in the silent half, so its columns show its own colours with no wave over
    // them.
    strip.setRegion(600, 800);
    const QImage image = renderAt(strip, 1.0);
    const WaveStrip::Colours c = strip.colours();
    QCOMPARE(count(columnColours(image, columnAt(strip, 600, 1.0), 1.0), c.regionEdge), 16);
    // The end of a region is exclusive: 800 ms is column 160, and the edge is the last column
    // before it, 159.
    QCOMPARE(count(columnColours(image, columnAt(strip, 800, 1.0) - 1, 1.0), c.regionEdge), 16);
    const QList<QColor> inside = columnColours(image, columnAt(strip, 700, 1.0), 1.0);
    QCOMPARE(count(inside, c.ground), 0);
    // The tint replaces the ground and is even from top to bottom.
    QCOMPARE(inside.first(), inside.last());
    QCOMPARE(count(columnColours(image, columnAt(strip, 900, 1.0), 1.0), c.ground), 16);

    // An empty region means none: the tint goes and the bare ground comes back.
    strip.setRegion(0, 0);
    QCOMPARE(count(columnColours(renderAt(strip, 1.0), columnAt(strip, 700, 1.0), 1.0), c.ground), 16);
}

void TestWaveStrip::crispAtDoubleScale()
{
    WaveStrip strip;
    strip.resize(stripWidth, 18);
    strip.setDuration(fileMs);
    strip.setOverview(halfLoud(2));
    strip.setPosition(250);
    const QImage image = renderAt(strip, 2.0);
    const WaveStrip::Colours c = strip.colours();
    // Only the strip's own colours, none smoothed in between.
    const QSet<QRgb> own{c.ground.rgb(), c.ink.rgb(), c.heardGround.rgb(), c.heardInk.rgb(), c.playHead.rgb()};
    // Starts past the frame, which is two device pixels wide here and has a colour that is not in
    // the set. No region is set, so its colours are left out as well.
    for (int y = 2; y < image.height() - 2; ++y) {
        for (int x = 2; x < image.width() - 2; ++x) {
            QVERIFY2(own.contains(image.pixel(x, y)), qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
        }
    }
    // The end of the sound lies inside a pixel of 100 %: at 200 % it is drawn to its device pixel.
    const int end = columnAt(strip, 500, 2.0);
    // 500 ms is column 2 + 199 = 201. An odd column is the second half of a logical pixel, so a
    // strip drawn in whole logical pixels would miss it by one column and fail one of the two
    // checks that follow.
    QCOMPARE(end % 2, 1);
    QVERIFY(count(columnColours(image, end - 1, 2.0), c.ink) > 0);
    QCOMPARE(count(columnColours(image, end, 2.0), c.ground), 32);
}

void TestWaveStrip::repaintsOnlyWhatChanges()
{
    WaveStrip strip;
    strip.resize(stripWidth, 18);
    strip.setDuration(fileMs);
    strip.setOverview(halfLoud(2));
    strip.setPosition(250);
    strip.show();
    // The first paint covers the whole strip. It has to be over before the filter is installed, or
    // it would count as a repaint.
    QVERIFY(QTest::qWaitForWindowExposed(&strip));
    QRegion painted;
    struct Watch : QObject
    {
        QRegion *painted;
        bool eventFilter(QObject *, QEvent *event) override
        {
            // The regions are added up, as one change may reach the strip as several paint events.
            if (event->type() == QEvent::Paint) {
                *painted += static_cast<QPaintEvent *>(event)->region();
            }
            // The event goes on to the strip, which still paints itself.
            return false;
        }
    } watch;
    watch.painted = &painted;
    strip.installEventFilter(&watch);

    // 100 ms of play: a few pixels around the old and the new play-head.
    strip.setPosition(350);
    QTRY_VERIFY(!painted.isEmpty());
    // The play-head moves from column 50 to column 70; the limit of 30 leaves a few pixels around
    // both, far below the strip's 201.
    QVERIFY2(painted.boundingRect().width() <= 30, qPrintable(QString::number(painted.boundingRect().width())));
    // Column 60, between the two heads: the stretch just played must be repainted too, as it
    // changes to the heard colours.
    QVERIFY(painted.boundingRect().contains(stripPoint(strip, 0.3)));
    // A move within the same pixel paints nothing.
    painted = QRegion();
    // 350 ms and 351 ms are 69.65 and 69.85 pixels into the groove, so both are drawn in the same
    // column.
    strip.setPosition(351);
    // An unwanted paint would come through the event loop, so it is given time to arrive before
    // its absence is checked.
    QTest::qWait(50);
    QVERIFY(painted.isEmpty());
}

void TestWaveStrip::legibleOnLightAndDark_data()
{
    QTest::addColumn<QPalette>("palette");
    // The dark scheme of the windows is checked with them (test_looks); here, the edges.
    QTest::addRow("the platform's") << QApplication::palette();
    // Sets the three colours that matter here; the other roles follow from the base colour, as
    // QPalette derives them.
    const auto scheme = [](QColor base, QColor text, QColor highlight) {
        QPalette palette(base);
        palette.setColor(QPalette::Base, base);
        palette.setColor(QPalette::Text, text);
        palette.setColor(QPalette::Highlight, highlight);
        return palette;
    };
    // The highlight has a contrast of only about 1.3 to 1 with this ground, so the strip cannot
    // pass by using the palette's colour as it is.
    QTest::addRow("dark, highlight near the ground") << scheme(QColor(0x1e, 0x1e, 0x1e), QColor(0xe8, 0xe8, 0xe8), QColor(0x30, 0x30, 0x38));
    // The text is at about 1.8 to 1 on white and the highlight is fainter still, so here the ink
    // has to be adjusted as well.
    QTest::addRow("light, pale text and highlight") << scheme(Qt::white, QColor(0xc0, 0xc0, 0xc0), QColor(0xd0, 0xe0, 0xff));
    QTest::addRow("black on white") << scheme(Qt::white, Qt::black, Qt::black);
}

void TestWaveStrip::legibleOnLightAndDark()
{
    QFETCH(QPalette, palette);
    // The colours follow from the palette, so the strip needs no sound and is not shown.
    WaveStrip strip;
    strip.setPalette(palette);
    const WaveStrip::Colours c = strip.colours();
    // Graphics a user must see: 3:1 against what is behind them.
    QVERIFY(Contrast::ratio(c.ink, c.ground) >= 3.0);
    QVERIFY(Contrast::ratio(c.heardInk, c.heardGround) >= 3.0);
    QVERIFY(Contrast::ratio(c.playHead, c.ground) >= 3.0);
    QVERIFY(Contrast::ratio(c.playHead, c.heardGround) >= 3.0);
    QVERIFY(Contrast::ratio(c.regionEdge, c.ground) >= 3.0);
}

// Returns null when a wait runs out instead of failing by itself, because a check that fails in a
// helper would not end the test that called it. Callers must therefore verify the result before
// they use it.
WaveStrip *TestWaveStrip::playing(TestPlayer &player, const QString &name, qint64 lengthMs, bool paused)
{
    if (!showPlayer(player)) {
        return nullptr;
    }
    player.waitForDecoder();
    player.setUrl(file(name));
    // Both conditions are needed before a test goes on: the state shows that playing has begun,
    // the exact duration that this file is the one loaded.
    if (!waitFor([&] { return player.engine().state() == State::Playing && player.engine().duration() == lengthMs; },
                 10000)) {
        return nullptr;
    }
    // The file has already played for a moment, so a paused player stands a little past 0. Tests
    // that need an exact start set the position or press Home first.
    if (paused) {
        player.engine().pause();
    }
    auto *strip = player.findChild<WaveStrip *>();
    // The strip learns the length separately from the engine. Until its span is right a click
    // would be turned into the wrong time, so this is waited for as well.
    return strip && waitFor([&] { return strip->span() == lengthMs; }) ? strip : nullptr;
}

void TestWaveStrip::drawsTheSoundOfTheFilePlayed()
{
    // Loud for a second, then a second of silence: the strip shows it as the decoder found it.
    QByteArray data;
    for (int frame = 0; frame < 2 * 44100; ++frame) {
        // 0.0627 radians a frame at 44100 frames a second is a tone of about 440 Hz, with a peak
        // of 24000.
        const qint16 value = frame < 44100 ? qint16(std::lround(24000 * std::sin(frame * 0.0627))) : 0;
        for (int channel = 0; channel < 2; ++channel) {
            // WAV samples are little-endian: the low byte goes first, and both channels get the
            // same value.
            data.append(char(value & 0xff)).append(char((value >> 8) & 0xff));
        }
    }
    QVERIFY(media_files::writeWavAround(file(QStringLiteral("loud-then-silent.wav")), data, 44100, 2));
    TestPlayer player;
    WaveStrip *strip = playing(player, QStringLiteral("loud-then-silent.wav"), 2000, true);
    QVERIFY(strip);
    // The bins arrive while the file is being decoded; the silent half can be judged once they are
    // all there, since a part not yet decoded looks just as empty.
    QTRY_VERIFY_WITH_TIMEOUT(strip->overview().complete, 10000);
    // Puts the loud second to the right of the play-head, so that it is drawn in the unheard ink
    // that is counted below.
    strip->setPosition(0);
    const QImage image = renderAt(*strip, 1);
    const WaveStrip::Colours c = strip->colours();
    const int rows = 16;
    const QList<QColor> loud = columnColours(image, columnAt(*strip, 500, 1), 1);
    // A peak of 24000 fills about 6 of the 8 rows on each side of the centre, 12 of 16. Asking for
    // more than 8 leaves room for the decoder's rounding.
    QVERIFY2(count(loud, c.ink) > rows / 2, qPrintable(QString::number(count(loud, c.ink))));
    const QList<QColor> silent = columnColours(image, columnAt(*strip, 1500, 1), 1);
    QCOMPARE(count(silent, c.ground), rows);
}

void TestWaveStrip::takesTheSliderPlace()
{
    // The first row of the bar, its whole width, 18 pixels tall; the other controls as they were.
    TestPlayer player;
    QVERIFY(showPlayer(player));
    auto *strip = player.findChild<WaveStrip *>();
    QVERIFY(strip);
    QWidget *bar = strip->parentWidget();
    QCOMPARE(bar->geometry(), QRect(0, 0, playerWidth, audioHeight));
    QCOMPARE(strip->geometry(), QRect(2, 2, playerWidth - 4, 18));
    // Tab reaches the strip and a click does not give it the focus; clickLeavesFocusInFileList()
    // depends on this.
    QCOMPARE(strip->focusPolicy(), Qt::TabFocus);
    QCOMPARE(strip->accessibleName(), QStringLiteral("Position"));
    for (QToolButton *button : bar->findChildren<QToolButton *>()) {
        QCOMPARE(button->y(), 22);
    }
}

void TestWaveStrip::clickSeeksThere()
{
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    WaveStrip *strip = playing(player, QStringLiteral("long.wav"), 8000, false);
    QVERIFY(strip);
    Hand hand{*strip};
    hand.click(0.75);
    // Read at once: the strip takes the new position during the click, and playing soon moves it
    // on.
    const qint64 clicked = strip->position();
    QVERIFY(near(clicked, 6000, 50));
    QVERIFY(m_probe->heardSoundWithin(3000));
    // Past the clicked time, not just at it: the engine has made the seek and goes on playing.
    QTRY_VERIFY(player.engine().position() > clicked);
    QVERIFY2(near(player.engine().position(), clicked, 1000), qPrintable(QString::number(player.engine().position())));
    QCOMPARE(player.engine().state(), State::Playing);
    // The click lands at about 5990 ms, which still reads 0:05, so the label is given time to pass
    // the full second.
    QTRY_COMPARE(player.findChild<QLabel *>()->text(), QStringLiteral("0:06"));
}

void TestWaveStrip::dragScrubsAndLandsOnRelease()
{
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    WaveStrip *strip = playing(player, QStringLiteral("long.wav"), 8000, false);
    QVERIFY(strip);
    auto *elapsed = player.findChild<QLabel *>();
    Hand hand{*strip};
    hand.press(0.1);
    // The press alone already moves the play-head, before any movement of the mouse.
    QVERIFY(near(strip->position(), 800, 50));
    hand.move(0.5);
    // The play-head and the time follow the hand; the sound follows it too, before the release.
    QTest::qWait(300);
    // The engine plays on during the wait, yet the strip stays within 50 ms of the hand: while a
    // drag lasts, the engine's position does not pull the play-head away.
    QVERIFY(near(strip->position(), 4000, 50));
    QCOMPARE(elapsed->text(), WaveStrip::timeText(strip->position()));
    QTRY_VERIFY(near(player.engine().position(), 4000, 600));
    QVERIFY(strip->isDragging());
    hand.move(0.35);
    hand.release(0.35);
    QVERIFY(!strip->isDragging());
    QTRY_VERIFY(player.engine().position() >= 2800);
    // The release counts, not the earlier stop: an engine left at the 4000 ms of the middle of the
    // drag would be 1200 ms off and fail.
    QVERIFY2(near(player.engine().position(), 2800, 1000), qPrintable(QString::number(player.engine().position())));
    QVERIFY(m_probe->heardSoundWithin(3000));
    QCOMPARE(player.engine().state(), State::Playing);
}

void TestWaveStrip::seekWhilePausedStaysPaused()
{
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    WaveStrip *strip = playing(player, QStringLiteral("long.wav"), 8000, true);
    QVERIFY(strip);
    // Makes sure the sound from before the pause has died away, so that the silence checked after
    // the click says something about the seek.
    QVERIFY(m_probe->silentFor(300));
    Hand hand{*strip};
    hand.click(0.5);
    QVERIFY(near(strip->position(), 4000, 50));
    QCOMPARE(player.engine().state(), State::Paused);
    QVERIFY(m_probe->silentFor(500));
    // A paused engine does not move on, so the slack has to cover no more than the width of a
    // pixel.
    QVERIFY(near(player.engine().position(), 4000, 50));
    QCOMPARE(player.findChild<QLabel *>()->text(), WaveStrip::timeText(strip->position()));
    // And it plays from there.
    player.engine().play();
    QVERIFY(m_probe->heardSoundWithin(3000));
    QTRY_VERIFY(player.engine().position() > 4000);
    QVERIFY(player.engine().position() < 6000);
    // The two positions are read at different moments while the file plays, hence the wider slack.
    QVERIFY(near(strip->position(), player.engine().position(), 300));
}

void TestWaveStrip::keysMoveWhenTabbedTo_data()
{
    // Each row starts from position 0, as the test presses Home before the keys.
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<qint64>("expected");
    // 30 s long: small steps of a second, large ones of ten.
    QTest::newRow("Right") << QList<int>{Qt::Key_Right} << qint64(1000);
    QTest::newRow("Right, Right, Right, Left") << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Left}
                                               << qint64(2000);
    QTest::newRow("Up, Up, Down") << QList<int>{Qt::Key_Up, Qt::Key_Up, Qt::Key_Down} << qint64(1000);
    QTest::newRow("Page Up, Page Up") << QList<int>{Qt::Key_PageUp, Qt::Key_PageUp} << qint64(20000);
    QTest::newRow("Page Up, Page Down, Right") << QList<int>{Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Right}
                                               << qint64(1000);
    QTest::newRow("Left at the start stays there") << QList<int>{Qt::Key_Left} << qint64(0);
    // 30000 less one large step. From End this also shows that the position is held at the length
    // and not beyond it.
    QTest::newRow("End, Page Down") << QList<int>{Qt::Key_End, Qt::Key_PageDown} << qint64(20000);
    QTest::newRow("Page Up, Home") << QList<int>{Qt::Key_PageUp, Qt::Key_Home} << qint64(0);
}

void TestWaveStrip::keysMoveWhenTabbedTo()
{
    REQUIRE_SOUND(*m_probe);
    QFETCH(QList<int>, keys);
    QFETCH(qint64, expected);
    TestPlayer player;
    WaveStrip *strip = playing(player, QStringLiteral("half-minute.wav"), 30000, true);
    QVERIFY(strip);

    // Tab from the play button, past the stop button, to the strip.
    QWidget *play = strip->parentWidget()->findChildren<QToolButton *>().constFirst();
    play->setFocus(Qt::TabFocusReason);
    // Sent to the window and not to the strip, so that the real tab order decides where the focus
    // goes.
    QTest::keyClick(player.windowHandle(), Qt::Key_Tab);
    QTest::keyClick(player.windowHandle(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), strip);
    // Clears the short stretch played before the pause, so that the steps add up from exactly 0.
    QTest::keyClick(player.windowHandle(), Qt::Key_Home);
    QCOMPARE(strip->position(), 0);
    for (int key : keys) {
        QTest::keyClick(player.windowHandle(), Qt::Key(key));
    }
    // Exact, with no slack: keys move by time and not by pixels, one of which is about 148 ms in
    // this file.
    QCOMPARE(strip->position(), expected);
    QVERIFY(near(player.engine().position(), expected, 50));
    QCOMPARE(player.engine().state(), State::Paused);
    QCOMPARE(player.findChild<QLabel *>()->text(), WaveStrip::timeText(expected));
}

void TestWaveStrip::accessibleAsSlider()
{
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    WaveStrip *strip = playing(player, QStringLiteral("half-minute.wav"), 30000, true);
    QVERIFY(strip);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(strip);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::Slider);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Position"));
    QVERIFY(accessible->state().focusable);
    QAccessibleValueInterface *value = accessible->valueInterface();
    QVERIFY(value);
    QCOMPARE(value->minimumValue().toDouble(), 0.0);
    // The accessible value is in seconds while the strip and the engine count in milliseconds:
    // 30000 is read as 30, and the smallest step of 1 is that of the arrow keys.
    QCOMPARE(value->maximumValue().toDouble(), 30.0);
    QCOMPARE(value->minimumStepSize().toDouble(), 1.0);

    // A screen reader sets the value: the file is heard from there.
    value->setCurrentValue(12.5);
    QCOMPARE(value->currentValue().toDouble(), 12.5);
    // The text drops the half second, though the position keeps it.
    QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("0:12"));
    QVERIFY(near(player.engine().position(), 12500, 50));
    QCOMPARE(player.engine().state(), State::Paused);
}

void TestWaveStrip::regionGestures_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    // The button and the modifiers travel as plain numbers and are cast back in the test. The two
    // directions must give the same region, its start before its end.
    QTest::newRow("right drag, forwards") << int(Qt::RightButton) << int(Qt::NoModifier) << 0.25 << 0.6;
    QTest::newRow("right drag, backwards") << int(Qt::RightButton) << int(Qt::NoModifier) << 0.6 << 0.25;
    QTest::newRow("Shift and left drag") << int(Qt::LeftButton) << int(Qt::ShiftModifier) << 0.25 << 0.6;
}

void TestWaveStrip::regionGestures()
{
    REQUIRE_SOUND(*m_probe);
    QFETCH(int, button);
    QFETCH(int, modifiers);
    QFETCH(double, from);
    QFETCH(double, to);
    TestPlayer player;
    WaveStrip *strip = playing(player, QStringLiteral("long.wav"), 8000, false);
    QVERIFY(strip);
    Hand hand{*strip};
    // A seek into the region would put the position at about 2000 ms or more; the 1500 ms allowed
    // below are for the playing that goes on during the drag.
    const qint64 before = player.engine().position();
    hand.drag(from, to, Qt::MouseButton(button), Qt::KeyboardModifiers(modifiers));

    MediaEngine &engine = player.engine();
    QVERIFY(engine.hasLoopRegion());
    // On a groove of 203 pixels 0.25 is pixel 50, about 1970 ms, and 0.6 is pixel 121, about 4770
    // ms, both within the slack.
    QVERIFY2(near(engine.loopFrom(), 2000, 50), qPrintable(QString::number(engine.loopFrom())));
    QVERIFY2(near(engine.loopTo(), 4800, 50), qPrintable(QString::number(engine.loopTo())));
    QCOMPARE(strip->regionFrom(), engine.loopFrom());
    QCOMPARE(strip->regionTo(), engine.loopTo());
    // Marking a region is no seek, and opens no menu.
    QVERIFY(player.engine().position() < before + 1500);
    // The menu would open through the event loop, so it gets the time to do so before its absence
    // is checked.
    QTest::qWait(100);
    QCOMPARE(visibleMenu(), nullptr);
    QCOMPARE(engine.state(), State::Playing);

    // What the engine says is what is drawn.
    engine.setLoopRegion(1000, 1500);
    // The region was set on the engine and not with the mouse, so the strip has to take it from
    // there.
    QCOMPARE(strip->regionFrom(), 1000);
    QCOMPARE(strip->regionTo(), 1500);
}

void TestWaveStrip::clickOutsideRegionClearsIt()
{
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    // Paused, so that the engine's position after each click can be compared closely.
    WaveStrip *strip = playing(player, QStringLiteral("long.wav"), 8000, true);
    QVERIFY(strip);
    MediaEngine &engine = player.engine();
    Hand hand{*strip};
    // Marks 2000 to 4000 ms; the clicks at 3200 and 2400 fall inside it and the one at 6000
    // outside.
    hand.drag(0.25, 0.5, Qt::RightButton);
    QVERIFY(engine.hasLoopRegion());

    // Inside: a seek there, the region stays.
    hand.click(0.4);
    QVERIFY(engine.hasLoopRegion());
    QVERIFY(near(engine.position(), 3200, 50));
    // Shift and a click without a drag is a click.
    hand.click(0.3, Qt::LeftButton, Qt::ShiftModifier);
    // Without a drag Shift neither marks a new region nor clears the old one.
    QVERIFY(engine.hasLoopRegion());
    QVERIFY(near(engine.position(), 2400, 50));
    // Outside: the region goes, and the seek is done.
    hand.click(0.75);
    QVERIFY(!engine.hasLoopRegion());
    // An end of 0 is how the strip holds the absence of a region, the same as after setRegion(0,
    // 0).
    QCOMPARE(strip->regionTo(), 0);
    QVERIFY(near(engine.position(), 6000, 50));
    QCOMPARE(engine.state(), State::Paused);
}

void TestWaveStrip::rightClickStillOpensMenu()
{
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    WaveStrip *strip = playing(player, QStringLiteral("long.wav"), 8000, false);
    QVERIFY(strip);
    Hand hand{*strip};
    // Had the right click been taken for a seek, the position would be near 6400 ms, well beyond
    // the limit checked below.
    const qint64 before = player.engine().position();
    hand.click(0.8, Qt::RightButton);
    QMenu *menu = nullptr;
    QTRY_VERIFY((menu = visibleMenu()) != nullptr);
    // The player's own menu, in the state it is in: a file that is playing offers Pause first.
    QCOMPARE(menu->actions().constFirst()->text(), QStringLiteral("Pause"));
    QVERIFY(!player.engine().hasLoopRegion());
    QVERIFY(player.engine().position() < before + 1500);
    // Closes the popup before the player goes out of scope.
    menu->hide();
}

void TestWaveStrip::clickLeavesFocusInFileList()
{
    REQUIRE_SOUND(*m_probe);
    QTemporaryDir source;
    QTemporaryDir destination;
    QVERIFY(source.isValid() && destination.isValid());
    for (const char *name : {"a-kick.wav", "b-snare.wav", "c-hat.wav"}) {
        // Three files of the same length, so that the step to the next one is told by its name and
        // not by its duration.
        QVERIFY(media_files::writeWav(source.filePath(QString::fromLatin1(name)), Tone{6000, 440, 0.8}));
    }
    // The current directory belongs to the whole process, so it is kept here and put back at the
    // end of the test.
    const QString oldCwd = QDir::currentPath();
    std::unique_ptr<form1> window = startMainWindow(source.path());
    form1 &w = *window;
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // The folder that Enter copies to, as the check for the copied file shows.
    w.Label1->setCaption(QDir(destination.path()).canonicalPath());
    clickEntry(w, 0);
    QCOMPARE(QApplication::focusWidget(), w.File1);
    MediaPlayer &player = *w.WindowsMediaPlayer1;
    QVERIFY(waitFor([&] { return player.engine().duration() == 6000; }, 10000));
    auto *strip = player.findChild<WaveStrip *>();
    QVERIFY(waitFor([&] { return strip->span() == 6000; }));

    Hand hand{*strip};
    hand.click(0.5);
    // The click moves the sound but takes no focus from the list; the drag below must leave it
    // there too.
    QCOMPARE(QApplication::focusWidget(), w.File1);
    QTRY_VERIFY(player.engine().position() >= 3000);
    hand.drag(0.2, 0.6, Qt::RightButton);
    QVERIFY(player.engine().hasLoopRegion());
    QCOMPARE(QApplication::focusWidget(), w.File1);

    // The keys still work the list: Down plays the next file, Enter copies it.
    QTest::keyClick(w.windowHandle(), Qt::Key_Down);
    QCOMPARE(w.File1->listIndex(), 1);
    // The selection moves at once, while the player may take the new file a little later, so its
    // name is waited for.
    QTRY_COMPARE(QFileInfo(player.url()).fileName(), QStringLiteral("b-snare.wav"));
    QTest::keyClick(w.windowHandle(), Qt::Key_Return);
    QTRY_VERIFY(QFile::exists(destination.filePath(QStringLiteral("b-snare.wav"))));
    QCOMPARE(w.Label2->caption(), QStringLiteral("Fichier copié !"));
    // The window is destroyed before the directory is changed back, so nothing of it runs in the
    // restored one.
    window.reset();
    QDir::setCurrent(oldCwd);
}

// Makes the QApplication that widgets need and runs the private slots, each once for every row of
// its _data function if it has one. The class is declared in a source file, so the moc output has
// to be included after it.
QTEST_MAIN(TestWaveStrip)
#include "test_wave_strip.moc"
