#include "platform/widgets/wrapping_controls.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace {
constexpr int WrapFlags = Qt::TextWordWrap | Qt::TextShowMnemonic;
}

void WrappingCheckBox::paintEvent(QPaintEvent *)
{
    // The style's own steps for a check box, with a label that may wrap.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;

    QStyleOptionButton part = option;
    part.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    // The layout's lowest boxes are shorter than the style's indicator: shrink it rather than cut it.
    if (part.rect.height() > height()) {
        part.rect = QRect(part.rect.left(), 0, height(), height());
    }
    painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, part);

    const QRect textRect = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    int flags = int(Qt::AlignLeft | Qt::AlignVCenter) | WrapFlags;
    // Lines a little taller than the box lose the empty space above the first
    // line's capitals rather than the last line's descenders.
    if (fontMetrics().boundingRect(textRect, flags, caption).height() > textRect.height()) {
        flags = int(Qt::AlignLeft | Qt::AlignBottom) | WrapFlags;
    }
    painter.drawItemText(textRect, flags, palette(), isEnabled(), caption, foregroundRole());

    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = fontMetrics().boundingRect(textRect, flags, caption).adjusted(-1, 0, 1, 0) & rect();
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

bool WrappingCheckBox::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

void WrappingPushButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);

    QRect textRect = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    if (option.state & (QStyle::State_On | QStyle::State_Sunken)) {
        textRect.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                           style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    }
    painter.drawItemText(textRect, int(Qt::AlignCenter) | WrapFlags, palette(), isEnabled(), caption,
                         QPalette::ButtonText);
}
