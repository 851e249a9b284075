/*
 * Builds the program's real windows on a folder of generated WAV files, then measures and
 * photographs them with Qt Test. initTestCase() makes one main window and one About box that the
 * tests share, so what a test changes in them stays for those after it. The layout tests take
 * their rows from addWindowRows(), turn a row's name into a shown window with window(), and gather
 * faults as text so that one failure lists them together. Colour tests compare contrast ratios or
 * single pixels. The last test starts the same program again at double scale, where the earlier
 * tests run once more.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QScopeGuard>
#include <QtEndian>
#include <cmath>
#include <functional>
#include <memory>

#include "about/frmabout.h"
#include "app/startup.h"
#include "destination/form2.h"
#include "destination/formnewfolder.h"
#include "formats/form3formats.h"
#include "main_window/form1.h"
#include "platform/widgets/contrast.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/dir_list.h"
#include "platform/widgets/drive_list.h"
#include "platform/widgets/file_list.h"
#include "platform/widgets/media_player.h"
#include "platform/widgets/vb_colors.h"
#include "platform/widgets/wave_strip.h"
#include "support/main_window_fixture.h"
#include "support/modal.h"
#include "support/still_engine.h"

// The five windows as the desktop draws them: their sizes at 100 % and 200 %,
// controls inside their containers and apart from each other, texts that fit,
// a dark palette that stays legible, and screenshots of each.
//
// The run at 100 % runs itself again with QT_SCALE_FACTOR=2. Screenshots go
// to screenshots/ beside the test program; docs/main-window-audio.png and
// docs/main-window-video.png are the two main-window ones at 100 %, and
// docs/player-wave.png the player's at 200 % (player-wave@2x.png).

namespace {
// Qt reads this variable while the application object is being built, so a running process can't
// change its scale. initTestCase() reads it to know the scale to expect, and atDoubleScale() sets
// it for the child process.
const char *const ScaleVariable = "QT_SCALE_FACTOR";

// The samples of a small drum folder, so that the lists look like a user's.
const char *const SampleNames[] = {"Caisse claire 01.wav", "Caisse claire 02.wav", "Charleston fermé.wav",
                                   "Charleston ouvert.wav", "Cymbale crash.wav", "Grosse caisse 01.wav",
                                   "Grosse caisse 02.wav", "Tom basse.wav"};

// Writes a silent mono file of 16-bit samples at 22050 Hz, with the 44-byte header put together by
// hand. A frame takes 2 bytes, so 4000 frames give a data size of 8000, a RIFF size of 36 + 8000 =
// 8036 and a file of 8044 bytes. Returns false when the file can't be opened.
bool writeWav(const QString &path, int frames)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // WAV numbers are little-endian whatever the machine, hence the conversion of each field to
    // bytes of a fixed width instead of writing the integers as they lie in memory.
    const auto le32 = [](quint32 v) {
        QByteArray b(4, '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    const auto le16 = [](quint16 v) {
        QByteArray b(2, '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    const quint32 dataSize = quint32(frames) * 2;
    // The two fields after the sample rate depend on it and must change with it: 22050 frames of 2
    // bytes make 44100 bytes a second, and 2 is the size of one frame.
    file.write("RIFF" + le32(36 + dataSize) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(22050)
               + le32(44100) + le16(2) + le16(16) + "data" + le32(dataSize));
    file.write(QByteArray(int(dataSize), '\0'));
    return true;
}

double contrast(const QColor &a, const QColor &b)
{
    return Contrast::ratio(a, b);
}

// setColor() without a colour group sets the role for active, inactive and disabled widgets alike,
// so a control's state makes no difference to the colours measured under this palette.
// darkPaletteLegible() also compares the picture box's ground with Base from here.
QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    p.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::AlternateBase, QColor(0x32, 0x32, 0x32));
    p.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xe8));
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ToolTipText, QColor(0xe8, 0xe8, 0xe8));
    return p;
}

// Two seconds of a drum loop as the engine gives its overview: four hits that
// die away, the right channel a little softer, the second half quieter.
WaveOverview drumLoop()
{
    // A bin of 441 frames at 44100 Hz lasts 10 ms, so 200 bins make the 2000 ms that
    // playerShowingWave() sets as the duration. The two must change together.
    WaveOverview overview;
    overview.rate = 44100;
    overview.channels = 2;
    overview.binFrames = 441;
    for (int bin = 0; bin < 200; ++bin) {
        // The level starts afresh every 50 bins, or half a second, and falls to 1/e of its start
        // after 5 bins. Bin 0 has level 1.0 and bin 100, the first of the quieter half, 0.6.
        const double level = std::exp(-(bin % 50) / 5.0) * (bin < 100 ? 1.0 : 0.6);
        for (const double side : {1.0, 0.8}) {
            const auto peak = std::int16_t(30000 * level * side);
            // Each bin adds four values: left minimum, left maximum, right minimum, right maximum.
            // Bin 0 gives -30000, 30000, -24000, 24000, and the whole loop 800 values.
            overview.peaks << std::int16_t(-peak) << peak;
        }
    }
    overview.complete = true;
    return overview;
}

// The player as it looks while a loop region of that drum loop is heard: its
// strip is given the overview, length, region and place the engine would give.
std::unique_ptr<MediaPlayer> playerShowingWave()
{
    // The caller owns the player, and the strip is found among its children, so a pointer to the
    // strip is good only as long as the player lives.
    auto player = std::make_unique<MediaPlayer>(StillEngine::factory());
    player->setGeometry(0, 0, 209, 45);
    auto *strip = player->findChild<WaveStrip *>();
    // No file is loaded, which would leave the strip disabled.
    strip->setEnabled(true);
    strip->setOverview(drumLoop());
    strip->setDuration(2000);
    // The region starts at exactly half of the 2000 ms, which waveStrip() counts on when it works
    // out the pixel column where the region begins. The play-head at 1240 falls inside the region
    // and so stays out of the columns that test examines.
    strip->setRegion(1000, 1500);
    // Where the hand left the play-head, which the time beside it shows.
    strip->moveTo(1240);
    player->show();
    QCoreApplication::processEvents();
    return player;
}

// The strip's graphics a user must see stand 3:1 from what is behind them.
QStringList stripProblems(const WaveStrip &strip)
{
    // Returns one line for each pair below 3:1 and an empty list when all pass, leaving the
    // assertion to the caller. waveStrip() calls it under the palette the program started with,
    // darkPaletteLegible() under the dark one.
    const WaveStrip::Colours c = strip.colours();
    const std::tuple<const char *, QColor, QColor> pairs[] = {
        {"wave", c.ink, c.ground}, {"heard wave", c.heardInk, c.heardGround},
        {"play-head", c.playHead, c.ground}, {"play-head on the heard part", c.playHead, c.heardGround},
        {"region edge", c.regionEdge, c.ground}};
    QStringList problems;
    for (const auto &[what, ink, ground] : pairs) {
        if (const double ratio = contrast(ink, ground); ratio < 3.0) {
            problems << QStringLiteral("strip's %1: %2 on %3, contrast %4")
                            .arg(QLatin1String(what), ink.name(), ground.name())
                            .arg(ratio, 0, 'f', 2);
        }
    }
    return problems;
}

// The layout's controls of a window: its children, and those of its frames;
// not the inner parts of a compound control such as a list or the player.
QList<QWidget *> controlsOf(QWidget *container)
{
    QList<QWidget *> controls;
    for (QWidget *child : container->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        // A dialog can be a QObject child of a window without lying in its layout; its geometry is
        // in screen coordinates and would mean nothing beside that of the controls.
        if (child->isWindow()) {
            continue;
        }
        controls << child;
        // Only group boxes are entered, to any depth, and each comes before its own contents in
        // the list.
        if (qobject_cast<QGroupBox *>(child)) {
            controls << controlsOf(child);
        }
    }
    return controls;
}

// The main window's controls by their names; the dialogs name theirs themselves.
QHash<const QWidget *, QString> &controlNames()
{
    // The keys are plain addresses, filled in by initTestCase() and used for lookup only, never
    // followed. A control that isn't in the table falls through to the other sources in nameOf().
    static QHash<const QWidget *, QString> names;
    return names;
}

// Tries the table, the object name, a button's text, the accessible name, the first 30 characters
// of a label and at last the class name. The result is more than wording for messages:
// controlsInsideAndApart() builds its "A+B" keys from it, so renaming a control also means
// changing its pairs in addWindowRows(). Names taken from visible text are put in quotes.
QString nameOf(const QWidget *w)
{
    if (const QString name = controlNames().value(w); !name.isEmpty()) {
        return name;
    }
    if (!w->objectName().isEmpty()) {
        return w->objectName();
    }
    if (const auto *b = qobject_cast<const QAbstractButton *>(w); b && !b->text().isEmpty()) {
        return QStringLiteral("\"%1\"").arg(b->text());
    }
    if (!w->accessibleName().isEmpty()) {
        return QStringLiteral("\"%1\"").arg(w->accessibleName());
    }
    if (const auto *l = qobject_cast<const QLabel *>(w); l && !l->text().isEmpty()) {
        return QStringLiteral("\"%1\"").arg(l->text().left(30));
    }
    return QString::fromLatin1(w->metaObject()->className());
}

// Where a control's text must fit, and the text itself; empty when it has none.
struct TextBox
{
    // In the control's own logical coordinates; tooWide() uses only its size and scales it to
    // device pixels.
    QRect room;
    QString text;
    bool wraps = false;
    int alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

// Works out, for each kind of control, the rectangle its style leaves for text. Other kinds, and
// labels that show a pixmap, give a default TextBox, whose empty text makes tooWide() pass them
// over.
TextBox textBoxOf(QWidget *w)
{
    QStyle *style = w->style();
    if (auto *box = qobject_cast<QCheckBox *>(w)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        // The wrapping check boxes and push buttons are recognised by class name through
        // inherits(), so renaming those classes would have their texts measured on a single line.
        return {style->subElementRect(QStyle::SE_CheckBoxContents, &option, box), box->text(),
                box->inherits("WrappingCheckBox")};
    }
    if (auto *button = qobject_cast<QPushButton *>(w)) {
        // The style's button margin counts both sides together, so half goes to each. With a
        // margin of 6 and a frame of 2, the text loses 3 + 2 = 5 pixels at left and right, and 2
        // at top and bottom.
        const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) / 2;
        const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
        return {button->rect().adjusted(margin + frame, frame, -margin - frame, -frame), button->text(),
                button->inherits("WrappingPushButton"), Qt::AlignCenter};
    }
    if (auto *label = qobject_cast<QLabel *>(w); label && label->pixmap().isNull()) {
        // A negative indent is QLabel's way of saying that none was set, and counts as 0 here. The
        // indent narrows the left side only, the margin all four.
        const int indent = label->indent() < 0 ? 0 : label->indent();
        return {label->contentsRect().adjusted(label->margin() + indent, label->margin(), -label->margin(),
                                               -label->margin()),
                label->text(), label->wordWrap(), int(label->alignment())};
    }
    if (auto *frame = qobject_cast<QGroupBox *>(w)) {
        QStyleOptionGroupBox option;
        option.initFrom(frame);
        option.text = frame->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        option.textAlignment = frame->alignment();
        const QRect label = style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, frame);
        // The title may use the frame's width, less the frame's own corners.
        return {QRect(label.left(), label.top(), frame->width() - 2 * label.left(), label.height()), frame->title()};
    }
    return {};
}

// The text laid out as the control lays it out (wrapped or not), drawn on a
// larger canvas: its ink must be no larger than the control's room for it.
QString tooWide(QWidget *w)
{
    const TextBox box = textBoxOf(w);
    if (box.text.isEmpty()) {
        return QString();
    }
    const int flags = box.alignment | (box.wraps ? int(Qt::TextWordWrap) : 0);
    // The border gives overflowing text somewhere to land, together with TextDontClip below.
    // Without it the ink would end at the edge of the room and appear to fit.
    const int margin = 200;
    const qreal ratio = w->devicePixelRatioF();
    // The image is sized in device pixels but painted in logical ones. A room of 80x20 at ratio 2
    // gets a canvas of 960x840, with the room at (400,400) measuring 160x40.
    QImage canvas((box.room.size() + QSize(2 * margin, 2 * margin)) * ratio, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&canvas);
        painter.setFont(w->font());
        painter.setPen(Qt::black);
        painter.drawText(QRect(QPoint(margin, margin), box.room.size()), flags | Qt::TextDontClip, box.text);
    }
    const QRect room = QRectF(QPointF(margin, margin) * ratio, QSizeF(box.room.size()) * ratio).toRect();
    QRect ink;
    for (int y = 0; y < canvas.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(canvas.constScanLine(y));
        for (int x = 0; x < canvas.width(); ++x) {
            // Pixels less than half opaque are the soft fringe of antialiased letters; counting
            // them would fail texts that fit by a hair. If nothing reaches this level, the ink
            // stays an empty rectangle and the text passes.
            if (qAlpha(line[x]) >= 128) {
                ink |= QRect(x, y, 1, 1);
            }
        }
    }
    // The control may place its lines anywhere in its room; they must fit in it.
    if (ink.width() <= room.width() && ink.height() <= room.height()) {
        return QString();
    }
    return QStringLiteral("%1: the text's ink spans %2x%3 device pixels at (%4,%5) of a room of %6x%7 (%8 %9 pt)")
        .arg(nameOf(w))
        .arg(ink.width())
        .arg(ink.height())
        .arg(ink.x() - room.x())
        .arg(ink.y() - room.y())
        .arg(room.width())
        .arg(room.height())
        .arg(QFontInfo(w->font()).family())
        .arg(w->font().pointSizeF());
}
}

// Qt Test runs these slots in the order they are declared, and the order matters. screenshots()
// leaves the main window in its video layout with the extra formats on, so the tests that measure
// the first layout stand before it. A slot ending in _data supplies the rows of the one it is
// named after, and cleanup() runs after each row.
class TestLooks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void sizes_data();
    void sizes();
    void controlsInsideAndApart_data();
    void controlsInsideAndApart();
    void textsFit_data();
    void textsFit();
    void darkPaletteLegible();
    void waveStrip();
    void screenshots();
    void atDoubleScale();

private:
    void addWindowRows();
    QWidget *window(const QString &name);
    void saveShot(QWidget *w, const QString &name);

    // Holds the sample folder that the main window lists. It is removed with the test object, by
    // which time cleanupTestCase() has closed the windows and moved the working directory back.
    QTemporaryDir m_dir;
    QString m_oldCwd;
    std::unique_ptr<form1> m_main;
    std::unique_ptr<frmAbout> m_about;
    // Device pixels per logical pixel expected in this run, used for image sizes, pixel positions
    // and the file names of the screenshots.
    qreal m_scale = 1.0;
};

void TestLooks::initTestCase()
{
    // Without the variable the run expects 1.0. The comparison at the end of this function holds
    // the window to that figure; should it fail, Qt Test runs none of the test functions, as their
    // pixel sums would be wrong.
    m_scale = qEnvironmentVariableIsSet(ScaleVariable) ? qgetenv(ScaleVariable).toDouble() : 1.0;
    QVERIFY(m_dir.isValid());
    const QString samples = m_dir.filePath(QStringLiteral("Samples/Batterie"));
    QVERIFY(QDir().mkpath(samples));
    int frames = 4000;
    // The names hold an accented letter, hence fromUtf8(). Lengths grow by 5300 frames a file,
    // from 4000 for the first to 41100 for the eighth, or about 0.18 to 1.86 seconds.
    for (const char *name : SampleNames) {
        QVERIFY(writeWav(QDir(samples).filePath(QString::fromUtf8(name)), frames));
        frames += 5300;
    }
    // Saved before the main window starts, so that cleanupTestCase() can return to it whatever
    // directory the program has moved to.
    m_oldCwd = QDir::currentPath();
    m_main = startMainWindow(samples);
    QVERIFY(m_main->isVisible());
    form1 &w = *m_main;
    const std::pair<const QWidget *, const char *> names[] = {
        {w.Drive1, "Drive1"}, {w.Dir1, "Dir1"}, {w.WindowsMediaPlayer1, "WindowsMediaPlayer1"},
        {w.Frame1, "Frame1"}, {w.Label4, "Label4"}, {w.Line1, "Line1"}, {w.CheckReplay, "CheckReplay"},
        {w.CheckCouper, "CheckCouper"}, {w.CheckDeleteDroit, "CheckDeleteDroit"}, {w.CheckConfirm, "CheckConfirm"},
        {w.CheckWav, "CheckWav"}, {w.CheckMp3, "CheckMp3"}, {w.CheckWma, "CheckWma"}, {w.Command6, "Command6"},
        {w.CheckAutoreplay, "CheckAutoreplay"}, {w.Picture1, "Picture1"}, {w.File1, "File1"},
        {w.Frame4, "Frame4"}, {w.Label2, "Label2"}, {w.Frame2, "Frame2"}, {w.Label1, "Label1"},
        {w.Command3, "Command3"}, {w.Command5, "Command5"}, {w.Command2, "Command2"}, {w.Command4, "Command4"},
        {w.Command7, "Command7"}, {w.Command1, "Command1"}, {w.Label3, "Label3"}};
    for (const auto &[control, name] : names) {
        controlNames().insert(control, QString::fromLatin1(name));
    }
    m_about = std::make_unique<frmAbout>();
    QCOMPARE(m_main->devicePixelRatioF(), m_scale);
}

void TestLooks::cleanupTestCase()
{
    // The windows go while the application object still exists, since Qt widgets can't outlive it.
    m_about.reset();
    m_main.reset();
    QDir::setCurrent(m_oldCwd);
}

void TestLooks::cleanup()
{
    // Hides what window() has shown, so that each row starts with the main window alone. The
    // windows themselves are kept, and window() shows them again on demand.
    for (QWidget *dialog : std::initializer_list<QWidget *>{&m_main->form2(), &m_main->form2().formNewFolder(),
                                                            &m_main->form3Formats(), m_about.get()}) {
        dialog->hide();
    }
}

// One row per window: the name that window() understands, the fixed size in logical pixels, and
// the overlaps to accept. A pair is tolerated, not required, so controls that no longer overlap
// still pass.
void TestLooks::addWindowRows()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("clientSize");
    QTest::addColumn<QStringList>("laidOver");

    // Pairs of controls that the layout itself lays over each other.
    QTest::newRow("form1") << "form1" << QSize(633, 585)
                           << QStringList{"Frame1+CheckWav", "Frame1+CheckMp3", "Frame1+CheckWma",
                                          "Frame1+Command6", "Frame1+CheckAutoreplay", "CheckWma+Command6",
                                          "CheckReplay+CheckCouper", "CheckCouper+CheckDeleteDroit"};
    QTest::newRow("Form2") << "Form2" << QSize(336, 213) << QStringList{};
    QTest::newRow("FormNewFolder") << "FormNewFolder" << QSize(274, 110) << QStringList{"Label1+nomdossier"};
    QTest::newRow("Form3Formats") << "Form3Formats" << QSize(315, 155)
                                  << QStringList{"Label1+Frame1", "Label1+Frame2", "CheckAiff+CheckAif",
                                                 "CheckAif+CheckAu", "CheckAu+CheckOgg", "CheckOgg+CheckMid",
                                                 "CheckAvi+CheckMpg", "CheckMpg+CheckMpeg", "CheckMpeg+CheckWmv",
                                                 "CheckWmv+CheckDivx"};
    // The notice reaches past the foot of the box; its two lines end well above it.
    QTest::newRow("frmAbout") << "frmAbout" << QSize(382, 214) << QStringList{"lblDisclaimer+frmAbout"};
}

// Gives null for a name it doesn't know, which the row tests check before use. The main window is
// already visible and comes back as it stands.
QWidget *TestLooks::window(const QString &name)
{
    QWidget *w = nullptr;
    if (name == QLatin1String("form1")) {
        w = m_main.get();
    } else if (name == QLatin1String("Form2")) {
        w = &m_main->form2();
    } else if (name == QLatin1String("FormNewFolder")) {
        w = &m_main->form2().formNewFolder();
    } else if (name == QLatin1String("Form3Formats")) {
        w = &m_main->form3Formats();
    } else if (name == QLatin1String("frmAbout")) {
        w = m_about.get();
    }
    // Shown without a modal loop, so that the style has laid it out as on screen.
    if (w && !w->isVisible()) {
        w->show();
        QCoreApplication::processEvents();
    }
    return w;
}

void TestLooks::sizes_data()
{
    addWindowRows();
}

void TestLooks::sizes()
{
    QFETCH(QString, name);
    QFETCH(QSize, clientSize);
    QWidget *w = window(name);
    QVERIFY(w);
    QCOMPARE(w->size(), clientSize);
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(w->minimumSize(), clientSize);
    QCOMPARE(w->maximumSize(), clientSize);
    const QPixmap shot = w->grab();
    QCOMPARE(shot.devicePixelRatio(), m_scale);
    // The picture is counted in device pixels: form1's 633x585 must give 1266x1170 at scale 2.
    QCOMPARE(shot.size(), clientSize * m_scale);
}

void TestLooks::controlsInsideAndApart_data()
{
    addWindowRows();
}

// Compares only children of the same parent, because their geometries share one coordinate system.
// The containers are the window and its group boxes, nested ones included.
void TestLooks::controlsInsideAndApart()
{
    QFETCH(QString, name);
    QFETCH(QStringList, laidOver);
    QWidget *w = window(name);
    QVERIFY(w);

    QStringList problems;
    QList<QWidget *> containers{w};
    for (QWidget *control : controlsOf(w)) {
        if (qobject_cast<QGroupBox *>(control)) {
            containers << control;
        }
    }
    for (QWidget *container : containers) {
        QList<QWidget *> siblings;
        for (QWidget *child : container->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            // isVisibleTo() asks whether the control would show when the window does, so controls
            // hidden in the present layout take no part.
            if (!child->isWindow() && child->isVisibleTo(w)) {
                siblings << child;
            }
        }
        for (int i = 0; i < siblings.size(); ++i) {
            // A control that fills its container to the edge counts as inside.
            if (!container->rect().contains(siblings[i]->geometry())
                && !laidOver.contains(nameOf(siblings[i]) + QLatin1Char('+') + nameOf(container))) {
                problems << QStringLiteral("%1 sticks out of %2").arg(nameOf(siblings[i]), nameOf(container));
            }
            // Starting after i takes each pair once and never sets a control against itself.
            // Rectangles that merely touch don't intersect: one covering columns 0 to 9 and
            // another starting at column 10 are apart.
            for (int j = i + 1; j < siblings.size(); ++j) {
                if (!siblings[i]->geometry().intersects(siblings[j]->geometry())) {
                    continue;
                }
                const QString a = nameOf(siblings[i]);
                const QString b = nameOf(siblings[j]);
                // Which of the two comes first depends on the order of the children, so both
                // spellings are looked up: "Label1+nomdossier" also covers nomdossier found before
                // Label1.
                if (!laidOver.contains(a + QLatin1Char('+') + b) && !laidOver.contains(b + QLatin1Char('+') + a)) {
                    problems << QStringLiteral("%1 overlaps %2").arg(a, b);
                }
            }
        }
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
}

void TestLooks::textsFit_data()
{
    addWindowRows();
}

void TestLooks::textsFit()
{
    QFETCH(QString, name);
    QWidget *w = window(name);
    QVERIFY(w);
    QStringList problems;
    for (QWidget *control : controlsOf(w)) {
        if (control->isVisibleTo(w)) {
            if (const QString problem = tooWide(control); !problem.isEmpty()) {
                problems << problem;
            }
        }
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
}

void TestLooks::darkPaletteLegible()
{
    // setStyle() takes ownership of the new style and deletes the one it replaces, so the old one
    // is remembered by name and created again afterwards.
    const QString oldStyle = QApplication::style()->name();
    const QPalette oldPalette = QApplication::palette();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Set after the style, because a change of style can bring in that style's own palette.
    QApplication::setPalette(darkPalette());
    // A failing QVERIFY returns from the function at once; the guard still puts palette and style
    // back, so the later tests don't run dark.
    const auto restore = qScopeGuard([&] {
        QApplication::setPalette(oldPalette);
        QApplication::setStyle(QStyleFactory::create(oldStyle));
    });
    QCoreApplication::processEvents();

    // Text drawn in a system colour stays readable on the colour behind it.
    QStringList problems;
    // Ordinary text has to reach 4.5:1. The fixed colours further down go through checkFixed(),
    // which asks for 3:1.
    const auto check = [&](const QString &what, const QColor &ink, const QColor &ground) {
        if (const double ratio = contrast(ink, ground); ratio < 4.5) {
            problems << QStringLiteral("%1: %2 on %3, contrast %4").arg(what, ink.name(), ground.name()).arg(ratio, 0, 'f', 2);
        }
    };
    form1 &w = *m_main;
    const QColor window = w.palette().color(QPalette::Window);
    check(QStringLiteral("status line"), w.Label2->palette().color(w.Label2->foregroundRole()), window);
    for (Label *label : {w.Label1, w.Label3, w.Label4}) {
        check(nameOf(label), label->palette().color(label->foregroundRole()), window);
    }
    for (QCheckBox *box : {w.CheckReplay, w.CheckCouper, w.CheckDeleteDroit, w.CheckConfirm, w.CheckWav,
                           w.CheckMp3, w.CheckWma, w.CheckAutoreplay}) {
        check(nameOf(box), box->palette().color(box->foregroundRole()), window);
    }
    check(QStringLiteral("Frame1"), w.Frame1->palette().color(QPalette::WindowText), window);
    check(QStringLiteral("list text"), w.File1->palette().color(QPalette::Text),
          w.File1->palette().color(QPalette::Base));

    // The banner's drawing stays visible on the picture box's background: few
    // of its pixels are ink that all but melts into it. Drawn as is, its dark
    // title would; the program's icon keeps its black outline.
    const QImage banner = w.Picture1->grab().toImage();
    const QColor ground = w.Picture1->palette().color(w.Picture1->backgroundRole());
    QCOMPARE(ground, darkPalette().color(QPalette::Base));
    // Gives the share of all pixels that differ from the ground yet hardly stand out from it. On
    // this ground of 30 in each channel, a grey of 40 is only 10 away and passes for background,
    // while a grey of 50 is 20 away and counts if its contrast is below 1.6.
    const auto melting = [&](const QImage &image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                const int away = qMax(qAbs(c.red() - ground.red()), qMax(qAbs(c.green() - ground.green()),
                                                                           qAbs(c.blue() - ground.blue())));
                count += away >= 16 && contrast(c, ground) < 1.6 ? 1 : 0;
            }
        }
        return double(count) / (image.width() * image.height());
    };
    // The comparison picture has the banner's size and pixel ratio, so both shares are fractions
    // of the same number of pixels.
    QImage asIs(banner.size(), QImage::Format_ARGB32_Premultiplied);
    asIs.setDevicePixelRatio(banner.devicePixelRatio());
    asIs.fill(ground);
    {
        QPainter painter(&asIs);
        QSvgRenderer(QStringLiteral(":/banner.svg")).render(&painter, QRectF(0, 0, 400, 100));
    }
    qInfo("banner pixels melting into a dark ground: %.4f as drawn, %.4f as is", melting(banner), melting(asIs));
    // The edges of light words on a dark ground, and the bolt's outline, make up the rest.
    const double limit = 0.05;
    QVERIFY2(melting(banner) < limit, qPrintable(QStringLiteral("%1 of the banner melts into the ground").arg(melting(banner))));
    // The untreated drawing must exceed the same limit. This shows that the measure can tell the
    // two apart, and that the banner didn't pass merely because nothing would be counted.
    QVERIFY(melting(asIs) > limit);

    // Fixed colours (the About box's black, the status line's blue and red, the
    // new folder dialog's red) may be shaded, but must not vanish.
    const auto checkFixed = [&](const QString &what, const Label *label) {
        const QColor ink = label->palette().color(label->foregroundRole());
        // The ground is the parent's window colour, so a label given to this check needs a parent.
        const QColor behind = label->parentWidget()->palette().color(QPalette::Window);
        if (const double ratio = contrast(ink, behind); ratio < 3.0) {
            problems << QStringLiteral("%1: %2 on %3, contrast %4").arg(what, ink.name(), behind.name()).arg(ratio, 0, 'f', 2);
        }
    };
    // A new box, built while the dark palette is in force; the shared one was built under the
    // palette the program started with.
    frmAbout about;
    about.show();
    QCoreApplication::processEvents();
    check(QStringLiteral("lblVersion"), about.lblVersion->palette().color(about.lblVersion->foregroundRole()),
          about.palette().color(QPalette::Window));
    checkFixed(QStringLiteral("lblTitle"), about.lblTitle);
    checkFixed(QStringLiteral("lblDisclaimer"), about.lblDisclaimer);
    checkFixed(QStringLiteral("FormNewFolder's message"), w.form2().formNewFolder().Label2);
    // The main window is shared with later tests and is photographed just below, so the status
    // line gets its own colour back after the trial of both fixed ones.
    const quint32 statusColor = w.Label2->foreColor();
    for (const quint32 color : {VbColor::Blue, VbColor::Red}) {
        w.Label2->setForeColor(color);
        checkFixed(QStringLiteral("status line in %1").arg(color, 6, 16, QLatin1Char('0')), w.Label2);
    }
    w.Label2->setForeColor(statusColor);
    saveShot(&w, QStringLiteral("form1-dark"));
    saveShot(&about, QStringLiteral("frmAbout-dark"));
    const std::unique_ptr<MediaPlayer> player = playerShowingWave();
    problems << stripProblems(*player->findChild<WaveStrip *>());
    saveShot(player.get(), QStringLiteral("player-wave-dark"));
    // Asserted after the pictures are saved, so that a contrast failure still leaves the images to
    // look at.
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
}

// A failing QVERIFY in here leaves only this function: the test is marked as failed, but its
// caller goes on.
void TestLooks::saveShot(QWidget *w, const QString &name)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QVERIFY(QDir().mkpath(folder));
    const QString suffix = m_scale == 1.0 ? QString() : QStringLiteral("@%1x").arg(m_scale);
    const QString path = QStringLiteral("%1/%2%3.png").arg(folder, name, suffix);
    QVERIFY2(w->grab().save(path), qPrintable(path));
}

void TestLooks::waveStrip()
{
    const std::unique_ptr<MediaPlayer> player = playerShowingWave();
    WaveStrip *strip = player->findChild<WaveStrip *>();
    QStringList problems = stripProblems(*strip);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));

    // Drawn to the device pixel: left of the region, nothing but the strip's own colours.
    const QImage shot = strip->grab().toImage();
    QCOMPARE(shot.devicePixelRatio(), m_scale);
    const WaveStrip::Colours c = strip->colours();
    const QList<QRgb> own{c.ground.rgb(), c.ink.rgb(), c.heardGround.rgb(), c.heardInk.rgb()};
    // Half the width less one logical pixel at each side, as the region begins at half the
    // duration. For a strip 102 wide at scale 2 this is 100, while the middle of the inner part
    // lies at 102, so the scan stops two device pixels short of the region's edge.
    const int regionStart = int((strip->width() - 2) * m_scale / 2);
    int inked = 0;
    for (int y = int(m_scale); y < shot.height() - int(m_scale); ++y) {
        for (int x = int(m_scale); x < regionStart; ++x) {
            // Exact equality leaves no place for blended pixels, so a wave drawn with soft edges
            // or off the pixel grid fails at the first such point, whose position is reported.
            QVERIFY2(own.contains(shot.pixel(x, y)), qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
            inked += shot.pixel(x, y) == c.heardInk.rgb() ? 1 : 0;
        }
    }
    // An empty strip would pass the colour check as well; this makes sure that some wave was drawn
    // in the scanned part.
    QVERIFY(inked > 0);
    saveShot(player.get(), QStringLiteral("player-wave"));
}

void TestLooks::screenshots()
{
    for (const char *name : {"Form2", "FormNewFolder", "Form3Formats", "frmAbout"}) {
        QWidget *dialog = window(QString::fromLatin1(name));
        saveShot(dialog, QString::fromLatin1(name));
        // Hidden at once instead of waiting for cleanup(), which runs only when the whole test is
        // over.
        dialog->hide();
    }
    form1 &w = *m_main;
    // A file picked in the list, with the player stopped, as after a first click.
    w.CheckAutoreplay->setChecked(false);
    clickEntry(w, 2);
    w.CheckAutoreplay->setChecked(true);
    QCOMPARE(w.File1->listIndex(), 2);
    saveShot(&w, QStringLiteral("main-window-audio"));

    // Every extra format on, by "Tous" then "VALIDER": the video layout.
    ModalAnswer formats(QStringLiteral("Formats à afficher"), [](QWidget *dialog) {
        pressButton(dialog, QStringLiteral("Tous"));
        pressButton(dialog, QStringLiteral("VALIDER"));
    });
    QTest::mouseClick(w.Command6, Qt::LeftButton);
    QVERIFY(formats.answered());
    // Ten is also the number of format boxes named in the Form3Formats row of addWindowRows().
    QCOMPARE(w.Command6->text(), QStringLiteral("+10"));
    saveShot(&w, QStringLiteral("main-window-video"));
    QCOMPARE(w.WindowsMediaPlayer1->height(), 180);
    QStringList problems;
    // The texts are measured again because the layout has changed since textsFit(). Hidden
    // controls are measured here too, unlike in that test.
    for (QWidget *control : controlsOf(&w)) {
        if (const QString problem = tooWide(control); !problem.isEmpty()) {
            problems << problem;
        }
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
}

void TestLooks::atDoubleScale()
{
    // The child process runs this test as well; skipping it there is what stops each run from
    // starting another.
    if (m_scale != 1.0) {
        QSKIP("this is the run at 200 %");
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(ScaleVariable), QStringLiteral("2"));
    child.setProcessEnvironment(env);
    // Both output streams are joined, so that the child's whole report can serve as the failure
    // message below.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // No arguments are passed on, so the child runs the full set even when this run was asked for
    // a single test.
    child.start(QCoreApplication::applicationFilePath(), {});
    // Waits up to five minutes. On a timeout the function returns here, and destroying the
    // QProcess kills the child.
    QVERIFY(child.waitForFinished(300000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
}

// The sound variable is set before the application exists, so that nothing can connect earlier.
// The test object is declared after the application and is therefore destroyed before it. qExec()
// returns the number of failed tests, which becomes the exit code that atDoubleScale() expects to
// be 0.
int main(int argc, char *argv[])
{
    // Nothing here needs sound, and other tests listen to the shared sound server.
    qputenv("PULSE_SERVER", "unix:/nonexistent/quivane-looks-no-sound");
    QApplication app(argc, argv);
    Startup::prepareApplication(app);
    TestLooks test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_looks.moc"
