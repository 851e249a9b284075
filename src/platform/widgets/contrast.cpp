/*
 * Rates how well one colour reads on another from their luminance, and shifts an ink until it
 * reads well enough.
 */
#include "platform/widgets/contrast.h"

#include <algorithm>
#include <cmath>

namespace Contrast {
double luminance(const QColor &color)
{
    // Undoes the sRGB curve, as the weights below apply to linear light.
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

double ratio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // Lighter over darker, so the argument order does not matter: white and black give 1.05 / 0.05
    // = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool isDark(const QColor &ground)
{
    // Near 0.18 white and black contrast about equally with the ground; below it white does
    // better.
    return luminance(ground) < 0.18;
}

QColor towards(const QColor &ink, const QColor &ground, double wanted)
{
    const float target = isDark(ground) ? 1.0f : 0.0f;
    QColor mixed = ink;
    for (int step = 1; step <= 20 && ratio(mixed, ground) < wanted; ++step) {
        // Each step mixes from the original ink, not the last result, so step 20 reaches the
        // target itself.
        const float t = float(step) / 20.0f;
        mixed = QColor::fromRgbF(ink.redF() + (target - ink.redF()) * t, ink.greenF() + (target - ink.greenF()) * t,
                                 ink.blueF() + (target - ink.blueF()) * t);
    }
    return mixed;
}
}
