#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include "support/x_display.h"
#include "x_keyboard.h"

// The main window in a process of its own, on a private X server (Xvfb)
// that this one starts, and keys sent to it through that server: the whole
// road of a real key press, from the server to the window's selection.
class XWindowRoad
{
public:
    // Starts the server, then the window on folder with the formats whose
    // captions are given turned on, its file list focused.
    XWindowRoad(const QString &folder, const QStringList &formats);
    ~XWindowRoad();
    XWindowRoad(const XWindowRoad &) = delete;
    XWindowRoad &operator=(const XWindowRoad &) = delete;

    // False, with reason(), if the road cannot be taken or has been lost.
    bool isReady();
    QString reason() const { return m_reason; }

    // Down, through the server; returns t0, stamped just before the key.
    qint64 pressDown() { return m_keyboard.pressDown(); }
    // Waits until the window tells that row is selected; false if it does not.
    bool waitForRow(qint64 row, int timeoutMs);

private:
    bool startWindow(const QString &folder, const QStringList &formats);
    // What the window has told, line by line: "window ID", "row N".
    void readWindow();

    PrivateXServer m_server{1280, 1024};
    QProcess m_window;
    QString m_display;
    XKeyboard m_keyboard;
    unsigned long m_windowId = 0;
    qint64 m_row = -1;
    QString m_reason;
};

// The window's side, in the child: "child-xwindow FOLDER CAPTIONS".
int runXWindowChild(const QString &folder, const QStringList &formats);
