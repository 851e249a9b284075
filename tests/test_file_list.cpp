// Mouse input goes through the window system's path, so that a double click
// arrives as a real one does: press, release, press, double click, release.
#define QTEST_QPA_MOUSE_HANDLING

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/widgets/file_list.h"
#include "platform/files/platform_error.h"
#include "support/main_window_fixture.h"

namespace {
// Creates the file or empties an existing one, then writes one byte. A failed open marks the
// running test as failed but returns from this helper only, not from its caller.
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write("x");
}

const QString AudioPattern = QStringLiteral("*.wav;*.mp3;*.wma");
// In the order the list has to show: case and accents do not separate names, so "Éclat" comes
// before "ecran" (l before r), and digits compare as numbers, so kick2 comes before kick10. The
// first six are the .wav names, which the pattern rows take with mid(0, 6).
const QStringList AudioFiles = {QStringLiteral("Éclat.wav"), QStringLiteral("ecran.wav"),
    QStringLiteral("KICK.WAV"), QStringLiteral("kick2.wav"), QStringLiteral("kick10.wav"),
    QStringLiteral("link.wav"), QStringLiteral("snare.mp3"), QStringLiteral("zap.wma")};
}

class TestFileList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void patterns_data();
    void patterns();
    void noSelectionAfterSetPath();
    void unreadableFolderKeepsList_data();
    void unreadableFolderKeepsList();
    void keys_data();
    void keys();
    void keysKeepSelectionInView_data();
    void keysKeepSelectionInView();
    void mouseButtons_data();
    void mouseButtons();
    void clicksAndDoubleClick();
    void refreshLeavesNoSelection_data();
    void refreshLeavesNoSelection();

private:
    // A list shown over the sample folder, with one entry selected or none.
    void showList(FileList &list, qint64 selected);

    // Built once and only read by the tests. refreshLeavesNoSelection deletes files, so it makes a
    // folder of its own.
    QTemporaryDir m_dir;
};

void TestFileList::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString d = m_dir.path() + QLatin1Char('/');
    // The last two must stay out of the audio list: one is hidden, the other has a different
    // extension.
    for (const char *name : {"Éclat.wav", "ecran.wav", "KICK.WAV", "kick2.wav", "kick10.wav", "snare.mp3",
             "zap.wma", ".hidden.wav", "readme.txt"}) {
        touch(d + QString::fromUtf8(name));
    }
    // A folder whose name fits "*.wav", to show that matching the pattern is not enough to be
    // listed.
    QVERIFY(QDir(d).mkdir(QStringLiteral("dir.wav")));
    // Of the three links only this one leads to a file, and it is listed under its own name. The
    // next two lead to nothing and to a folder, and must not appear.
    QVERIFY(QFile::link(d + "kick2.wav", d + "link.wav"));
    QVERIFY(QFile::link(d + "nowhere.wav", d + "x.wav"));
    QVERIFY(QFile::link(d + "dir.wav", d + "dirlink.wav"));
}

void TestFileList::patterns_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("audio formats, sorted as file managers do") << AudioPattern << AudioFiles;
    // Matching ignores case both ways: this pattern finds kick2.wav as well as KICK.WAV.
    QTest::newRow("capital pattern") << "*.WAV" << AudioFiles.mid(0, 6);
    // Leaves out KICK.WAV, which has no character in that place, and kick10.wav, which has two.
    QTest::newRow("question mark is one character") << "kick?.wav" << QStringList{"kick2.wav"};
    QTest::newRow("star inside") << "k*1*" << QStringList{"kick10.wav"};
    QTest::newRow("exact name, other case") << "KICK2.WAV" << QStringList{"kick2.wav"};
    QTest::newRow("exact name is not a prefix") << "readme" << QStringList{};
    QTest::newRow("accented letters, other case") << "éCLAT.*" << QStringList{"Éclat.wav"};
    // This folder has no file of that name, so the list comes out empty.
    QTest::newRow("placeholder name only") << "yyyzzz.zzz" << QStringList{};
    QTest::newRow("built filter") << "*.mp3;yyyzzz.zzz" << QStringList{"snare.mp3"};
    // The empty pieces around the semicolons match nothing; they neither fail nor act as "*".
    QTest::newRow("empty pieces") << ";;*.wma;" << QStringList{"zap.wma"};
    QTest::newRow("everything but hidden, folders and dangling links")
        << "*" << (AudioFiles.mid(0, 6) + QStringList{"readme.txt", "snare.mp3", "zap.wma"});
}

