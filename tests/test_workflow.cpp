/*
 * Drives a real main window with simulated clicks and keys, then compares its lists, status line,
 * counter, player and the files on disk with what a user should get. For each data row, init()
 * builds fresh source and destination folders and opens a window on the source, and cleanup()
 * closes that window. A test typically sets options through the window's widgets, arms a
 * ModalAnswer for a dialog that may open, sends the gesture and checks what is left. Deleted files
 * land in a trash shared by the whole run, so what one row leaves there is seen by later ones.
 * Cases that need a mounted volume or a locked folder are skipped where the process cannot set
 * them up.
 */
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "destination/form2.h"
#include "main_window/form1.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/dir_list.h"
#include "platform/widgets/drive_list.h"
#include "platform/widgets/file_list.h"
#include "platform/files/folder_listing.h"
#include "platform/media/media_engine.h"
#include "platform/widgets/media_player.h"
#include "platform/widgets/vb_colors.h"
#include "support/main_window_fixture.h"
#include "support/modal.h"
#include "support/trash_home.h"
#include "support/volumes.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Titles by which a ModalAnswer is tied to the dialog it should answer. The texts further down are
// compared whole with the status line, so a change of wording in the window must be repeated here.
const QString CopyQuestionTitle = QStringLiteral("Copie de fichier");
const QString DeleteQuestionTitle = QStringLiteral("Suppression de fichier");
const QString DestinationTitle = QStringLiteral("Répertoire de destination");
const QString Copied = QStringLiteral("Fichier copié !");
const QString AlreadyThere = QStringLiteral("Copie annulée, ce fichier existe déjà !");
const QString NothingToCopy = QStringLiteral("Vous n'avez sélectionné aucun fichier à copier !");
const QString NothingToDelete = QStringLiteral("Vous n'avez sélectionné aucun fichier à effacer !");
const QString CannotDelete = QStringLiteral(
    "Suppression du fichier impossible ! Il est probablement sur un lecteur non effaçable (CD ou DVD).");

// The window reports resolved paths, while a temporary folder may be reached through a symbolic
// link, so expected paths go through here. QDir gives an empty string for a folder that does not
// exist, so call this while the folder is still there.
QString canonical(const QString &path)
{
    return QDir(path).canonicalPath();
}

// A file that cannot be opened gives the same empty result as an empty file. Comparisons therefore
// expect non-empty bytes, so that a missing file fails them.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held before, since WriteOnly truncates it. A short write counts as a
// failure.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Takes a deleted file back out of the test's trash and returns its bytes.
QByteArray takeFromTrash(const QString &trashHome, const QString &name)
{
    // Layout of the freedesktop.org trash: the file itself under files, and a record of the same
    // name plus .trashinfo under info.
    QDir files(trashHome + QStringLiteral("/Trash/files"));
    // A trash may rename a file whose name is already taken, so the match is on the start of the
    // name: "b-snare.wav" is looked up as "b-snare*".
    const QStringList found = files.entryList({QFileInfo(name).completeBaseName() + QLatin1Char('*')}, QDir::Files);
    // Two matches mean that an earlier deletion was not taken out. Which one is wanted cannot be
    // told, so the empty result makes the caller's comparison fail.
    if (found.size() != 1) {
        return QByteArray();
    }
    const QByteArray data = contents(files.filePath(found.first()));
    // Both halves go, so that the next row deleting a file of the same name finds a single match
    // again.
    QFile::remove(files.filePath(found.first()));
    QFile::remove(trashHome + QStringLiteral("/Trash/info/") + found.first() + QStringLiteral(".trashinfo"));
    return data;
}

// Enter, DoubleClick and Command3 ask for a copy; Backspace, Command5 and RightClick ask for a
// deletion.
enum class Trigger { Enter, DoubleClick, Command3, Backspace, Command5, RightClick };

// Runs a copy or a deletion on the selected row as the user would.
void trigger(form1 &window, Trigger how, int row)
{
    // The row matters to the two mouse gestures on the list alone. Keys and buttons act on
    // whatever is selected already, so the caller selects first.
    switch (how) {
    case Trigger::Enter:
        QTest::keyClick(window.File1, Qt::Key_Return);
        break;
    case Trigger::DoubleClick:
        doubleClickEntry(window, row);
        break;
    case Trigger::Command3:
        QTest::mouseClick(window.Command3, Qt::LeftButton);
        break;
    case Trigger::Backspace:
        QTest::keyClick(window.File1, Qt::Key_Backspace);
        break;
    case Trigger::Command5:
        QTest::mouseClick(window.Command5, Qt::LeftButton);
        break;
    case Trigger::RightClick:
        // The last argument is the mouse button: 1 is left, 2 right and 4 middle. A negative row
        // falls back to the first entry.
        clickEntry(window, row < 0 ? 0 : row, 2);
        break;
    }
}
}

// Lets a Trigger travel through a QVariant, as the columns of a data table do. The macro
// specialises a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Trigger)

class TestWorkflow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase() once, then init() and cleanup() around each data row. Test
    // functions run in the order declared here, and one named x_data() supplies the rows of x().
    void initTestCase();
    void init();
    void cleanup();

    void navigationShowsFolderAndCount();
    void listsNeverDisagree_data();
    void listsNeverDisagree();
    void listsFollowAModeFlip_data();
    void listsFollowAModeFlip();
    void previewTexts_data();
    void previewTexts();
    void previewWithoutAutoplayLoadsAndStops();
    void positionsAreNotTruncated();

    void copyTriggers_data();
    void copyTriggers();
    void copyAsksForDestination_data();
    void copyAsksForDestination();
    void copyNeverReplaces_data();
    void copyNeverReplaces();
    void copyIntoBrowsedFolderIsRefused();
    void copyWithReplayAndMove_data();
    void copyWithReplayAndMove();

    void deleteTriggers_data();
    // Has to run before the other tests that delete b-snare.wav. Those leave it in the shared
    // trash, where takeFromTrash() would then find more than one match.
    void deleteTriggers();
    void deletionTakesOnlyTheFileHeard_data();
    void deletionTakesOnlyTheFileHeard();
    void arrowAfterDeletionPreviewsNeighbour_data();
    void arrowAfterDeletionPreviewsNeighbour();
    void writeProtectedFileIsKept();
    void otherButtonsNeverDelete_data();
    void otherButtonsNeverDelete();

    void command4_data();
    void command4();

    void copyNeverLandsOnAnotherVolume_data();
    void copyNeverLandsOnAnotherVolume();

    void failuresOnRealVolumes_data();
    void failuresOnRealVolumes();

