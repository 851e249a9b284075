/*
 * Sends Down key presses to an X server over a connection of its own. open() builds the connection
 * and finds the key's code, focus() then directs the keyboard to a window, and pressDown() queues
 * the key and flushes it. Without a connection, the last two send nothing.
 */
#include "x_keyboard.h"

#include "bench.h"


// After every Qt header: X11 defines None, Bool, KeyPress...
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Owns the display, so each early return from open() also closes it.
struct XKeyboard::Connection
{
    Display *display = nullptr;
    KeyCode down = 0;
    ~Connection()
    {
        if (display) {
            XCloseDisplay(display);
        }
    }
};

XKeyboard::XKeyboard() = default;

// Defined here, where Connection is complete, as unique_ptr needs to delete it.
XKeyboard::~XKeyboard() = default;

void XKeyboard::close()
{
    m_connection.reset();
}

bool XKeyboard::open(const QString &display)
{
    auto connection = std::make_unique<Connection>();
    connection->display = XOpenDisplay(display.toLocal8Bit().constData());
    if (!connection->display) {
        m_reason = QStringLiteral("cannot connect to the X display %1").arg(display);
        return false;
    }
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(connection->display, &event, &error, &major, &minor)) {
        m_reason = QStringLiteral("the X server %1 has no XTest extension").arg(display);
        return false;
    }
    connection->down = XKeysymToKeycode(connection->display, XK_Down);
    if (connection->down == 0) {
        m_reason = QStringLiteral("the X server's keymap has no Down key");
        return false;
    }
    // Stored only once every check has passed; a failed open() leaves an earlier connection in
    // place.
    m_connection = std::move(connection);
    return true;
}

void XKeyboard::focus(unsigned long window)
{
    if (m_connection) {
        // The window must be viewable: otherwise the server answers with an error, on which Xlib's
        // default handler ends the process.
        XSetInputFocus(m_connection->display, Window(window), RevertToParent, CurrentTime);
        XSync(m_connection->display, False);
    }
}

qint64 XKeyboard::pressDown()
{
    const qint64 t0 = bench::nowNs();
    if (m_connection) {
        XTestFakeKeyEvent(m_connection->display, m_connection->down, True, CurrentTime);
        XTestFakeKeyEvent(m_connection->display, m_connection->down, False, CurrentTime);
        XFlush(m_connection->display);
    }
    return t0;
}
