#include <QApplication>

#include "app/startup.h"
#include "main_window/form1.h"
#include "platform/widgets/controls.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Startup::prepareApplication(app);

    form1 window;
    // Told to end, the program ends as its "QUITTER" button ends it: a copy
    // under way is stopped and leaves nothing behind.
    Startup::quitOnSignals([&window] { window.Command1->click(); });
    window.load();
    if (!window.isVisible()) {
        // Told to end during the start-up question: the loop would never be told again.
        return 0;
    }
    return app.exec();
}
