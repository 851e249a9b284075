/*
 * Gives dialogs their shared window flags, fixed size, font, position and owner through free
 * functions that keep no state. prepare() fixes the size that centre() reads, so centring comes
 * after it. opener() looks for a window that can then be passed to belongTo() as the owner.
 */
#include "platform/widgets/dialog_setup.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include "platform/widgets/button_accessible.h"
#include "platform/widgets/taskbar.h"
#include "platform/widgets/wrapping_controls.h"

namespace DialogSetup {
void prepare(QDialog &dialog, const QString &caption, int width, int height, const QString &icon)
{
    ButtonAccessible::install();
    // Replaces the whole set of flags, so flags set on the dialog before this call are lost.
    dialog.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                          | Qt::MSWindowsFixedSizeDialogHint);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setWindowTitle(caption);
    dialog.setFixedSize(width, height);
    dialog.setWindowIcon(QIcon(icon));
}

QPushButton *button(QWidget *parent, const QString &caption, const QRect &geometry)
{
    // A caption too wide for the button goes on two lines, as the layout's tall buttons expect.
    auto *b = new WrappingPushButton(caption, parent);
    b->setGeometry(geometry);
    // Inside a QDialog a push button is auto-default from the start, and Enter would press it.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

void useWindowFont(QWidget &window)
{
    QFont font = QApplication::font();
    font.setPointSizeF(8.25);
    window.setFont(font);
}

void centre(QDialog &dialog)
{
    QRect area;
    if (QWidget *active = QApplication::activeWindow(); active && active != &dialog) {
        area = active->frameGeometry();
    } else if (QScreen *screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    if (area.isValid()) {
        // For an area of 800 by 600 at 0,0 the centre is 399,299, so a 400 by 300 dialog goes to
        // 199,149.
        dialog.move(area.center() - QPoint(dialog.width() / 2, dialog.height() / 2));
    }
}

QWidget *opener(const QDialog &dialog)
{
    if (QWidget *active = QApplication::activeWindow(); active && active != &dialog) {
        return active;
    }
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        // The type must be exactly Qt::Window, so other dialogs, popups and tool windows are
        // passed over.
        if (window != &dialog && window->isVisible() && window->windowType() == Qt::Window) {
            return window;
        }
    }
    return nullptr;
}

void belongTo(QDialog &dialog, QWidget &owner)
{
    // Left to itself, Qt makes a dialog transient for the application as a whole.
    dialog.winId();
    // The handle exists only once winId() has created the native window.
    if (QWindow *window = dialog.windowHandle()) {
        window->setTransientParent(owner.window()->windowHandle());
        Taskbar::leaveOut(*window);
    }
}

bool isDialogKey(const QKeyEvent *event)
{
    // Enter on the number pad carries KeypadModifier, hence the second case; Shift+Enter is
    // refused.
    const int key = event->key();
    return event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier
        ? key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter
        : false;
}
}
