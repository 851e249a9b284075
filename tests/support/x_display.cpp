/*
 * Starts an Xvfb server as a child process and sends mouse events to an X display through XTest.
 * The server's constructor blocks until the child has written its display number to a pipe, and
 * the destructor ends the child and waits for it. The pointer does not know the server object: it
 * opens whatever DISPLAY names, so DISPLAY must be set from display() before a pointer is made.
 * Neither constructor throws for a failed start; callers ask failure() or isValid().
 */
#include "support/x_display.h"

#include <QByteArray>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/base/unique_fd.h"

// Last: Xlib's macros (None, Bool, Status...) would clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

extern char **environ;

namespace {
// Xvfb writes its display number on this pipe once it takes connections.
QString readDisplayNumber(int fd, int timeoutMs)
{
    // The number may come in pieces, so it is collected until the newline: "7\n" gives "7". The
    // timeout holds for each wait, not for the sum of them.
    std::string line;
    pollfd watched{fd, POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
        const int ready = ::poll(&watched, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return {};
        }
        char chunk[32];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // 0 is the end of the pipe: the server has exited without giving a number.
        if (got <= 0) {
            return {};
        }
        line.append(chunk, size_t(got));
    }
    return QString::fromStdString(line).trimmed();
}
} // namespace

PrivateXServer::PrivateXServer(int width, int height)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        m_failure = QStringLiteral("Xvfb is not installed (scripts/deps.sh installs it)");
        return;
    }
    int ends[2];
    if (::pipe(ends) != 0) {
        m_failure = QStringLiteral("no pipe for Xvfb's display number");
        return;
    }
    UniqueFd reading(ends[0]);
    // Left without close-on-exec, unlike the reading end, because the server must inherit the
    // descriptor that -displayfd names.
    UniqueFd writing(ends[1]);
    ::fcntl(reading.get(), F_SETFD, FD_CLOEXEC);

    const std::string path = program.toStdString();
    const std::string fd = std::to_string(writing.get());
    // For 1280 by 800 this is "1280x800x24", the last number being the colour depth.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -noreset keeps the server as it is when its last client disconnects.
    std::vector<std::string> words = {path, "-displayfd", fd, "-screen", "0", screen,
                                      "-dpi", "96", "-nolisten", "tcp", "-noreset"};
    // Points into the strings of words, which must therefore stay unchanged until the spawn; the
    // list has to end with a null pointer.
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    // Its start-up chatter (keymap warnings) is not the test's.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy closed the child holds the only writing end, so a server that dies is
    // seen at once as end of pipe, not after the full timeout.
    writing.reset();
    if (spawned != 0) {
        // The pid is unspecified after a failed spawn; -1 keeps the destructor from signalling
        // some other process.
        m_pid = -1;
        m_failure = QStringLiteral("Xvfb could not be started");
        return;
    }
    // Generous: on a loaded machine the server takes a while to come up.
    const QString number = readDisplayNumber(reading.get(), 30000);
    // m_pid stays set here, so the destructor still stops the server.
    if (number.isEmpty()) {
        m_failure = QStringLiteral("Xvfb started but gave no display");
        return;
    }
    m_display = QLatin1Char(':') + number;
}

PrivateXServer::~PrivateXServer()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // Reaps the child, so this blocks until the server has ended; a wait broken off by a
        // signal is taken up again.
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

QString PrivateXServer::display() const
{
    return m_display;
}

QString PrivateXServer::failure() const
{
    return m_failure;
}

// Keeps Xlib's types and macros out of the header.
struct FakePointer::Connection
{
    struct Closer
    {
        void operator()(Display *display) const { XCloseDisplay(display); }
    };
    std::unique_ptr<Display, Closer> display;
};

FakePointer::FakePointer()
    : m_connection(std::make_unique<Connection>())
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return;
    }
    m_connection->display.reset(display);
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // Without XTest the connection is dropped, which makes isValid() false.
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        m_connection->display.reset();
    }
}

// Defined here because the unique_ptr needs the complete Connection to delete it.
FakePointer::~FakePointer() = default;

bool FakePointer::isValid() const
{
    return m_connection->display != nullptr;
}

void FakePointer::moveTo(QPoint position)
{
    // Null unless isValid(), which callers must check first: Xlib does not accept a null display.
    Display *display = m_connection->display.get();
    XTestFakeMotionEvent(display, -1, position.x(), position.y(), CurrentTime);
    // Sends the request and waits until the server has handled it; False keeps the events already
    // queued.
    XSync(display, False);
}

void FakePointer::press()
{
    Display *display = m_connection->display.get();
    // Button 1 stays down until release() is called.
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
}

void FakePointer::release()
{
    Display *display = m_connection->display.get();
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}
