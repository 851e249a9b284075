#pragma once

#include <QString>

#include <memory>

// Guards a test against a Qt thread that stops answering. While it lives, a
// timer on the Qt thread beats every 50 ms and a thread of its own watches the
// beats. After stallMs without one, it prints which test stalled and what it
// was doing, then the stacks of the Qt thread and of the others, and aborts
// the process: a hung test must fail the run, not hang it. A pause of the
// whole process (a debugger attached, SIGSTOP) is not counted.
//
// Construct it on the Qt thread, after any set-up that blocks on purpose (such
// as encoding test media), and keep the event loop running meanwhile: synchronous
// work longer than stallMs counts as a stall. Built with AddressSanitizer it
// allows ten times as long; QUIVANE_WATCHDOG_STALL_MS, when set, replaces it.
class Watchdog
{
public:
    static constexpr int defaultStallMs = 1000;
    static constexpr int beatMs = 50;

    explicit Watchdog(int stallMs = defaultStallMs);
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    // A few words on what the test is doing now, printed with a stall.
    void setActivity(const QString &activity);
    // The longest time between two beats seen so far, in ms.
    qint64 longestGapMs() const;

private:
    struct State;
    std::unique_ptr<State> d;
};