private:
    // Lives as long as the test object, unlike the folders below, which are renewed for each row.
    QTemporaryDir m_trashHome;
    // The previous row's folder is removed when init() assigns a new one, not in cleanup().
    std::unique_ptr<QTemporaryDir> m_source;
    std::unique_ptr<QTemporaryDir> m_destination;
    // Declared after the folders, so that it would also be destroyed before them, members being
    // destroyed in reverse order.
    std::unique_ptr<form1> m_window;
};

void TestWorkflow::initTestCase()
{
    // Deleted files go to a trash of the test's own.
    QVERIFY(m_trashHome.isValid());
    // Done before the first window opens, so that no deletion made by a test can reach the trash
    // of whoever runs it.
    QVERIFY(useTrashHome(m_trashHome.path()));
}

void TestWorkflow::init()
{
    m_source = std::make_unique<QTemporaryDir>();
    m_destination = std::make_unique<QTemporaryDir>();
    QVERIFY(m_source->isValid() && m_destination->isValid());
    // The names sort as rows 0, 1 and 2, which the tests rely on when they click by row. Each file
    // holds 3000 bytes, shown as 2 Ko because 3000 / 1024 is rounded down.
    for (const char *name : {"a-kick.wav", "b-snare.wav", "c-hat.mp3"}) {
        QVERIFY(writeFile(m_source->filePath(QString::fromLatin1(name)), QByteArray(3000, 'a')));
    }
    // The files have to exist by now, since the window lists the folder as it starts.
    m_window = startMainWindow(m_source->path());
    QCOMPARE(m_window->File1->listCount(), 3);
}

void TestWorkflow::cleanup()
{
    // The window goes while its folders still exist, so it is not left showing a folder that has
    // been removed.
    m_window.reset();
    // Moves the process out of any test folder, which the next init() is going to remove.
    QDir::setCurrent(QDir::tempPath());
}

void TestWorkflow::navigationShowsFolderAndCount()
{
    form1 &w = *m_window;
    QVERIFY(QDir(m_source->path()).mkdir(QStringLiteral("Drums")));
    // Twelve files, a count that cannot be mistaken for the three of the folder above.
    for (int i = 0; i < 12; ++i) {
        QVERIFY(writeFile(m_source->filePath(QStringLiteral("Drums/k%1.wav").arg(i)), "x"));
    }
    // A leftover message in red, so that the checks below prove that opening a folder resets both
    // the text and the colour.
    w.Label2->setForeColor(VbColor::Red);
    w.Label2->setCaption(QStringLiteral("old"));
    w.Dir1->setPath(m_source->filePath(QStringLiteral("Drums")));
    QCOMPARE(w.File1->path(), canonical(m_source->filePath(QStringLiteral("Drums"))));
    QCOMPARE(w.Label2->caption(), w.Dir1->path());
    QCOMPARE(w.Label2->foreColor(), VbColor::ButtonText);
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (12)"));

    // Opening the folder above by the keyboard, as a user would.
    w.Dir1->setFocus();
    // In the directory list Backspace goes up one folder; in the file list the same key deletes.
    // The target widget therefore matters here.
    QTest::keyClick(w.Dir1, Qt::Key_Backspace);
    QCOMPARE(w.Dir1->path(), canonical(m_source->path()));
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (3)"));

    // An empty folder counts 0.
    QVERIFY(QDir(m_source->path()).mkdir(QStringLiteral("Empty")));
    w.Dir1->setPath(m_source->filePath(QStringLiteral("Empty")));
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (0)"));

    // A folder that cannot be opened leaves the lists where they were.
    const QString before = w.Dir1->path();
    // The call may throw or return quietly on a missing folder. The test accepts both and judges
    // by where the two lists stand afterwards.
    try {
        w.Dir1->setPath(m_source->filePath(QStringLiteral("missing")));
    } catch (...) {
    }
    QCOMPARE(w.Dir1->path(), before);
    QCOMPARE(w.File1->path(), before);
}

void TestWorkflow::listsNeverDisagree_data()
{
    // False renames Drums alone, so the window can go back to the folder above. True renames that
    // folder instead, which takes Drums with it and leaves nowhere to return to.
    QTest::addColumn<bool>("parentGoesToo");
    QTest::newRow("folder refused between its two reads") << false;
    QTest::newRow("and the folder shown before gone too") << true;
}

void TestWorkflow::listsNeverDisagree()
{
    QFETCH(bool, parentGoesToo);
    form1 &w = *m_window;
    const QString parent = canonical(m_source->path());
    const QString sub = parent + QStringLiteral("/Drums");
    QVERIFY(QDir(parent).mkdir(QStringLiteral("Drums")));
    // Same name as a file of the folder above but other bytes, so that a copy taken from the wrong
    // folder shows in its contents and not just in its path.
    QVERIFY(writeFile(sub + QStringLiteral("/a-kick.wav"), "the other kick"));
    w.Label1->setCaption(canonical(m_destination->path()));

    // The folder list reads Drums, then the file list finds it gone (renamed
    // away, as root may: a permission change would not stop root).
    const QString moved = parentGoesToo ? parent + QStringLiteral("-gone") : sub + QStringLiteral("-gone");
    bool done = false;
    // The hook runs before a folder is read. Waiting for the Files read of Drums means that the
    // directory list has already accepted the folder, and the done flag keeps the rename from
    // being tried again once it has succeeded.
    FolderListing::setBeforeReadHook([&](const QString &folder, FolderListing::Kind kind) {
        if (!done && folder == sub && kind == FolderListing::Kind::Files) {
            done = QDir().rename(parentGoesToo ? parent : sub, moved);
        }
    });
    w.Dir1->setPath(sub);
    // Removed at once, because the lambda refers to locals of this function and later reads must
    // go undisturbed.
    FolderListing::setBeforeReadHook({});
    QVERIFY(done);
    // A failing check returns from the function at once, so the rename is undone by a guard.
    // Without it the temporary folder would not be at the path from which it is to be removed.
    const auto putBack = qScopeGuard([&] { QDir().rename(moved, parentGoesToo ? parent : sub); });

    QCOMPARE(w.Label2->foreColor(), VbColor::Red);
    QVERIFY2(w.Label2->caption().contains(QStringLiteral("Drums")), qPrintable(w.Label2->caption()));
    if (parentGoesToo) {
        // Nothing can be gone back to: the new folder stays, with nothing to act on.
        QCOMPARE(w.Dir1->path(), sub);
        QCOMPARE(w.File1->path(), sub);
        QCOMPARE(w.File1->listCount(), qint64(0));
        // The list is empty but still takes keys, and Enter must end in the message rather than in
        // a copy from a folder that is gone.
        QTest::keyClick(w.File1, Qt::Key_Return);
        QCOMPARE(w.Label2->caption(), NothingToCopy);
        return;
    }
    QCOMPARE(w.Dir1->path(), parent);
    QCOMPARE(w.File1->path(), parent);
    QCOMPARE(listedNames(*w.File1), (QStringList{"a-kick.wav", "b-snare.wav", "c-hat.mp3"}));

    // What is listed is what is previewed and copied.
    w.File1->setFocus();
    clickEntry(w, 0);
    QCOMPARE(w.WindowsMediaPlayer1->url(), parent + QStringLiteral("/a-kick.wav"));
    QTest::keyClick(w.File1, Qt::Key_Return);
    QCOMPARE(w.Label2->caption(), Copied);
    // 3000 times 'a' is the file of the folder above; the one in Drums would give "the other
    // kick".
    QCOMPARE(contents(m_destination->filePath(QStringLiteral("a-kick.wav"))), QByteArray(3000, 'a'));
}

