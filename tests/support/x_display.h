#pragma once

#include <QPoint>
#include <QString>

#include <sys/types.h>

#include <memory>

// A private X server (Xvfb) for a test that needs a real display: started
// before the application, so that the application connects to it, and stopped
// with this object. Without Xvfb, or when it does not start, display() is
// empty and failure() says why.
class PrivateXServer
{
public:
    PrivateXServer(int width, int height);
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer &) = delete;
    PrivateXServer &operator=(const PrivateXServer &) = delete;

    // ":N", for DISPLAY.
    QString display() const;
    QString failure() const;

private:
    pid_t m_pid = -1;
    QString m_display;
    QString m_failure;
};

// The mouse of the X server named by DISPLAY, moved and pressed through the
// XTest extension, as a user's hand would: the server sends the events to
// whichever windows are under it. Positions are in the screen's pixels. One
// thread at a time uses an object; each has its own connection.
class FakePointer
{
public:
    FakePointer();
    ~FakePointer();
    FakePointer(const FakePointer &) = delete;
    FakePointer &operator=(const FakePointer &) = delete;

    // False when the display cannot be opened or has no XTest.
    bool isValid() const;

    // Each returns once the server has taken the event.
    void moveTo(QPoint position);
    void press();
    void release();

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};
