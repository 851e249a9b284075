#pragma once

#include <QRect>
#include <QString>

class QDialog;
class QKeyEvent;
class QPushButton;
class QWidget;

// What the program's dialogs share: a fixed client area, a title bar with a
// close box only, modality without an owner, and buttons that are never the
// default unless asked.
namespace DialogSetup {
void prepare(QDialog &dialog, const QString &caption, int width, int height, const QString &icon);
QPushButton *button(QWidget *parent, const QString &caption, const QRect &geometry);
// The font of a dialog whose controls take none of their own: the
// application's, at 8.25 points.
void useWindowFont(QWidget &window);
// Places the dialog at the centre of the active window, or of the screen.
void centre(QDialog &dialog);
// The window the dialog is opened from: the active window, or else the
// program's main window; null when neither is shown.
QWidget *opener(const QDialog &dialog);
// Makes the dialog a window of its opener: kept above it, and off the task
// bars. Call before showing it.
void belongTo(QDialog &dialog, QWidget &owner);
// Enter or Escape, which a dialog without default and cancel buttons ignores.
bool isDialogKey(const QKeyEvent *event);
}
