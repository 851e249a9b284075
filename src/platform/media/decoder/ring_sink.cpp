#include "platform/media/decoder/ring_sink.h"

#include "platform/media/shared/frame_ring.h"

#include <gst/audio/audio.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

RingSink::RingSink(FrameRing &ring, const OutputFormat &format)
    : m_ring(ring)
    , m_outRate(format.rate)
    , m_channels(format.channels)
    , m_path(ring, format)
    , m_levelLoudness(std::numeric_limits<double>::quiet_NaN())
{
}

void RingSink::attach(GstElement *appsink)
{
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &RingSink::newSample;
    callbacks.new_preroll = &RingSink::newPreroll;
    callbacks.eos = &RingSink::endOfStream;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, this, nullptr);
    GstHandle<GstPad> pad(gst_element_get_static_pad(appsink, "sink"));
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_FLUSH, &RingSink::flushed, this, nullptr);
}

void RingSink::take(const Gapless &gapless)
{
    {
        const std::lock_guard lock(m_gaplessMutex);
        m_gapless = gapless;
        m_settled = false;
    }
    m_inRate = 0;
    m_path.forgetLevel();
    restartPath();
}

void RingSink::restartPath()
{
    // A ticket no filling has: the next frames start one.
    m_pathTicket = 0;
    m_expected = -1;
}

void RingSink::setLevel(bool on, double loudness)
{
    m_levelLoudness = loudness;
    m_levelOn = on;
}

Gapless RingSink::gapless() const
{
    const std::lock_guard lock(m_gaplessMutex);
    return m_gapless;
}

void RingSink::settle(GstAppSink *sink)
{
    GstHandle<GstPad> pad(gst_element_get_static_pad(GST_ELEMENT(sink), "sink"));
    GstHandle<GstCaps> caps(gst_pad_get_current_caps(pad.get()));
    GstAudioInfo info;
    if (!caps || !gst_audio_info_from_caps(&info, caps.get()) || GST_AUDIO_INFO_RATE(&info) <= 0) {
        return;
    }
    const int rate = GST_AUDIO_INFO_RATE(&info);
    m_inRate = rate;
    const std::lock_guard lock(m_gaplessMutex);
    if (m_settled) {
        return;
    }
    m_settled = true;
    gint64 duration = -1;
    if ((m_gapless.lengthFromDuration || m_gapless.parserMayTrim)
        && gst_element_query_duration(GST_ELEMENT(sink), GST_FORMAT_TIME, &duration) && duration > 0) {
        // Nanoseconds round the frames by less than a frame: to the frame again.
        m_gapless.settle(std::int64_t(gst_util_uint64_scale_round(guint64(duration), guint64(rate), GST_SECOND)));
    }
}

GstFlowReturn RingSink::newPreroll(GstAppSink *sink, gpointer data)
{
    // Before the pipeline tells it has started: its duration is asked for once its file's first frames are here.
    static_cast<RingSink *>(data)->settle(sink);
    return GST_FLOW_OK;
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
    GstCaps *caps = gst_sample_get_caps(sample.get());
    if (caps != self->m_caps.get()) {
        GstAudioInfo info;
        self->m_capsRate = caps && gst_audio_info_from_caps(&info, caps) ? GST_AUDIO_INFO_RATE(&info) : 0;
        self->m_caps.reset(caps ? gst_caps_ref(caps) : nullptr);
        if (self->m_capsRate > 0) {
            self->m_inRate = self->m_capsRate;
        }
    }
    const std::int64_t frames = std::int64_t(map.size) / (self->m_channels * std::int64_t(sizeof(float)));
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const int rate = self->m_capsRate;
    const std::int64_t first = GST_CLOCK_TIME_IS_VALID(pts) && rate > 0
        ? std::int64_t(gst_util_uint64_scale_round(pts, guint64(rate), GST_SECOND))
        : self->m_expected;
    if (frames > 0 && rate > 0) {
        self->write(reinterpret_cast<const float *>(map.data), frames, first);
    }
    gst_buffer_unmap(buffer, &map);
    return GST_FLOW_OK;
}

void RingSink::write(const float *frames, std::int64_t count, std::int64_t first)
{
    m_expected = first >= 0 ? first + count : -1;
    const Gapless file = gapless();
    if (m_ring.ticket() != m_pathTicket) {
        m_pathTicket = m_ring.ticket();
        m_path.setLevel(m_levelOn, m_levelLoudness);
        m_path.start(!file.exact);
    }
    std::int64_t at = first >= 0 ? first - file.skip : -1;
    if (first >= 0 && at < 0) {
        // What the encoder and the decoder put before the file's first frame.
        const std::int64_t lead = std::min(-at, count);
        frames += lead * m_channels;
        count -= lead;
        at = 0;
    }
    if (file.length >= 0 && at >= 0) {
        // The encoder's padding after the file's last frame.
        count = std::clamp<std::int64_t>(file.length - at, 0, count);
    }
    writeLooped(frames, count, at, file);
}

