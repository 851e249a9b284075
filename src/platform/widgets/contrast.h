#pragma once

#include <QColor>

// Legibility of one colour on another, as the usual accessibility guidelines
// measure it: a ratio from 1 (the same) to 21 (black on white).
namespace Contrast {
double luminance(const QColor &color);
double ratio(const QColor &a, const QColor &b);
bool isDark(const QColor &ground);
// The ink moved towards white on a dark ground, or black on a light one, in
// small steps, until it reaches the wanted ratio (or white or black).
QColor towards(const QColor &ink, const QColor &ground, double wanted);
}
