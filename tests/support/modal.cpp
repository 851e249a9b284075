/*
 * Answers modal windows from a timer while the code that opened them is blocked, and offers
 * helpers to click a button and wait for a condition. A ModalAnswer has to exist before the window
 * opens, because its timer fires from the window's own event loop. Each tick looks at the active
 * modal window; the first that fits is recorded and given to the action, once per object.
 */
#include "support/modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

// The timer's lambda holds a pointer to this and not to the ModalAnswer. The timer is a member, so
// deleting the state also ends the ticks that use it.
struct ModalAnswer::State
{
    Action action;
    QTimer timer;
    QElapsedTimer clock;
    int timeoutMs = 0;
    QString wantedTitle;
    QElapsedTimer seenSince;
    bool anyTitle = true;
    bool answered = false;
    QString title;
    QString text;
};

ModalAnswer::ModalAnswer(const QString &title, Action action, int timeoutMs)
    : ModalAnswer(std::move(action), timeoutMs)
{
    // The timer is already running, but it cannot fire before control returns to an event loop, so
    // the title is set in time.
    m_state->wantedTitle = title;
    m_state->anyTitle = false;
}

ModalAnswer::ModalAnswer(Action action, int timeoutMs)
    : m_state(new State)
{
    m_state->action = std::move(action);
    m_state->timeoutMs = timeoutMs;
    m_state->clock.start();
    State *state = m_state;
    QObject::connect(&state->timer, &QTimer::timeout, [state] {
        if (state->answered) {
            return;
        }
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()
            && (state->anyTitle || modal->windowTitle() == state->wantedTitle)) {
            // A user answers a window that has come up and taken the focus;
            // on a loaded machine that can lag behind its showing.
            if (!state->seenSince.isValid()) {
                state->seenSince.start();
            }
            // Gives the window a second to become active, then answers anyway. The overall timeout
            // is not checked during this wait.
            if (!modal->isActiveWindow() && state->seenSince.elapsed() < 1000) {
                return;
            }
            // Set, with the timer stopped, before the action runs, as the action may open a
            // further window whose event loop would otherwise tick into this answer again. Title
            // and text are read now because the action may close the window.
            state->answered = true;
            state->timer.stop();
            state->title = modal->windowTitle();
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                state->text = box->text();
            }
            state->action(modal);
            return;
        }
        // Reached only while no window fits; other titles are left alone for other answers.
        if (state->clock.elapsed() > state->timeoutMs) {
            state->timer.stop();
        }
    });
    state->timer.start(20);
}

ModalAnswer::~ModalAnswer()
{
    delete m_state;
}

bool ModalAnswer::answered() const
{
    return m_state->answered;
}

QString ModalAnswer::seenTitle() const
{
    return m_state->title;
}

QString ModalAnswer::seenText() const
{
    return m_state->text;
}

void pressButton(QWidget *modal, const QString &buttonText)
{
    const auto buttons = modal->findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons) {
        // The mnemonic mark is ignored: "&Save" matches "Save".
        if (button->text().remove(QLatin1Char('&')) == buttonText && button->isVisible()) {
            QTest::mouseClick(button, Qt::LeftButton);
            // Leaves at once, since the click may have destroyed the window and the remaining
            // buttons.
            return;
        }
    }
    qWarning("pressButton: no button '%s' in '%s'", qPrintable(buttonText),
             qPrintable(modal->windowTitle()));
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Tested before the clock, so a condition that already holds returns without running the event
    // loop, and one met during the last wait still counts.
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QTest::qWait(5);
    }
    return true;
}
