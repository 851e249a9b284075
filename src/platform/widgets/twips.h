#pragma once

#include <QRect>
#include <QtMath>

// Layout figures are kept in twips; 15 twips make one logical pixel, and Qt's
// high-DPI scaling takes it from there.
constexpr int twipsPerPixel = 15;

constexpr int twips(int value)
{
    return (value >= 0 ? value + twipsPerPixel / 2 : value - twipsPerPixel / 2) / twipsPerPixel;
}

constexpr QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(twips(left), twips(top), twips(width), twips(height));
}
