#pragma once

#include <atomic>
#include <cstdint>

// Waiting on a 32-bit word until another thread, or another process sharing
// the memory, changes it and wakes the waiters.
namespace WaitWord {
// Returns when word no longer holds expected, when woken, or after timeoutMs
// (negative: no limit). May return early: callers check their condition again.
void wait(const std::atomic<std::uint32_t> &word, std::uint32_t expected, int timeoutMs = -1);
void wakeAll(std::atomic<std::uint32_t> &word);
}
