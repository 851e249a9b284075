/*
 * Tests the new folder dialog together with the destination dialog that owns it, on real temporary
 * folders. Scene builds the pair, with the folder list of the destination dialog open on a new
 * directory, and validate() plays one round of opening, typing and pressing "Valider". What the
 * user would see is copied into an Outcome while the dialog is still open, since closing it can
 * clear the message and the name. The tests then compare that copy, the folder list and the
 * directory contents on disk.
 */
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "destination/form2.h"
#include "destination/formnewfolder.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/dir_list.h"
#include "platform/widgets/twips.h"
#include "platform/widgets/vb_colors.h"
#include "support/modal.h"
#include "support/volumes.h"

namespace {
// The expected messages are compared exactly, accents and full stop included.
const QString EmptyName = QStringLiteral("Vous devez saisir un nom de dossier.");
const QString Exists = QStringLiteral("Un dossier avec ce nom existe déjà.");
const QString Invalid = QStringLiteral("Nom de dossier invalide.");

// Every entry below a folder, by relative path.
QStringList entries(const QString &root)
{
    // Folders and files are both listed, so a nested a/b gives "a" and "a/b". The iterator
    // promises no order, hence the sort before the lists are compared.
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found << QDir(root).relativeFilePath(it.next());
    }
    found.sort();
    return found;
}

// "d:name" makes a folder, "f:name" a file.
void make(const QString &root, const QStringList &items)
{
    // mid(2) drops the two-character prefix. mkpath() also creates missing parents, so "d:a/b"
    // makes two folders, whereas a file needs its parent to exist. A failing QVERIFY here marks
    // the test as failed but leaves only this helper, not the calling test.
    for (const QString &item : items) {
        const QString path = root + QLatin1Char('/') + item.mid(2);
        if (item.startsWith(QLatin1String("d:"))) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }
}

// A destination dialog open on a fresh temporary folder, as the new folder
// dialog finds it.
struct Scene
{
    // The body runs once the members below are built, so tmp and form2 are both ready for it.
    Scene() { form2.Dir2->setPath(tmp.path()); }

    QString path(const QString &relative) const { return tmp.path() + QLatin1Char('/') + relative; }
    QStringList made() const { return entries(tmp.path()); }

    // The order of the members matters: form2 is built with a reference to destination, and dialog
    // is obtained from form2. Destruction goes the other way, so form2 is gone before the label
    // and the folder.
    QTemporaryDir tmp;
    Label destination;
    Form2 form2{destination};
    FormNewFolder &dialog = form2.formNewFolder();
};

// Shows the dialog as "Nouveau dossier" does while a user answers it.
bool answered(FormNewFolder &dialog, ModalAnswer::Action action)
{
    // Set up before showModal(), which holds this function until the action has closed the dialog.
    ModalAnswer answer(std::move(action));
    dialog.showModal();
    return answer.answered();
}

// What the user saw after pressing "Valider".
struct Outcome
{
    // These defaults are also what a caller gets if the dialog never appeared: closed, no message,
    // no focus.
    bool open = false;
    QString message;
    bool focusInName = false;
    QString name;
};

// Opens the dialog as "Nouveau dossier" does, types the name and presses
// "Valider"; a dialog left open is then closed with "Annuler".
Outcome validate(Form2 &form2, const QString &name, bool typeName = true)
{
    // With typeName false the name argument is ignored and "Valider" acts on whatever the box
    // already holds.
    FormNewFolder &dialog = form2.formNewFolder();
    Outcome outcome;
    const bool seen = answered(dialog, [&](QWidget *modal) {
        if (typeName) {
            // insert() stands for typing: QTest cannot type accented letters.
            dialog.nomdossier->clear();
            // insert() works at the cursor and would add to a name left from an earlier opening,
            // hence the clear() before it.
            dialog.nomdossier->insert(name);
        }
        pressButton(modal, QStringLiteral("Valider"));
        // Taken right after "Valider" and before "Annuler", which empties both the message and the
        // name box.
        outcome.open = modal->isVisible();
        outcome.message = dialog.Label2->caption();
        outcome.focusInName = QApplication::focusWidget() == dialog.nomdossier;
        outcome.name = dialog.nomdossier->text();
        if (outcome.open) {
            pressButton(modal, QStringLiteral("Annuler"));
        }
    });
    if (!seen) {
        // Only a warning, because a function returning an Outcome cannot use QVERIFY. The test
        // fails later if the default values differ from those it expects.
        qWarning("the new folder dialog was not seen");
    }
    return outcome;
}
}

class TestFormNewFolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void layout();
    void valider_data();
    void valider();
    void folderShownWasRemoved();
    void atVolumeRoot_data();
    void atVolumeRoot();
    void reopenedAfterSuccessCreatesInside();
    void annulerClearsMessageAndName();
    void closeBoxCreatesNothingAndKeepsName();
    void enterAndEscapeDoNothing();
};

void TestFormNewFolder::initTestCase()
{
    // The requested family name is still reported after substitution, so the font check in
    // layout() holds without Verdana installed.
    QFont::insertSubstitution(QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"));
}

void TestFormNewFolder::layout()
{
    Scene scene;
    FormNewFolder &dialog = scene.dialog;
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Nouveau dossier"));
    QCOMPARE(dialog.size(), QSize(twips(4110), twips(1650)));
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QVERIFY(dialog.parentWidget() == nullptr);
    QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);
    QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

    struct Place
    {
        QWidget *control;
        QRect rect;
        QString text;
    };
    // The text checks below pick entries by index, 1 to 3, so the order of this table has to be
    // kept.
    const Place places[] = {
        {dialog.nomdossier, twipsRect(240, 360, 3615, 285), QString()},
        {dialog.Command1, twipsRect(2400, 840, 1335, 375), QStringLiteral("Valider")},
        {dialog.Command2, twipsRect(480, 840, 1335, 375), QStringLiteral("Annuler")},
        {dialog.Label1, twipsRect(240, 120, 3135, 255), QStringLiteral("Nom du nouveau dossier :")},
        {dialog.Label2, twipsRect(120, 1320, 3855, 255), QString()},
    };
    for (const Place &place : places) {
        QCOMPARE(place.control->parentWidget(), &dialog);
        QCOMPARE(place.control->geometry(), place.rect);
    }
    QCOMPARE(dialog.Command1->text(), places[1].text);
    QCOMPARE(dialog.Command2->text(), places[2].text);
    QCOMPARE(dialog.Label1->caption(), places[3].text);
    QCOMPARE(dialog.Label2->caption(), QString());
    QCOMPARE(dialog.Label2->foreColor(), VbColor::Red);
    // The colour actually used for drawing is checked as well as the property, since one could be
    // set without reaching the palette.
    QCOMPARE(dialog.Label2->palette().color(dialog.Label2->foregroundRole()), QColor(255, 0, 0));
    QCOMPARE(dialog.nomdossier->accessibleName(), QStringLiteral("Nom du nouveau dossier"));
    QCOMPARE(dialog.Command1->font().family(), QStringLiteral("Verdana"));
    QCOMPARE(dialog.nomdossier->font().pointSizeF(), 8.25);
    // Auto-default has to be off, or Enter in the name box could press a button.
    for (QPushButton *button : {dialog.Command1, dialog.Command2}) {
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
    }
    // Tab goes from the name to "Valider" and then to "Annuler".
    QCOMPARE(dialog.nomdossier->nextInFocusChain(), dialog.Command1);
    QCOMPARE(dialog.Command1->nextInFocusChain(), dialog.Command2);
}

