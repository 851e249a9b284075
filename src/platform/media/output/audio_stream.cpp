/*
 * Counts empty-stream reports for the whole process, atomically, from any thread.
 */
#include "platform/media/output/audio_stream.h"

#include <atomic>

namespace {
std::atomic_int underflows = 0;
} // namespace

void noteUnderflow()
{
    ++underflows;
}

int underflowCount()
{
    return underflows.load();
}
