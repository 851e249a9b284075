#pragma once

#include <QString>
#include <functional>

class QWidget;

// Answers the next modal window as a user would: a timer waits for a modal
// window to become active, then runs the action on it.
// The wait gives up after timeoutMs; answered() tells whether it ran.
class ModalAnswer
{
public:
    using Action = std::function<void(QWidget *modal)>;

    explicit ModalAnswer(Action action, int timeoutMs = 5000);
    // Waits for a modal window with exactly that title, so that answers to
    // nested windows can be set up together.
    ModalAnswer(const QString &title, Action action, int timeoutMs = 5000);
    ~ModalAnswer();

    bool answered() const;
    QString seenTitle() const;
    QString seenText() const;

private:
    struct State;
    State *m_state;
};

// Presses the button whose text is exactly buttonText in the active modal
// window (a message box or a dialog).
void pressButton(QWidget *modal, const QString &buttonText);

// Runs the event loop until the condition holds or timeoutMs passes.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 5000);
