/*
 * Gives buttons an accessible interface whose actions end in a real click. Once install() has
 * registered the factory, Qt calls it for objects that are queried, and it answers for buttons
 * without a menu. Role, state and texts are read from the live button at each call, so nothing
 * here needs updating when the button changes. What the class does not handle itself goes to
 * QAccessibleWidget.
 */
#include "platform/widgets/button_accessible.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QKeySequence>
#include <QPushButton>
#include <QToolButton>

namespace {
// menu() is not part of QAbstractButton, so each class that has one is asked in turn.
bool hasMenu(const QAbstractButton *button)
{
    if (const auto *push = qobject_cast<const QPushButton *>(button)) {
        return push->menu() != nullptr;
    }
    if (const auto *tool = qobject_cast<const QToolButton *>(button)) {
        return tool->menu() != nullptr;
    }
    return false;
}

QAccessibleInterface *buttonFactory(const QString &, QObject *object)
{
    // A button with a menu keeps Qt's own interface: its action shows the menu.
    auto *button = qobject_cast<QAbstractButton *>(object);
    if (button && !hasMenu(button)) {
        return new ButtonAccessible(button);
    }
    // Null tells Qt to look further, to other factories and its own interfaces.
    return nullptr;
}

// The caption as it is read: mnemonic marks dropped, "&&" read as "&".
QString withoutMnemonic(const QString &text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // "Save && &Quit" reads "Save & Quit"; a single mark at the very end is dropped too.
        if (text.at(i) != QLatin1Char('&')) {
            plain += text.at(i);
        } else if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&')) {
            plain += QLatin1Char('&');
            ++i;
        }
    }
    return plain;
}
}

ButtonAccessible::ButtonAccessible(QAbstractButton *button)
    : QAccessibleWidget(button, QAccessible::Button)
{
}

void ButtonAccessible::install()
{
    // The static's initialiser runs once, so repeated calls do not register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(buttonFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

QAbstractButton *ButtonAccessible::button() const
{
    // The cast holds because the constructor accepts nothing but a QAbstractButton.
    return static_cast<QAbstractButton *>(widget());
}

QAccessible::Role ButtonAccessible::role() const
{
    const QAbstractButton *b = button();
    if (!b->isCheckable()) {
        return QAccessible::Button;
    }
    // Auto-exclusive buttons, as radio buttons are by default, allow one choice among their
    // siblings.
    return b->autoExclusive() ? QAccessible::RadioButton : QAccessible::CheckBox;
}

QAccessible::State ButtonAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    const QAbstractButton *b = button();
    state.checkable = b->isCheckable();
    state.checked = b->isChecked();
    // isChecked() is also true for a partly checked box, so the mixed flag is what tells the two
    // apart.
    if (const auto *box = qobject_cast<const QCheckBox *>(b)) {
        state.checkStateMixed = box->checkState() == Qt::PartiallyChecked;
    }
    state.pressed = b->isDown();
    if (const auto *push = qobject_cast<const QPushButton *>(b)) {
        state.defaultButton = push->isDefault();
    }
    return state;
}

QString ButtonAccessible::text(QAccessible::Text type) const
{
    QString text;
    if (type == QAccessible::Name) {
        text = widget()->accessibleName();
        if (text.isEmpty()) {
            text = withoutMnemonic(button()->text());
        }
    } else if (type == QAccessible::Accelerator) {
        const auto *push = qobject_cast<const QPushButton *>(button());
        // A default button reports Enter, even if its caption has a mnemonic.
        text = push && push->isDefault() ? QKeySequence(Qt::Key_Enter).toString(QKeySequence::NativeText)
                                         : QKeySequence::mnemonic(button()->text()).toString(QKeySequence::NativeText);
    }
    // Other text types, and a name or accelerator that came out empty, are left to the base class.
    return text.isEmpty() ? QAccessibleWidget::text(type) : text;
}

QStringList ButtonAccessible::actionNames() const
{
    QStringList names;
    // A disabled button offers neither press nor toggle, in line with doAction(), which ignores
    // them then.
    if (widget()->isEnabled()) {
        names << (button()->isCheckable() ? toggleAction() : pressAction());
    }
    return names + QAccessibleWidget::actionNames();
}

void ButtonAccessible::doAction(const QString &actionName)
{
    if (actionName != pressAction() && actionName != toggleAction()) {
        QAccessibleWidget::doAction(actionName);
        return;
    }
    // A click as the keyboard gives it: down, then clicked() a moment later.
    if (widget()->isEnabled()) {
        button()->animateClick();
    }
}

QStringList ButtonAccessible::keyBindingsForAction(const QString &actionName) const
{
    const QKeySequence shortcut = button()->shortcut();
    // The shortcut clicks the button, so it belongs to press and toggle and not to actions such as
    // setting focus.
    if ((actionName == pressAction() || actionName == toggleAction()) && !shortcut.isEmpty()) {
        return {shortcut.toString(QKeySequence::NativeText)};
    }
    return {};
}
