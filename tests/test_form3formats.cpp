/*
 * Drives the format selection dialog through its real widgets and checks its layout, keyboard
 * behaviour and ten check boxes. The tests reduce the boxes to a row of ten characters, so a whole
 * state can be set, read and compared as one string. Tests that need the dialog open hand a lambda
 * to openAnswered(), which runs it while showModal() is in progress; results are kept in locals
 * and compared once the dialog has closed. Such a lambda has to close the dialog itself, by
 * VALIDER or close(), so that showModal() can return.
 */
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>

#include "formats/form3formats.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/twips.h"
#include "support/modal.h"

namespace {
// The position in this list is the position in a value row and in the layout table: 0 to 4 are the
// audio boxes, 5 to 9 the video boxes. Reordering it changes the meaning of the literal rows
// below.
const QStringList BoxNames{QStringLiteral("CheckAiff"), QStringLiteral("CheckAif"), QStringLiteral("CheckAu"),
                           QStringLiteral("CheckOgg"),  QStringLiteral("CheckMid"), QStringLiteral("CheckAvi"),
                           QStringLiteral("CheckMpg"),  QStringLiteral("CheckMpeg"), QStringLiteral("CheckWmv"),
                           QStringLiteral("CheckDivx")};

// Looks the box up by object name at any depth, so the frames in between don't matter. An unknown
// name gives null, which the callers here dereference without a test, so names should come from
// BoxNames.
QCheckBox *box(Form3Formats &dialog, const QString &name)
{
    return dialog.findChild<QCheckBox *>(name);
}

// The ten values as a row of 0 and 1, in the order the filter lists them.
QString values(Form3Formats &dialog)
{
    QString row;
    for (const QString &name : BoxNames) {
        row += box(dialog, name)->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
    }
    return row;
}

// Needs a row of at least ten characters; anything other than '1' unticks the box. setChecked()
// emits toggled only when the state really changes.
void setValues(Form3Formats &dialog, const QString &row)
{
    for (qsizetype i = 0; i < BoxNames.size(); ++i) {
        box(dialog, BoxNames[i])->setChecked(row[i] == QLatin1Char('1'));
    }
}

// Opens the dialog as the main window does, with a user answering it.
bool openAnswered(Form3Formats &dialog, ModalAnswer::Action action)
{
    // The answer has to exist before showModal(), which does not return until the dialog is
    // closed. Whether the action ran can only be asked afterwards.
    ModalAnswer answer(std::move(action));
    dialog.showModal();
    return answer.answered();
}

// Sends a key to whatever has the focus, as the keyboard would.
void key(Qt::Key k)
{
    // With no focused widget the key is dropped without an error, so a caller that depends on it
    // must make sure of the focus first.
    if (QWidget *focus = QApplication::focusWidget()) {
        QTest::keyClick(focus, k);
    }
}
}

class TestForm3Formats : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void createdHiddenAndEmpty();
    void layout_data();
    void layout();
    void tabOrderFromValider();
    void buttons_data();
    void buttons();
    void valuesKeptBetweenOpenings();
    void enterAndEscapeDoNotClose();
};