void TestWorkflow::listsFollowAModeFlip_data()
{
    QTest::addColumn<bool>("byCommand4"); // else opened in the directory list
    QTest::addColumn<QString>("flip");
    // Both ways of opening a folder meet the same three flips, which makes six rows.
    for (const bool byCommand4 : {false, true}) {
        const char *road = byCommand4 ? "EXPLORER" : "directory list";
        // Read by the directory list, refused to the file list.
        QTest::addRow("%s, readable to unreadable", road) << byCommand4 << "unreadable";
        // The same, and readable again for the reads that follow.
        QTest::addRow("%s, readable to unreadable and back", road) << byCommand4 << "unreadable and back";
        // Refused to the directory list, readable for the next try.
        QTest::addRow("%s, unreadable to readable", road) << byCommand4 << "readable";
    }
}

void TestWorkflow::listsFollowAModeFlip()
{
    QFETCH(bool, byCommand4);
    QFETCH(QString, flip);
    form1 &w = *m_window;
    const QString parent = canonical(m_source->path());
    const QString sub = parent + QStringLiteral("/Drums");
    QVERIFY(QDir(parent).mkdir(QStringLiteral("Drums")));
    QVERIFY(writeFile(sub + QStringLiteral("/tom.wav"), "tom"));
    // The user, not root, browses; the folder is theirs to change.
    QVERIFY(openToUnprivileged(parent));
    // Owning the folder is what lets the ordinary user change its mode later, both from the hook
    // and before the second try.
    QCOMPARE(::chown(QFile::encodeName(sub).constData(), unprivilegedId, unprivilegedId), 0);
    // Mode 0 shuts out even the owner, while 0755 lets the folder be read again. Root would pass
    // either way, hence the change of user below.
    const auto setMode = [&sub](mode_t mode) { return ::chmod(QFile::encodeName(sub).constData(), mode) == 0; };
    // The "readable" case starts locked and is opened before the second try. The other two start
    // open and are locked by the hook.
    QVERIFY(setMode(flip == QLatin1String("readable") ? 0 : 0755));
    // Command4 opens the destination folder, so Drums is set as the destination for that road.
    w.Label1->setCaption(sub);
    // Makes one attempt to open Drums by the road under test. False means that the directory list
    // had no such row, which is a failure of the setup and not a refusal.
    const auto open = [&] {
        if (byCommand4) {
            QTest::mouseClick(w.Command4, Qt::LeftButton);
            return true;
        }
        // Drums was created after the window had listed its parent, so the row appears once the
        // list is read again.
        w.Dir1->refresh();
        bool found = false;
        for (int row = 0; row < w.Dir1->model()->rowCount() && !found; ++row) {
            found = w.Dir1->model()->index(row, 0).data().toString() == QLatin1String("Drums");
            if (found) {
                w.Dir1->setCurrentIndex(w.Dir1->model()->index(row, 0));
            }
        }
        w.Dir1->setFocus();
        QTest::keyClick(w.Dir1, Qt::Key_Return);
        return found;
    };
    // Taken after the steps that may need root, such as the chown, and held until the test
    // returns.
    const AsOrdinaryUser user;
    if (!user.ok()) {
        QSKIP("Running as root and unable to act as an ordinary user, so no folder is locked");
    }

    // The mode flips just before the file list reads the folder, and with
    // "and back", again before the next read of any folder.
    int flips = 0;
    FolderListing::setBeforeReadHook([&](const QString &folder, FolderListing::Kind kind) {
        if (flip == QLatin1String("readable")) {
            return;
        }
        // First flip: the directory list has read Drums, and the file list is about to be refused.
        if (flips == 0 && folder == sub && kind == FolderListing::Kind::Files) {
            flips += setMode(0) ? 1 : 0;
        } else if (flips == 1 && flip == QLatin1String("unreadable and back")) {
            // Second flip, on the next read of whatever folder. By the time the window reacts to
            // the refusal Drums is readable again, and the lists must still agree.
            flips += setMode(0755) ? 1 : 0;
        }
    });
    QVERIFY(open());
    FolderListing::setBeforeReadHook({});
    // Proves that the race took place: one flip for "unreadable", two for "and back" and none for
    // "readable", where the mode was set beforehand.
    QCOMPARE(flips, flip == QLatin1String("unreadable") ? 1 : flip == QLatin1String("readable") ? 0 : 2);

    // One folder in both lists: the one shown before, with a word of why in red.
    QCOMPARE(w.Dir1->path(), parent);
    QCOMPARE(w.File1->path(), parent);
    QCOMPARE(listedNames(*w.File1), (QStringList{"a-kick.wav", "b-snare.wav", "c-hat.mp3"}));
    // A folder refused from the start in the directory list is left out: there the test does not
    // require a red message.
    if (byCommand4 || flip != QLatin1String("readable")) {
        QCOMPARE(w.Label2->foreColor(), VbColor::Red);
    }

    // The second try, the folder readable: both lists on it.
    QVERIFY(setMode(0755));
    QVERIFY(open());
    QCOMPARE(w.Dir1->path(), sub);
    QCOMPARE(w.File1->path(), sub);
    QCOMPARE(listedNames(*w.File1), QStringList{QStringLiteral("tom.wav")});
    QCOMPARE(w.Label2->caption(), sub);
}

