#include "platform/media/decoder/audio_pipeline.h"

#include "platform/media/decoder/event_loop.h"
#include "platform/media/decoder/gapless.h"
#include "platform/media/shared/frame_ring.h"

#include <cstdio>
#include <memory>
#include <utility>

namespace {

// Buffers the appsink holds before the decoder waits for the ring.
constexpr guint sinkBuffers = 4;

// Per kind: its pipeline's name, and the parser that stands for decodebin.
struct KindTraits
{
    const char *pipeline;
    const char *parser;
};

constexpr KindTraits kindTraits[AudioPipeline::kindCount] = {
    {"quivane-decoder", nullptr},
    {"quivane-wav", "wavparse"},
    {"quivane-aiff", "aiffparse"},
    {"quivane-au", "auparse"},
    {"quivane-midi", nullptr}, // not built: MidiSynth plays MIDI
};

const KindTraits &traitsOf(AudioPipeline::Kind kind)
{
    return kindTraits[size_t(kind)];
}

GstHandle<GstElement> make(const char *factory)
{
    GstHandle<GstElement> element = adoptElement(gst_element_factory_make(factory, nullptr));
    if (!element) {
        std::fprintf(stderr, "quivane-decoder: missing GStreamer element %s\n", factory);
    }
    return element;
}

// Adds the elements to the bin, which takes a reference of its own to each.
void addAll(GstElement *bin, std::initializer_list<GstElement *> elements)
{
    for (GstElement *element : elements) {
        gst_bin_add(GST_BIN(bin), newReference(element).release());
    }
}

} // namespace

AudioPipeline::AudioPipeline(Kind kind, FrameRing &ring, const OutputFormat &format, EventLoop &loop, Report report)
    : m_kind(kind)
    , m_ring(ring)
    , m_loop(loop)
    , m_report(std::move(report))
    , m_sound(ring, format)
{
    m_sound.setWhenPassEnds([this](std::uint32_t pass) { m_loop.post([this, pass] { nextPass(pass); }); });
    build(format);
}

AudioPipeline::~AudioPipeline()
{
    m_bus.reset();
    if (m_pipeline) {
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    }
}

void AudioPipeline::build(const OutputFormat &format)
{
    GstHandle<GstElement> pipeline = adoptElement(gst_pipeline_new(traitsOf(m_kind).pipeline));
    GstHandle<GstElement> source = make("quivanefdsrc");
    GstHandle<GstElement> convert = make("audioconvert");
    GstHandle<GstElement> resample = make("audioresample");
    GstHandle<GstElement> filter = make("capsfilter");
    GstHandle<GstElement> sink = make("appsink");
    if (!pipeline || !source || !convert || !resample || !filter || !sink) {
        return;
    }
    addAll(pipeline.get(), {source.get(), convert.get(), resample.get(), filter.get(), sink.get()});
    if (!gst_element_link_many(convert.get(), resample.get(), filter.get(), sink.get(), nullptr)) {
        return;
    }
    if (!buildAny(source.get(), convert.get())) {
        return;
    }

    // At the file's own rate, within reason: the ring sink resamples it to
    // the output's as one stream, across the joins of a loop.
    GstHandle<GstCaps> caps(gst_caps_from_string(format.capsAtAnyRate().c_str()));
    g_object_set(filter.get(), "caps", caps.get(), nullptr);
    // Frames are taken as fast as the decoder makes them; the window keeps time.
    g_object_set(sink.get(), "sync", FALSE, "max-buffers", sinkBuffers, "enable-last-sample", FALSE, nullptr);
    m_sound.attach(sink.get());

    m_bus = std::make_unique<BusPump>(
        pipeline.get(), m_loop,
        [this](GstMessage *message) {
            const GstMessageType type = GST_MESSAGE_TYPE(message);
            if (type == GST_MESSAGE_ERROR) {
                // A parser posts its error before it pushes the end: a reader
                // that saw the end first would take the failure for a short file.
                m_sound.noteError();
            }
            return type == GST_MESSAGE_ERROR || type == GST_MESSAGE_ASYNC_DONE || type == GST_MESSAGE_DURATION_CHANGED;
        },
        [this](GstMessage *message) { handleMessage(message); });
    m_source = std::move(source);
    m_sink = std::move(sink);
    m_pipeline = std::move(pipeline);
}

bool AudioPipeline::buildAny(GstElement *source, GstElement *convert)
{
    if (const char *parser = traitsOf(m_kind).parser) {
        // Linked before it starts: under decodebin, aiffparse may push before
        // its pad is exposed, decodebin drops the error that follows, and the
        // file never starts.
        GstHandle<GstElement> parse = make(parser);
        if (!parse) {
            return false;
        }
        addAll(GST_ELEMENT_PARENT(source), {parse.get()});
        return gst_element_link_many(source, parse.get(), convert, nullptr);
    }
    GstHandle<GstElement> decodebin = make("decodebin");
    if (!decodebin) {
        return false;
    }
    addAll(GST_ELEMENT_PARENT(source), {decodebin.get()});
    // Only the sound is wanted: other streams are not decoded.
    GstHandle<GstCaps> audio(gst_caps_from_string("audio/x-raw"));
    g_object_set(decodebin.get(), "caps", audio.get(), nullptr);
    g_signal_connect(decodebin.get(), "pad-added", G_CALLBACK(&AudioPipeline::padAdded), convert);
    return gst_element_link(source, decodebin.get());
}

void AudioPipeline::padAdded(GstElement *, GstPad *pad, gpointer convert)
{
    // Streaming thread. The first sound stream is played; a picture has nowhere to go.
    GstHandle<GstPad> target(gst_element_get_static_pad(GST_ELEMENT(convert), "sink"));
    if (!gst_pad_is_linked(target.get())) {
        gst_pad_link(pad, target.get());
    }
}

