/*
 * Clicks the main window's format check boxes and checks what follows: the file list's pattern and
 * entries, the layout of the player and folder list, and the "+" button's text, colour and spoken
 * name. One temporary folder is filled once and shared by the tests, while init and cleanup give
 * each case its own window on it. Message boxes and the extra formats dialog are modal, so a
 * ModalAnswer has to exist before the click that opens one, and answered() is read after that
 * click returns.
 */
#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include "formats/form3formats.h"
#include "main_window/form1.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/dir_list.h"
#include "platform/widgets/file_list.h"
#include "platform/widgets/media_player.h"
#include "platform/widgets/twips.h"
#include "platform/widgets/vb_colors.h"
#include "support/main_window_fixture.h"
#include "support/modal.h"

namespace {
const QString Warning = QStringLiteral("Attention, plus aucun fichier ne sera affiché !");
// The order carries meaning: it is the order of the pieces in the expected patterns, and it
// matches allBoxes() index by index. The first three are the main window's formats, those from
// index 3 on belong to the extra dialog.
const QStringList Extensions = {"wav", "mp3", "wma", "aiff", "aif", "au", "ogg", "mid",
                                "avi", "mpg", "mpeg", "wmv", "divx"};

// Must stay in step with Extensions, as patternAndLayout pairs the two by index: 6 is "ogg" there
// and CheckOgg here.
QList<QCheckBox *> allBoxes(form1 &w)
{
    Form3Formats &f = w.form3Formats();
    return {w.CheckWav, w.CheckMp3, w.CheckWma, f.CheckAiff, f.CheckAif, f.CheckAu, f.CheckOgg,
            f.CheckMid, f.CheckAvi, f.CheckMpg, f.CheckMpeg, f.CheckWmv, f.CheckDivx};
}

}

class TestFileFilter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void patternAndLayout_data();
    void patternAndLayout();
    void extraDialogNeverOpened();
    void warningComesAgainOnEachRun();
    void plusButtonCountsThroughTheDialog();

private:
    // Filled once by initTestCase and shared by all cases, so a test must not add or remove files
    // in it.
    QTemporaryDir m_dir;
    std::unique_ptr<form1> m_window;
};

