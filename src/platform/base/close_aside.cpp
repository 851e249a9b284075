#include "platform/base/growing_pool.h"
#include "platform/base/unique_fd.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {
// As long as a healthy disk takes, with room for a busy machine.
constexpr std::chrono::milliseconds letGoBound{20};

GrowingPool &closers()
{
    // Never destroyed: a thread of it may stay blocked on a share to the end.
    static GrowingPool *const pool = new GrowingPool(64);
    return *pool;
}
}

void closeAside(int fd)
{
    closers().run([fd] { ::close(fd); });
}

struct LettingGo::Closing
{
    std::mutex mutex;
    std::condition_variable done;
    bool closed = false;
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() + letGoBound;
};

LettingGo::LettingGo(AsideFd &fd)
    : m_closing(std::make_shared<Closing>())
{
    if (!fd) {
        m_closing->closed = true;
        return;
    }
    closers().run([descriptor = fd.release(), closing = m_closing] {
        ::close(descriptor);
        const std::lock_guard lock(closing->mutex);
        closing->closed = true;
        closing->done.notify_all();
    });
}

void LettingGo::wait()
{
    std::unique_lock lock(m_closing->mutex);
    m_closing->done.wait_until(lock, m_closing->until, [&] { return m_closing->closed; });
}
