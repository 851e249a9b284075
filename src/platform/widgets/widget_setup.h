#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

class CommandButton;
class Label;
class QCheckBox;
class QFrame;
class QGroupBox;
class QWidget;

// Small builders for the controls of the fixed-layout windows.
namespace WidgetSetup {
QFont font(const QString &family, qreal pointSize, bool bold = false);
QGroupBox *frame(QWidget *parent, const QString &caption, const QRect &geometry, const QFont &font);
Label *label(QWidget *parent, const QString &caption, const QRect &geometry, const QFont &font);
// A horizontal line one pixel high, in a system colour.
QFrame *line(QWidget *parent, int x1, int y, int x2, quint32 color);
QCheckBox *checkBox(QWidget *parent, const QString &caption, const QRect &geometry, const QFont &font,
                    bool checked, const QString &toolTip);
CommandButton *commandButton(QWidget *parent, const QString &caption, const QRect &geometry, const QFont &font,
                             const QString &toolTip);
// A button showing a 48x48 picture and no caption; word is its accessible name.
CommandButton *pictureButton(QWidget *parent, const QString &picture, const QString &word, const QRect &geometry,
                             const QFont &font, const QString &toolTip);
// A picture box: the picture drawn at its own size in the top-left corner.
Label *picture(QWidget *parent, const QString &picture, const QSize &size, const QRect &geometry,
               quint32 backColor);
}