void TestFileList::patterns()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, expected);

    // The setters are tried in both orders. Here the pattern changes a list already filled, below
    // the folder is read with the pattern already in place; both must give the same entries.
    FileList refilled;
    refilled.setPath(m_dir.path());
    refilled.setPattern(pattern);
    QCOMPARE(listedNames(refilled), expected);
    QCOMPARE(refilled.pattern(), pattern);

    FileList filled;
    filled.setPattern(pattern);
    filled.setPath(m_dir.path());
    QCOMPARE(listedNames(filled), expected);
}

void TestFileList::noSelectionAfterSetPath()
{
    FileList list;
    QSignalSpy clicks(&list, &FileList::click);
    list.setPattern(AudioPattern);
    // The trailing separator given here must not come back from path().
    list.setPath(m_dir.path() + QLatin1Char('/'));
    QCOMPARE(list.path(), m_dir.path());
    QCOMPARE(list.fileName(), QString());
    QCOMPARE(list.listIndex(), -1);

    // Selecting from code emits click just as a user's choice does, while setPath drops the
    // selection without a signal.
    list.setListIndex(3);
    QCOMPARE(list.fileName(), QStringLiteral("kick2.wav"));
    QCOMPARE(list.listIndex(), 3);
    QCOMPARE(clicks.count(), 1);

    // Setting the folder it already shows still clears the selection.
    list.setPath(m_dir.path());
    QCOMPARE(list.fileName(), QString());
    QCOMPARE(list.listIndex(), -1);
    QCOMPARE(clicks.count(), 1);
}

void TestFileList::unreadableFolderKeepsList_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("missing folder") << "missing";
    QTest::newRow("a file") << "readme.txt";
}

void TestFileList::unreadableFolderKeepsList()
{
    QFETCH(QString, folder);
    FileList list;
    list.setPattern(AudioPattern);
    list.setPath(m_dir.path());
    list.setListIndex(2);

    // A failed setPath has to leave everything as it was: the folder, the entries and the selected
    // index 2.
    QVERIFY_THROWS_EXCEPTION(PlatformError, list.setPath(m_dir.filePath(folder)));
    QCOMPARE(list.path(), m_dir.path());
    QCOMPARE(listedNames(list), AudioFiles);
    QCOMPARE(list.listIndex(), 2);
}

// Pass a negative index for no selection. Selecting an entry emits click, so callers attach their
// spies after this call to start counting from zero.
void TestFileList::showList(FileList &list, qint64 selected)
{
    list.setPattern(AudioPattern);
    list.setPath(m_dir.path());
    list.resize(300, 400);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    if (selected >= 0) {
        list.setListIndex(selected);
    }
}

void TestFileList::keys_data()
{
    // "code" is the value keyPress must carry, "start" and "end" the selected index before and
    // after the key.
    QTest::addColumn<int>("key");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<int>("code"); // 0: no keyPress
    QTest::addColumn<qint64>("end");
    QTest::addColumn<bool>("tabbedIn");

    QTest::newRow("Return") << int(Qt::Key_Return) << qint64(2) << 13 << qint64(2) << false;
    QTest::newRow("Enter") << int(Qt::Key_Enter) << qint64(2) << 13 << qint64(2) << false;
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << qint64(2) << 8 << qint64(2) << false;
    // The key comes without Shift, hence the small letter. zap.wma, at index 7, is the only entry
    // that begins with it.
    QTest::newRow("a letter, then the jump to its entry")
        << int(Qt::Key_Z) << qint64(0) << int('z') << qint64(7) << false;
    QTest::newRow("Down") << int(Qt::Key_Down) << qint64(2) << 0 << qint64(3) << false;
    QTest::newRow("Up") << int(Qt::Key_Up) << qint64(2) << 0 << qint64(1) << false;
    // The first Down selects entry 0; it does not count from an invisible position and land on 1.
    QTest::newRow("Down with nothing selected") << int(Qt::Key_Down) << qint64(-1) << 0 << qint64(0) << false;
    QTest::newRow("Down with nothing selected, list entered by Tab")
        << int(Qt::Key_Down) << qint64(-1) << 0 << qint64(0) << true;
}

void TestFileList::keys()
{
    QFETCH(int, key);
    QFETCH(qint64, start);
    QFETCH(int, code);
    QFETCH(qint64, end);
    QFETCH(bool, tabbedIn);

    FileList list;
    showList(list, start);
    if (tabbedIn) {
        // A widget has keyboard focus only in the active window, so the window is activated first.
        list.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&list));
        // Qt's item views make an entry current when focus arrives and none is. That must not show
        // as a selection, and Down must still go to entry 0.
        list.setFocus(Qt::TabFocusReason);
        QVERIFY(list.hasFocus());
        QCOMPARE(list.listIndex(), -1);
    }
    QList<int> codes;
    QList<qint64> indexWhenTold;
    // Noting the index inside the slot shows the order of events: keyPress is told while the old
    // entry is still selected, before the list acts on the key.
    connect(&list, &FileList::keyPress, this, [&](int keyAscii) {
        codes << keyAscii;
        indexWhenTold << list.listIndex();
    });
    QSignalSpy clicks(&list, &FileList::click);

    QTest::keyClick(&list, Qt::Key(key));

    QCOMPARE(codes, code ? QList<int>{code} : QList<int>{});
    // Rows with code 0 leave indexWhenTold empty, and first() may not be called on an empty list.
    if (code) {
        QCOMPARE(indexWhenTold.first(), start);
    }
    QCOMPARE(list.listIndex(), end);
    // click follows a change of selection. Return, Enter and Backspace leave the index alone and
    // so emit none.
    QCOMPARE(clicks.count(), end != start ? 1 : 0);
}

