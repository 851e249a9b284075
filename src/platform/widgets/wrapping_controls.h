#pragma once

#include <QCheckBox>
#include <QPushButton>

// A check box whose caption wraps at word boundaries when it does not fit on
// one line, as the layout's taller boxes expect; a click anywhere on it
// toggles it.
class WrappingCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    using QCheckBox::QCheckBox;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
};

// A push button whose caption wraps at word boundaries when it does not fit
// on one line, as the layout's taller buttons expect.
class WrappingPushButton : public QPushButton
{
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent *event) override;
};