void TestFileFilter::initTestCase()
{
    QVERIFY(m_dir.isValid());
    for (const QString &ext : Extensions) {
        // Empty files are enough, since these tests look at names and not at contents.
        QFile file(m_dir.filePath(QStringLiteral("f.") + ext));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The pattern ends with this name whatever is checked. As the file exists here, it shows up in
    // the list even when no format is chosen.
    QFile closing(m_dir.filePath(QStringLiteral("yyyzzz.zzz")));
    QVERIFY(closing.open(QIODevice::WriteOnly));
}

void TestFileFilter::init()
{
    m_window = startMainWindow(m_dir.path());
}

void TestFileFilter::cleanup()
{
    // The window goes before the working directory is moved, so that nothing it does while closing
    // can change the directory again.
    m_window.reset();
    QDir::setCurrent(QDir::tempPath());
}

void TestFileFilter::patternAndLayout_data()
{
    // "on" holds the checked formats separated by spaces, "video" tells which of the two layouts
    // is due, and "plus" is the button's text.
    QTest::addColumn<QString>("on");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("video");
    QTest::addColumn<QString>("plus");
    QTest::addColumn<QString>("plusName"); // what a screen reader reads for it

    // The number after "+" counts the dialog's boxes only: "wav ogg avi" has three formats but
    // gives "+2", and all thirteen give 13 - 3 = 10. With no extra format there is no number at
    // all.
    QTest::newRow("the three main formats") << "wav mp3 wma" << "*.wav;*.mp3;*.wma;yyyzzz.zzz" << false << "+"
                                            << "Autres formats";
    QTest::newRow("WAV, OGG and AVI") << "wav ogg avi" << "*.wav;*.ogg;*.avi;yyyzzz.zzz" << true << "+2"
                                      << "Autres formats (2 choisis)";
    QTest::newRow("only a video format") << "divx" << "*.divx;yyyzzz.zzz" << true << "+1"
                                         << "Autres formats (1 choisi)";
    QTest::newRow("audio extras only") << "mp3 aiff mid" << "*.mp3;*.aiff;*.mid;yyyzzz.zzz" << false << "+2"
                                       << "Autres formats (2 choisis)";
    QTest::newRow("all thirteen") << Extensions.join(QLatin1Char(' '))
                                  << "*.wav;*.mp3;*.wma;*.aiff;*.aif;*.au;*.ogg;*.mid;*.avi;*.mpg;*.mpeg;*.wmv;*.divx;yyyzzz.zzz"
                                  << true << "+10" << "Autres formats (10 choisis)";
    QTest::newRow("none") << "" << "yyyzzz.zzz" << false << "+" << "Autres formats";
}

void TestFileFilter::patternAndLayout()
{
    QFETCH(QString, on);
    QFETCH(QString, pattern);
    QFETCH(bool, video);
    QFETCH(QString, plus);
    QFETCH(QString, plusName);
    form1 &w = *m_window;
    // Skipping empty parts makes "" an empty list; otherwise it would hold one empty string and
    // the isEmpty() test for the warning would fail.
    const QStringList wanted = on.split(QLatin1Char(' '), Qt::SkipEmptyParts);

    // The extra boxes are set as the dialog would leave them; the main ones as the user clicks them.
    const QList<QCheckBox *> boxes = allBoxes(w);
    for (int i = 3; i < boxes.size(); ++i) {
        boxes[i]->setChecked(wanted.contains(Extensions[i]));
    }
    w.CheckMp3->setChecked(wanted.contains(QStringLiteral("mp3")));
    w.CheckWma->setChecked(wanted.contains(QStringLiteral("wma")));
    // WAV is set to the opposite of what is wanted, because the click below flips it. That click
    // comes last, so the routine it starts sees the other twelve boxes in their final state.
    w.CheckWav->setChecked(!wanted.contains(QStringLiteral("wav")));
    ModalAnswer warning(QStringLiteral("Information"), [](QWidget *box) { pressButton(box, QStringLiteral("OK")); }, 1000);
    QTest::mouseClick(w.CheckWav, Qt::LeftButton);

    QCOMPARE(w.File1->pattern(), pattern);
    QStringList expected;
    for (const QString &ext : Extensions) {
        if (wanted.contains(ext)) {
            expected << QStringLiteral("f.") + ext;
        }
    }
    expected << QStringLiteral("yyyzzz.zzz");
    QStringList shown = listedNames(*w.File1);
    // Both sides are sorted, so this compares which files are listed and not their order.
    std::sort(expected.begin(), expected.end());
    std::sort(shown.begin(), shown.end());
    QCOMPARE(shown, expected);

    // With a video format the player grows upwards and the folder list gives up the room. The
    // player's bottom barely moves (2640 + 2695 = 5335 against 4660 + 680 = 5340), while the
    // folder list ends at 2490 instead of 4515.
    QCOMPARE(w.WindowsMediaPlayer1->geometry(),
             video ? twipsRect(120, 2640, 3135, 2695) : twipsRect(120, 4660, 3135, 680));
    QCOMPARE(w.Dir1->geometry(), video ? twipsRect(120, 600, 3135, 1890) : twipsRect(120, 600, 3135, 3915));
    QCOMPARE(w.Command6->text(), plus);
    QCOMPARE(w.Command6->backColor(), plus == QLatin1String("+") ? VbColor::ButtonFace : VbColor::Green);
    // Asks the accessibility interface, which is what a screen reader queries, and not just the
    // widget's property.
    QCOMPARE(QAccessible::queryAccessibleInterface(w.Command6)->text(QAccessible::Name), plusName);
    // The warning must appear when nothing is checked, and must stay away otherwise.
    QCOMPARE(warning.answered(), wanted.isEmpty());
    // Holds in the "none" row too, where a message box has been open in between.
    QCOMPARE(w.focusWidget(), w.CheckWav);
}

void TestFileFilter::extraDialogNeverOpened()
{
    form1 &w = *m_window;
    // The click unchecks WMA; the pattern that remains shows that the three main formats are
    // checked at start-up.
    QTest::mouseClick(w.CheckWma, Qt::LeftButton);
    QCOMPARE(w.File1->pattern(), QStringLiteral("*.wav;*.mp3;yyyzzz.zzz"));
    QVERIFY(!w.form3Formats().isVisible());
    for (QCheckBox *box : allBoxes(w).mid(3)) {
        QVERIFY(!box->isChecked());
    }
    QCOMPARE(w.Command6->text(), QStringLiteral("+"));
    // The closing name is listed once the routine has set the pattern.
    QVERIFY(listedNames(*w.File1).contains(QStringLiteral("yyyzzz.zzz")));
    // The counter keeps its start-up text although the list changed.
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source"));
}

void TestFileFilter::warningComesAgainOnEachRun()
{
    form1 &w = *m_window;
    // Leaves WMA as the last checked format, so that the first run's click on it empties the
    // choice.
    w.CheckWav->setChecked(false);
    w.CheckMp3->setChecked(false);
    int warnings = 0;
    for (int run = 0; run < 3; ++run) {
        // The list is examined inside the callback because the order matters: it must be rebuilt
        // before the message opens, not after it closes.
        ModalAnswer warning(QStringLiteral("Information"), [&](QWidget *box) {
            // The list is already empty when the warning shows.
            if (w.File1->listCount() == 1 && w.File1->list(0) == QLatin1String("yyyzzz.zzz")) {
                ++warnings;
            }
            QCOMPARE(qobject_cast<QMessageBox *>(box)->text(), Warning);
            pressButton(box, QStringLiteral("OK"));
        });
        // Run 0 unchecks the last format. Runs 1 and 2 change nothing, as all boxes are already
        // clear, yet the warning has to come back each time.
        if (run == 0) {
            QTest::mouseClick(w.CheckWma, Qt::LeftButton);
        } else {
            // "+", then "Aucun" and "VALIDER" in the extra formats dialog.
            ModalAnswer dialog(QStringLiteral("Formats à afficher"), [](QWidget *d) {
                pressButton(d, QStringLiteral("Aucun"));
                pressButton(d, QStringLiteral("VALIDER"));
            });
            QTest::mouseClick(w.Command6, Qt::LeftButton);
            QVERIFY(dialog.answered());
        }
        QVERIFY(warning.answered());
    }
    QCOMPARE(warnings, 3);

    // Checking a box again rebuilds the list without a message.
    ModalAnswer none(QStringLiteral("Information"), [](QWidget *box) { pressButton(box, QStringLiteral("OK")); }, 500);
    QTest::mouseClick(w.CheckWav, Qt::LeftButton);
    // Gives a late message box time to turn up before its absence is checked.
    QTest::qWait(600);
    QVERIFY(!none.answered());
    QVERIFY(listedNames(*w.File1).contains(QStringLiteral("f.wav")));
}

// One window goes through three visits to the dialog, so each visit starts from the choice the one
// before left: 3 extra formats, then 10, then none.
void TestFileFilter::plusButtonCountsThroughTheDialog()
{
    form1 &w = *m_window;
    ModalAnswer three(QStringLiteral("Formats à afficher"), [&](QWidget *) {
        Form3Formats &f = w.form3Formats();
        // A click flips a box, and the extra boxes start unchecked, so these three end up checked.
        // WMV is the one that brings the video layout.
        QTest::mouseClick(f.CheckAu, Qt::LeftButton);
        QTest::mouseClick(f.CheckOgg, Qt::LeftButton);
        QTest::mouseClick(f.CheckWmv, Qt::LeftButton);
        pressButton(&f, QStringLiteral("VALIDER"));
    });
    QTest::mouseClick(w.Command6, Qt::LeftButton);
    QVERIFY(three.answered());
    QCOMPARE(w.Command6->text(), QStringLiteral("+3"));
    QCOMPARE(w.Command6->backColor(), VbColor::Green);
    QCOMPARE(w.Command6->accessibleName(), QStringLiteral("Autres formats (3 choisis)"));
    QCOMPARE(w.WindowsMediaPlayer1->geometry(), twipsRect(120, 2640, 3135, 2695));

    ModalAnswer all(QStringLiteral("Formats à afficher"), [](QWidget *d) {
        pressButton(d, QStringLiteral("Tous"));
        pressButton(d, QStringLiteral("VALIDER"));
    });
    QTest::mouseClick(w.Command6, Qt::LeftButton);
    QCOMPARE(w.Command6->text(), QStringLiteral("+10"));
    QCOMPARE(w.Command6->accessibleName(), QStringLiteral("Autres formats (10 choisis)"));
    // The three main formats are still checked, so all thirteen f.* files are listed, plus
    // yyyzzz.zzz.
    QCOMPARE(w.File1->listCount(), qint64(14));

    ModalAnswer none(QStringLiteral("Formats à afficher"), [](QWidget *d) {
        pressButton(d, QStringLiteral("Aucun"));
        pressButton(d, QStringLiteral("VALIDER"));
    });
    // The main formats stay checked, so emptying the dialog's choice leads to the audio layout and
    // not to the empty-list warning.
    QTest::mouseClick(w.Command6, Qt::LeftButton);
    QCOMPARE(w.Command6->text(), QStringLiteral("+"));
    QCOMPARE(w.Command6->backColor(), VbColor::ButtonFace);
    QCOMPARE(w.Command6->accessibleName(), QStringLiteral("Autres formats"));
    QCOMPARE(w.WindowsMediaPlayer1->geometry(), twipsRect(120, 4660, 3135, 680));
    QCOMPARE(w.Dir1->geometry(), twipsRect(120, 600, 3135, 3915));
}

// The .moc file is included because the Q_OBJECT class is defined in this .cpp file and not in a
// header.
QTEST_MAIN(TestFileFilter)
#include "test_file_filter.moc"
