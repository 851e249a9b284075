/*
 * Sleeps and wakes through the kernel's futex call, which compares the word and goes to sleep as
 * one step, so a change made just before is not missed.
 */
#include "platform/media/shared/wait_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) && std::atomic<std::uint32_t>::is_always_lock_free);

// Shared futexes, not private ones: the word may live in memory another process maps.
namespace WaitWord {
void wait(const std::atomic<std::uint32_t> &word, std::uint32_t expected, int timeoutMs)
{
    // 1500 ms becomes 1 s and 500000000 ns; a negative time is not passed on.
    struct timespec timeout = {timeoutMs / 1000, long(timeoutMs % 1000) * 1000000};
    ::syscall(SYS_futex, reinterpret_cast<const std::uint32_t *>(&word), FUTEX_WAIT, expected,
        timeoutMs >= 0 ? &timeout : nullptr, nullptr, 0);
}

void wakeAll(std::atomic<std::uint32_t> &word)
{
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}
}
