#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

// The decoder process's one loop: what its threads post, the requests that
// come on the socket, and timers, all handled on the thread that runs it.
class EventLoop
{
public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void()>;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop &) = delete;
    EventLoop &operator=(const EventLoop &) = delete;

    // Any thread.
    void post(Task task);

    // The loop's thread. A timer runs once, after ms; a later start() with
    // the same id replaces it.
    void startTimer(int id, int ms, Task task);
    void stopTimer(int id);
    // Runs until quit(), calling readable() whenever fd has something to read.
    void run(int fd, const std::function<void()> &readable);
    void quit();

private:
    void runPosted();
    void runTimers();
    int msToNextTimer() const;

    int m_wake = -1;
    std::mutex m_mutex;
    std::deque<Task> m_posted;
    std::map<int, std::pair<Clock::time_point, Task>> m_timers;
    bool m_quit = false;
};
