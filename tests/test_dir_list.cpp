// Mouse input goes through the window system's path, so that a double click
// arrives as a real one does.
#define QTEST_QPA_MOUSE_HANDLING

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include "platform/widgets/dir_list.h"
#include "platform/files/drives.h"
#include "platform/files/platform_error.h"
#include "support/volumes.h"

namespace {
// Reads column 0 from top to bottom, so the position of a name in the result is also its row
// number; gestures() relies on this to find a row by name.
QStringList rowNames(const DirList &list)
{
    QStringList names;
    for (int row = 0; row < list.model()->rowCount(); ++row) {
        names << list.model()->index(row, 0).data().toString();
    }
    return names;
}

// The rows from the root down to a folder, as the list shows them.
QStringList openRows(const QString &folder)
{
    // SkipEmptyParts drops the empty piece before the leading slash, and the root is put back by
    // hand. For "/tmp/x/a" this gives "/", "tmp", "x", "a": four rows, so the open folder is at
    // row 3, the size minus one.
    return QStringList{QStringLiteral("/")} + folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

}

// Qt Test runs the slots in the order declared here, and feeds each _data table to the slot of the
// same name, one run per row. The tests share one folder tree, built once by initTestCase(), so a
// test that adds to it must also take its addition away.
class TestDirList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void rows();
    void startsOnTheWorkingFolder_data();
    void startsOnTheWorkingFolder();
    void changeOncePerChange_data();
    void changeOncePerChange();
    void unreadableFolder_data();
    void unreadableFolder();
    void gestures();
    void manySubfolders();

private:
    QString at(const QString &relative) const;

    QTemporaryDir m_dir;
    // Taken when the object is built, before a test moves the process elsewhere.
    QString m_workingFolder = QDir::currentPath();
};

QString TestDirList::at(const QString &relative) const
{
    // An empty name stands for the temporary folder itself, without a trailing slash that would
    // spoil path comparisons.
    return relative.isEmpty() ? m_dir.path() : m_dir.path() + QLatin1Char('/') + relative;
}

