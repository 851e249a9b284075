/*
 * Closes dialogs that come up while a test runs and keeps a note of them. A timer calls
 * State::look every 10 ms, also from inside the nested event loop of a dialog's exec(), so a test
 * blocked there can go on. look gathers the open dialogs and modal windows, then describes and
 * dismisses them one by one.
 */
#include "support/unexpected_windows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

namespace {

// The answer that changes least: No (a deletion does not happen), then
// Cancel, then whatever the box offers.
void dismiss(QWidget *window)
{
    if (auto *box = qobject_cast<QMessageBox *>(window)) {
        // The role is the outer loop, so a No button wins over a Cancel button that stands before
        // it.
        for (QMessageBox::ButtonRole role : {QMessageBox::NoRole, QMessageBox::RejectRole}) {
            for (QAbstractButton *button : box->buttons()) {
                if (box->buttonRole(button) == role) {
                    button->click();
                    return;
                }
            }
        }
        if (!box->buttons().isEmpty()) {
            box->buttons().constFirst()->click();
            return;
        }
    }
    if (auto *dialog = qobject_cast<QDialog *>(window)) {
        dialog->reject();
    }
    // A dialog that refuses to be rejected, or another modal window.
    window->hide();
}

QString describe(QWidget *window)
{
    QString text = window->windowTitle();
    if (auto *box = qobject_cast<QMessageBox *>(window)) {
        text += QStringLiteral(": ") + box->text();
    }
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(window->metaObject()->className()), text);
}

} // namespace

struct UnexpectedWindows::State
{
    QTimer timer;
    QStringList seen;

    void look()
    {
        QList<QWidget *> found;
        if (QWidget *modal = QApplication::activeModalWidget()) {
            found.append(modal);
        }
        // Adds dialogs that are not modal and modal windows other than the active one. The
        // contains test keeps the active one from being noted twice.
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && !found.contains(window)
                && (qobject_cast<QDialog *>(window) || window->windowModality() != Qt::NonModal)) {
                found.append(window);
            }
        }
        for (QWidget *window : found) {
            // Described first, since dismissing may destroy the window.
            seen.append(describe(window));
            dismiss(window);
        }
    }
};

UnexpectedWindows::UnexpectedWindows()
    : d(std::make_unique<State>())
{
    // The timer is part of State and dies with it, so the pointer is valid whenever the lambda
    // runs.
    QObject::connect(&d->timer, &QTimer::timeout, [state = d.get()] { state->look(); });
    d->timer.start(10);
}

UnexpectedWindows::~UnexpectedWindows() = default;

QStringList UnexpectedWindows::seen()
{
    // Picks up a window opened since the last tick, which this call then dismisses too.
    d->look();
    return d->seen;
}

void UnexpectedWindows::clear()
{
    d->seen.clear();
}