void TestWorkflow::previewTexts_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("ko");
    // The size in Ko is the byte count divided by 1024 and rounded down: 1023 gives 0, 1024 and
    // 2047 both give 1.
    QTest::newRow("empty") << qint64(0) << "0";
    QTest::newRow("1023 bytes") << qint64(1023) << "0";
    QTest::newRow("1024 bytes") << qint64(1024) << "1";
    QTest::newRow("2047 bytes") << qint64(2047) << "1";
    QTest::newRow("12345 Ko") << qint64(12345) * 1024 + 5 << "12345";
    // 3221225472 bytes do not fit a signed 32-bit integer, so a size kept in one would come out
    // wrong here.
    QTest::newRow("sparse 3 GiB") << qint64(3) * 1024 * 1024 * 1024 << "3145728";
}

void TestWorkflow::previewTexts()
{
    QFETCH(qint64, size);
    QFETCH(QString, ko);
    form1 &w = *m_window;
    QVERIFY(writeFileOfSize(m_source->filePath(QStringLiteral("d-sized.wav")), size));
    // The window listed the folder before this file was written.
    w.File1->refresh();
    const int row = rowOf(*w.File1, QStringLiteral("d-sized.wav"));
    QCOMPARE(row, 3);

    clickEntry(w, row);
    const QString path = canonical(m_source->path()) + QStringLiteral("/d-sized.wav");
    QCOMPARE(w.Label2->caption(), QStringLiteral("%1 (%2 Ko)").arg(path, ko));
    QCOMPARE(w.Label2->foreColor(), VbColor::ButtonText);
    // The counter shows the row plus one: row 3 of four files reads 4/4, and after Up it reads
    // 3/4.
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (4/4)"));
    QCOMPARE(w.WindowsMediaPlayer1->url(), path);

    // The keyboard moves the selection and previews too.
    QTest::keyClick(w.File1, Qt::Key_Up);
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (3/4)"));
    QVERIFY(w.Label2->caption().startsWith(canonical(m_source->path()) + QStringLiteral("/c-hat.mp3 (")));
}

void TestWorkflow::previewWithoutAutoplayLoadsAndStops()
{
    form1 &w = *m_window;
    // The box starts ticked, so one click turns automatic playing off.
    QTest::mouseClick(w.CheckAutoreplay, Qt::LeftButton);
    QVERIFY(!w.CheckAutoreplay->isChecked());
    clickEntry(w, 1);
    QCOMPARE(w.WindowsMediaPlayer1->url(), canonical(m_source->path()) + QStringLiteral("/b-snare.wav"));
    QVERIFY(w.WindowsMediaPlayer1->engine().state() != MediaEngine::State::Playing);
    // Playing may start some time after the file is loaded, so the state is checked a second time
    // after a pause.
    QTest::qWait(200);
    QVERIFY(w.WindowsMediaPlayer1->engine().state() != MediaEngine::State::Playing);
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (2/3)"));
}

void TestWorkflow::positionsAreNotTruncated()
{
    QTemporaryDir many;
    QVERIFY(many.isValid());
    // 40000 is beyond 32767, the limit of a signed 16-bit integer, so a count or position held in
    // one would show up wrong.
    for (int i = 1; i <= 40000; ++i) {
        QFile file(many.filePath(QStringLiteral("s%1.wav").arg(i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    form1 &w = *m_window;
    w.Dir1->setPath(many.path());
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (40000)"));
    w.File1->setFocus();
    // Rows count from 0: 39998 is the last but one, and Down moves to 39999, shown as 40000.
    w.File1->setListIndex(39998);
    QTest::keyClick(w.File1, Qt::Key_Down);
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (40000/40000)"));
    // The last row being s40000.wav also fixes the order of the names as numeric; in plain
    // character order s9999.wav would come last. The files are empty, hence 0 Ko.
    QVERIFY(w.Label2->caption().endsWith(QStringLiteral("/s40000.wav (0 Ko)")));
}

void TestWorkflow::copyTriggers_data()
{
    QTest::addColumn<Trigger>("how");
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("status");
    QTest::addColumn<quint32>("color");

    const QList<QPair<const char *, Trigger>> triggers = {
        {"Enter", Trigger::Enter}, {"double click", Trigger::DoubleClick}, {"Command3", Trigger::Command3}};
    for (const auto &[name, how] : triggers) {
        QTest::addRow("%s, copied", name) << how << "fresh" << Copied << VbColor::Blue;
        QTest::addRow("%s, already there", name) << how << "exists" << AlreadyThere << VbColor::Red;
        // A double click lands on an entry and selects it, so "nothing selected" cannot arise that
        // way.
        if (how != Trigger::DoubleClick) {
            QTest::addRow("%s, nothing selected", name) << how << "none" << NothingToCopy << VbColor::Red;
        }
    }
}

void TestWorkflow::copyTriggers()
{
    QFETCH(Trigger, how);
    QFETCH(QString, situation);
    QFETCH(QString, status);
    QFETCH(quint32, color);
    form1 &w = *m_window;
    w.Label1->setCaption(canonical(m_destination->path()));
    const QString target = m_destination->filePath(QStringLiteral("b-snare.wav"));
    if (situation == QLatin1String("exists")) {
        // Bytes that differ from the source, so that an overwrite would be noticed.
        QVERIFY(writeFile(target, "keep me"));
    }
    w.File1->setFocus();
    if (situation != QLatin1String("none")) {
        clickEntry(w, 1);
    }
    trigger(w, how, 1);

    QCOMPARE(w.Label2->caption(), status);
    QCOMPARE(w.Label2->foreColor(), color);
    if (situation == QLatin1String("fresh")) {
        QCOMPARE(contents(target), contents(m_source->filePath(QStringLiteral("b-snare.wav"))));
    } else if (situation == QLatin1String("exists")) {
        QCOMPARE(contents(target), QByteArray("keep me"));
    } else {
        QVERIFY(!QFile::exists(target));
    }
    // The move option is not ticked here, so the source stays whatever the outcome of the copy.
    QVERIFY(QFile::exists(m_source->filePath(QStringLiteral("b-snare.wav"))));
}

void TestWorkflow::copyAsksForDestination_data()
{
    QTest::addColumn<QString>("answer");
    // An empty button name means that the folder dialog must not open at all, as after No.
    QTest::addColumn<QString>("dialogButton");
    QTest::addColumn<bool>("copied");
    QTest::newRow("No") << "Non" << "" << false;
    QTest::newRow("Yes, then Annuler") << "Oui" << "Annuler" << false;
    QTest::newRow("Yes, then VALIDER copies at once") << "Oui" << "VALIDER" << true;
}

void TestWorkflow::copyAsksForDestination()
{
    QFETCH(QString, answer);
    QFETCH(QString, dialogButton);
    QFETCH(bool, copied);
    form1 &w = *m_window;
    clickEntry(w, 0);
    const QString previewText = w.Label2->caption();

    // Both answers are armed before the key is sent, because a modal dialog holds the key click
    // until it is closed.
    ModalAnswer question(CopyQuestionTitle, [&](QWidget *box) { pressButton(box, answer); });
    ModalAnswer dialog(DestinationTitle, [&](QWidget *modal) {
        // The folder is picked in the Annuler case too, which shows that a choice made and then
        // cancelled is not used.
        qobject_cast<Form2 *>(modal)->Dir2->setPath(m_destination->path());
        pressButton(modal, dialogButton);
    });
    QTest::keyClick(w.File1, Qt::Key_Return);

    QVERIFY(question.answered());
    QCOMPARE(question.seenText(),
             QStringLiteral("Vous n'avez défini aucun répertoire de destination ! Voulez-vous en définir un maintenant ? "));
    QCOMPARE(dialog.answered(), !dialogButton.isEmpty());
    QCOMPARE(QFile::exists(m_destination->filePath(QStringLiteral("a-kick.wav"))), copied);
    // When nothing is copied the status line still shows the preview of the selected file and no
    // message.
    QCOMPARE(w.Label2->caption(), copied ? Copied : previewText);
}

void TestWorkflow::copyNeverReplaces_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("file") << "file";
    QTest::newRow("folder") << "folder";
    // QFile::exists() follows links and answers false for this one, so a check based on it alone
    // would take the name for free.
    QTest::newRow("dangling link") << "dangling";
    QTest::newRow("link to a file") << "link";
}

void TestWorkflow::copyNeverReplaces()
{
    QFETCH(QString, kind);
    form1 &w = *m_window;
    const QString target = m_destination->filePath(QStringLiteral("a-kick.wav"));
    const QString other = m_destination->filePath(QStringLiteral("other"));
    if (kind == QLatin1String("file")) {
        QVERIFY(writeFile(target, "mine"));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(target));
    } else if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(m_destination->filePath(QStringLiteral("nowhere")), target));
    } else {
        QVERIFY(writeFile(other, "linked"));
        QVERIFY(QFile::link(other, target));
    }
    w.Label1->setCaption(canonical(m_destination->path()));
    // With the move option on, a refused copy taken for a success would also cost the user the
    // source.
    w.CheckCouper->setChecked(true);
    clickEntry(w, 0);
    QTest::keyClick(w.File1, Qt::Key_Return);
    QCOMPARE(w.Label2->caption(), AlreadyThere);
    QCOMPARE(w.Label2->foreColor(), VbColor::Red);
    QVERIFY(QFile::exists(m_source->filePath(QStringLiteral("a-kick.wav"))));
    if (kind == QLatin1String("file")) {
        QCOMPARE(contents(target), QByteArray("mine"));
    } else if (kind == QLatin1String("link")) {
        // Writing to the target would go through the link, so the file behind it is the one to
        // check.
        QCOMPARE(contents(other), QByteArray("linked"));
    }
}