// An empty "created" column means that the name is refused and the dialog stays open; otherwise it
// is the relative path of the new folder.
void TestFormNewFolder::valider_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("created");

    QTest::newRow("empty name") << QStringList{} << "" << EmptyName << "";
    // Blanks are not trimmed: three spaces are a valid name and give a folder called by three
    // spaces.
    QTest::newRow("blanks only") << QStringList{} << "   " << "" << "   ";
    QTest::newRow("plain name") << QStringList{} << "Samples" << "" << "Samples";
    QTest::newRow("accents and blanks") << QStringList{} << "Boucles été 2" << "" << "Boucles été 2";
    QTest::newRow("existing folder") << QStringList{"d:Kicks"} << "Kicks" << Exists << "";
    // Expects a case-sensitive file system, where "kicks" can stand beside "Kicks".
    QTest::newRow("other case of an existing folder") << QStringList{"d:Kicks"} << "kicks" << "" << "kicks";
    QTest::newRow("name of an existing file") << QStringList{"f:notes"} << "notes" << Invalid << "";
    QTest::newRow("below an existing file") << QStringList{"f:notes"} << "notes/x" << Invalid << "";
    // Built from pieces so that the QString really holds five characters with the NUL in the
    // middle, instead of ending at it.
    const QString withNul = QStringLiteral("ab") + QChar(0) + QStringLiteral("cd");
    QTest::newRow("NUL in the name") << QStringList{} << withNul << Invalid << "";
    // Only the last level is created. A missing "a" makes "a/b" invalid, while the next row shows
    // the same name accepted once "a" exists.
    QTest::newRow("nested, parent missing") << QStringList{} << "a/b" << Invalid << "";
    QTest::newRow("nested, parent there") << QStringList{"d:a"} << "a/b" << "" << "a/b";
    QTest::newRow("nested, already there") << QStringList{"d:a/b"} << "a/b" << Exists << "";
}

void TestFormNewFolder::valider()
{
    QFETCH(QStringList, before);
    QFETCH(QString, name);
    QFETCH(QString, message);
    QFETCH(QString, created);

    Scene scene;
    QVERIFY(scene.tmp.isValid());
    make(scene.tmp.path(), before);
    // Listed after the preparation, so that the comparison at the end shows what "Valider" alone
    // has added.
    const QStringList entriesBefore = scene.made();
    // Created after Scene has set its path, so that first move is not counted.
    QSignalSpy moved(scene.form2.Dir2, &DirList::change);

    const Outcome outcome = validate(scene.form2, name);

    QCOMPARE(outcome.message, message);
    QCOMPARE(outcome.name, name);
    QStringList expectedEntries = entriesBefore;
    // A refusal must leave everything as it was: the dialog open with the focus back in the name,
    // the list on the same folder, and no change signal.
    if (created.isEmpty()) {
        QVERIFY(outcome.open);
        QVERIFY(outcome.focusInName);
        QCOMPARE(scene.form2.Dir2->path(), scene.tmp.path());
        QCOMPARE(moved.count(), 0);
    } else {
        QVERIFY(!outcome.open);
        QVERIFY(QFileInfo(scene.path(created)).isDir());
        QCOMPARE(scene.form2.Dir2->path(), scene.path(created));
        // Exactly one signal, so the move into the new folder is not announced twice.
        QCOMPARE(moved.count(), 1);
        // The list shows the new folder as the open one.
        QCOMPARE(scene.form2.Dir2->currentIndex().data().toString(), created.section(QLatin1Char('/'), -1));
        // Sorted again because entries() returns a sorted list and the new name may belong in the
        // middle.
        expectedEntries << created;
        expectedEntries.sort();
    }
    QCOMPARE(scene.made(), expectedEntries);
    // The destination itself is left to the destination dialog's "VALIDER".
    QCOMPARE(scene.destination.caption(), QString());
}

void TestFormNewFolder::folderShownWasRemoved()
{
    Scene scene;
    const QString shown = scene.path(QStringLiteral("gone"));
    QVERIFY(QDir().mkpath(shown));
    // The list is moved to the folder while it exists and the folder is removed afterwards, which
    // leaves the dialog with a path that is no longer there.
    scene.form2.Dir2->setPath(shown);
    QVERIFY(QDir(shown).removeRecursively());

    const Outcome outcome = validate(scene.form2, QStringLiteral("Samples"));
    QVERIFY(outcome.open);
    QCOMPARE(outcome.message, Invalid);
    QVERIFY(outcome.focusInName);
    // The missing parent must not be created again along with the new folder; "gone/Samples" would
    // show here as two entries.
    QCOMPARE(scene.made(), QStringList{});
}

