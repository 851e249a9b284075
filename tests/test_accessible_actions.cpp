// Assistive tools work the controls by their accessible actions, as a screen
// reader's activate does: on the real windows, each action must do what a
// click does, down to the dialogs it opens and the buttons that answer them.

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "destination/form2.h"
#include "destination/formnewfolder.h"
#include "formats/form3formats.h"
#include "main_window/form1.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/dir_list.h"
#include "platform/widgets/file_list.h"
#include "platform/widgets/media_player.h"
#include "platform/widgets/vb_colors.h"
#include "support/main_window_fixture.h"
#include "support/modal.h"

namespace {
// The warning that lastFormatOffWarns expects word for word.
const QString NoFormat = QStringLiteral("Attention, plus aucun fichier ne sera affiché !");

// The control's first action, the one a screen reader's activate runs.
QString firstAction(QWidget *control)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
    // A control without an accessible interface, without actions or with an empty list of them
    // gives "", so a test fails on the comparison instead of crashing.
    if (!accessible || !accessible->actionInterface() || accessible->actionInterface()->actionNames().isEmpty()) {
        return QString();
    }
    return accessible->actionInterface()->actionNames().constFirst();
}

// Runs the control's first action; the click it gives comes a moment later.
bool activate(QWidget *control)
{
    const QString action = firstAction(control);
    // Only press and toggle count as a click. A control whose first action is another one, or that
    // has none, is refused with a warning, and the caller's QVERIFY fails.
    if (action != QAccessibleActionInterface::pressAction() && action != QAccessibleActionInterface::toggleAction()) {
        qWarning("activate: '%s' offers '%s'", qPrintable(control->accessibleName()), qPrintable(action));
        return false;
    }
    // No null check is needed: firstAction() has just found a name through this same interface. As
    // the click comes later, callers wait for its effect with waitFor().
    QAccessible::queryAccessibleInterface(control)->actionInterface()->doAction(action);
    return true;
}

// Answers a modal window by the action of its button of that text.
void activateButton(QWidget *modal, const QString &text)
{
    const auto buttons = modal->findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons) {
        // The text must match exactly and the button must be visible; the first one that fits is
        // used and the search ends.
        if (button->text() == text && button->isVisible()) {
            activate(button);
            return;
        }
    }
    // Nothing is returned, so a missing button shows as this warning and in whatever the caller
    // checks afterwards.
    qWarning("activateButton: no button '%s' in '%s'", qPrintable(text), qPrintable(modal->windowTitle()));
}

void touch(const QString &path)
{
    QFile file(path);
    // On failure QVERIFY leaves only this helper; the test is marked as failed, but the caller's
    // loop goes on to the next name.
    QVERIFY(file.open(QIODevice::WriteOnly));
}
}

// Each test, and each data row, gets a new main window on the same folder of empty files. The
// tests set off accessible actions and then wait for the result, because the click is not
// delivered within the call.
class TestAccessibleActions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void formatBoxes_data();
    void formatBoxes();
    void lastFormatOffWarns();
    void optionBoxes();
    void mainButtons_data();
    void mainButtons();
    void extraFormatsDialog();
    void newFolderDialog();
    void playerMute();

private:
    // Shared by all tests, so one that adds something to it has to remove it again, as
    // newFolderDialog does.
    QTemporaryDir m_dir;
    // Made by init() and destroyed by cleanup(); it is null while the _data functions run.
    std::unique_ptr<form1> m_window;
};

void TestAccessibleActions::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // One file for each of the three main formats, and f.ogg, which is listed only after OGG has
    // been switched on in the extra formats dialog.
    for (const char *name : {"f.wav", "f.mp3", "f.wma", "f.ogg"}) {
        touch(m_dir.filePath(QString::fromLatin1(name)));
    }
}

void TestAccessibleActions::init()
{
    m_window = startMainWindow(m_dir.path());
    QApplication::setActiveWindow(m_window.get());
}

void TestAccessibleActions::cleanup()
{
    m_window.reset();
    // Whatever folder the window made current, the next test starts from the temporary folder.
    QDir::setCurrent(QDir::tempPath());
}

