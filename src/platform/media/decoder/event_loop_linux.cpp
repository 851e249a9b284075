/*
 * Sleeps in poll() on the caller's descriptor and an eventfd, with the nearest timer as the
 * timeout. post() queues a task under the mutex and bumps the eventfd to end the sleep. A turn of
 * run() handles posted tasks first, then the descriptor, then due timers. Only the queue is
 * locked; the timers and the quit flag belong to the loop's thread.
 */
#include "platform/media/decoder/event_loop.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

EventLoop::EventLoop()
    : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

EventLoop::~EventLoop()
{
    if (m_wake >= 0) {
        ::close(m_wake);
    }
}

void EventLoop::post(Task task)
{
    {
        const std::lock_guard lock(m_mutex);
        m_posted.push_back(std::move(task));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

void EventLoop::startTimer(int id, int ms, Task task)
{
    m_timers[id] = {Clock::now() + std::chrono::milliseconds(ms), std::move(task)};
}

void EventLoop::stopTimer(int id)
{
    m_timers.erase(id);
}

void EventLoop::quit()
{
    m_quit = true;
}

int EventLoop::msToNextTimer() const
{
    if (m_timers.empty()) {
        return -1;
    }
    auto next = Clock::time_point::max();
    for (const auto &[id, timer] : m_timers) {
        next = std::min(next, timer.first);
    }
    // Rounded up: with 0.3 ms left, a timeout of 0 would have poll() return at once, again and
    // again, until the timer is due.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    return ms < 0 ? 0 : int(ms);
}

void EventLoop::runPosted()
{
    std::uint64_t count = 0;
    // Emptied before the queue is taken: a post() in between leaves the eventfd set for the next
    // turn. The other way round, its task could be left waiting with nothing to wake the loop.
    [[maybe_unused]] const ssize_t read = ::read(m_wake, &count, sizeof count);
    std::deque<Task> tasks;
    {
        const std::lock_guard lock(m_mutex);
        // Taken out whole and run without the lock, so a task may itself call post(); what it
        // posts waits for the next turn.
        tasks.swap(m_posted);
    }
    for (Task &task : tasks) {
        task();
    }
}

void EventLoop::runTimers()
{
    const auto now = Clock::now();
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->second.first <= now) {
            Task task = std::move(it->second.second);
            // Erased before it runs, so the task can start its own id again.
            it = m_timers.erase(it);
            task();
            // A task may have changed the timers: look again from the start.
            it = m_timers.begin();
        } else {
            ++it;
        }
    }
}

void EventLoop::run(int fd, const std::function<void()> &readable)
{
    while (!m_quit) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        const int ready = ::poll(fds, 2, msToNextTimer());
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents & POLLIN) {
            runPosted();
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            readable();
        }
        runTimers();
    }
}
