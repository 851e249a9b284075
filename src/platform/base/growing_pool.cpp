/*
 * Tasks pass through one queue to detached threads, under a mutex they share. A new task wakes an
 * idle thread, else starts one up to the maximum, else stays queued until a busy thread comes back
 * for it.
 */
#include "platform/base/growing_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

struct GrowingPool::State
{
    std::mutex mutex;
    std::condition_variable work;
    std::deque<std::function<void()>> queue;
    int maxThreads = 1;
    std::chrono::seconds idleLife;
    int threads = 0;
    int idle = 0;
    // Idle threads woken for a task and not yet up.
    int wakeups = 0;
};

void GrowingPool::serve(const std::shared_ptr<State> &state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        while (state->queue.empty()) {
            ++state->idle;
            // A busy thread may take the task first; the woken one then finds the queue empty and
            // waits again.
            const bool woken = state->work.wait_for(lock, state->idleLife, [&] { return state->wakeups > 0; });
            --state->idle;
            if (!woken) {
                --state->threads;
                return;
            }
            --state->wakeups;
        }
        std::function<void()> task = std::move(state->queue.front());
        state->queue.pop_front();
        lock.unlock();
        task();
        // Destroys the captures while unlocked, since a destructor may block or call run.
        task = nullptr;
        lock.lock();
    }
}

GrowingPool::GrowingPool(int maxThreads, std::chrono::seconds idleLife)
    : m_state(std::make_shared<State>())
{
    m_state->maxThreads = maxThreads;
    m_state->idleLife = idleLife;
}

GrowingPool::~GrowingPool() = default;

bool GrowingPool::run(std::function<void()> task)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->queue.push_back(std::move(task));
    // Woken threads still count as idle: with idle 1 and wakeups 1, a second task needs another
    // thread.
    if (m_state->idle > m_state->wakeups) {
        ++m_state->wakeups;
        m_state->work.notify_one();
        return true;
    }
    if (m_state->threads >= m_state->maxThreads) {
        return false;
    }
    ++m_state->threads;
    try {
        std::thread([state = m_state] { serve(state); }).detach();
    } catch (const std::system_error &) {
        // The task stays queued, for a thread already running.
        --m_state->threads;
        return false;
    }
    return true;
}
