#pragma once

#include "platform/media/shared/gst_handle.h"

#include <atomic>
#include <cstdint>
#include <functional>

class EventLoop;

// Hands a pipeline's bus messages to the decoder process's loop, for every
// pipeline alike: the ones kept go to the loop, stamped with the pump's
// generation, and the others are given back at once on the thread that posts
// them. A message posted before newGeneration() is dropped when the loop
// comes to it: it is about what the pipeline has left.
class BusPump
{
public:
    // keep: any thread, quick. handle: the loop's thread.
    using Keep = std::function<bool(GstMessage *message)>;
    using Handle = std::function<void(GstMessage *message)>;

    BusPump(GstElement *pipeline, EventLoop &loop, Keep keep, Handle handle);
    ~BusPump();

    BusPump(const BusPump &) = delete;
    BusPump &operator=(const BusPump &) = delete;

    void newGeneration();

private:
    static GstBusSyncReply sort(GstBus *bus, GstMessage *message, gpointer pump);

    GstHandle<GstBus> m_bus;
    EventLoop &m_loop;
    Keep m_keep;
    Handle m_handle;
    std::atomic<std::uint32_t> m_generation{0};
};
