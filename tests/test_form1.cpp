/*
 * Runs the main window as a user meets it: start-up, placement of the controls, tab order, the
 * destination dialog and the end of the process. A test builds its own form1, and where it calls
 * load() it first sets up ModalAnswer objects, which press the buttons of the modal boxes that
 * load() or a click opens. The tests share one temporary folder of sample files, made the working
 * directory before the first of them, because the lists start from there. Ending the program is
 * tried in a child process: main starts this same executable's quitScenario when given a special
 * argument, and the parent reads the exit code.
 */
#include <QAccessible>
#include <QApplication>
#include <cstdlib>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/startup.h"
#include "destination/form2.h"
#include "main_window/form1.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/dir_list.h"
#include "platform/widgets/drive_list.h"
#include "platform/widgets/file_list.h"
#include "platform/widgets/media_player.h"
#include "platform/widgets/twips.h"
#include "platform/widgets/vb_colors.h"
#include "support/main_window_fixture.h"
#include "support/modal.h"

namespace {
// Compared whole with the text of the box in formLoad, so the space at the end counts too.
const QString Question = QStringLiteral("Aucun répertoire de destination n'est défini ! Voulez-vous en définir un maintenant ? ");
// The two titles tell the modal windows apart: a ModalAnswer is given the title of the window it
// has to answer, so a changed title leaves that window unanswered.
const QString QuestionTitle = QStringLiteral("Définir un répertoire de destination");
const QString DestinationTitle = QStringLiteral("Répertoire de destination");

// A failed check in here returns from this helper only. The failure is still recorded against the
// running test function, but the caller's loop goes on to the next name.
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

}

// QtTest runs the private slots in the order they are declared, with initTestCase before the tests
// and cleanupTestCase after them. A slot ending in _data fills the table for the test of the same
// name, which then runs once per row.
class TestForm1 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void formLoad_data();
    void formLoad();
    void controlsAtTheirPlaces_data();
    void controlsAtTheirPlaces();
    void startupSettings();
    void bannerTakesTheFocus();
    void command2OpensDestinationAgain();
    void processEnds_data();
    void processEnds();

private:
    // Lives as long as the test object, and its destructor removes the folder with the sample
    // files.
    QTemporaryDir m_dir;
    // The working directory before initTestCase changed it, put back by cleanupTestCase.
    QString m_oldCwd;
};

void TestForm1::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The names are chosen to try the file list: three extensions it shows, one of them in
    // capitals, two it must leave out, a hidden file, and numbers whose order differs between text
    // and value. formLoad checks what remains.
    for (const char *name : {"kick10.wav", "kick2.wav", "Snare.MP3", "pad.wma", "notes.txt", "clip.ogg", ".hidden.wav"}) {
        touch(m_dir.filePath(QString::fromLatin1(name)));
    }
    // A folder whose name fits the *.wav pattern, to show that the file list takes files only.
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("sub.wav")));
    m_oldCwd = QDir::currentPath();
    // Must come before any form1 is built, since the drive, folder and file lists are expected to
    // start on the working directory. The child of processEnds inherits it as well.
    QVERIFY(QDir::setCurrent(m_dir.path()));
}

void TestForm1::cleanupTestCase()
{
    // Steps out of the temporary folder before m_dir removes it, as some systems refuse to delete
    // a process's current directory.
    QDir::setCurrent(m_oldCwd);
}

void TestForm1::formLoad_data()
{
    QTest::addColumn<QString>("answer");
    // The button to press in the destination dialog. Empty means that the dialog must not appear
    // at all.
    QTest::addColumn<QString>("dialogButton");
    QTest::addColumn<bool>("destinationChosen");

    QTest::newRow("No") << "Non" << "" << false;
    QTest::newRow("Yes, then Annuler") << "Oui" << "Annuler" << false;
    QTest::newRow("Yes, then VALIDER") << "Oui" << "VALIDER" << true;
}

