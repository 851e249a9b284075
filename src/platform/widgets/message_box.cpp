#include "platform/widgets/message_box.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace {

// Bits of the flag number: buttons in the low digit, then icon, default
// button and modality.
constexpr int buttonsMask = 0x7;
constexpr int iconMask = 0x70;
constexpr int defaultMask = 0x300;
constexpr int systemModal = 4096;

constexpr int okOnly = 0;
constexpr int okCancel = 1;
constexpr int yesNoCancel = 3;
constexpr int yesNo = 4;

constexpr int cancelAnswer = 2;

struct Choice
{
    const char *text;
    QMessageBox::ButtonRole role;
    int answer;
};

std::vector<Choice> choicesFor(int flags)
{
    const Choice ok{"OK", QMessageBox::AcceptRole, MsgBox::Ok};
    const Choice cancel{"Annuler", QMessageBox::RejectRole, cancelAnswer};
    const Choice yes{"Oui", QMessageBox::YesRole, MsgBox::Yes};
    const Choice no{"Non", QMessageBox::NoRole, MsgBox::No};
    switch (flags & buttonsMask) {
    case okCancel:
        return {ok, cancel};
    case yesNoCancel:
        return {yes, no, cancel};
    case yesNo:
        return {yes, no};
    case okOnly:
    default:
        return {ok};
    }
}

QMessageBox::Icon iconFor(int flags)
{
    switch (flags & iconMask) {
    case 16:
        return QMessageBox::Critical;
    case 32:
        return QMessageBox::Question;
    case 48:
        return QMessageBox::Warning;
    case 64:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// Escape and the close box answer a box only when it has a button they can
// stand for (OK alone, or Cancel); a Yes/No question waits for Yes or No.
class Box : public QMessageBox
{
public:
    explicit Box(bool dismissable)
        : m_dismissable(dismissable)
    {
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (!m_dismissable && event->matches(QKeySequence::Cancel)) {
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }

    void closeEvent(QCloseEvent *event) override
    {
        if (!m_dismissable) {
            event->ignore();
            return;
        }
        QMessageBox::closeEvent(event);
    }

private:
    bool m_dismissable;
};

} // namespace

namespace MsgBox {

int show(const QString &text, int flags, const QString &title)
{
    const std::vector<Choice> choices = choicesFor(flags);
    // QMessageBox itself picks the button that Escape presses: the only one,
    // or Cancel.
    Box box(choices.size() == 1 || choices.back().answer == cancelAnswer);
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setIcon(iconFor(flags));
    box.setWindowModality(Qt::ApplicationModal);
    if (flags & systemModal) {
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    }

    std::vector<QPushButton *> buttons;
    for (const Choice &choice : choices) {
        buttons.push_back(box.addButton(QString::fromUtf8(choice.text), choice.role));
    }
    const size_t defaultIndex = size_t((flags & defaultMask) >> 8);
    box.setDefaultButton(buttons[defaultIndex < buttons.size() ? defaultIndex : 0]);

    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) {
            return choices[i].answer;
        }
    }
    // Closed without a button: only a box with an escape button allows it.
    return choices.back().answer;
}

} // namespace MsgBox