void RingSink::writeLooped(const float *frames, std::int64_t count, std::int64_t first, const Gapless &file)
{
    if (m_passOver) {
        return; // what the decoder brings before the next pass's seek
    }
    const int rate = m_capsRate;
    const bool newPass = m_newPass;
    const std::int64_t from = loopFrom();
    // An accurate seek may start a little before the region: cut to its first frame.
    const std::int64_t skip = newPass && first >= 0 ? std::clamp<std::int64_t>(from - first, 0, count) : 0;
    std::int64_t keep = count - skip;
    bool over = false;
    // A pass ends at the region's end, or the file's own.
    const std::int64_t toMs = m_loopToMs;
    const std::int64_t to = toMs >= 0 ? toFileFrames(toMs) : file.length;
    if (m_looping && to >= 0 && first >= 0 && first + count >= to) {
        keep = std::clamp<std::int64_t>(to - (first + skip), 0, keep);
        over = true;
    }
    if (keep > 0) {
        const std::int64_t at = first >= 0 ? first + skip : -1;
        if (newPass) {
            m_newPass = false;
            const std::int64_t ringFrame = m_path.join();
            if (m_wrapped) {
                m_wrapped(ringFrame, toOutput(at >= 0 ? at : from));
            }
        }
        m_passFrames += keep;
        if (!m_path.push(frames + skip * m_channels, keep, rate, std::max<std::int64_t>(0, at))) {
            return; // cancelled: the filling is being left
        }
    }
    if (over) {
        endPass();
    }
}

std::int64_t RingSink::toFileFrames(std::int64_t ms) const
{
    return ms * m_inRate / 1000;
}

std::int64_t RingSink::toOutput(std::int64_t fileFrame) const
{
    const std::int64_t rate = std::max(1, m_inRate.load());
    return (fileFrame * m_outRate + rate / 2) / rate;
}

std::int64_t RingSink::loopFrom() const
{
    return toFileFrames(m_loopFromMs);
}

std::int64_t RingSink::streamTimeOf(std::int64_t fileFrame) const
{
    const std::int64_t rate = std::max(1, m_inRate.load());
    // Rounded up: a decoder clips to a seek's time rounded down to its frame,
    // which must be the frame meant, not the one before it.
    return std::int64_t(gst_util_uint64_scale_ceil(guint64(std::max<std::int64_t>(0, fileFrame) + gapless().skip),
        GST_SECOND, guint64(rate)));
}

std::int64_t RingSink::durationMs(std::int64_t streamNanoseconds) const
{
    const Gapless file = gapless();
    const std::int64_t rate = m_inRate;
    if (rate > 0 && file.length >= 0) {
        return file.length * 1000 / rate;
    }
    if (streamNanoseconds < 0) {
        return -1;
    }
    const std::int64_t lead = rate > 0 ? file.skip * 1000 / rate : 0;
    return std::max<std::int64_t>(0, streamNanoseconds / std::int64_t(GST_MSECOND) - lead);
}

void RingSink::endPass()
{
    m_passOver = true;
    const std::uint32_t pass = ++m_pass;
    // A pass that brought nothing would be sought again and again.
    if (m_passFrames.exchange(0) == 0 || !m_passEnds) {
        m_path.finish();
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
    self->m_path.finish();
}

GstPadProbeReturn RingSink::flushed(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    // A flushing seek ends at the sink: what comes after it is from the new
    // place, a new filling, or the next pass of the loop in the same one.
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP) {
        auto *self = static_cast<RingSink *>(data);
        // The mark serves one flush only; the next seek restarts the ring unless it is set again.
        if (self->m_keepRing.exchange(false)) {
            self->beginPass();
        } else {
            self->m_ring.restart(self->m_ticket.load());
            self->resetPasses();
        }
    }
    return GST_PAD_PROBE_OK;
}

void RingSink::setLoop(bool on, std::int64_t fromMs, std::int64_t toMs)
{
    m_loopFromMs = std::max<std::int64_t>(0, fromMs);
    m_loopToMs = toMs > fromMs ? toMs : -1;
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

// False once a later pass has ended or the ring was restarted, as both change the number.
bool RingSink::isPassOver(std::uint32_t pass) const
{
    return m_passOver && m_pass == pass;
}

// To be called before the flushing seek, or its flush would empty the ring of the pass before.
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

// Drops the mark as well, so that a later flush does not continue this ring.
void RingSink::finish()
{
    // The loop's thread, which never waits for the ring: what the sound path
    // still holds of the last pass (a few milliseconds) is let go.
    m_keepRing = false;
    m_ring.finish();
}

// For a loop switched on after the stream had already ended: the ring was finished then, and is
// reopened so that another pass can follow. Does nothing unless setLoop() came first.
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
