#include "app/startup.h"

#include <QApplication>
#include <QFont>
#include <QIcon>

#include "platform/widgets/identity.h"

namespace Startup {
void prepareApplication(QApplication &app)
{
    QApplication::setApplicationName(AppIdentity::title());
    QApplication::setApplicationVersion(QStringLiteral("%1.%2.%3")
                                            .arg(AppIdentity::major())
                                            .arg(AppIdentity::minor())
                                            .arg(AppIdentity::revision()));
    QApplication::setDesktopFileName(QStringLiteral("quivane"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon.svg")));

    // The faces of the layout, or their nearest free relatives.
    QFont::insertSubstitutions(QStringLiteral("Verdana"), {QStringLiteral("DejaVu Sans"), QStringLiteral("Bitstream Vera Sans")});
    QFont::insertSubstitutions(QStringLiteral("Microsoft Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});

    // The windows' default font: the desktop's dialog face at 8.25 pt.
    QFont base = QApplication::font();
    base.setPointSizeF(8.25);
    QApplication::setFont(base);
    app.setQuitOnLastWindowClosed(true);
}
}
