#include <QApplication>

#include "app/player_settings.h"
#include "app/startup.h"
#include "main_window/form1.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Startup::prepareApplication(app);

    form1 window;
    PlayerSettings::keep(*window.WindowsMediaPlayer1);
    window.load();
    return app.exec();
}