void TestAccessibleActions::formatBoxes_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("listed");

    // Each row switches one format off and expects the files of the other two, in sorted order.
    // f.ogg is in no row because the filter does not include it.
    QTest::newRow("CheckWav") << "WAV" << QStringList{"f.mp3", "f.wma"};
    QTest::newRow("CheckMp3") << "MP3" << QStringList{"f.wav", "f.wma"};
    QTest::newRow("CheckWma") << "WMA" << QStringList{"f.mp3", "f.wav"};
}

void TestAccessibleActions::formatBoxes()
{
    QFETCH(QString, box);
    QFETCH(QStringList, listed);
    form1 &w = *m_window;
    // The rows hold names instead of pointers because the data function runs before init() has
    // made the window.
    const QHash<QString, QCheckBox *> boxes = {{"WAV", w.CheckWav}, {"MP3", w.CheckMp3}, {"WMA", w.CheckWma}};
    QCheckBox *control = boxes.value(box);

    QCOMPARE(firstAction(control), QAccessibleActionInterface::toggleAction());
    QVERIFY(activate(control));
    // The box and the list agree, and the filter has put the focus on the first box.
    QVERIFY(waitFor([&] { return w.focusWidget() == w.CheckWav && !control->isChecked(); }));
    // Sorted so that only the choice of files is compared, not the order in which the list shows
    // them.
    QStringList shown = listedNames(*w.File1);
    std::sort(shown.begin(), shown.end());
    QCOMPARE(shown, listed);

    // The second activation must bring the box back, and with it the full filter.
    QVERIFY(activate(control));
    QVERIFY(waitFor([&] { return control->isChecked(); }));
    // The order of the patterns is the same whichever box was switched off and on. The last entry
    // matches none of the test's files.
    QCOMPARE(w.File1->pattern(), QStringLiteral("*.wav;*.mp3;*.wma;yyyzzz.zzz"));
}

void TestAccessibleActions::lastFormatOffWarns()
{
    form1 &w = *m_window;
    QVERIFY(activate(w.CheckWav));
    // Waits for each box before working the next, so that WMA is certain to be the last one on.
    QVERIFY(waitFor([&] { return !w.CheckWav->isChecked(); }));
    QVERIFY(activate(w.CheckMp3));
    QVERIFY(waitFor([&] { return !w.CheckMp3->isChecked(); }));

    // Set up before the activation, since the warning opens from the click and has to be answered
    // while it is open.
    ModalAnswer warning(QStringLiteral("Information"), [](QWidget *box) { activateButton(box, QStringLiteral("OK")); });
    QVERIFY(activate(w.CheckWma));
    // Answered is not enough: the box must also have closed before the window behind it is
    // checked.
    QVERIFY(waitFor([&] { return warning.answered() && !QApplication::activeModalWidget(); }));
    QCOMPARE(warning.seenText(), NoFormat);
    // With all three formats off only the entry that matches nothing is left, so the list is
    // empty.
    QCOMPARE(w.File1->pattern(), QStringLiteral("yyyzzz.zzz"));
    QCOMPARE(w.File1->listCount(), qint64(0));
}

void TestAccessibleActions::optionBoxes()
{
    // The boxes that only hold an option flip as a click flips them.
    form1 &w = *m_window;
    for (QCheckBox *box : {w.CheckReplay, w.CheckCouper, w.CheckDeleteDroit, w.CheckConfirm, w.CheckAutoreplay}) {
        // The starting state is read from each box, so the loop does not depend on which options
        // are on by default.
        const bool before = box->isChecked();
        QVERIFY(activate(box));
        // A failure prints the text of the box, as the loop alone would not tell which one it was.
        QVERIFY2(waitFor([&] { return box->isChecked() != before; }), qPrintable(box->text()));
    }
}

void TestAccessibleActions::mainButtons_data()
{
    QTest::addColumn<QString>("button");
    // An empty title also chooses the branch in mainButtons(): such a row waits for the status
    // line instead of a window.
    QTest::addColumn<QString>("opens"); // the modal window's title, or empty
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QString>("status"); // the status line after it, red; empty: left as it was
    QTest::addColumn<bool>("destinationSet");

    // No file is selected, so copying and deleting are refused in the status line without opening
    // a window.
    QTest::newRow("Command3 (copy)") << "Copier" << "" << QStringList() << "Vous n'avez sélectionné aucun fichier à copier !"
                                     << false;
    QTest::newRow("Command5 (delete)") << "Effacer" << "" << QStringList()
                                       << "Vous n'avez sélectionné aucun fichier à effacer !" << false;
    // The only row that ends with a destination, because its dialog is confirmed.
    QTest::newRow("Command2 (destination)") << "Définir" << "Répertoire de destination" << QStringList{"VALIDER"}
                                            << "" << true;
    // No destination is set at this point, so the button asks a question first; "Non" leaves it
    // unset.
    QTest::newRow("Command4 (go to destination)") << "Explorer" << "Copie de fichier" << QStringList{"Non"} << ""
                                                  << false;
    QTest::newRow("Command7 (about)") << "À propos" << "À propos de quivane" << QStringList{"OK"} << "" << false;
}

