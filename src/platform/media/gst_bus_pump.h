#pragma once

#include "platform/media/gst_handle.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <initializer_list>

// Hands a pipeline's bus messages to the Qt thread, for every pipeline of the
// engine alike: only the kinds asked for are kept (the others are given back
// at once, on the thread that posts them), the Qt thread is woken once for a
// run of them, and the handler sees each there, in order.
class GstBusPump : public QObject
{
public:
    using Handler = std::function<void(GstMessage *message)>;

    GstBusPump(GstBus *bus, std::initializer_list<GstMessageType> kept, Handler handler, QObject *parent = nullptr);
    ~GstBusPump() override;

    GstBusPump(const GstBusPump &) = delete;
    GstBusPump &operator=(const GstBusPump &) = delete;

    // Drops what is queued: after a state change made synchronously, it is
    // about what was just left.
    void flush();

private:
    static GstBusSyncReply sort(GstBus *bus, GstMessage *message, gpointer pump);
    void drain();

    GstHandle<GstBus> m_bus;
    guint m_kept = 0;
    Handler m_handler;
    std::atomic_bool m_wakeQueued = false;
};