void TestFileList::keysKeepSelectionInView_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("presses");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");

    // The eight sample entries have indices 0 to 7, so seven presses go from one end to the other.
    QTest::newRow("Down, one at a time") << int(Qt::Key_Down) << 7 << qint64(0) << qint64(7);
    QTest::newRow("Up, one at a time") << int(Qt::Key_Up) << 7 << qint64(7) << qint64(0);
    QTest::newRow("End") << int(Qt::Key_End) << 1 << qint64(0) << qint64(7);
    QTest::newRow("Home") << int(Qt::Key_Home) << 1 << qint64(7) << qint64(0);
}

void TestFileList::keysKeepSelectionInView()
{
    QFETCH(int, key);
    QFETCH(int, presses);
    QFETCH(qint64, start);
    QFETCH(qint64, end);

    FileList list;
    showList(list, start);
    // Two or three entries shown at a time.
    list.resize(300, 3 * list.sizeHintForRow(0));
    // Lets the resize reach the view before its visible area is measured.
    QTest::qWait(20);
    // True when the current entry lies wholly inside the viewport. With no current entry the
    // rectangle is empty, which counts as not shown.
    const auto shown = [&list] {
        const QRect place = list.visualRect(list.currentIndex());
        return !place.isEmpty() && list.viewport()->rect().contains(place);
    };
    QTRY_VERIFY(shown());
    for (int i = 0; i < presses; ++i) {
        QTest::keyClick(&list, Qt::Key(key));
        // Spreads the way evenly over the presses. For Down the third press (i = 2) gives 0 + 7 *
        // 3 / 7 = 3, for Up 7 - 7 * 3 / 7 = 4, and for End the single press gives 7.
        QCOMPARE(list.listIndex(), start + (end - start) * (i + 1) / presses);
        // A user sees it between two keys.
        QTRY_VERIFY(shown());
    }
}

void TestFileList::mouseButtons_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    // Button codes are 1 for left, 2 for right and 4 for middle; modifier codes are 1 for Shift, 2
    // for Ctrl and 4 for Alt. Only the left button moves the selection.
    QTest::addColumn<int>("vbButton");
    QTest::addColumn<int>("vbShift");
    QTest::addColumn<bool>("selects");

    QTest::newRow("left") << Qt::LeftButton << Qt::KeyboardModifiers() << 1 << 0 << true;
    QTest::newRow("shift left") << Qt::LeftButton << Qt::KeyboardModifiers(Qt::ShiftModifier) << 1 << 1 << true;
    QTest::newRow("right") << Qt::RightButton << Qt::KeyboardModifiers() << 2 << 0 << false;
    QTest::newRow("ctrl right") << Qt::RightButton << Qt::KeyboardModifiers(Qt::ControlModifier) << 2 << 2 << false;
    QTest::newRow("alt middle") << Qt::MiddleButton << Qt::KeyboardModifiers(Qt::AltModifier) << 4 << 4 << false;
}

void TestFileList::mouseButtons()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, vbButton);
    QFETCH(int, vbShift);
    QFETCH(bool, selects);

    FileList list;
    showList(list, 0);
    QSignalSpy presses(&list, &FileList::mouseDown);
    QSignalSpy clicks(&list, &FileList::click);
    // Item views get their mouse events on the viewport, so the point is in its coordinates, and
    // mouseDown must report those same numbers.
    const QPoint at = list.visualRect(list.model()->index(4, 0)).center();

    QTest::mouseClick(list.viewport(), button, modifiers, at);

    QCOMPARE(presses.count(), 1);
    // The extra parentheses keep the macro from taking the commas inside the braces as argument
    // separators.
    QCOMPARE(presses.first(), (QVariantList{vbButton, vbShift, at.x(), at.y()}));
    QCOMPARE(list.listIndex(), selects ? 4 : 0);
    QCOMPARE(clicks.count(), selects ? 1 : 0);
}

