#pragma once

#include <QStringList>

#include <memory>

// Watches, while it lives, for any message box or dialog that shows up on its
// own: the program is to show none while previewing. Each one seen is written
// down ("title: text") and answered at once (No, Cancel, or closed), so that
// the test goes on and reports it instead of waiting for an answer forever.
class UnexpectedWindows
{
public:
    UnexpectedWindows();
    ~UnexpectedWindows();
    UnexpectedWindows(const UnexpectedWindows &) = delete;
    UnexpectedWindows &operator=(const UnexpectedWindows &) = delete;

    // Looks at once, as the timer would, and returns all seen so far.
    QStringList seen();
    void clear();

private:
    struct State;
    std::unique_ptr<State> d;
};
