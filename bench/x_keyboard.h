#pragma once

#include <QString>

#include <memory>

// The keyboard of an X server, driven through its XTest extension: keys
// that the server delivers to the focused window as it does a real
// keyboard's. The X headers stay in its source: their macros clash with Qt's.
class XKeyboard
{
public:
    XKeyboard();
    ~XKeyboard();
    XKeyboard(const XKeyboard &) = delete;
    XKeyboard &operator=(const XKeyboard &) = delete;

    // Connects to the display (":1"); false, with reason(), if it cannot or
    // the server has no XTest.
    bool open(const QString &display);
    QString reason() const { return m_reason; }
    // Lets go of the display; before the server goes, or Xlib ends the process.
    void close();

    // Gives the keyboard focus to a window, and waits until the server has done it.
    void focus(unsigned long window);
    // A press and release of Down, flushed to the server; returns the
    // monotonic time (ns) stamped just before the press.
    qint64 pressDown();

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
    QString m_reason;
};
