#include "app/startup.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QImageReader>
#include <QSocketNotifier>

#include <cerrno>
#include <thread>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "platform/widgets/identity.h"

namespace {
// Two pieces of the first window's work belong to the whole process and need
// nothing of the window: reading the font configuration, and loading the image
// plugins that Qt asks about the first picture file it reads (the style's icons).
// They run beside the window's building; the window waits for either only if
// it gets there first. Joined with the application, before Qt tears down what
// they use.
class WarmUp : public QObject
{
public:
    explicit WarmUp(QObject *parent)
        : QObject(parent)
        , m_fonts([] { QFontDatabase::families(); })
        , m_images([] { QImageReader::supportedImageFormats(); })
    {
    }

    ~WarmUp() override
    {
        m_fonts.join();
        m_images.join();
    }

private:
    std::thread m_fonts;
    std::thread m_images;
};

#if defined(Q_OS_UNIX)
// The pipe's write end, for the handler: all it may touch.
int signalWriteEnd = -1;

void tellLoop(int)
{
    const int saved = errno;
    const char byte = 0;
    // Full pipe: a quit is already on its way.
    [[maybe_unused]] const ssize_t written = ::write(signalWriteEnd, &byte, 1);
    errno = saved;
}
#endif
}

namespace Startup {
void quitOnSignals(std::function<void()> quit)
{
#if defined(Q_OS_UNIX)
    int ends[2];
    if (signalWriteEnd >= 0 || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    signalWriteEnd = ends[1];
    auto *notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [readEnd = ends[0], quit = std::move(quit)] {
        char bytes[64];
        while (::read(readEnd, bytes, sizeof bytes) > 0) {
        }
        quit();
    });
    struct sigaction action = {};
    action.sa_handler = tellLoop;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
#else
    Q_UNUSED(quit);
#endif
}

void prepareApplication(QApplication &app)
{
    new WarmUp(&app);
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