void TestAccessibleActions::mainButtons()
{
    QFETCH(QString, button);
    QFETCH(QString, opens);
    QFETCH(QStringList, answers);
    QFETCH(QString, status);
    QFETCH(bool, destinationSet);
    form1 &w = *m_window;
    QWidget *control = nullptr;
    // The button is looked up by its accessible name, so a wrong or missing name fails the test
    // too.
    for (QWidget *b : {w.Command3, w.Command5, w.Command2, w.Command4, w.Command7}) {
        if (b->accessibleName() == button) {
            control = b;
        }
    }
    QVERIFY(control);
    // Read before the action, to show later that a button which opens a window leaves the status
    // line alone.
    const QString statusBefore = w.Label2->caption();

    ModalAnswer modal(opens, [&](QWidget *window) {
        // The answers are pressed in order in the same window; each row that opens one has a
        // single answer.
        for (const QString &answer : answers) {
            activateButton(window, answer);
        }
    });
    QCOMPARE(firstAction(control), QAccessibleActionInterface::pressAction());
    QVERIFY(activate(control));
    if (opens.isEmpty()) {
        QVERIFY(waitFor([&] { return w.Label2->caption() == status; }));
        QCOMPARE(w.Label2->foreColor(), VbColor::Red);
    } else {
        // The window has to be both answered and closed, or the captions would be read too early.
        QVERIFY(waitFor([&] { return modal.answered() && !QApplication::activeModalWidget(); }));
        QCOMPARE(w.Label2->caption(), statusBefore);
    }
    // Compares two booleans: a caption other than NoDestination means that a destination was set,
    // and the row says whether it should be.
    QCOMPARE(w.Label1->caption() != form1::NoDestination, destinationSet);
}

void TestAccessibleActions::extraFormatsDialog()
{
    // "+", two boxes of the dialog and "VALIDER", all by their actions.
    form1 &w = *m_window;
    ModalAnswer dialog(QStringLiteral("Formats à afficher"), [&](QWidget *) {
        // The form is taken from the main window instead of the widget passed in, to reach its
        // check boxes by type.
        Form3Formats &f = w.form3Formats();
        QVERIFY(activate(f.CheckOgg));
        QVERIFY(activate(f.CheckAvi));
        // The two clicks arrive later, so "VALIDER" must wait until both boxes are on, or the
        // dialog could close with fewer. A failed QVERIFY leaves only this lambda, and "VALIDER"
        // is then not pressed.
        QVERIFY(waitFor([&] { return f.CheckOgg->isChecked() && f.CheckAvi->isChecked(); }));
        activateButton(&f, QStringLiteral("VALIDER"));
    });
    QVERIFY(activate(w.Command6));
    QVERIFY(waitFor([&] { return dialog.answered() && !QApplication::activeModalWidget(); }));
    // The button shows how many extra formats are on: OGG and AVI give "+2".
    QCOMPARE(w.Command6->text(), QStringLiteral("+2"));
    // Asked through the accessible interface, since this is the name a screen reader gets.
    QCOMPARE(QAccessible::queryAccessibleInterface(w.Command6)->text(QAccessible::Name),
             QStringLiteral("Autres formats (2 choisis)"));
    QVERIFY(listedNames(*w.File1).contains(QStringLiteral("f.ogg")));

    // The order matters: "Tous" switches on all ten, so that "Aucun" then has something to clear
    // and the button ends as a plain "+".
    const std::pair<QString, QString> choices[] = {{QStringLiteral("Tous"), QStringLiteral("Autres formats (10 choisis)")},
                                                   {QStringLiteral("Aucun"), QStringLiteral("Autres formats")}};
    for (const auto &[button, name] : choices) {
        ModalAnswer again(QStringLiteral("Formats à afficher"), [&](QWidget *d) {
            activateButton(d, button);
            activateButton(d, QStringLiteral("VALIDER"));
        });
        QVERIFY(activate(w.Command6));
        QVERIFY(waitFor([&] { return again.answered() && !QApplication::activeModalWidget(); }));
        QCOMPARE(w.Command6->accessibleName(), name);
    }
    QCOMPARE(w.Command6->text(), QStringLiteral("+"));
}

