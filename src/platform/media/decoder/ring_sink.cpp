#include "platform/media/decoder/ring_sink.h"

#include "platform/media/shared/frame_ring.h"
#include "platform/media/shared/gst_handle.h"

#include <algorithm>
#include <utility>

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
        self->writeLooped(reinterpret_cast<const float *>(map.data), frames, first);
    }
    gst_buffer_unmap(buffer, &map);
    return GST_FLOW_OK;
}

void RingSink::writeLooped(const float *frames, std::int64_t count, std::int64_t first)
{
    if (m_passOver) {
        return; // what the decoder brings before the next pass's seek
    }
    const std::int64_t channels = m_frameBytes / std::int64_t(sizeof(float));
    const bool newPass = m_newPass;
    // An accurate seek may start a little before the region: cut to its first frame.
    const std::int64_t skip = newPass && first >= 0 ? std::clamp<std::int64_t>(m_loopFrom - first, 0, count) : 0;
    std::int64_t keep = count - skip;
    bool over = false;
    const std::int64_t to = m_loopTo;
    if (m_looping && to >= 0 && first >= 0 && first + count >= to) {
        keep = std::clamp<std::int64_t>(to - (first + skip), 0, keep);
        over = true;
    }
    if (keep > 0) {
        if (newPass) {
            m_newPass = false;
            if (m_wrapped) {
                m_wrapped(m_ring.decoded(), first >= 0 ? first + skip : m_loopFrom.load());
            }
        }
        m_passFrames += keep;
        m_ring.write(frames + skip * channels, keep, first >= 0 ? first + skip : -1);
    }
    if (over) {
        endPass();
    }
}

void RingSink::endPass()
{
    m_passOver = true;
    const std::uint32_t pass = ++m_pass;
    // A pass that brought nothing would be sought again and again.
    if (m_passFrames.exchange(0) == 0 || !m_passEnds) {
        m_ring.finish();
        return;
    }
    m_passEnds(pass);
}

void RingSink::endOfStream(GstAppSink *, gpointer data)
{
    auto *self = static_cast<RingSink *>(data);
    if (self->m_passOver) {
        return; // the region's end came first
    }
    if (self->m_errored) {
        return;
    }
    if (self->m_looping) {
        self->endPass();
        return;
    }
    self->m_endTold = true;
    self->m_ring.finish();
}

GstPadProbeReturn RingSink::flushed(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    // A flushing seek ends at the sink: what comes after it is from the new
    // place, a new filling, or the next pass of the loop in the same one.
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP) {
        auto *self = static_cast<RingSink *>(data);
        if (self->m_keepRing.exchange(false)) {
            self->beginPass();
        } else {
            self->m_ring.restart(self->m_ticket.load());
            self->resetPasses();
        }
    }
    return GST_PAD_PROBE_OK;
}

void RingSink::setLoop(bool on, std::int64_t fromFrame, std::int64_t toFrame)
{
    m_loopFrom = std::max<std::int64_t>(0, fromFrame);
    m_loopTo = toFrame > fromFrame ? toFrame : -1;
    m_looping = on;
}

void RingSink::setWhenPassEnds(std::function<void(std::uint32_t pass)> passEnds)
{
    m_passEnds = std::move(passEnds);
}

void RingSink::setWhenWrapped(std::function<void(std::int64_t ringFrame, std::int64_t fileFrame)> wrapped)
{
    m_wrapped = std::move(wrapped);
}

bool RingSink::isPassOver(std::uint32_t pass) const
{
    return m_passOver && m_pass == pass;
}

void RingSink::beginPassAtFlush()
{
    m_keepRing = true;
}

void RingSink::beginPass()
{
    m_keepRing = false;
    m_passFrames = 0;
    m_newPass = true;
    m_passOver = false;
}

void RingSink::finish()
{
    m_keepRing = false;
    m_ring.finish();
}

void RingSink::loopAfterEnd()
{
    if (m_looping && m_endTold.exchange(false)) {
        m_ring.reopen();
        endPass();
    }
}

void RingSink::resetPasses()
{
    m_endTold = false;
    m_keepRing = false;
    m_newPass = false;
    m_passOver = false;
    m_passFrames = 0;
    m_errored = false;
    ++m_pass;
}
