/*
 * A message passes through sort() on the thread that posts it, which tests it against the m_kept
 * mask, and what stays in the bus queue is popped by drain() on the pump's own thread.
 */
#include "platform/media/gst_bus_pump.h"

#include <QMetaObject>

GstBusPump::GstBusPump(GstBus *bus, std::initializer_list<GstMessageType> kept, Handler handler, QObject *parent)
    : QObject(parent)
    , m_bus(newReference(bus))
    , m_handler(std::move(handler))
{
    for (GstMessageType type : kept) {
        m_kept |= guint(type);
    }
    gst_bus_set_sync_handler(m_bus.get(), &GstBusPump::sort, this, nullptr);
}

GstBusPump::~GstBusPump()
{
    // The bus may outlive the pump: a later message would then call sort() with a dangling
    // pointer.
    gst_bus_set_sync_handler(m_bus.get(), nullptr, nullptr, nullptr);
    flush();
}

GstBusSyncReply GstBusPump::sort(GstBus *, GstMessage *message, gpointer data)
{
    // Any thread.
    auto *pump = static_cast<GstBusPump *>(data);
    if ((guint(GST_MESSAGE_TYPE(message)) & pump->m_kept) == 0) {
        // A dropped message is ours to give back.
        const GstHandle<GstMessage> dropped(message);
        return GST_BUS_DROP;
    }
    if (!pump->m_wakeQueued.exchange(true)) {
        QMetaObject::invokeMethod(pump, [pump] { pump->drain(); }, Qt::QueuedConnection);
    }
    return GST_BUS_PASS;
}

void GstBusPump::drain()
{
    // Cleared before the popping: if it were cleared after, a message posted just behind the last
    // pop would find it still set and queue no wake.
    m_wakeQueued = false;
    while (GstHandle<GstMessage> message{gst_bus_pop(m_bus.get())}) {
        m_handler(message.get());
    }
}

void GstBusPump::flush()
{
    while (GstHandle<GstMessage> stale{gst_bus_pop(m_bus.get())}) {
    }
}
