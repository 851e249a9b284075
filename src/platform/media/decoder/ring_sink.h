#pragma once

#include "platform/media/decoder/output_format.h"

#include <gst/app/gstappsink.h>

#include <atomic>
#include <cstdint>

class FrameRing;

// An appsink's sound into the shared ring, for every pipeline alike: each
// buffer written at the frame of the file its time stamp says (the writer
// waits while the ring is full), the end told, and after a flushing seek the
// ring filled anew under the ticket the seek named.
class RingSink
{
public:
    RingSink(FrameRing &ring, const OutputFormat &format);

    RingSink(const RingSink &) = delete;
    RingSink &operator=(const RingSink &) = delete;

    // Takes over the appsink's callbacks.
    void attach(GstElement *appsink);
    // The ticket the ring is filled under after the next flush.
    void setTicket(std::uint32_t ticket) { m_ticket = ticket; }

private:
    static GstFlowReturn newSample(GstAppSink *sink, gpointer self);
    static void endOfStream(GstAppSink *sink, gpointer self);
    static GstPadProbeReturn flushed(GstPad *pad, GstPadProbeInfo *info, gpointer self);

    FrameRing &m_ring;
    std::int64_t m_rate;
    std::int64_t m_frameBytes;
    std::atomic<std::uint32_t> m_ticket{0};
};
