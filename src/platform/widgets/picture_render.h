#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

class QLabel;

// The program's SVG pictures, drawn for the desktop's colour scheme: on a dark
// background the words a picture holds (its text elements) are lightened,
// keeping their hue, until they read well; everything else keeps its colours.
namespace PictureRender {
// A picture drawn at size (logical pixels) for a screen of that pixel ratio,
// on the given background colour.
QPixmap pixmap(const QString &resource, const QSize &size, qreal ratio, const QColor &ground);
// An icon drawn on the application's button face, at whatever size and pixel
// ratio it is asked for, following the palette.
QIcon buttonIcon(const QString &resource);
// Keeps a label's picture drawn for its current background and pixel ratio.
void keepDrawn(QLabel *label, const QString &resource, const QSize &size);
}