void TestForm1::formLoad()
{
    QFETCH(QString, answer);
    QFETCH(QString, dialogButton);
    QFETCH(bool, destinationChosen);

    form1 window(Startup::mediaEngines());
    // The spies are attached before load(), so a change signal sent while the window loads would
    // be counted.
    const QSignalSpy driveChanges(window.Drive1, &DriveList::change);
    const QSignalSpy folderChanges(window.Dir1, &DirList::change);
    // Both answers have to exist before load(), which does not return until the modal windows it
    // opens are closed.
    ModalAnswer question(QuestionTitle, [&](QWidget *box) { pressButton(box, answer); });
    bool dialogSeen = false;
    ModalAnswer dialog(DestinationTitle, [&](QWidget *modal) {
        dialogSeen = true;
        pressButton(modal, dialogButton);
    });
    window.load();

    QVERIFY(question.answered());
    QCOMPARE(question.seenText(), Question);
    // Checks both ways: after "Non" the dialog must stay away, and after "Oui" it must have come,
    // whichever button then closed it.
    QCOMPARE(dialogSeen, !dialogButton.isEmpty());

    QCOMPARE(window.windowTitle(), QStringLiteral("Quivane v.1.2.2"));
    QVERIFY(window.isVisible());
    // The temporary path may run through a symbolic link, while the lists report the resolved
    // path, so the expected value is resolved too.
    const QString folder = QDir(m_dir.path()).canonicalPath();
    QCOMPARE(window.Dir1->path(), folder);
    QCOMPARE(window.File1->path(), folder);
    QCOMPARE(window.File1->pattern(), QStringLiteral("*.wav;*.mp3;*.wma"));
    // Six of the eight entries have a fitting name once case is ignored; .hidden.wav drops out as
    // hidden and sub.wav as a folder, which leaves four. Numbers sort by value, so kick2 precedes
    // kick10, and case is ignored, so pad precedes Snare although a capital S has the lower
    // character code.
    QCOMPARE(listedNames(*window.File1), (QStringList{"kick2.wav", "kick10.wav", "pad.wma", "Snare.MP3"}));
    QCOMPARE(window.Label2->caption(), folder);
    QCOMPARE(window.Label2->foreColor(), VbColor::ButtonText);
    // The lists start on the working folder and its drive, so setting them there ran no handler.
    QCOMPARE(driveChanges.count(), 0);
    QCOMPARE(folderChanges.count(), 0);
    QCOMPARE(window.Frame4->title(), QStringLiteral("Fichier source"));
    QCOMPARE(window.Label1->caption(),
             destinationChosen ? window.form2().Dir2->path() : QStringLiteral("(Pas de répertoire défini...)"));
    // Asks the window for its own focus child, which is known even when the window is not the
    // active one; QApplication::focusWidget() would need it active.
    QCOMPARE(window.focusWidget(), window.Command2);
}

void TestForm1::controlsAtTheirPlaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twipsGeometry");

    // Left, top, width, height in twips, inside the control's container.
    QTest::newRow("Drive1") << "Drive1" << QRect(120, 120, 3135, 315);
    QTest::newRow("Dir1") << "Dir1" << QRect(120, 600, 3135, 3915);
    QTest::newRow("WindowsMediaPlayer1") << "WindowsMediaPlayer1" << QRect(120, 4660, 3135, 680);
    QTest::newRow("Frame1") << "Frame1" << QRect(120, 5400, 3135, 2775);
    QTest::newRow("Label4") << "Label4" << QRect(120, 240, 2655, 255);
    QTest::newRow("Line1") << "Line1" << QRect(120, 805, 2895, 15);
    QTest::newRow("CheckReplay") << "CheckReplay" << QRect(120, 900, 2595, 250);
    QTest::newRow("CheckCouper") << "CheckCouper" << QRect(120, 1120, 2775, 600);
    QTest::newRow("CheckDeleteDroit") << "CheckDeleteDroit" << QRect(120, 1680, 2775, 195);
    QTest::newRow("CheckConfirm") << "CheckConfirm" << QRect(120, 1950, 2775, 375);
    // The file type boxes, Command6 and CheckAutoreplay are measured from the window although they
    // appear over Frame1. Frame1 covers 5400 to 8175 from the top, and a top of 5910 would lie
    // outside its height of 2775 if it were counted from the frame.
    QTest::newRow("CheckWav") << "CheckWav" << QRect(240, 5910, 735, 195);
    QTest::newRow("CheckMp3") << "CheckMp3" << QRect(1000, 5880, 735, 255);
    QTest::newRow("CheckWma") << "CheckWma" << QRect(1800, 5880, 855, 255);
    QTest::newRow("Command6") << "Command6" << QRect(2640, 5880, 495, 255);
    QTest::newRow("CheckAutoreplay") << "CheckAutoreplay" << QRect(240, 7800, 2775, 195);
    QTest::newRow("Picture1") << "Picture1" << QRect(3360, 120, 6030, 1530);
    QTest::newRow("File1") << "File1" << QRect(3360, 1800, 6015, 3540);
    QTest::newRow("Frame4") << "Frame4" << QRect(3360, 5400, 6015, 855);
    QTest::newRow("Label2") << "Label2" << QRect(120, 240, 5775, 495);
    QTest::newRow("Frame2") << "Frame2" << QRect(3360, 6360, 6015, 855);
    QTest::newRow("Label1") << "Label1" << QRect(120, 240, 5775, 495);
    QTest::newRow("Command3") << "Command3" << QRect(3360, 7320, 1095, 855);
    QTest::newRow("Command5") << "Command5" << QRect(4560, 7320, 855, 855);
    QTest::newRow("Command2") << "Command2" << QRect(5640, 7320, 855, 855);
    QTest::newRow("Command4") << "Command4" << QRect(6600, 7320, 855, 855);
    QTest::newRow("Command7") << "Command7" << QRect(7560, 7320, 855, 855);
    QTest::newRow("Command1") << "Command1" << QRect(8520, 7320, 855, 855);
    QTest::newRow("Label3") << "Label3" << QRect(120, 8280, 9255, 495);
}