void TestFormNewFolder::atVolumeRoot_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("message");

    QTest::newRow("writable volume") << false << "";
    QTest::newRow("read-only volume") << true << Invalid;
}

void TestFormNewFolder::atVolumeRoot()
{
    QFETCH(bool, readOnly);
    QFETCH(QString, message);

    QString reason;
    // Mounting depends on the rights of the process, so the rows are skipped with the reason where
    // it is not possible.
    if (!canMount(&reason)) {
        QSKIP(qPrintable(QStringLiteral("no tmpfs for the volume-root case: ") + reason));
    }
    TmpfsVolume volume(1024 * 1024);
    QVERIFY2(volume.isMounted(), qPrintable(volume.error()));
    if (readOnly) {
        // Has to come before the dialog is used, so that creating the folder is what meets the
        // read-only volume.
        QVERIFY(volume.remountReadOnly());
    }
    const QString root = volume.path();
    // Declared after the volume and therefore destroyed first, so the dialogs are gone before the
    // volume object is.
    Scene scene;
    scene.form2.Dir2->setPath(root);

    const Outcome outcome = validate(scene.form2, QStringLiteral("Racine"));
    QCOMPARE(outcome.message, message);
    // On the read-only volume the dialog stays open and the list stays at the root; on the
    // writable one it closes and the list moves into "Racine".
    QCOMPARE(outcome.open, readOnly);
    QCOMPARE(QFileInfo(root + QStringLiteral("/Racine")).isDir(), !readOnly);
    QCOMPARE(scene.form2.Dir2->path(), readOnly ? root : root + QStringLiteral("/Racine"));
}

void TestFormNewFolder::reopenedAfterSuccessCreatesInside()
{
    Scene scene;

    // Through the destination dialog, as the user goes: "Nouveau dossier" twice,
    // the second time with the name left in the box, then "VALIDER".
    QString focusAtOpening;
    QString nameAtReopening;
    QString messageAtReopening;
    // The answers are told apart by window title, since the second dialog opens while the first is
    // still being answered.
    ModalAnswer outer(QStringLiteral("Répertoire de destination"), [&](QWidget *modal) {
        {
            // Each inner answer has a block of its own, so the first is destroyed before the
            // second, with the same title, is created. It must be in place before the button that
            // opens the dialog is pressed.
            ModalAnswer inner(QStringLiteral("Nouveau dossier"), [&](QWidget *newFolder) {
                focusAtOpening = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
                // Typed into whatever has the focus, so the name arrives only if the dialog opens
                // with the cursor in its box.
                QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Prises"));
                pressButton(newFolder, QStringLiteral("Valider"));
            });
            pressButton(modal, QStringLiteral("Nouveau dossier"));
        }
        {
            ModalAnswer inner(QStringLiteral("Nouveau dossier"), [&](QWidget *newFolder) {
                // Nothing is typed this time. The list has moved into "Prises" and the name is
                // still in the box, so "Valider" creates "Prises/Prises".
                nameAtReopening = scene.dialog.nomdossier->text();
                messageAtReopening = scene.dialog.Label2->caption();
                pressButton(newFolder, QStringLiteral("Valider"));
            });
            pressButton(modal, QStringLiteral("Nouveau dossier"));
        }
        pressButton(modal, QStringLiteral("VALIDER"));
    });
    scene.form2.showModal();
    QVERIFY(outer.answered());

    QCOMPARE(focusAtOpening, QStringLiteral("nomdossier"));
    QCOMPARE(nameAtReopening, QStringLiteral("Prises"));
    QCOMPARE(messageAtReopening, QString());
    QCOMPARE(scene.made(), (QStringList{QStringLiteral("Prises"), QStringLiteral("Prises/Prises")}));
    QCOMPARE(scene.form2.Dir2->path(), scene.path(QStringLiteral("Prises/Prises")));
    // The destination label gets the path from "VALIDER" in the outer dialog.
    QCOMPARE(scene.destination.caption(), scene.path(QStringLiteral("Prises/Prises")));
}

