#pragma once

#include <QString>

// Modal message boxes above all windows, with French buttons.
namespace MsgBox {
constexpr int YesNoQuestion = 4132; // Yes and No, question icon, system-modal
constexpr int OkInformation = 4160; // OK, information icon, system-modal
constexpr int DefaultButton2 = 256; // added to the flags: the second button is the default one
constexpr int Ok = 1;
constexpr int Yes = 6;
constexpr int No = 7;

// Shows the box and returns the button pressed: 6 Yes or 7 No for a question,
// 1 for a notice. Enter answers the first button; Escape and the close box do
// not dismiss a Yes/No box.
int show(const QString &text, int flags, const QString &title);
}