void TestWorkflow::copyIntoBrowsedFolderIsRefused()
{
    form1 &w = *m_window;
    // Source and target become the same file. With the move option on, going ahead could empty the
    // file or delete the one copy there is.
    w.Label1->setCaption(w.Dir1->path());
    w.CheckCouper->setChecked(true);
    clickEntry(w, 2);
    QTest::mouseClick(w.Command3, Qt::LeftButton);
    QCOMPARE(w.Label2->caption(), AlreadyThere);
    QCOMPARE(contents(m_source->filePath(QStringLiteral("c-hat.mp3"))), QByteArray(3000, 'a'));
    QCOMPARE(w.File1->listCount(), 3);
}

void TestWorkflow::copyWithReplayAndMove_data()
{
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<bool>("sourceKept");
    QTest::addColumn<QString>("counter");
    // After No the entry stays selected and the counter keeps its position, 1/3. After a deletion
    // nothing is selected, so the bare count of 2 is shown.
    QTest::newRow("confirmation answered No") << "Non" << true << "Fichier source (1/3)";
    QTest::newRow("confirmation answered Yes") << "Oui" << false << "Fichier source (2)";
    QTest::newRow("no confirmation") << "" << false << "Fichier source (2)";
}

void TestWorkflow::copyWithReplayAndMove()
{
    QFETCH(QString, confirmation);
    QFETCH(bool, sourceKept);
    QFETCH(QString, counter);
    form1 &w = *m_window;
    w.Label1->setCaption(canonical(m_destination->path()));
    w.CheckReplay->setChecked(true);
    w.CheckCouper->setChecked(true);
    // An empty answer stands for a run with the question switched off; the check on ask.answered()
    // then requires that no dialog came up.
    w.CheckConfirm->setChecked(!confirmation.isEmpty());
    w.File1->setFocus();
    w.File1->setListIndex(0);
    // Empties the player after the selection, so that its final state comes from the copy and the
    // deletion, not from an earlier preview.
    w.WindowsMediaPlayer1->close();

    ModalAnswer ask(DeleteQuestionTitle, [&](QWidget *box) { pressButton(box, confirmation); });
    QTest::keyClick(w.File1, Qt::Key_Return);

    QCOMPARE(ask.answered(), !confirmation.isEmpty());
    QCOMPARE(contents(m_destination->filePath(QStringLiteral("a-kick.wav"))), QByteArray(3000, 'a'));
    QCOMPARE(QFile::exists(m_source->filePath(QStringLiteral("a-kick.wav"))), sourceKept);
    QCOMPARE(w.Label2->caption(), Copied);
    QCOMPARE(w.Label2->foreColor(), VbColor::Blue);
    QCOMPARE(w.Frame4->title(), counter);
    // The replay handed the file to the player; the deletion made it let go.
    QCOMPARE(w.WindowsMediaPlayer1->engine().state(), MediaEngine::State::Closed);
}

void TestWorkflow::deleteTriggers_data()
{
    QTest::addColumn<Trigger>("how");
    QTest::addColumn<QString>("situation");

    const QList<QPair<const char *, Trigger>> triggers = {
        {"Backspace", Trigger::Backspace}, {"Command5", Trigger::Command5}, {"right click", Trigger::RightClick}};
    for (const auto &[name, how] : triggers) {
        QTest::addRow("%s, confirmed", name) << how << "yes";
        QTest::addRow("%s, answered No", name) << how << "no";
        QTest::addRow("%s, without confirmation", name) << how << "unasked";
        // The right click is tried with an entry selected beforehand, so it gets no "nothing
        // selected" row.
        if (how != Trigger::RightClick) {
            QTest::addRow("%s, nothing selected", name) << how << "none";
        }
    }
}