void TestFormNewFolder::annulerClearsMessageAndName()
{
    Scene scene;
    make(scene.tmp.path(), {QStringLiteral("d:Kicks")});

    QString messageBefore;
    // Starts as true so that the check below passes only if the action has really seen the dialog
    // closed.
    bool open = true;
    QVERIFY(answered(scene.dialog, [&](QWidget *modal) {
        // "Kicks" already exists, which leaves both a message and a name for "Annuler" to clear.
        QTest::keyClicks(scene.dialog.nomdossier, QStringLiteral("Kicks"));
        pressButton(modal, QStringLiteral("Valider"));
        messageBefore = scene.dialog.Label2->caption();
        pressButton(modal, QStringLiteral("Annuler"));
        open = modal->isVisible();
    }));
    QCOMPARE(messageBefore, Exists);
    QVERIFY(!open);
    QCOMPARE(scene.dialog.Label2->caption(), QString());
    QCOMPARE(scene.dialog.nomdossier->text(), QString());
    QCOMPARE(scene.made(), QStringList{QStringLiteral("Kicks")});
    QCOMPARE(scene.form2.Dir2->path(), scene.tmp.path());

    // Reopened empty, "Valider" at once asks for a name.
    const Outcome outcome = validate(scene.form2, QString(), false);
    // The message for an empty name proves that the earlier text has not come back on reopening.
    QCOMPARE(outcome.message, EmptyName);
}

void TestFormNewFolder::closeBoxCreatesNothingAndKeepsName()
{
    Scene scene;

    QString messageBefore;
    QVERIFY(answered(scene.dialog, [&](QWidget *modal) {
        // Pressed with the box still empty to bring up a message; the name is typed only
        // afterwards, so that the close finds both.
        pressButton(modal, QStringLiteral("Valider"));
        messageBefore = scene.dialog.Label2->caption();
        QTest::keyClicks(scene.dialog.nomdossier, QStringLiteral("Boucles"));
        modal->close();
    }));
    QCOMPARE(messageBefore, EmptyName);
    QVERIFY(!scene.dialog.isVisible());
    // The close box clears the message but keeps the name, unlike "Annuler", which clears both.
    QCOMPARE(scene.dialog.Label2->caption(), QString());
    QCOMPARE(scene.dialog.nomdossier->text(), QStringLiteral("Boucles"));
    QCOMPARE(scene.made(), QStringList{});

    // The kept name is used by the next "Valider".
    const Outcome outcome = validate(scene.form2, QString(), false);
    QVERIFY(!outcome.open);
    // Nothing was typed in the second round, so the folder can only come from the name that was
    // kept.
    QCOMPARE(scene.made(), QStringList{QStringLiteral("Boucles")});
}

void TestFormNewFolder::enterAndEscapeDoNothing()
{
    Scene scene;
    FormNewFolder &dialog = scene.dialog;

    QStringList closedBy;
    QVERIFY(answered(dialog, [&](QWidget *modal) {
        // A name is entered first so that a key acting as "Valider" would create a folder and be
        // caught by the last check.
        QTest::keyClicks(dialog.nomdossier, QStringLiteral("Boucles"));
        // The casts give the list a single element type, which the compiler cannot deduce from a
        // line edit and two buttons.
        for (QWidget *focus : {static_cast<QWidget *>(dialog.nomdossier), static_cast<QWidget *>(dialog.Command1),
                               static_cast<QWidget *>(dialog.Command2)}) {
            focus->setFocus();
            for (Qt::Key k : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
                QTest::keyClick(QApplication::focusWidget(), k);
                QCoreApplication::processEvents();
                if (!modal->isVisible()) {
                    // Notes the control and the key in hexadecimal, then shows the dialog again so
                    // that the remaining combinations are still tried.
                    closedBy << focus->objectName() + QLatin1Char(' ') + QString::number(k, 16);
                    modal->show();
                }
            }
        }
        pressButton(modal, QStringLiteral("Annuler"));
    }));
    QCOMPARE(closedBy, QStringList{});
    QCOMPARE(scene.made(), QStringList{});
}

// Supplies main() with a QApplication, which the widgets need. The .moc file is included after it
// because the test class is declared in this source file and not in a header.
QTEST_MAIN(TestFormNewFolder)
#include "test_formnewfolder.moc"