void TestAccessibleActions::newFolderDialog()
{
    // "Définir", "Nouveau dossier", "Valider" without a name, then with one,
    // and "Annuler" in the destination dialog.
    form1 &w = *m_window;
    // Canonical because the path is compared as text with the one the dialog shows, and the
    // temporary folder may be reached through a symbolic link.
    const QString created = QDir(m_dir.path()).canonicalPath() + QStringLiteral("/Prises");
    // Noted inside the answer and checked at the end, when the dialogs have closed.
    bool refused = false;
    // Both answers are set up before the first click, as the second dialog opens from within the
    // first. This one is declared first because the other's lambda uses it.
    ModalAnswer newFolder(QStringLiteral("Nouveau dossier"), [&](QWidget *d) {
        auto *dialog = static_cast<FormNewFolder *>(d);
        activateButton(dialog, QStringLiteral("Valider"));
        // Without a name the dialog has to stay open and say so; the same dialog is then filled in
        // and confirmed.
        refused = waitFor([&] { return dialog->Label2->caption() == QStringLiteral("Vous devez saisir un nom de dossier."); });
        dialog->nomdossier->setText(QStringLiteral("Prises"));
        activateButton(dialog, QStringLiteral("Valider"));
    });
    QString openedThere;
    ModalAnswer destination(QStringLiteral("Répertoire de destination"), [&](QWidget *d) {
        auto *dialog = static_cast<Form2 *>(d);
        activateButton(dialog, QStringLiteral("Nouveau dossier"));
        // The new folder dialog runs and closes inside this one.
        if (waitFor([&] { return newFolder.answered() && QApplication::activeModalWidget() == dialog; })) {
            // Read while the dialog is still open: its folder list must have moved into the new
            // folder. If the wait fails the string stays empty and the comparison below fails.
            openedThere = dialog->Dir2->path();
        }
        activateButton(dialog, QStringLiteral("Annuler"));
    });
    QVERIFY(activate(w.Command2));
    QVERIFY(waitFor([&] { return destination.answered() && !QApplication::activeModalWidget(); }));
    QVERIFY(refused);
    // Cancelling the destination dialog does not take back the folder: it exists, yet no
    // destination is set.
    QVERIFY(QFileInfo(created).isDir());
    QCOMPARE(openedThere, created);
    QCOMPARE(w.Label1->caption(), form1::NoDestination);
    // Removes the folder from the shared m_dir, and checks that it was empty, since rmdir fails
    // otherwise.
    QVERIFY(QDir(m_dir.path()).rmdir(QStringLiteral("Prises")));
}

void TestAccessibleActions::playerMute()
{
    form1 &w = *m_window;
    QToolButton *mute = nullptr;
    const auto buttons = w.WindowsMediaPlayer1->findChildren<QToolButton *>();
    for (QToolButton *button : buttons) {
        // Found by its accessible name among the player's tool buttons; if none carries it, mute
        // stays null and the test stops at the check below.
        if (button->accessibleName() == QStringLiteral("Muet")) {
            mute = button;
        }
    }
    QVERIFY(mute);
    // The sound must be on at the start, or the first activation would switch it on instead of
    // off.
    QVERIFY(!w.WindowsMediaPlayer1->mute());
    QCOMPARE(firstAction(mute), QAccessibleActionInterface::toggleAction());
    QVERIFY(activate(mute));
    // The player and the button are checked together in both directions, so neither can change
    // without the other.
    QVERIFY(waitFor([&] { return w.WindowsMediaPlayer1->mute() && mute->isChecked(); }));
    QVERIFY(activate(mute));
    QVERIFY(waitFor([&] { return !w.WindowsMediaPlayer1->mute() && !mute->isChecked(); }));
}

// The moc file is included after this because the Q_OBJECT class is defined in a .cpp file, not in
// a header.
QTEST_MAIN(TestAccessibleActions)
#include "test_accessible_actions.moc"