void TestForm1::controlsAtTheirPlaces()
{
    QFETCH(QString, name);
    QFETCH(QRect, twipsGeometry);

    // load() is not called: the geometry must already be right after construction, and so no
    // question has to be answered here.
    form1 window(Startup::mediaEngines());
    const QHash<QString, QWidget *> controls = {
        {"Drive1", window.Drive1}, {"Dir1", window.Dir1}, {"WindowsMediaPlayer1", window.WindowsMediaPlayer1},
        {"Frame1", window.Frame1}, {"Label4", window.Label4}, {"Line1", window.Line1},
        {"CheckReplay", window.CheckReplay}, {"CheckCouper", window.CheckCouper},
        {"CheckDeleteDroit", window.CheckDeleteDroit}, {"CheckConfirm", window.CheckConfirm},
        {"CheckWav", window.CheckWav}, {"CheckMp3", window.CheckMp3}, {"CheckWma", window.CheckWma},
        {"Command6", window.Command6}, {"CheckAutoreplay", window.CheckAutoreplay}, {"Picture1", window.Picture1},
        {"File1", window.File1}, {"Frame4", window.Frame4}, {"Label2", window.Label2}, {"Frame2", window.Frame2},
        {"Label1", window.Label1}, {"Command3", window.Command3}, {"Command5", window.Command5},
        {"Command2", window.Command2}, {"Command4", window.Command4}, {"Command7", window.Command7},
        {"Command1", window.Command1}, {"Label3", window.Label3}};
    // A hash keeps one entry per key, so a name entered twice above would bring the count below
    // 28, the number of rows in the data table.
    QCOMPARE(controls.size(), 28);
    QWidget *control = controls.value(name);
    // A row whose name is not in the hash gives a null pointer, caught here before it is used.
    QVERIFY(control);
    QCOMPARE(control->geometry(), twipsRect(twipsGeometry.x(), twipsGeometry.y(), twipsGeometry.width(),
                                            twipsGeometry.height()));
    // At 15 twips to a pixel, the ratio at 96 dpi, a height of 585 is 8775 twips, which is exactly
    // the lower edge of Label3 (8280 + 495).
    QCOMPARE(window.size(), QSize(633, 585));
}

