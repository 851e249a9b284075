/*
 * Sorts a pipeline's bus messages on the thread that posts them and carries the kept ones over to
 * the loop as tasks, so none waits in the bus's own queue.
 */
#include "platform/media/decoder/bus_pump.h"

#include "platform/media/decoder/event_loop.h"

#include <memory>

BusPump::BusPump(GstElement *pipeline, EventLoop &loop, Keep keep, Handle handle)
    : m_bus(gst_element_get_bus(pipeline))
    , m_loop(loop)
    , m_keep(std::move(keep))
    , m_handle(std::move(handle))
{
    gst_bus_set_sync_handler(m_bus.get(), &BusPump::sort, this, nullptr);
}

BusPump::~BusPump()
{
    gst_bus_set_sync_handler(m_bus.get(), nullptr, nullptr, nullptr);
}

void BusPump::newGeneration()
{
    ++m_generation;
}

GstBusSyncReply BusPump::sort(GstBus *, GstMessage *message, gpointer data)
{
    // Any thread. A dropped message is ours to give back.
    auto *pump = static_cast<BusPump *>(data);
    GstHandle<GstMessage> held(message);
    if (!pump->m_keep(message)) {
        return GST_BUS_DROP;
    }
    const std::uint32_t generation = pump->m_generation.load();
    // Shared ownership lets the task be copied; the message is given back with the last copy.
    std::shared_ptr<GstMessage> kept(held.release(), [](GstMessage *m) { gst_message_unref(m); });
    pump->m_loop.post([pump, generation, kept] {
        // Stamped 3, a task does nothing if the generation is 4 by the time it runs.
        if (generation == pump->m_generation.load()) {
            pump->m_handle(kept.get());
        }
    });
    return GST_BUS_DROP;
}
