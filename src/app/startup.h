#pragma once

#include "platform/media/media_engine.h"

class QApplication;

// Where the program's parts are put together.
namespace Startup {
// Identity, icon, fonts and style of the process, before the first window.
void prepareApplication(QApplication &app);
// The players' engines: decoder processes, watched, over the output.
MediaEngineFactory mediaEngines();
}
