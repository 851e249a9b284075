#include <QApplication>

#include "app/player_settings.h"
#include "app/startup.h"
#include "main_window/form1.h"
#include "platform/widgets/controls.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Startup::prepareApplication(app);

    form1 window(Startup::mediaEngines());
    PlayerSettings::keep(*window.WindowsMediaPlayer1);
    // Told to end, the program ends as its "QUITTER" button ends it: a copy
    // under way is stopped and leaves nothing behind. Then every loop ends,
    // a question's too: before the main loop runs (the start-up question)
    // the button's quit() has none to end, and the question would wait on.
    Startup::quitOnSignals([&window] {
        window.Command1->click();
        QCoreApplication::exit(0);
    });
    window.load();
    if (!window.isVisible()) {
        // Told to end during the start-up question: the loop would never be told again.
        return 0;
    }
    return app.exec();
}
