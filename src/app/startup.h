#pragma once

#include <functional>

class QApplication;

namespace Startup {
// Identity, icon, fonts and style of the process, before the first window.
void prepareApplication(QApplication &app);

// From now on SIGTERM (a logout, a shutdown, a kill), SIGINT and SIGHUP run
// quit on the event loop, as the window's own button would be pressed. The
// handlers only write a byte to a pipe that the event loop reads.
void quitOnSignals(std::function<void()> quit);
}
