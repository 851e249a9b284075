/*
 * Turns layout colour numbers into Qt colours, taking system colours from the given palette.
 */
#include "platform/widgets/vb_colors.h"

namespace VbColor {
bool isSystem(quint32 value)
{
    return (value & 0xFF000000u) == 0x80000000u;
}

QPalette::ColorRole role(quint32 value)
{
    // Only the low byte counts; an unlisted code is drawn as window text.
    switch (value & 0xFF) {
    case 0x05: return QPalette::Base;
    case 0x08: return QPalette::WindowText;
    case 0x0F: return QPalette::Button;
    case 0x10: return QPalette::Dark;
    case 0x12: return QPalette::ButtonText;
    default: return QPalette::WindowText;
    }
}

QColor resolve(quint32 value, const QPalette &palette)
{
    if (!isSystem(value)) {
        // Red is the lowest byte: 0x00FF0000 gives (0, 0, 255), blue.
        return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
    }
    return palette.color(role(value));
}
}
