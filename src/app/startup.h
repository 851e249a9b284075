#pragma once

class QApplication;

namespace Startup {
// Identity, icon, fonts and style of the process, before the first window.
void prepareApplication(QApplication &app);
}