void TestWorkflow::deleteTriggers()
{
    QFETCH(Trigger, how);
    QFETCH(QString, situation);
    form1 &w = *m_window;
    // A right click deletes when this option is on; otherButtonsNeverDelete() covers it switched
    // off.
    w.CheckDeleteDroit->setChecked(true);
    w.CheckConfirm->setChecked(situation != QLatin1String("unasked"));
    const QString victim = m_source->filePath(QStringLiteral("b-snare.wav"));
    w.File1->setFocus();
    if (situation != QLatin1String("none")) {
        clickEntry(w, 1);
    }
    // Taken after the selection: a deletion, like a refused one, must leave the preview text and
    // its colour as they are.
    const QString before = w.Label2->caption();
    const quint32 beforeColor = w.Label2->foreColor();

    ModalAnswer ask(DeleteQuestionTitle, [&](QWidget *box) {
        pressButton(box, situation == QLatin1String("no") ? QStringLiteral("Non") : QStringLiteral("Oui"));
    });
    // A right click over another entry deletes the selected one.
    trigger(w, how, 2);

    QCOMPARE(ask.answered(), situation == QLatin1String("yes") || situation == QLatin1String("no"));
    if (ask.answered()) {
        QCOMPARE(ask.seenText(), QStringLiteral("Etes-vous sûr de vouloir supprimer ce fichier ? "));
    }
    if (situation == QLatin1String("none")) {
        QCOMPARE(w.Label2->caption(), NothingToDelete);
        QCOMPARE(w.Label2->foreColor(), VbColor::Red);
        QVERIFY(QFile::exists(victim));
        return;
    }
    const bool deleted = situation != QLatin1String("no");
    QCOMPARE(QFile::exists(victim), !deleted);
    QCOMPARE(w.Label2->caption(), before);
    QCOMPARE(w.Label2->foreColor(), beforeColor);
    QCOMPARE(w.Frame4->title(), deleted ? QStringLiteral("Fichier source (2)") : QStringLiteral("Fichier source (2/3)"));
    QCOMPARE(w.File1->listCount(), deleted ? 2 : 3);
    // Holds after No as well: the player has let go of the file whatever the answer was.
    QCOMPARE(w.WindowsMediaPlayer1->engine().state(), MediaEngine::State::Closed);
    if (deleted) {
        // It went to the trash, where the user can take it back.
        QCOMPARE(takeFromTrash(m_trashHome.path(), QStringLiteral("b-snare.wav")), QByteArray(3000, 'a'));
    }
}

void TestWorkflow::deletionTakesOnlyTheFileHeard_data()
{
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<QString>("afterwards");

    // One right double click is one gesture: one deletion.
    QTest::newRow("right double click") << "right double click" << "";
    // Nothing is selected after a deletion, so what comes next deletes or copies nothing unheard.
    QTest::newRow("Backspace twice") << "Backspace" << NothingToDelete;
    QTest::newRow("Backspace, then Enter") << "Backspace" << NothingToCopy;
    QTest::newRow("right click twice") << "right click" << NothingToDelete;
}

void TestWorkflow::deletionTakesOnlyTheFileHeard()
{
    QFETCH(QString, gesture);
    QFETCH(QString, afterwards);
    form1 &w = *m_window;
    w.CheckDeleteDroit->setChecked(true);
    w.CheckConfirm->setChecked(false);
    w.Label1->setCaption(canonical(m_destination->path()));
    w.File1->setFocus();
    // Selects b-snare.wav, the file the user has heard. The right-button gestures below aim at row
    // 2 instead, so deleting c-hat.mp3 would mean that the pointer was followed and not the
    // selection.
    clickEntry(w, 1);
    const QString heard = w.Label2->caption();
    QVERIFY(heard.contains(QStringLiteral("b-snare.wav")));

    if (gesture == QLatin1String("right double click")) {
        doubleClickEntry(w, 2, 2);
    } else if (gesture == QLatin1String("right click")) {
        clickEntry(w, 2, 2);
    } else {
        QTest::keyClick(w.File1, Qt::Key_Backspace);
    }
    // One file is gone and it is the selected one. A double click handled as two deletions would
    // have taken a second.
    QCOMPARE(listedNames(*w.File1), (QStringList{"a-kick.wav", "c-hat.mp3"}));
    QCOMPARE(w.File1->listIndex(), qint64(-1));
    // The status line still names the file deleted.
    QCOMPARE(w.Label2->caption(), heard);
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (2)"));

    if (afterwards.isEmpty()) {
        return;
    }
    if (gesture == QLatin1String("right click")) {
        // Two entries are left, so row 1 is now c-hat.mp3. The click must neither select nor
        // delete it.
        clickEntry(w, 1, 2);
    } else {
        QTest::keyClick(w.File1, afterwards == NothingToCopy ? Qt::Key_Return : Qt::Key_Backspace);
    }
    QCOMPARE(w.Label2->caption(), afterwards);
    QCOMPARE(w.Label2->foreColor(), VbColor::Red);
    QCOMPARE(listedNames(*w.File1), (QStringList{"a-kick.wav", "c-hat.mp3"}));
    // Catches the copy that Enter would make if a neighbour had been selected silently after the
    // deletion.
    QVERIFY(QDir(m_destination->path()).isEmpty());
}

void TestWorkflow::arrowAfterDeletionPreviewsNeighbour_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("previewed");
    QTest::addColumn<QString>("counter");
    // With row 1 of three gone, a-kick.wav is row 0 and c-hat.mp3 row 1. The list reports no
    // selection but still knows the place, so Down goes to row 1, shown as 2/2, and Up to row 0,
    // shown as 1/2.
    QTest::newRow("Down: the entry that followed") << int(Qt::Key_Down) << "c-hat.mp3" << "Fichier source (2/2)";
    QTest::newRow("Up: the entry before") << int(Qt::Key_Up) << "a-kick.wav" << "Fichier source (1/2)";
}

void TestWorkflow::arrowAfterDeletionPreviewsNeighbour()
{
    QFETCH(int, key);
    QFETCH(QString, previewed);
    QFETCH(QString, counter);
    form1 &w = *m_window;
    w.CheckConfirm->setChecked(false);
    w.File1->setFocus();
    clickEntry(w, 1);
    QTest::keyClick(w.File1, Qt::Key_Backspace);
    QCOMPARE(w.File1->listCount(), qint64(2));

    QTest::keyClick(w.File1, Qt::Key(key));

    const QString path = canonical(m_source->path()) + QLatin1Char('/') + previewed;
    QCOMPARE(w.File1->fileName(), previewed);
    QCOMPARE(w.WindowsMediaPlayer1->url(), path);
    QCOMPARE(w.Label2->caption(), QStringLiteral("%1 (2 Ko)").arg(path));
    QCOMPARE(w.Frame4->title(), counter);
}

