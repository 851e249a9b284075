#pragma once

#include <chrono>
#include <functional>
#include <memory>

// Threads for tasks that may block for good (a call to a file system that
// does not answer): a task goes to an idle thread, or to a new one, so that
// a blocked task holds up no other. A blocked thread is never waited for,
// not even when the pool goes: what it shares with its threads outlives
// them. A thread long idle ends.
class GrowingPool
{
public:
    explicit GrowingPool(int maxThreads, std::chrono::seconds idleLife = std::chrono::seconds(20));
    ~GrowingPool();
    GrowingPool(const GrowingPool &) = delete;
    GrowingPool &operator=(const GrowingPool &) = delete;

    // Runs task soon on a thread of the pool. False when every thread is
    // busy and no more may start: the task then waits for one to be free.
    bool run(std::function<void()> task);

private:
    struct State;
    static void serve(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state;
};
