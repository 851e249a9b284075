/*
 * Calls MsgBox::show once per data row, answers the box from a callback while the call is still
 * waiting, and compares the value returned with the one the row expects. The callback first copies
 * the box's looks into a Seen, then dismisses the box by key or button; that order matters, as a
 * dismissed box may no longer be there to read. The record is checked after show returns. The
 * Escape and close rows also make sure that the box stays up until Oui is pressed.
 */
#include "platform/widgets/message_box.h"

#include "support/modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <algorithm>

namespace {

enum class Answer { Enter, PressOui, PressNon, EscapeThenOui, CloseThenOui, PressOk, EnterOnOk };

// What the box looked like when it came up, and whether it outlived the
// attempts to dismiss it without a button.
struct Seen
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
    QString label;
    bool plainText = false;
    bool onTop = false;
    bool applicationModal = false;
    // Starts true because only the Escape and close cases write it; rows that try neither pass the
    // last check untouched.
    bool survived = true;
};

// A modal that is not a QMessageBox leaves seen at its defaults, and the empty label then fails
// against the row's text.
void look(QWidget *modal, Seen &seen)
{
    auto *box = qobject_cast<QMessageBox *>(modal);
    if (!box) {
        return;
    }
    seen.icon = box->icon();
    for (QAbstractButton *button : box->buttons()) {
        seen.buttons.append(button->text());
    }
    // The order of buttons() is not part of the test: sorted, a question gives Non, Oui whatever
    // the layout.
    std::sort(seen.buttons.begin(), seen.buttons.end());
    if (QPushButton *button = box->defaultButton()) {
        seen.defaultButton = button->text();
    }
    // The object name QMessageBox gives its own text label. If no such label is found, label stays
    // empty and plainText false, so the checks fail.
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        seen.label = label->text();
        seen.plainText = label->textFormat() == Qt::PlainText;
    }
    seen.onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    seen.applicationModal = box->windowModality() == Qt::ApplicationModal;
}

// Every case ends with a key or button meant to end the box, since show keeps waiting until it is
// answered.
void answer(QWidget *modal, Answer how, Seen &seen)
{
    switch (how) {
    case Answer::Enter:
    case Answer::EnterOnOk:
        QTest::keyClick(modal, Qt::Key_Return);
        return;
    case Answer::PressOui:
        pressButton(modal, QStringLiteral("Oui"));
        return;
    case Answer::PressNon:
        pressButton(modal, QStringLiteral("Non"));
        return;
    case Answer::PressOk:
        pressButton(modal, QStringLiteral("OK"));
        return;
    case Answer::EscapeThenOui:
        QTest::keyClick(modal, Qt::Key_Escape);
        // A close that was queued rather than done at once takes effect here, before visibility is
        // read.
        QCoreApplication::processEvents();
        seen.survived = modal->isVisible();
        pressButton(modal, QStringLiteral("Oui"));
        return;
    case Answer::CloseThenOui:
        // close() returns false when the box refuses it. Visibility is read again after the events
        // have run, and one failed reading is enough to make survived false.
        seen.survived = !modal->close() && modal->isVisible();
        QCoreApplication::processEvents();
        seen.survived = seen.survived && modal->isVisible();
        pressButton(modal, QStringLiteral("Oui"));
        return;
    }
}

} // namespace

// Lets Answer travel through a data column; the macro has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Answer)

class TestMessageBox : public QObject
{
    Q_OBJECT

private slots:
    void show_data();
    void show();
};

void TestMessageBox::show_data()
{
    // The space at the end counts: the text is compared whole, so a box that trimmed it would
    // fail.
    const QString question =
        QStringLiteral("Etes-vous sûr de vouloir supprimer ce fichier ? ");
    const QString questionTitle = QStringLiteral("Suppression de fichier");
    const QString notice = QStringLiteral("Attention, plus aucun fichier ne sera affiché !");
    const QString noticeTitle = QStringLiteral("Information");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("title");
    QTest::addColumn<Answer>("how");
    QTest::addColumn<int>("expected");
    QTest::newRow("Enter answers Oui")
        << question << MsgBox::YesNoQuestion << questionTitle << Answer::Enter << MsgBox::Yes;
    QTest::newRow("Oui") << question << MsgBox::YesNoQuestion << questionTitle << Answer::PressOui
                         << MsgBox::Yes;
    QTest::newRow("Non") << question << MsgBox::YesNoQuestion << questionTitle << Answer::PressNon
                         << MsgBox::No;
    QTest::newRow("Escape does not dismiss")
        << question << MsgBox::YesNoQuestion << questionTitle << Answer::EscapeThenOui << MsgBox::Yes;
    QTest::newRow("close box does not dismiss")
        << question << MsgBox::YesNoQuestion << questionTitle << Answer::CloseThenOui << MsgBox::Yes;
    QTest::newRow("text that looks like markup")
        << QStringLiteral("<b>a & b</b> ") << MsgBox::YesNoQuestion << questionTitle
        << Answer::PressNon << MsgBox::No;
    QTest::newRow("notice, OK") << notice << MsgBox::OkInformation << noticeTitle << Answer::PressOk
                                << MsgBox::Ok;
    QTest::newRow("notice, Enter") << notice << MsgBox::OkInformation << noticeTitle
                                   << Answer::EnterOnOk << MsgBox::Ok;
}

void TestMessageBox::show()
{
    QFETCH(QString, text);
    QFETCH(int, flags);
    QFETCH(QString, title);
    QFETCH(Answer, how);
    QFETCH(int, expected);
    const bool question = flags == MsgBox::YesNoQuestion;

    // Captured by reference below, so it must outlive the box; the callback has to be in place
    // before show starts to wait.
    Seen seen;
    ModalAnswer modal([&](QWidget *box) {
        look(box, seen);
        answer(box, how, seen);
    });
    const int result = MsgBox::show(text, flags, title);

    QVERIFY(modal.answered());
    QCOMPARE(result, expected);
    QCOMPARE(modal.seenTitle(), title);
    QCOMPARE(modal.seenText(), text);
    QCOMPARE(seen.label, text);
    // QLabel::text() gives back the raw string even when it is drawn as rich text, so only the
    // format shows that <b> stays literal.
    QVERIFY(seen.plainText);
    QCOMPARE(seen.icon, question ? QMessageBox::Question : QMessageBox::Information);
    const QStringList buttons = question ? QStringList{QStringLiteral("Non"), QStringLiteral("Oui")}
                                         : QStringList{QStringLiteral("OK")};
    QCOMPARE(seen.buttons, buttons);
    QCOMPARE(seen.defaultButton, question ? QStringLiteral("Oui") : QStringLiteral("OK"));
    QVERIFY(seen.onTop);
    QVERIFY(seen.applicationModal);
    QVERIFY(seen.survived);
}

QTEST_MAIN(TestMessageBox)

#include "test_message_box.moc"
