#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

// What an SVG drew at a size in pixels, kept in the user's cache folder: a
// start reads the pixels back instead of drawing the pictures again. An entry
// is named and checked by everything the drawing depends on (the SVG's bytes,
// the size, Qt's version, the system's fonts); one that does not match in
// every point, or whose pixels do not add up, is not used.
namespace PictureCache {
// The picture kept for that SVG at that size, or a null image.
QImage find(const QByteArray &svg, const QSize &pixels);
// Keeps a picture the SVG drew. Nothing is kept where the folder cannot be
// written; the drawing is simply done again next time.
void store(const QByteArray &svg, const QImage &image);
}
