#pragma once

#include <QAccessibleWidget>

class QAbstractButton;

// What assistive tools see of a button or a check box. Its Press and Toggle
// actions click it, as the mouse does, so they run the handlers connected to
// clicked(); Qt's own Toggle only flips the box. The click comes a moment
// later, as a keyboard click does, so a dialog that it opens does not hold the
// tool's call.
class ButtonAccessible : public QAccessibleWidget
{
public:
    explicit ButtonAccessible(QAbstractButton *button);

    // Makes every button without a menu use this interface; safe to call
    // more than once. Call it before the first button is queried.
    static void install();

    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text type) const override;

    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &actionName) const override;

private:
    QAbstractButton *button() const;
};
