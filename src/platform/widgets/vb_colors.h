#pragma once

#include <QColor>
#include <QPalette>
#include <QtGlobal>

// Colours as the layout gives them: 0x00BBGGRR for a fixed colour, 0x800000nn
// for the system colour nn, which follows the desktop's palette.
namespace VbColor {
constexpr quint32 ButtonText = 0x80000012;
constexpr quint32 ButtonFace = 0x8000000F;
constexpr quint32 ButtonShadow = 0x80000010;
constexpr quint32 WindowBackground = 0x80000005;
constexpr quint32 WindowText = 0x80000008;
constexpr quint32 Blue = 0x00FF0000;
constexpr quint32 Red = 0x000000FF;
constexpr quint32 Green = 0x0000FF00;

bool isSystem(quint32 value);
// The palette role of a system colour.
QPalette::ColorRole role(quint32 value);
QColor resolve(quint32 value, const QPalette &palette);
}