void TestForm1::startupSettings()
{
    form1 window(Startup::mediaEngines());
    ModalAnswer question(QuestionTitle, [](QWidget *box) { pressButton(box, QStringLiteral("Non")); });
    window.load();

    for (QCheckBox *on : {window.CheckWav, window.CheckMp3, window.CheckWma, window.CheckAutoreplay, window.CheckConfirm}) {
        QVERIFY2(on->isChecked(), qPrintable(on->text()));
    }
    for (QCheckBox *off : {window.CheckReplay, window.CheckCouper, window.CheckDeleteDroit}) {
        QVERIFY2(!off->isChecked(), qPrintable(off->text()));
    }
    QCOMPARE(window.Frame4->title(), QStringLiteral("Fichier source"));
    QCOMPARE(window.Command6->text(), QStringLiteral("+"));
    QCOMPARE(window.Command6->backColor(), VbColor::ButtonFace);
    QCOMPARE(window.WindowsMediaPlayer1->volume(), 50);
    QVERIFY(window.WindowsMediaPlayer1->url().isEmpty());
    QCOMPARE(window.Label3->caption(),
             QStringLiteral("UTILISATION : Naviguez pour écouter les fichiers. Un clic permet l'écoute du fichier, un double-clic le copie dans le répertoire de destination spécifié. Au clavier, utilisez les flèches pour naviguer, touche Entrée pour copier, Backspace pour effacer."));
    QCOMPARE(window.Command3->toolTip(),
             QStringLiteral("Copier le fichier sélectionné dans le dossier de destination (= doucle-clic ou touche Entrée)"));
    QCOMPARE(window.Command3->accessibleName(), QStringLiteral("Copier"));

    // The window is centred on its screen.
    const QRect screen = window.screen()->availableGeometry();
    // One pixel of slack covers rounding. On a screen 1920 wide, a window of 633 should start at
    // 643.5: from 643 its centre is 959, the same as the screen's, and from 644 it is 960.
    QVERIFY2(qAbs(window.geometry().center().x() - screen.center().x()) <= 1, qPrintable(QStringLiteral("%1,%2 vs %3,%4").arg(window.geometry().center().x()).arg(window.geometry().center().y()).arg(screen.center().x()).arg(screen.center().y())));
    QVERIFY(qAbs(window.geometry().center().y() - screen.center().y()) <= 1);

    // Tab order, as the keyboard walks it from the quit button, over every control that takes input.
    const QList<QWidget *> order = {window.Command1, window.Drive1, window.Dir1, window.File1,
                                    window.WindowsMediaPlayer1, window.Command2, window.Command3, window.CheckWma,
                                    window.CheckMp3, window.CheckWav, window.Command4, window.Picture1,
                                    window.CheckCouper,
                                    window.CheckConfirm, window.Command5, window.CheckReplay,
                                    window.CheckDeleteDroit, window.Command6, window.CheckAutoreplay,
                                    window.Command7, window.Command1};
    // The application has a focus widget only while one of its windows is active, and both the key
    // presses and the checks below depend on it.
    QApplication::setActiveWindow(&window);
    window.Command1->setFocus();
    // Focus on a child counts as focus on the control, since a compound control hands it to an
    // inner widget.
    auto within = [](QWidget *control) {
        QWidget *focus = QApplication::focusWidget();
        return focus && (focus == control || control->isAncestorOf(focus));
    };
    for (int i = 1; i < order.size(); ++i) {
        // A compound control (the player) takes several presses to cross.
        for (int presses = 0; presses < 10 && within(order[i - 1]); ++presses) {
            // Tab goes to whatever holds the focus now, and pressing stops as soon as the previous
            // control is left. The next check therefore fails if the focus lands anywhere but in
            // the following control, or if ten presses were not enough to leave.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QVERIFY2(within(order[i]), qPrintable(QStringLiteral("step %1: focus on %2").arg(i).arg(
                                         QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing")));
    }
}

void TestForm1::bannerTakesTheFocus()
{
    form1 window(Startup::mediaEngines());
    ModalAnswer question(QuestionTitle, [](QWidget *box) { pressButton(box, QStringLiteral("Non")); });
    window.load();
    QApplication::setActiveWindow(&window);
    // The reference picture, taken while the focus is elsewhere. The banner must differ from it
    // when focused and match it again once the focus has moved on.
    const QImage unfocused = window.Picture1->grab().toImage();

    // Reached from the button before it, the banner shows that it has the focus.
    window.Command4->setFocus();
    QTest::keyClick(window.Command4, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), window.Picture1);
    QVERIFY(QAccessible::queryAccessibleInterface(window.Picture1)->state().focused);
    QVERIFY(window.Picture1->grab().toImage() != unfocused);

    // It does nothing on keys.
    const QString status = window.Label2->caption();
    const QString pattern = window.File1->pattern();
    // Return and Backspace are among these because the help text gives them to copying and
    // erasing. If a key took effect, the checks that follow would show it as a moved focus, an
    // open dialog, or a changed caption, pattern or destination.
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Down, Qt::Key_Backspace, Qt::Key_Plus}) {
        QTest::keyClick(window.Picture1, key);
    }
    QCOMPARE(QApplication::focusWidget(), window.Picture1);
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(window.Label2->caption(), status);
    QCOMPARE(window.File1->pattern(), pattern);
    QCOMPARE(window.Label1->caption(), form1::NoDestination);

    QTest::keyClick(window.Picture1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), window.CheckCouper);
    QCOMPARE(window.Picture1->grab().toImage(), unfocused);
}

