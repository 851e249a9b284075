/*
 * Runs the main window in a child process on a private X server and follows its selection through
 * a pipe. The parent starts the child, waits for its "window ID" line, then focuses that window
 * through the server. After each key the child prints "row N", which waitForRow() looks for.
 * Closing the child's input ends it.
 */
#include "x_window.h"

#include "bench.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QTest>

#include "main_window/form1.h"
#include "platform/widgets/file_list.h"
#include "support/main_window_fixture.h"

#include <cstdio>
#include <unistd.h>

namespace {

constexpr int windowStartMs = 60000;

} // namespace

// Each step needs the one before: the server's display, the window's ID, then the keyboard. The
// first to fail leaves its reason, which isReady() reports.
XWindowRoad::XWindowRoad(const QString &folder, const QStringList &formats)
{
    m_display = m_server.display();
    if (m_display.isEmpty()) {
        m_reason = m_server.failure();
    } else if (startWindow(folder, formats) && m_keyboard.open(m_display)) {
        // No window manager: the server is told where the keys go.
        m_keyboard.focus(m_windowId);
    } else if (m_reason.isEmpty()) {
        m_reason = m_keyboard.reason();
    }
}

XWindowRoad::~XWindowRoad()
{
    m_keyboard.close();
    if (m_window.state() != QProcess::NotRunning) {
        // The end of its input ends the window as a user closing it would:
        // its decoder processes go with it.
        m_window.closeWriteChannel();
        // A child that does not leave within five seconds is killed, so that none outlives the
        // server it draws on.
        if (!m_window.waitForFinished(5000)) {
            m_window.kill();
            m_window.waitForFinished(2000);
        }
    }
}

bool XWindowRoad::isReady()
{
    // The first reason is kept, so a road once lost never becomes ready again.
    if (m_reason.isEmpty() && m_window.state() != QProcess::Running) {
        m_reason = QStringLiteral("the window on the X server has ended");
    }
    return m_reason.isEmpty();
}

bool XWindowRoad::startWindow(const QString &folder, const QStringList &formats)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    m_window.setProcessEnvironment(environment);
    m_window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_window.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("child-xwindow"), folder, formats.join(u',')});
    // The wait also ends when the child exits early, instead of lasting the full minute; the ID
    // still being 0 then tells this from success.
    if (!bench::waitUntil(
            [this] {
                readWindow();
                return m_windowId != 0 || m_window.state() == QProcess::NotRunning;
            },
            windowStartMs)
        || m_windowId == 0) {
        m_reason = QStringLiteral("the window on the X server did not start");
        return false;
    }
    return true;
}

// Takes in only complete lines and keeps the latest row. If "row 5" and "row 6" are both waiting,
// m_row ends as 6 and a wait for 5 fails, so each key needs its own wait.
void XWindowRoad::readWindow()
{
    while (m_window.canReadLine()) {
        const QList<QByteArray> words = m_window.readLine().trimmed().split(' ');
        if (words.size() != 2) {
            continue;
        }
        if (words[0] == "window") {
            m_windowId = words[1].toULong();
        } else if (words[0] == "row") {
            m_row = words[1].toLongLong();
        }
    }
}

// Succeeds at once if row is already the last one told, so the row asked for must differ from the
// one selected before the key.
bool XWindowRoad::waitForRow(qint64 row, int timeoutMs)
{
    return bench::waitUntil(
        [&] {
            readWindow();
            return m_row == row || m_window.state() != QProcess::Running;
        },
        timeoutMs)
        && m_row == row;
}

int runXWindowChild(const QString &folder, const QStringList &formats)
{
    std::unique_ptr<form1> window = startMainWindow(folder);
    bench::turnOnFormats(*window, formats);
    // Leaving without printing an ID is how the parent learns of the failure.
    if (!QTest::qWaitForWindowExposed(window.get(), 10000)) {
        return 1;
    }
    window->activateWindow();
    // With no window manager, the measure also gives it the focus through the server.
    if (!QTest::qWaitForWindowActive(window.get(), 2000)) {
        std::fprintf(stderr, "xwindow: not active yet\n");
    }
    window->File1->setFocus();
    // Told after the window's own handler has run.
    FileList *list = window->File1;
    QObject::connect(list, &FileList::click, list, [list] {
        std::printf("row %lld\n", static_cast<long long>(list->listIndex()));
        std::fflush(stdout);
    });
    // Printed only after the click handler is connected: the parent may send keys as soon as it
    // reads this, and no row may go untold. The flush is needed because output to a pipe is held
    // back.
    std::printf("window %llu\n", static_cast<unsigned long long>(window->winId()));
    std::fflush(stdout);
    // Its input ends when the measure is over.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&input] {
        char buffer[64];
        // Zero is the end of input, brought about by the parent closing its side or ending. Such a
        // pipe stays readable, so the notifier is switched off to keep it from firing again.
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}