void TestForm3Formats::initTestCase()
{
    QFont::insertSubstitution(QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"));
}

void TestForm3Formats::createdHiddenAndEmpty()
{
    Form3Formats dialog;
    // Lets queued events run first, so a show or resize posted by the constructor would be noticed
    // by the checks below.
    QCoreApplication::processEvents();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(values(dialog), QStringLiteral("0000000000"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Formats à afficher"));
    QCOMPARE(dialog.size(), QSize(twips(4725), twips(2325)));
    // Equal minimum and maximum sizes are what make the window impossible to resize.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QVERIFY(dialog.parentWidget() == nullptr);
    QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);
    const Qt::WindowFlags flags = dialog.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    // In a dialog, Enter clicks a default or auto-default button even when the focus is elsewhere,
    // so both properties have to be off.
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
    }
}

// One row per control. The rectangles are relative to the direct parent, so those of the check
// boxes count from the corner of their frame, not from the window.
void TestForm3Formats::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("family");

    const QString window = QStringLiteral("Form3Formats");
    const QString verdana = QStringLiteral("Verdana");
    const QString standard; // the window's own font
    QTest::newRow("Label1") << "Label1" << window << "Vous pouvez sélectionner ici d'autres formats à afficher :"
                            << twipsRect(120, 120, 4455, 495) << verdana;
    QTest::newRow("Command1") << "Command1" << window << "VALIDER" << twipsRect(2880, 1680, 1695, 495) << verdana;
    QTest::newRow("Command2") << "Command2" << window << "Tous" << twipsRect(2880, 720, 1695, 375) << verdana;
    QTest::newRow("Command3") << "Command3" << window << "Aucun" << twipsRect(2880, 1200, 1695, 375) << verdana;
    QTest::newRow("Frame1") << "Frame1" << window << "Audio" << twipsRect(120, 600, 1215, 1575) << standard;
    QTest::newRow("Frame2") << "Frame2" << window << "Vidéo" << twipsRect(1440, 600, 1215, 1575) << standard;
    const char *captions[] = {"AIFF", "AIF", "AU", "OGG", "MID", "AVI", "MPG", "MPEG", "WMV", "DIVX"};
    // The vertical position restarts in the second frame through i % 5. For i = 7 (MPEG) the box
    // is in Frame2 at 240 + 240 * 2 = 720 twips, with the wider 975.
    for (int i = 0; i < 10; ++i) {
        const bool wide = i == 7 || i == 9;
        QTest::newRow(qPrintable(BoxNames[i])) << BoxNames[i] << (i < 5 ? "Frame1" : "Frame2") << captions[i]
                                               << twipsRect(120, 240 + 240 * (i % 5), wide ? 975 : 735, 255)
                                               << verdana;
    }
}

void TestForm3Formats::layout()
{
    QFETCH(QString, name);
    QFETCH(QString, container);
    QFETCH(QString, caption);
    QFETCH(QRect, place);
    QFETCH(QString, family);

    // A new dialog for each row keeps the rows independent of one another.
    Form3Formats dialog;
    auto *control = dialog.findChild<QWidget *>(name);
    QVERIFY(control);
    QCOMPARE(control->parentWidget()->objectName(), container);
    QCOMPARE(control->geometry(), place);
    QCOMPARE(control->accessibleName(), caption);
    // Each kind of control keeps its caption under a different property. What is neither a label
    // nor a button is taken to be a group box, so a new kind of control in the table needs its own
    // branch here.
    if (auto *label = qobject_cast<QLabel *>(control)) {
        QCOMPARE(label->text(), caption);
    } else if (auto *button = qobject_cast<QAbstractButton *>(control)) {
        QCOMPARE(button->text(), caption);
    } else {
        QCOMPARE(qobject_cast<QGroupBox *>(control)->title(), caption);
    }
    // An empty family in the row means the control must have the same font family as the dialog
    // itself.
    QCOMPARE(control->font().family(), family.isEmpty() ? dialog.font().family() : family);
    QCOMPARE(control->font().pointSizeF(), 8.25);
}

void TestForm3Formats::tabOrderFromValider()
{
    Form3Formats dialog;
    QStringList visited;
    QVERIFY(openAnswered(dialog, [&](QWidget *modal) {
        // Thirteen controls take the focus, three buttons and ten boxes, so the fourteenth entry
        // shows the chain wrapping round. The name is noted before Tab is sent, which makes the
        // first entry the initial focus.
        for (int i = 0; i < 14; ++i) {
            visited << QApplication::focusWidget()->objectName();
            key(Qt::Key_Tab);
        }
        pressButton(modal, QStringLiteral("VALIDER"));
    }));
    // The label and the frames are passed over; the chain comes back to VALIDER.
    const QStringList expected = QStringList{QStringLiteral("Command1"), QStringLiteral("Command2"),
                                             QStringLiteral("Command3")}
        + BoxNames + QStringList{QStringLiteral("Command1")};
    QCOMPARE(visited, expected);
}

void TestForm3Formats::buttons_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QStringList>("changedInOrder");

    QTest::newRow("Tous from none") << "0000000000" << "Tous" << "1111111111" << BoxNames;
    // Boxes 0, 5 and 9 are ticked beforehand, so they emit nothing and only the other seven appear
    // in the list of changes.
    QTest::newRow("Tous from some") << "1000010001" << "Tous" << "1111111111"
                                    << QStringList{BoxNames[1], BoxNames[2], BoxNames[3], BoxNames[4], BoxNames[6],
                                                   BoxNames[7], BoxNames[8]};
    QTest::newRow("Aucun from all") << "1111111111" << "Aucun" << "0000000000" << BoxNames;
    QTest::newRow("Aucun from some") << "0110000010" << "Aucun" << "0000000000"
                                     << QStringList{BoxNames[1], BoxNames[2], BoxNames[8]};
    // The alternating row would show up a change in either direction.
    QTest::newRow("VALIDER changes nothing") << "0101010101" << "VALIDER" << "0101010101" << QStringList{};
}

