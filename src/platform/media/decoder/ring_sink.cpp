#include "platform/media/decoder/ring_sink.h"

#include "platform/media/frame_ring.h"
#include "platform/media/gst_handle.h"

RingSink::RingSink(FrameRing &ring, const OutputFormat &format)
    : m_ring(ring)
    , m_rate(format.rate)
    , m_frameBytes(format.frameBytes())
{
}

void RingSink::attach(GstElement *appsink)
{
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &RingSink::newSample;
    callbacks.eos = &RingSink::endOfStream;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, this, nullptr);
    GstHandle<GstPad> pad(gst_element_get_static_pad(appsink, "sink"));
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_FLUSH, &RingSink::flushed, this, nullptr);
}

GstFlowReturn RingSink::newSample(GstAppSink *sink, gpointer data)
{
    // Streaming thread: waits here while the ring is full.
    auto *self = static_cast<RingSink *>(data);
    GstHandle<GstSample> sample(gst_app_sink_pull_sample(sink));
    GstBuffer *buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return GST_FLOW_OK;
    }
    const std::int64_t frames = std::int64_t(map.size) / self->m_frameBytes;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const std::int64_t first = GST_CLOCK_TIME_IS_VALID(pts)
        ? std::int64_t(gst_util_uint64_scale_round(pts, guint64(self->m_rate), GST_SECOND))
        : -1;
    if (frames > 0) {
        self->m_ring.write(reinterpret_cast<const float *>(map.data), frames, first);
    }
    gst_buffer_unmap(buffer, &map);
    return GST_FLOW_OK;
}

void RingSink::endOfStream(GstAppSink *, gpointer self)
{
    static_cast<RingSink *>(self)->m_ring.finish();
}

GstPadProbeReturn RingSink::flushed(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    // A flushing seek ends at the sink: what comes after it is from the new place.
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP) {
        auto *self = static_cast<RingSink *>(data);
        self->m_ring.restart(self->m_ticket.load());
    }
    return GST_PAD_PROBE_OK;
}
