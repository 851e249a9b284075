#pragma once

class QWindow;

namespace Taskbar {
// Asks the desktop to leave a window that belongs to another one off its task
// bars; call it before the window is shown. On X11 that is a window manager
// hint; on Windows a window with an owner has no taskbar button anyway, and
// elsewhere there is nothing to ask.
void leaveOut(QWindow &window);
}