void TestForm1::command2OpensDestinationAgain()
{
    form1 window(Startup::mediaEngines());
    ModalAnswer question(QuestionTitle, [](QWidget *box) { pressButton(box, QStringLiteral("Non")); });
    window.load();
    QCOMPARE(window.Label1->caption(), form1::NoDestination);

    QTemporaryDir other;
    QVERIFY(other.isValid());
    ModalAnswer dialog(DestinationTitle, [&](QWidget *modal) {
        auto *form2 = qobject_cast<Form2 *>(modal);
        QVERIFY(form2);
        // A folder other than the working directory, so that the caption can only match if the
        // choice made in the dialog reached the window.
        form2->Dir2->setPath(other.path());
        pressButton(modal, QStringLiteral("VALIDER"));
    });
    QTest::mouseClick(window.Command2, Qt::LeftButton);
    QVERIFY(dialog.answered());
    QCOMPARE(window.Label1->caption(), QDir(other.path()).canonicalPath());

    // "Annuler" leaves the destination, and the dialog keeps its folder.
    ModalAnswer cancel(DestinationTitle, [&](QWidget *modal) {
        // The folder accepted the first time must still be selected when the dialog opens again.
        QCOMPARE(qobject_cast<Form2 *>(modal)->Dir2->path(), QDir(other.path()).canonicalPath());
        // Selects another folder before cancelling; without this, the unchanged caption below
        // would not prove that "Annuler" discards the selection.
        qobject_cast<Form2 *>(modal)->Dir2->setPath(m_dir.path());
        pressButton(modal, QStringLiteral("Annuler"));
    });
    QTest::mouseClick(window.Command2, Qt::LeftButton);
    QVERIFY(cancel.answered());
    QCOMPARE(window.Label1->caption(), QDir(other.path()).canonicalPath());
}

void TestForm1::processEnds_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Command1") << "command1";
    QTest::newRow("Command1 by its accessible action") << "command1action";
    QTest::newRow("close box") << "closebox";
}

void TestForm1::processEnds()
{
    QFETCH(QString, how);
    QProcess child;
    // The test program starts itself again, because ending the application in this process would
    // disturb the test run.
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({QStringLiteral("--quit-scenario"), how});
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start();
    QVERIFY(child.waitForStarted());
    // Longer than the child's own limit of 10 seconds, so a child stuck in its event loop normally
    // ends itself with code 4, which says more than a timeout here.
    QVERIFY2(child.waitForFinished(20000), "the process did not end");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // Code 3 means that the destination dialog was never answered, and code 4 that the event loop
    // was still running after 10 seconds.
    QCOMPARE(child.exitCode(), 0);
}

// The child of processEnds: the real start-up, the destination dialog used,
// then the window is ended as a user would end it, inside the main event loop.
static int quitScenario(int argc, char **argv, const QString &how)
{
    QApplication app(argc, argv);
    Startup::prepareApplication(app);
    form1 window(Startup::mediaEngines());
    ModalAnswer question(QuestionTitle, [](QWidget *box) { pressButton(box, QStringLiteral("Oui")); });
    ModalAnswer dialog(DestinationTitle, [](QWidget *modal) { pressButton(modal, QStringLiteral("VALIDER")); });
    window.load();
    if (!dialog.answered()) {
        return 3;
    }
    // The timer can fire only once app.exec() runs, so the window is ended from inside the main
    // loop; a request to quit made before exec() would have no effect on it.
    QTimer::singleShot(100, &window, [&] {
        if (how == QLatin1String("command1")) {
            QTest::mouseClick(window.Command1, Qt::LeftButton);
        } else if (how == QLatin1String("command1action")) {
            // Presses the button through its accessibility interface, as a screen reader would,
            // with no mouse event involved.
            QAccessible::queryAccessibleInterface(window.Command1)->actionInterface()->doAction(
                QAccessibleActionInterface::pressAction());
        } else {
            // Taken for "closebox", and for any other word as well.
            window.close();
        }
    });
    // _Exit leaves at once, without destructors or exit handlers that could hang in turn. This
    // timer needs a running event loop too, so a hang after exec() has returned is left to the
    // parent's 20 seconds.
    QTimer::singleShot(10000, [] { std::_Exit(4); });
    return app.exec();
}

int main(int argc, char **argv)
{
    // Decided before a QApplication is made, since a process may have only one and quitScenario
    // creates its own. Other arguments pass on to QtTest, which reads its own options from them.
    if (argc == 3 && QByteArray(argv[1]) == "--quit-scenario") {
        return quitScenario(argc, argv, QString::fromLatin1(argv[2]));
    }
    QApplication app(argc, argv);
    Startup::prepareApplication(app);
    TestForm1 test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_form1.moc"