void TestDirList::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // An ordinary user must be able to reach the locked folder to be refused it.
    QVERIFY(QFile::setPermissions(m_dir.path(), QFile::Permissions(0x7755)));
    QDir root(m_dir.path());
    // The names exercise the filter and the order. "Dossier 9" must precede "Dossier 10", which
    // plain text order would reverse, "été" must come before "raccourci" despite its accent, and
    // ".cache" must stay hidden.
    for (const char *folder : {"a/b", "a/c", "a/Dossier 9", "a/Dossier 10", "a/été", "a/.cache", "d", "locked"}) {
        QVERIFY(root.mkpath(QString::fromUtf8(folder)));
    }
    QFile file(at("a/notes.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // One link leads to a folder and is expected as a row; the other has a target that is never
    // created and must not appear.
    QVERIFY(QFile::link(at("d"), at("a/raccourci")));
    QVERIFY(QFile::link(at("nowhere"), at("a/perdu")));
    QVERIFY(QFile::setPermissions(at("locked"), QFile::Permissions()));
}

void TestDirList::cleanup()
{
    // The current folder belongs to the whole process, so a test that changed it would otherwise
    // affect the next one. This runs after every data row, even a failed or skipped one.
    QDir::setCurrent(m_workingFolder);
}

void TestDirList::rows()
{
    DirList list;
    list.setPath(at("a"));
    const QStringList above = openRows(at("a"));
    const QStringList subfolders{"b", "c", "Dossier 9", "Dossier 10", "été", "raccourci"};
    // The comparison is exact, so it also proves that the hidden folder, the plain file and the
    // dangling link are left out.
    QCOMPARE(rowNames(list), above + subfolders);
    QCOMPARE(list.currentIndex().row(), above.size() - 1);
}

void TestDirList::startsOnTheWorkingFolder_data()
{
    QTest::addColumn<QString>("workingFolder");
    // Tells apart the two rows without subfolders: "d" still shows the folders above it, while
    // "locked" gives no rows at all.
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QStringList>("subfolders"); // empty: the list starts empty

    QTest::newRow("a folder") << "a" << false
                              << QStringList{"b", "c", "Dossier 9", "Dossier 10", "été", "raccourci"};
    QTest::newRow("a folder without subfolders") << "d" << false << QStringList();
    QTest::newRow("a folder the user cannot list") << "locked" << true << QStringList();
}

void TestDirList::startsOnTheWorkingFolder()
{
    QFETCH(QString, workingFolder);
    QFETCH(bool, locked);
    QFETCH(QStringList, subfolders);

    // Must precede the construction of the list, which is given no path and so can only start from
    // the current folder.
    QVERIFY(QDir::setCurrent(at(workingFolder)));
    const AsOrdinaryUser user;
    if (locked && !user.ok()) {
        QSKIP("Running as root and unable to act as an ordinary user, so no folder is locked");
    }
    DirList list;
    // Starting on a folder that cannot be listed leaves the list without path or rows, whereas
    // setPath() throws in that case.
    if (locked) {
        QVERIFY(list.path().isEmpty());
        QCOMPARE(list.model()->rowCount(), 0);
        return;
    }
    QCOMPARE(list.path(), at(workingFolder));
    QCOMPARE(rowNames(list), openRows(at(workingFolder)) + subfolders);
    QCOMPARE(list.currentIndex().row(), openRows(at(workingFolder)).size() - 1);

    // Opening its drive, as the start-up does, finds it already there.
    Drive drive;
    QVERIFY(Drives::forPath(m_dir.path(), &drive));
    QSignalSpy changes(&list, &DirList::change);
    list.setPath(drive.value());
    QCOMPARE(list.path(), at(workingFolder));
    QCOMPARE(changes.count(), 0);
}

void TestDirList::changeOncePerChange_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("workingFolder");
    QTest::addColumn<QString>("set"); // "<drive>": the drive value of the folders' volume
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("changes");

    // The first three rows spell the open folder in different ways, so the path has to be
    // normalised before it is compared: "a/b/.." is still "a" and gives no signal.
    QTest::newRow("same folder") << "a" << "" << "a" << "a" << 0;
    QTest::newRow("same folder, trailing slash") << "a" << "" << "a/" << "a" << 0;
    QTest::newRow("same folder, dot segments") << "a" << "" << "a/b/.." << "a" << 0;
    QTest::newRow("subfolder") << "a" << "" << "a/b" << "a/b" << 1;
    QTest::newRow("subfolder, trailing slash") << "a" << "" << "a/b/" << "a/b" << 1;
    // The path keeps the name of the link; it is not replaced by its target "d".
    QTest::newRow("link to a folder") << "a" << "" << "a/raccourci" << "a/raccourci" << 1;
    QTest::newRow("drive value: its working folder") << "" << "a/c" << "<drive>" << "a/c" << 1;
    QTest::newRow("drive value: already there") << "a/c" << "a/c" << "<drive>" << "a/c" << 0;
}

void TestDirList::changeOncePerChange()
{
    QFETCH(QString, start);
    QFETCH(QString, workingFolder);
    QFETCH(QString, set);
    QFETCH(QString, expected);
    QFETCH(int, changes);

    if (!workingFolder.isEmpty()) {
        QVERIFY(QDir::setCurrent(at(workingFolder)));
    }
    Drive drive;
    QVERIFY(Drives::forPath(m_dir.path(), &drive));
    DirList list;
    // Done before connecting, so that the move to the start folder is not counted.
    list.setPath(at(start));
    QStringList seen;
    // Records the path at the moment of the signal, which shows that the list already reports the
    // new folder when it emits.
    connect(&list, &DirList::change, this, [&] { seen << list.path(); });

    list.setPath(set == QLatin1String("<drive>") ? drive.value() : at(set));

    QCOMPARE(list.path(), at(expected));
    // Checks number and content together: with 1 change the expected list holds the path once,
    // with 0 it is empty.
    QCOMPARE(seen, QStringList(changes, at(expected)));
    QCOMPARE(list.currentIndex().data().toString(), openRows(at(expected)).last());
}

void TestDirList::unreadableFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("locked");

    QTest::newRow("missing") << "a/missing" << false;
    QTest::newRow("a file") << "a/notes.txt" << false;
    QTest::newRow("dangling link") << "a/perdu" << false;
    QTest::newRow("no permission to list") << "locked" << true;
}