void TestFileList::clicksAndDoubleClick()
{
    FileList list;
    showList(list, -1);
    QSignalSpy clicks(&list, &FileList::click);
    QSignalSpy doubles(&list, &FileList::dblClick);
    QSignalSpy presses(&list, &FileList::mouseDown);
    int clicksAtDouble = -1;
    // Records how many clicks had been told when dblClick came, which shows their order and not
    // just their totals.
    connect(&list, &FileList::dblClick, this, [&] { clicksAtDouble = int(clicks.count()); });
    const auto centre = [&](int row) { return list.visualRect(list.model()->index(row, 0)).center(); };

    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, centre(1));
    QCOMPARE(clicks.count(), 1);
    // The entry already selected, clicked again, is played again.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, centre(1));
    QCOMPARE(clicks.count(), 2);

    // The first half of the double click selects entry 5 and emits the third click. dblClick
    // follows it, and the last release adds no fourth click.
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, centre(5));
    QCOMPARE(list.listIndex(), 5);
    QCOMPARE(doubles.count(), 1);
    QCOMPARE(clicksAtDouble, 3);
    QCOMPARE(clicks.count(), 3);
    QCOMPARE(list.fileName(), QStringLiteral("link.wav"));
    // Two clicks and one double click: three presses, the double click's second one not told.
    QCOMPARE(presses.count(), 3);

    // A right double click is one right press too, and selects nothing.
    presses.clear();
    QTest::mouseDClick(list.viewport(), Qt::RightButton, {}, centre(2));
    QCOMPARE(presses.count(), 1);
    // The first argument of the first signal is the button code, 2 for right.
    QCOMPARE(presses.first().first().toInt(), 2);
    QCOMPARE(list.listIndex(), 5);
    QCOMPARE(doubles.count(), 1);
}

void TestFileList::refreshLeavesNoSelection_data()
{
    QTest::addColumn<qint64>("selected");
    QTest::addColumn<QStringList>("removed");
    // The entry Down and Up then select, by name; "" for none.
    QTest::addColumn<QString>("afterDown");
    QTest::addColumn<QString>("afterUp");

    // The list keeps the row number as the place to move from, though nothing is selected: Down
    // takes the entry now at that row, Up the one above. With a3 gone from row 2, a4 has moved
    // there and a2 is above it. With a1 gone, row 2 holds a4 and row 1 holds a3. Past either end
    // nothing gets selected.
    QTest::newRow("selected entry gone") << qint64(2) << QStringList{"a3.wav"} << "a4.wav" << "a2.wav";
    QTest::newRow("first entry gone") << qint64(0) << QStringList{"a1.wav"} << "a2.wav" << "";
    QTest::newRow("last entry gone") << qint64(4) << QStringList{"a5.wav"} << "" << "a4.wav";
    QTest::newRow("entry above gone") << qint64(2) << QStringList{"a1.wav"} << "a4.wav" << "a3.wav";
    // Without an earlier row, both keys select the first remaining entry.
    QTest::newRow("nothing selected") << qint64(-1) << QStringList{"a1.wav"} << "a2.wav" << "a2.wav";
    QTest::newRow("all gone") << qint64(1) << QStringList{"a1.wav", "a2.wav", "a3.wav", "a4.wav", "a5.wav"}
                              << "" << "";
}

void TestFileList::refreshLeavesNoSelection()
{
    QFETCH(qint64, selected);
    QFETCH(QStringList, removed);
    QFETCH(QString, afterDown);
    QFETCH(QString, afterUp);

    QTemporaryDir dir;
    for (int i = 1; i <= 5; ++i) {
        touch(dir.filePath(QStringLiteral("a%1.wav").arg(i)));
    }
    // Each key gets a new list, because the first key press would already have moved the
    // selection.
    for (const bool down : {true, false}) {
        FileList list;
        list.setPattern(QStringLiteral("*.wav"));
        list.setPath(dir.path());
        list.setListIndex(selected);
        for (const QString &name : removed) {
            QFile::remove(dir.filePath(name));
        }
        // Attached after the selection is made, so that only what refresh() and the key emit is
        // counted.
        QSignalSpy clicks(&list, &FileList::click);

        list.refresh();

        QCOMPARE(list.listCount(), 5 - removed.size());
        QCOMPARE(list.listIndex(), qint64(-1));
        QCOMPARE(list.fileName(), QString());
        QCOMPARE(clicks.count(), 0);

        QTest::keyClick(&list, down ? Qt::Key_Down : Qt::Key_Up);
        const QString expected = down ? afterDown : afterUp;
        QCOMPARE(list.fileName(), expected);
        // One click when the key finds an entry, none when it has nowhere to go.
        QCOMPARE(clicks.count(), expected.isEmpty() ? 0 : 1);
        // Put back for the other key.
        for (const QString &name : removed) {
            touch(dir.filePath(name));
        }
    }
}

QTEST_MAIN(TestFileList)
#include "test_file_list.moc"