void AudioPipeline::handleMessage(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError *rawError = nullptr;
        gchar *rawDebug = nullptr;
        gst_message_parse_error(message, &rawError, &rawDebug);
        GstHandle<GError> error(rawError);
        GstHandle<gchar> debug(rawDebug);
        if (g_getenv("QUIVANE_DECODER_DEBUG")) {
            std::fprintf(stderr, "quivane-decoder: cannot decode: %s\n", error ? error->message : "");
        }
        m_report(*this, Event::Failed);
        break;
    }
    case GST_MESSAGE_ASYNC_DONE:
        m_report(*this, Event::Started);
        break;
    case GST_MESSAGE_DURATION_CHANGED:
        m_report(*this, Event::DurationKnown);
        break;
    default:
        break;
    }
}

bool AudioPipeline::isValid() const
{
    return m_pipeline != nullptr;
}

void AudioPipeline::take(int fd, bool boundedSeeks)
{
    halt();
    m_boundedSeeks = boundedSeeks;
    // The kinds parsed directly carry nothing around their sound.
    m_sound.take(m_kind == Kind::Any ? readGapless(fd) : Gapless{});
    g_object_set(m_source.get(), "fd", fd, nullptr);
}

void AudioPipeline::setLevel(bool on, double loudness)
{
    m_sound.setLevel(on, loudness);
}

bool AudioPipeline::play()
{
    return gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

void AudioPipeline::halt()
{
    stopStreaming(GST_STATE_READY);
    m_sound.restartPath();
}

bool AudioPipeline::seek(std::int64_t ms, std::uint32_t ticket)
{
    GstState state = GST_STATE_NULL;
    GstState pending = GST_STATE_NULL;
    gst_element_get_state(m_pipeline.get(), &state, &pending, 0);
    if (state < GST_STATE_PAUSED) {
        return false;
    }
    m_sound.setTicket(ticket);
    // A writer waiting for room would hold the seek: what it brings is of the old place anyway.
    m_ring.cancel();
    m_sound.resetPasses();
    const int rate = m_sound.rate();
    const bool done = seekTo(rate > 0 ? m_sound.streamTimeOf(ms * rate / 1000) : ms * std::int64_t(GST_MSECOND));
    if (!done) {
        // Nothing was flushed: the frames still come, from where they were.
        m_ring.resume();
    }
    return done;
}

bool AudioPipeline::seekTo(std::int64_t at)
{
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    gint64 end = -1;
    if (m_boundedSeeks && gst_element_query_duration(m_pipeline.get(), GST_FORMAT_TIME, &end) && end > 0) {
        // auparse (1.22) turns an open end into a segment that stops at 0,
        // which plays nothing: it is given the end of the file.
        return gst_element_seek(
            m_pipeline.get(), 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, at, GST_SEEK_TYPE_SET, end);
    }
    return gst_element_seek_simple(m_pipeline.get(), GST_FORMAT_TIME, flags, at);
}

void AudioPipeline::setLoop(bool on, std::int64_t fromMs, std::int64_t toMs)
{
    m_sound.setLoop(on, fromMs, toMs);
}

void AudioPipeline::setWhenWrapped(std::function<void(std::int64_t ringFrame, std::int64_t fileFrame)> wrapped)
{
    m_sound.setWhenWrapped(std::move(wrapped));
}

void AudioPipeline::nextPass(std::uint32_t pass)
{
    if (!m_sound.isPassOver(pass)) {
        return; // sought, halted or given another file since
    }
    if (!m_sound.looping()) {
        m_sound.finish();
        return;
    }
    if (m_kind == Kind::Au || (m_sound.startsAgainToLoop() && m_sound.loopFrom() == 0)) {
        // Decoded again from the start, what comes before the region cut:
        // auparse (1.22) seeks as if the file had no header, whose bytes then
        // come out as sound; after a seek to its start, a WMA file does not
        // give what its start gave.
        stopStreaming(GST_STATE_READY);
        m_ring.resume();
        m_sound.beginPass();
        play();
        return;
    }
    m_sound.beginPassAtFlush();
    // The time of the region's first frame, or just before it: the frames
    // before it are cut, and none is missed.
    if (!seekTo(m_sound.streamTimeOf(m_sound.loopFrom()))) {
        m_sound.finish();
    }
}

void AudioPipeline::release()
{
    stopStreaming(GST_STATE_NULL);
    m_sound.restartPath();
}

std::int64_t AudioPipeline::durationMs() const
{
    gint64 nanoseconds = -1;
    if (!m_pipeline || !gst_element_query_duration(m_pipeline.get(), GST_FORMAT_TIME, &nanoseconds)) {
        nanoseconds = -1;
    }
    // The file's own length: its encoder's and decoder's additions left out.
    return m_sound.durationMs(nanoseconds);
}

bool AudioPipeline::isStarted() const
{
    GstState state = GST_STATE_NULL;
    gst_element_get_state(m_pipeline.get(), &state, nullptr, 0);
    return state >= GST_STATE_PAUSED;
}

bool AudioPipeline::isStalled() const
{
    return !isStarted() && gst_app_sink_is_eos(GST_APP_SINK(m_sink.get()));
}

void AudioPipeline::stopStreaming(GstState target)
{
    if (!m_pipeline) {
        return;
    }
    m_ring.cancel();
    gst_element_set_state(m_pipeline.get(), target);
    m_sound.resetPasses();
    // The streaming threads are stopped: what the appsink still holds, and
    // what was posted, is about the file just left. (appsink empties its
    // queue only on the way to NULL.)
    while (GstHandle<GstSample> sample{gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink.get()), 0)}) {
    }
    m_bus->newGeneration();
}
