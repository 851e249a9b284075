#include "platform/controls.h"

#include <QAccessible>

#include "platform/label_accessible.h"
#include "platform/vb_colors.h"

namespace {
// A system colour becomes a palette role, so it follows the desktop's scheme;
// a fixed one is written into the widget's own palette.
void applyForeColor(QWidget *widget, quint32 color)
{
    QPalette pal;
    if (VbColor::isSystem(color)) {
        widget->setPalette(pal);
        widget->setForegroundRole(VbColor::role(color));
    } else {
        pal.setColor(QPalette::WindowText, VbColor::resolve(color, pal));
        widget->setPalette(pal);
        widget->setForegroundRole(QPalette::WindowText);
    }
}
}

Label::Label(QWidget *parent)
    : QLabel(parent)
    , m_foreColor(VbColor::ButtonText)
{
    LabelAccessible::install();
    applyForeColor(this, m_foreColor);
}

QString Label::caption() const
{
    return text();
}

void Label::setCaption(const QString &caption)
{
    const QString old = text();
    setText(caption);
    // A named label's caption is not its name, so tell the tools its text changed.
    if (old != caption && !accessibleName().isEmpty() && QAccessible::isActive()) {
        QAccessibleTextUpdateEvent event(this, 0, old, caption);
        QAccessible::updateAccessibility(&event);
    }
}

quint32 Label::foreColor() const
{
    return m_foreColor;
}

void Label::setForeColor(quint32 color)
{
    m_foreColor = color;
    applyForeColor(this, color);
}

CommandButton::CommandButton(QWidget *parent)
    : QPushButton(parent)
    , m_backColor(VbColor::ButtonFace)
{
}

quint32 CommandButton::backColor() const
{
    return m_backColor;
}

void CommandButton::setBackColor(quint32 color)
{
    m_backColor = color;
    QPalette pal;
    if (!VbColor::isSystem(color)) {
        pal.setColor(QPalette::Button, VbColor::resolve(color, pal));
        pal.setColor(QPalette::ButtonText, Qt::black);
    }
    setPalette(pal);
}
