#include <QApplication>

#include "app/startup.h"
#include "main_window/form1.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Startup::prepareApplication(app);

    form1 window(Startup::mediaEngines());
    window.load();
    return app.exec();
}
