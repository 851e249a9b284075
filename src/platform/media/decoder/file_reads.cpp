/*
 * Holds the one process-wide pointer to the count, which each Scope raises and lowers.
 */
#include "platform/media/decoder/file_reads.h"

namespace {
std::atomic<std::atomic<std::uint32_t> *> count = nullptr;
} // namespace

namespace FileReads {
void countIn(std::atomic<std::uint32_t> *reading)
{
    count.store(reading, std::memory_order_release);
}

// Keeps the pointer it loaded, so the destructor lowers the same count even after another
// countIn().
Scope::Scope()
    : m_reading(count.load(std::memory_order_acquire))
{
    if (m_reading) {
        m_reading->fetch_add(1, std::memory_order_relaxed);
    }
}

Scope::~Scope()
{
    if (m_reading) {
        m_reading->fetch_sub(1, std::memory_order_relaxed);
    }
}
}
