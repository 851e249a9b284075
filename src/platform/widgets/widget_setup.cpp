/*
 * Each builder makes one control as a child of parent, gives it a fixed rectangle in the parent's
 * coordinates and returns it. Nothing is kept between calls: the parent deletes the control.
 * pictureButton() builds on commandButton(), and the two builders that take a colour set their
 * background through VbColor::role().
 */
#include "platform/widgets/widget_setup.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>

#include "platform/widgets/controls.h"
#include "platform/widgets/picture_render.h"
#include "platform/widgets/vb_colors.h"
#include "platform/widgets/wrapping_controls.h"

namespace WidgetSetup {
QFont font(const QString &family, qreal pointSize, bool bold)
{
    QFont f(family);
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    return f;
}

QGroupBox *frame(QWidget *parent, const QString &caption, const QRect &geometry, const QFont &font)
{
    auto *box = new QGroupBox(caption, parent);
    box->setGeometry(geometry);
    box->setFont(font);
    box->setFocusPolicy(Qt::NoFocus);
    return box;
}

Label *label(QWidget *parent, const QString &caption, const QRect &geometry, const QFont &font)
{
    auto *l = new Label(parent);
    l->setCaption(caption);
    l->setGeometry(geometry);
    l->setFont(font);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Keeps Qt from guessing the format, so a caption that looks like HTML is shown as typed.
    l->setTextFormat(Qt::PlainText);
    return l;
}

QFrame *line(QWidget *parent, int x1, int y, int x2, quint32 color)
{
    auto *l = new QFrame(parent);
    // Both ends belong to the line, hence the + 1: x1 = 10 and x2 = 20 give 11 pixels. x2 must not
    // be less than x1.
    l->setGeometry(x1, y, x2 - x1 + 1, 1);
    l->setFrameShape(QFrame::NoFrame);
    // With no frame shape the widget draws nothing itself, so this background fill is what makes
    // the line visible.
    l->setAutoFillBackground(true);
    l->setBackgroundRole(VbColor::role(color));
    return l;
}

QCheckBox *checkBox(QWidget *parent, const QString &caption, const QRect &geometry, const QFont &font,
                    bool checked, const QString &toolTip)
{
    // Tall boxes of the layout hold their caption on several lines.
    auto *box = new WrappingCheckBox(caption, parent);
    box->setGeometry(geometry);
    box->setFont(font);
    // Set before the caller gets the box, so toggled() connections made by the caller don't fire
    // for the starting state.
    box->setChecked(checked);
    box->setToolTip(toolTip);
    box->setAccessibleDescription(toolTip);
    return box;
}

CommandButton *commandButton(QWidget *parent, const QString &caption, const QRect &geometry, const QFont &font,
                             const QString &toolTip)
{
    auto *button = new CommandButton(parent);
    button->setText(caption);
    button->setGeometry(geometry);
    button->setFont(font);
    button->setToolTip(toolTip);
    button->setAccessibleDescription(toolTip);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
    // this one.
    button->setAutoDefault(false);
    return button;
}

CommandButton *pictureButton(QWidget *parent, const QString &picture, const QString &word, const QRect &geometry,
                             const QFont &font, const QString &toolTip)
{
    CommandButton *button = commandButton(parent, QString(), geometry, font, toolTip);
    button->setIcon(PictureRender::buttonIcon(picture));
    button->setIconSize(QSize(48, 48));
    button->setAccessibleName(word);
    return button;
}

Label *picture(QWidget *parent, const QString &picture, const QSize &size, const QRect &geometry,
               quint32 backColor)
{
    auto *box = new Label(parent);
    box->setGeometry(geometry);
    box->setAutoFillBackground(true);
    box->setBackgroundRole(VbColor::role(backColor));
    box->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PictureRender::keepDrawn(box, picture, size);
    box->setFocusPolicy(Qt::NoFocus);
    return box;
}
}