void TestForm3Formats::buttons()
{
    QFETCH(QString, before);
    QFETCH(QString, button);
    QFETCH(QString, after);
    QFETCH(QStringList, changedInOrder);

    Form3Formats dialog;
    // Set before the connections are made, otherwise the preparation itself would be recorded as
    // changes.
    setValues(dialog, before);
    QStringList changed;
    for (const QString &name : BoxNames) {
        // The name is captured by value, giving each connection its own copy once the loop has
        // moved on.
        connect(box(dialog, name), &QCheckBox::toggled, this, [&changed, name] { changed << name; });
    }
    bool stillOpen = false;
    QString shown;
    QVERIFY(openAnswered(dialog, [&](QWidget *modal) {
        pressButton(modal, button);
        // Read inside the action, because after showModal() the dialog is closed whichever button
        // was pressed. Tous and Aucun leave it open, so VALIDER has to follow; when VALIDER was
        // the button under test, it is already closed.
        stillOpen = modal->isVisible();
        shown = values(dialog);
        if (stillOpen) {
            pressButton(modal, QStringLiteral("VALIDER"));
        }
    }));
    QCOMPARE(stillOpen, button != QStringLiteral("VALIDER"));
    QCOMPARE(shown, after);
    QCOMPARE(changed, changedInOrder);
    QVERIFY(!dialog.isVisible());
    // Compared a second time to show that closing does not alter the boxes.
    QCOMPARE(values(dialog), after);
}

void TestForm3Formats::valuesKeptBetweenOpenings()
{
    Form3Formats dialog;
    QVERIFY(openAnswered(dialog, [](QWidget *modal) {
        pressButton(modal, QStringLiteral("Tous"));
        pressButton(modal, QStringLiteral("VALIDER"));
    }));
    QCOMPARE(values(dialog), QStringLiteral("1111111111"));

    // Second opening: the boxes show the last choice; untick two and leave by the close box.
    QString seen;
    QVERIFY(openAnswered(dialog, [&](QWidget *modal) {
        seen = values(dialog);
        QTest::mouseClick(box(dialog, QStringLiteral("CheckOgg")), Qt::LeftButton);
        QTest::mouseClick(box(dialog, QStringLiteral("CheckWmv")), Qt::LeftButton);
        modal->close();
    }));
    QCOMPARE(seen, QStringLiteral("1111111111"));
    QVERIFY(!dialog.isVisible());
    // CheckOgg is at position 3 and CheckWmv at position 8, hence the two zeros. Leaving by the
    // close box keeps the changes just as VALIDER does.
    QCOMPARE(values(dialog), QStringLiteral("1110111101"));

    QVERIFY(openAnswered(dialog, [&](QWidget *modal) {
        seen = values(dialog);
        pressButton(modal, QStringLiteral("VALIDER"));
    }));
    // A third opening shows that the state survives after a close without VALIDER too.
    QCOMPARE(seen, QStringLiteral("1110111101"));
}

void TestForm3Formats::enterAndEscapeDoNotClose()
{
    Form3Formats dialog;
    QStringList closedBy;
    QVERIFY(openAnswered(dialog, [&](QWidget *modal) {
        // VALIDER has the focus at first; then a box, then Tous.
        for (const QString &focus : {QStringLiteral("Command1"), QStringLiteral("CheckAu"),
                                     QStringLiteral("Command2")}) {
            modal->findChild<QWidget *>(focus)->setFocus();
            for (Qt::Key k : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
                key(k);
                QCoreApplication::processEvents();
                if (!modal->isVisible()) {
                    // The key is noted in hexadecimal, so Return on VALIDER would appear as
                    // "Command1 1000004". Showing the dialog again lets the remaining keys be
                    // tried, and one run reports them together.
                    closedBy << focus + QLatin1Char(' ') + QString::number(k, 16);
                    modal->show();
                }
            }
        }
        pressButton(modal, QStringLiteral("VALIDER"));
    }));
    QCOMPARE(closedBy, QStringList{});
    // Enter on Tous must not press it either; if it did, the row would be all ones.
    QCOMPARE(values(dialog), QStringLiteral("0000000000"));
}

QTEST_MAIN(TestForm3Formats)
#include "test_form3formats.moc"
