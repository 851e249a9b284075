#pragma once

#include <atomic>
#include <cstdint>

// Marks the time a thread of the decoder spends inside a read of the file it
// decodes, in a count the window's process reads: a decoder that waits for a
// slow disk or a share is not hung, and its file is not to blame. An atomic
// increment and decrement, no system call, around each read.
namespace FileReads {
// Where the count lies; until it is set, reads are not counted.
void countIn(std::atomic<std::uint32_t> *reading);

// Counts the thread as reading while it lives.
class Scope
{
public:
    Scope();
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    std::atomic<std::uint32_t> *m_reading;
};
}