void TestWorkflow::writeProtectedFileIsKept()
{
    form1 &w = *m_window;
    const QString victim = m_source->filePath(QStringLiteral("a-kick.wav"));
    // On Unix the right to remove a file comes from its folder, so the system itself would allow
    // this deletion. The refusal is a rule of the application.
    QVERIFY(QFile::setPermissions(victim, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    w.CheckConfirm->setChecked(false);
    clickEntry(w, 0);
    QTest::keyClick(w.File1, Qt::Key_Backspace);
    QCOMPARE(w.Label2->caption(), CannotDelete);
    QCOMPARE(w.Label2->foreColor(), VbColor::Red);
    QCOMPARE(contents(victim), QByteArray(3000, 'a'));
    QCOMPARE(w.File1->listCount(), 3);
    // Unlike after a deletion, the entry stays selected and keeps its position in the counter.
    QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (1/3)"));
}

void TestWorkflow::otherButtonsNeverDelete_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("optionOn");
    // Button numbers: 1 is left, 2 right and 4 middle. The right button is tried with the option
    // off, the others with it on.
    QTest::newRow("right click, option off") << 2 << false;
    QTest::newRow("left click, option on") << 1 << true;
    QTest::newRow("middle click, option on") << 4 << true;
}

void TestWorkflow::otherButtonsNeverDelete()
{
    QFETCH(int, button);
    QFETCH(bool, optionOn);
    form1 &w = *m_window;
    w.CheckDeleteDroit->setChecked(optionOn);
    w.CheckConfirm->setChecked(false);
    // A plain left click selects the entry first, so the second click has a file it could delete.
    clickEntry(w, 0);
    clickEntry(w, 0, button);
    // Leaves time for a deletion that is carried out after the click has been handled.
    QTest::qWait(50);
    QCOMPARE(w.File1->listCount(), 3);
    QVERIFY(QFile::exists(m_source->filePath(QStringLiteral("a-kick.wav"))));
}

void TestWorkflow::command4_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("no destination, No") << "no";
    QTest::newRow("no destination, Yes then cancelled") << "cancel";
    QTest::newRow("no destination, Yes then chosen") << "chosen";
    QTest::newRow("destination on another volume") << "volume";
    QTest::newRow("already there") << "there";
}

void TestWorkflow::command4()
{
    QFETCH(QString, situation);
    form1 &w = *m_window;
    const QString start = w.Dir1->path();
    std::unique_ptr<TmpfsVolume> volume;

    if (situation == QLatin1String("volume")) {
        if (!canMount()) {
            QSKIP("mounting a tmpfs needs root; the other-volume case is not run here");
        }
        volume = std::make_unique<TmpfsVolume>(1024 * 1024);
        QVERIFY(volume->isMounted());
        QVERIFY(writeFile(volume->path() + QStringLiteral("/x.wav"), "x"));
        // A destination already set means that no question is asked and the button opens that
        // folder directly.
        w.Label1->setCaption(volume->path());
    } else if (situation == QLatin1String("there")) {
        w.Label1->setCaption(start);
        clickEntry(w, 2);
        // A marker text in red that any reloading of the folder would replace. Its survival shows
        // that opening the folder already shown changes nothing.
        w.Label2->setForeColor(VbColor::Red);
        w.Label2->setCaption(QStringLiteral("message"));
    }
    const QString counter = w.Frame4->title();

    // Armed in every situation, even where no dialog is expected, so that an unwanted question
    // shows up as answered in the checks below.
    ModalAnswer question(CopyQuestionTitle, [&](QWidget *box) {
        pressButton(box, situation == QLatin1String("no") ? QStringLiteral("Non") : QStringLiteral("Oui"));
    });
    ModalAnswer dialog(DestinationTitle, [&](QWidget *modal) {
        qobject_cast<Form2 *>(modal)->Dir2->setPath(m_destination->path());
        pressButton(modal, situation == QLatin1String("cancel") ? QStringLiteral("Annuler") : QStringLiteral("VALIDER"));
    });
    QTest::mouseClick(w.Command4, Qt::LeftButton);

    const bool asked = situation == QLatin1String("no") || situation == QLatin1String("cancel")
        || situation == QLatin1String("chosen");
    QCOMPARE(question.answered(), asked);
    QCOMPARE(dialog.answered(), situation == QLatin1String("cancel") || situation == QLatin1String("chosen"));

    if (situation == QLatin1String("no") || situation == QLatin1String("cancel")) {
        QCOMPARE(w.Dir1->path(), start);
        QCOMPARE(w.Frame4->title(), counter);
    } else if (situation == QLatin1String("chosen")) {
        QCOMPARE(w.Dir1->path(), canonical(m_destination->path()));
        QCOMPARE(w.File1->path(), canonical(m_destination->path()));
        QCOMPARE(w.Label2->caption(), canonical(m_destination->path()));
        QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (0)"));
    } else if (situation == QLatin1String("volume")) {
        QCOMPARE(w.Dir1->path(), volume->path());
        QVERIFY(w.Drive1->drive().startsWith(volume->path() + QStringLiteral(" [")));
        QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (1)"));
        // Takes the window off the volume before this function ends and the volume object goes;
        // the window itself lives on until cleanup().
        w.Dir1->setPath(start);
    } else {
        // No change fires: the status line and the counter keep what they showed.
        QCOMPARE(w.Label2->caption(), QStringLiteral("message"));
        QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (3/3)"));
    }
}

void TestWorkflow::copyNeverLandsOnAnotherVolume_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("volume still there") << "none";
    QTest::newRow("volume unmounted") << "unmounted";
    QTest::newRow("another volume mounted in its place") << "replaced";
}