void TestDirList::unreadableFolder()
{
    QFETCH(QString, folder);
    QFETCH(bool, locked);

    DirList list;
    list.setPath(at("a"));
    const QStringList before = rowNames(list);
    QSignalSpy changes(&list, &DirList::change);

    const AsOrdinaryUser user;
    if (locked && !user.ok()) {
        QSKIP("Running as root and unable to act as an ordinary user, so no folder is locked");
    }
    // A refused folder must throw and leave everything as it was: path, rows and no signal.
    QVERIFY_THROWS_EXCEPTION(PlatformError, list.setPath(at(folder)));
    QCOMPARE(list.path(), at("a"));
    QCOMPARE(rowNames(list), before);
    QCOMPARE(changes.count(), 0);
}

void TestDirList::gestures()
{
    // Made here and not in initTestCase(), because rows() expects an exact list without it. It is
    // removed again further down.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("a/gone")));
    DirList list;
    list.resize(300, 400);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.setPath(at("a"));
    QSignalSpy changes(&list, &DirList::change);
    // Row of the open folder. Its subfolders follow, so "b" is at open + 1 and "c" at open + 2.
    const int open = int(openRows(at("a")).size()) - 1;
    const auto centre = [&](int row) { return list.visualRect(list.model()->index(row, 0)).center(); };

    // A single click only moves the cursor.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, centre(open + 2));
    QCOMPARE(list.currentIndex().row(), open + 2);
    QCOMPARE(changes.count(), 0);

    QTest::keyClick(&list, Qt::Key_Up);
    QCOMPARE(list.currentIndex().data().toString(), QStringLiteral("b"));
    QTest::keyClick(&list, Qt::Key_Return);
    QCOMPARE(list.path(), at("a/b"));
    QCOMPARE(changes.count(), 1);

    QTest::keyClick(&list, Qt::Key_Backspace);
    QCOMPARE(list.path(), at("a"));
    QCOMPARE(changes.count(), 2);

    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, centre(open + 2));
    QCOMPARE(list.path(), at("a/c"));
    QCOMPARE(changes.count(), 3);

    // Opening a folder that went away since the list was read stays put.
    QTest::keyClick(&list, Qt::Key_Backspace);
    QCOMPARE(changes.count(), 4);
    // Removed on disk only after Backspace has read the rows again, so the list still shows a row
    // for it.
    QVERIFY(QDir(at("a")).rmdir(QStringLiteral("gone")));
    const QStringList shown = rowNames(list);
    list.setCurrentIndex(list.model()->index(int(shown.indexOf(QStringLiteral("gone"))), 0));
    QTest::keyClick(&list, Qt::Key_Enter);
    QCOMPARE(list.path(), at("a"));
    QCOMPARE(rowNames(list), shown);
    QCOMPARE(changes.count(), 4);

    // Backspace at the root goes nowhere.
    list.setPath(QStringLiteral("/"));
    QTest::keyClick(&list, Qt::Key_Backspace);
    QCOMPARE(list.path(), QStringLiteral("/"));
    // The fifth change is the move to the root itself; Backspace added none.
    QCOMPARE(changes.count(), 5);
}

void TestDirList::manySubfolders()
{
    // A folder of its own keeps the thousands of entries out of the shared tree.
    QTemporaryDir dir;
    QDir root(dir.path());
    for (int i = 1; i <= 5000; ++i) {
        QVERIFY(root.mkdir(QStringLiteral("f%1").arg(i)));
    }
    DirList list;
    list.setPath(dir.path());
    // On a loaded machine, or built with the sanitizers, so many may take
    // longer than the window waits: the rest then comes after.
    QTRY_VERIFY(!list.isListing());
    const qsizetype above = openRows(dir.path()).size();
    QStringList names = rowNames(list);
    QCOMPARE(names.size(), above + 5000);
    names = names.mid(above);
    QCOMPARE(names.mid(0, 3), (QStringList{"f1", "f2", "f3"}));
    // Index 9 holds "f10" only in numeric order; plain text order would put it right after "f1".
    QCOMPARE(names.at(9), QStringLiteral("f10"));
    QCOMPARE(names.last(), QStringLiteral("f5000"));

    // A folder made since is shown after a refresh, which changes nothing else.
    QSignalSpy changes(&list, &DirList::change);
    QVERIFY(root.mkdir(QStringLiteral("f5001")));
    list.refresh();
    // A refresh may also finish later, so the rows are counted only once listing has ended.
    QTRY_VERIFY(!list.isListing());
    QCOMPARE(list.model()->rowCount(), above + 5001);
    QCOMPARE(list.path(), dir.path());
    QCOMPARE(changes.count(), 0);
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestDirList)
#include "test_dir_list.moc"
