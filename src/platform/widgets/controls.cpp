#include "platform/widgets/controls.h"

#include <QAccessible>
#include <QEvent>
#include <QPainter>

#include "platform/widgets/contrast.h"
#include "platform/widgets/label_accessible.h"
#include "platform/widgets/vb_colors.h"

namespace {
// A fixed colour that would all but vanish on the desktop's background (black
// on a dark scheme, say) is lightened or darkened, keeping its hue, until it
// reads well. On the usual light schemes every colour of the layout is kept.
QColor legible(const QColor &ink, const QColor &ground)
{
    return Contrast::ratio(ink, ground) >= 3.0 ? ink : Contrast::towards(ink, ground, 4.5);
}

// The colour the widget is drawn on: that of the nearest ancestor that fills its background.
QColor groundOf(const QWidget *widget)
{
    const QWidget *ground = widget->parentWidget() ? widget->parentWidget() : widget;
    while (!ground->autoFillBackground() && !ground->isWindow() && ground->parentWidget()) {
        ground = ground->parentWidget();
    }
    return ground->palette().color(ground->backgroundRole());
}

// A system colour becomes a palette role, so it follows the desktop's scheme;
// a fixed one is written into the widget's own palette.
void applyForeColor(QWidget *widget, quint32 color)
{
    QPalette pal;
    if (VbColor::isSystem(color)) {
        // Set again on every preview: the palette is not worked out anew for nothing.
        if (!widget->testAttribute(Qt::WA_SetPalette) && widget->foregroundRole() == VbColor::role(color)) {
            return;
        }
        widget->setPalette(pal);
        widget->setForegroundRole(VbColor::role(color));
    } else {
        const QColor ink = legible(VbColor::resolve(color, pal), groundOf(widget));
        if (widget->palette().isBrushSet(QPalette::Active, QPalette::WindowText)
            && widget->palette().color(QPalette::WindowText) == ink
            && widget->foregroundRole() == QPalette::WindowText) {
            return;
        }
        pal.setColor(QPalette::WindowText, ink);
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

void Label::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // A new scheme or a new container may call for another shade of a fixed colour.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        && !VbColor::isSystem(m_foreColor)) {
        applyForeColor(this, m_foreColor);
    }
}

void Label::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    if (!hasFocus()) {
        return;
    }
    // The style's focus frame is a faint line, lost on a picture: this one is
    // drawn in the selection colour, whichever way the focus came.
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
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
