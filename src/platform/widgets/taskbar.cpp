/*
 * Sets the skip-taskbar window state on an X11 window before it is mapped, and compiles to an
 * empty function where Qt or the build has no xcb.
 */
#include "platform/widgets/taskbar.h"

#include <QGuiApplication>
#include <QWindow>

#if QT_CONFIG(xcb) && defined(QUIVANE_HAVE_XCB)
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {
// The atom is created if the server does not have it yet, so none comes back only when the request
// fails.
xcb_atom_t atomNamed(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name);
    // The reply is allocated by xcb with malloc and must be released with free.
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}
}

namespace Taskbar {
void leaveOut(QWindow &window)
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection() || window.isVisible()) {
        return;
    }
    xcb_connection_t *connection = x11->connection();
    const xcb_atom_t state = atomNamed(connection, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = atomNamed(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE) {
        return;
    }
    // The window manager reads the states of a window when it maps it; Qt
    // adds its own to these.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, xcb_window_t(window.winId()), state, XCB_ATOM_ATOM, 32,
                        1, &skipTaskbar);
    // xcb buffers its requests; the flush sends this one now.
    xcb_flush(connection);
}
}
#else
namespace Taskbar {
void leaveOut(QWindow &)
{
}
}
#endif