void TestWorkflow::copyNeverLandsOnAnotherVolume()
{
    QFETCH(QString, change);
    QString reason;
    if (!canMount(&reason)) {
        QSKIP(qPrintable(reason));
    }
    form1 &w = *m_window;
    TmpfsVolume stick(1024 * 1024);
    QVERIFY2(stick.isMounted(), qPrintable(stick.error()));
    // Resolved while the volume is mounted, so the same path can be compared after it has gone.
    const QString folder = canonical(stick.path());

    // Chosen in the dialog, as the user does.
    ModalAnswer choose(DestinationTitle, [&](QWidget *modal) {
        qobject_cast<Form2 *>(modal)->Dir2->setPath(folder);
        pressButton(modal, QStringLiteral("VALIDER"));
    });
    QTest::mouseClick(w.Command2, Qt::LeftButton);
    QVERIFY(choose.answered());
    QCOMPARE(w.Label1->caption(), folder);

    if (change != QLatin1String("none")) {
        // The folder that served as mount point stays behind as an ordinary directory. A copy that
        // merely checks that the path exists would write there.
        QVERIFY(stick.unmount());
    }
    if (change == QLatin1String("replaced")) {
        // Same path and a writable folder, but another file system: the path alone cannot tell the
        // window that this is not the volume chosen.
        QCOMPARE(QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=1m", "tmpfs", folder}), 0);
    }
    // The second mount was made here and not by the TmpfsVolume object, so it is undone here.
    // Being declared after stick, the guard runs before stick is destroyed, even when a check
    // fails.
    const auto unmountAgain = qScopeGuard([&] {
        if (change == QLatin1String("replaced")) {
            QProcess::execute(QStringLiteral("umount"), {folder});
        }
    });
    // Move without confirmation is the harshest case: a copy wrongly taken for done would delete
    // the source unasked.
    w.CheckCouper->setChecked(true);
    w.CheckConfirm->setChecked(false);
    w.File1->setFocus();
    clickEntry(w, 0);
    QTest::keyClick(w.File1, Qt::Key_Return);

    if (change == QLatin1String("none")) {
        QCOMPARE(w.Label2->caption(), Copied);
        QCOMPARE(contents(folder + QStringLiteral("/a-kick.wav")), QByteArray(3000, 'a'));
        return;
    }
    // The message carries the destination path, so the user learns which folder could not be
    // reached.
    QCOMPARE(w.Label2->caption(), QStringLiteral("Le dossier de destination est inaccessible : %1").arg(folder));
    QCOMPARE(w.Label2->foreColor(), VbColor::Red);
    // Nothing written where the volume was, and the source kept.
    QVERIFY(QDir(folder).isEmpty());
    QCOMPARE(contents(m_source->filePath(QStringLiteral("a-kick.wav"))), QByteArray(3000, 'a'));
}

void TestWorkflow::failuresOnRealVolumes_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("destination full") << "full";
    QTest::newRow("destination read-only") << "readonly";
    QTest::newRow("destination removed") << "removed";
    QTest::newRow("source on a read-only volume, move") << "cd";
    QTest::newRow("source gone before the copy") << "sourcegone";
}

void TestWorkflow::failuresOnRealVolumes()
{
    QFETCH(QString, situation);
    form1 &w = *m_window;
    std::unique_ptr<TmpfsVolume> volume;
    const bool needsVolume = situation == QLatin1String("full") || situation == QLatin1String("readonly")
        || situation == QLatin1String("cd");
    if (needsVolume) {
        if (!canMount()) {
            QSKIP("mounting a tmpfs needs root; the volume cases are not run here");
        }
        // The small volume holds 65536 bytes and the file written below has 204800, so the copy
        // starts with too little room and has to fail.
        volume = std::make_unique<TmpfsVolume>(situation == QLatin1String("full") ? 64 * 1024 : 1024 * 1024);
        QVERIFY(volume->isMounted());
    }

    QString sourceFolder = m_source->path();
    // Resolved before the "removed" case deletes the folder, since a missing folder has no
    // canonical path.
    QString destination = canonical(m_destination->path());
    QByteArray data(3000, 'a');
    if (situation == QLatin1String("full")) {
        destination = volume->path();
        data = QByteArray(200 * 1024, 'b');
        // Replaces the contents of a file that is listed already; its name and row do not change,
        // so no refresh is needed.
        QVERIFY(writeFile(m_source->filePath(QStringLiteral("a-kick.wav")), data));
    } else if (situation == QLatin1String("readonly")) {
        destination = volume->path();
        QVERIFY(volume->remountReadOnly());
    } else if (situation == QLatin1String("removed")) {
        QVERIFY(QDir(destination).removeRecursively());
    } else if (situation == QLatin1String("cd")) {
        sourceFolder = volume->path();
        QVERIFY(writeFile(sourceFolder + QStringLiteral("/a-kick.wav"), data));
        // The file has to be written before the volume turns read-only.
        QVERIFY(volume->remountReadOnly());
        w.Dir1->setPath(sourceFolder);
    }
    w.Label1->setCaption(destination);
    w.CheckCouper->setChecked(true);
    w.CheckConfirm->setChecked(false);
    clickEntry(w, 0);
    if (situation == QLatin1String("sourcegone")) {
        // Removed after the click, so the entry is still listed and selected when Enter asks for
        // the copy.
        QVERIFY(QFile::remove(m_source->filePath(QStringLiteral("a-kick.wav"))));
    }
    QTest::keyClick(w.File1, Qt::Key_Return);

    // Common to the situations of this test, including the one where the copy itself succeeds and
    // just the deletion fails.
    QCOMPARE(w.Label2->foreColor(), VbColor::Red);
    const QString copy = destination + QStringLiteral("/a-kick.wav");
    if (situation == QLatin1String("cd")) {
        // The copy is made; the source cannot be deleted and says so.
        QCOMPARE(contents(copy), data);
        QCOMPARE(w.Label2->caption(), CannotDelete);
        QCOMPARE(contents(sourceFolder + QStringLiteral("/a-kick.wav")), data);
        QFile::remove(copy);
        // The window leaves the volume before the volume object goes at the end of this function.
        w.Dir1->setPath(m_source->path());
        return;
    }
    // The wording depends on the kind of failure, so the test asks for some message other than the
    // one of success.
    QVERIFY2(w.Label2->caption() != Copied, qPrintable(w.Label2->caption()));
    QVERIFY(!w.Label2->caption().isEmpty());
    // A copy that fails halfway, as on the full volume, must remove what it has written. A
    // remainder would look like a finished copy and block the next try as already there.
    QVERIFY2(!QFileInfo::exists(copy), "a partial copy was left behind");
    // The "sourcegone" case deleted the source itself, so there is nothing to compare.
    if (situation != QLatin1String("sourcegone")) {
        QCOMPARE(contents(sourceFolder + QStringLiteral("/a-kick.wav")), data);
    }
}

// Supplies main() with the application object that widgets need. The .moc file is included after
// it because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestWorkflow)
#include "test_workflow.moc"
