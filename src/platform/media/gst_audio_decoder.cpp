#include "platform/media/gst_audio_decoder.h"

#include "platform/media/audio_stream.h"
#include "platform/media/gst_bus_pump.h"
#include "platform/media/media_probe.h"
#include "platform/media/media_sniff.h"

#include <QLoggingCategory>
#include <QMetaObject>

namespace {

Q_LOGGING_CATEGORY(lcDecoder, "quivane.media.decoder", QtWarningMsg)

// Decoded ahead of what is heard, with what is kept behind it for a pause:
// about three seconds, so that a busy machine never starves the output.
constexpr qint64 ringFrames = output_format::rate * 3;
// Buffers the appsink holds before the decoder waits.
constexpr guint sinkBuffers = 4;

// Per kind: its pipeline's name, and the parser that stands for decodebin.
struct KindTraits
{
    const char *pipeline;
    const char *parser;
};

constexpr KindTraits kindTraits[GstAudioDecoder::kindCount] = {
    {"quivane-decoder", nullptr},
    {"quivane-wav", "wavparse"},
    {"quivane-aiff", "aiffparse"},
    {"quivane-au", "auparse"},
    {"quivane-midi", nullptr},
};

const KindTraits &traitsOf(GstAudioDecoder::Kind kind)
{
    return kindTraits[size_t(kind)];
}

GstHandle<GstElement> make(const char *factory)
{
    GstHandle<GstElement> element = adoptElement(gst_element_factory_make(factory, nullptr));
    if (!element) {
        qCWarning(lcDecoder) << "missing GStreamer element" << factory;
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

// One decoded buffer, mapped for reading while it is copied.
class MappedBuffer
{
public:
    explicit MappedBuffer(GstBuffer *buffer)
        : m_buffer(buffer)
    {
        m_mapped = buffer && gst_buffer_map(buffer, &m_map, GST_MAP_READ);
    }
    ~MappedBuffer()
    {
        if (m_mapped) {
            gst_buffer_unmap(m_buffer, &m_map);
        }
    }
    MappedBuffer(const MappedBuffer &) = delete;
    MappedBuffer &operator=(const MappedBuffer &) = delete;

    const float *frames() const { return m_mapped ? reinterpret_cast<const float *>(m_map.data) : nullptr; }
    qint64 count() const { return m_mapped ? qint64(m_map.size) / output_format::frameBytes : 0; }
    // The frame of the file it starts at, from its time stamp; -1 when it has none.
    qint64 firstFrame() const
    {
        const GstClockTime pts = GST_BUFFER_PTS(m_buffer);
        return GST_CLOCK_TIME_IS_VALID(pts) ? qint64(gst_util_uint64_scale_round(pts, output_format::rate, GST_SECOND))
                                            : -1;
    }

private:
    GstBuffer *m_buffer;
    GstMapInfo m_map{};
    bool m_mapped = false;
};

} // namespace

GstAudioDecoder::GstAudioDecoder(Kind kind, Report report)
    : m_kind(kind)
    , m_report(std::move(report))
    , m_frames(ringFrames, output_format::channels)
{
    build();
    // The general kind has nothing to load.
    m_loaded = m_kind != Kind::Midi;
}

GstAudioDecoder::~GstAudioDecoder()
{
    if (m_loader.joinable()) {
        m_loader.join();
    }
    if (m_pipeline) {
        m_frames.cancel();
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    }
}

void GstAudioDecoder::build()
{
    GstHandle<GstElement> pipeline = adoptElement(gst_pipeline_new(traitsOf(m_kind).pipeline));
    GstHandle<GstElement> source = make("filesrc");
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
    if (!(m_kind == Kind::Midi ? buildMidi(source.get(), convert.get()) : buildAny(source.get(), convert.get()))) {
        return;
    }

    GstHandle<GstCaps> caps(gst_caps_from_string(output_format::caps));
    g_object_set(filter.get(), "caps", caps.get(), nullptr);
    // Frames are taken as fast as the decoder makes them; the output keeps time.
    g_object_set(sink.get(), "sync", FALSE, "max-buffers", sinkBuffers, "enable-last-sample", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &GstAudioDecoder::newSample;
    callbacks.eos = &GstAudioDecoder::endOfStream;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, this, nullptr);

    // A flushing seek ends at the sink: what comes after it is from the new place.
    GstHandle<GstPad> sinkPad(gst_element_get_static_pad(sink.get(), "sink"));
    gst_pad_add_probe(
        sinkPad.get(), GST_PAD_PROBE_TYPE_EVENT_FLUSH,
        [](GstPad *, GstPadProbeInfo *info, gpointer decoder) {
            if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP) {
                static_cast<GstAudioDecoder *>(decoder)->m_frames.restart();
            }
            return GST_PAD_PROBE_OK;
        },
        this, nullptr);

    GstHandle<GstBus> bus(gst_element_get_bus(pipeline.get()));
    m_bus = std::make_unique<GstBusPump>(bus.get(),
        std::initializer_list<GstMessageType>{GST_MESSAGE_ERROR, GST_MESSAGE_ASYNC_DONE, GST_MESSAGE_DURATION_CHANGED},
        [this](GstMessage *message) { handleMessage(message); });
    m_source = std::move(source);
    m_sink = std::move(sink);
    m_pipeline = std::move(pipeline);
}

bool GstAudioDecoder::buildMidi(GstElement *source, GstElement *convert)
{
    GstHandle<GstElement> parse = make("midiparse");
    GstHandle<GstElement> synth = make("fluiddec");
    if (!parse || !synth) {
        return false;
    }
    addAll(GST_ELEMENT_PARENT(source), {parse.get(), synth.get()});
    return gst_element_link_many(source, parse.get(), synth.get(), convert, nullptr);
}

bool GstAudioDecoder::buildAny(GstElement *source, GstElement *convert)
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
    g_signal_connect(decodebin.get(), "pad-added", G_CALLBACK(&GstAudioDecoder::padAdded), convert);
    return gst_element_link(source, decodebin.get());
}

void GstAudioDecoder::padAdded(GstElement *, GstPad *pad, gpointer convert)
{
    // Streaming thread. The first sound stream is played; a picture has nowhere to go.
    GstHandle<GstPad> target(gst_element_get_static_pad(GST_ELEMENT(convert), "sink"));
    if (!gst_pad_is_linked(target.get())) {
        gst_pad_link(pad, target.get());
    }
}

GstFlowReturn GstAudioDecoder::newSample(GstAppSink *sink, gpointer data)
{
    // Streaming thread: waits here while the ring is full.
    auto *decoder = static_cast<GstAudioDecoder *>(data);
    GstHandle<GstSample> sample(gst_app_sink_pull_sample(sink));
    if (sample) {
        const MappedBuffer buffer(gst_sample_get_buffer(sample.get()));
        if (buffer.count() > 0) {
            decoder->m_frames.write(buffer.frames(), buffer.count(), buffer.firstFrame());
        }
    }
    return GST_FLOW_OK;
}

void GstAudioDecoder::endOfStream(GstAppSink *, gpointer decoder)
{
    static_cast<GstAudioDecoder *>(decoder)->m_frames.finish();
}

void GstAudioDecoder::handleMessage(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError *rawError = nullptr;
        gchar *rawDebug = nullptr;
        gst_message_parse_error(message, &rawError, &rawDebug);
        GstHandle<GError> error(rawError);
        GstHandle<gchar> debug(rawDebug);
        qCInfo(lcDecoder) << "cannot decode:" << (error ? error->message : "");
        m_report(*this, Event::Failed);
        break;
    }
    case GST_MESSAGE_ASYNC_DONE:
        m_report(*this, Event::Started);
        m_report(*this, Event::DurationKnown);
        break;
    case GST_MESSAGE_DURATION_CHANGED:
        m_report(*this, Event::DurationKnown);
        break;
    default:
        break;
    }
}

bool GstAudioDecoder::isValid() const
{
    return m_pipeline != nullptr;
}

bool GstAudioDecoder::hasOwnParser() const
{
    return traitsOf(m_kind).parser != nullptr;
}

FrameRing &GstAudioDecoder::frames()
{
    return m_frames;
}

bool GstAudioDecoder::isLoaded() const
{
    return m_loaded;
}

void GstAudioDecoder::load(QObject *context, std::function<void()> done)
{
    if (m_loaded) {
        done();
        return;
    }
    m_whenLoaded = std::move(done);
    if (m_loading) {
        return;
    }
    m_loading = true;
    if (m_loader.joinable()) {
        m_loader.join();
    }
    // Loading the sound font takes a few hundred ms: not on the Qt thread.
    m_loader = std::thread([this, context] {
        const bool ok = gst_element_set_state(m_pipeline.get(), GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
        QMetaObject::invokeMethod(
            context,
            [this, ok] {
                m_loading = false;
                m_loaded = ok;
                if (!ok) {
                    // Tried again with the next MIDI file.
                    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
                    m_bus->flush();
                }
                if (auto whenLoaded = std::exchange(m_whenLoaded, {})) {
                    whenLoaded();
                }
            },
            Qt::QueuedConnection);
    });
}

void GstAudioDecoder::take(const MediaProbe &probe)
{
    halt();
    m_boundedSeeks = MediaSniff::isAu(probe.head);
    g_object_set(m_source.get(), "location", probe.location().constData(), nullptr);
}

bool GstAudioDecoder::play()
{
    if (gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        return false; // the error itself comes by the bus
    }
    return true;
}

void GstAudioDecoder::halt()
{
    stopStreaming(GST_STATE_READY);
}

bool GstAudioDecoder::seek(qint64 ms)
{
    GstState state = GST_STATE_NULL;
    GstState pending = GST_STATE_NULL;
    gst_element_get_state(m_pipeline.get(), &state, &pending, 0);
    if (state < GST_STATE_PAUSED) {
        return false;
    }
    // A writer waiting for room would hold the seek: what it brings is of the old place anyway.
    m_frames.cancel();
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    gint64 end = -1;
    bool done = false;
    if (m_boundedSeeks && gst_element_query_duration(m_pipeline.get(), GST_FORMAT_TIME, &end) && end > 0) {
        // auparse (1.22) turns an open end into a segment that stops at 0,
        // which plays nothing: it is given the end of the file.
        done = gst_element_seek(m_pipeline.get(), 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, ms * GST_MSECOND,
            GST_SEEK_TYPE_SET, end);
    } else {
        done = gst_element_seek_simple(m_pipeline.get(), GST_FORMAT_TIME, flags, ms * GST_MSECOND);
    }
    if (!done) {
        // Nothing was flushed: the frames still come, from where they were.
        m_frames.resume();
    }
    return done;
}

void GstAudioDecoder::release()
{
    // READY closes the file too.
    stopStreaming(m_kind == Kind::Midi ? GST_STATE_READY : GST_STATE_NULL);
}

qint64 GstAudioDecoder::durationMs() const
{
    gint64 nanoseconds = -1;
    if (m_pipeline && gst_element_query_duration(m_pipeline.get(), GST_FORMAT_TIME, &nanoseconds)
        && nanoseconds >= 0) {
        return nanoseconds / GST_MSECOND;
    }
    return -1;
}

bool GstAudioDecoder::isStarted() const
{
    GstState state = GST_STATE_NULL;
    gst_element_get_state(m_pipeline.get(), &state, nullptr, 0);
    return state >= GST_STATE_PAUSED;
}

bool GstAudioDecoder::isStalled() const
{
    return !isStarted() && gst_app_sink_is_eos(GST_APP_SINK(m_sink.get()));
}

void GstAudioDecoder::stopStreaming(GstState target)
{
    // Nothing is open before the sound font is loaded, and nothing may touch
    // the pipeline while it loads.
    if (!m_loaded || !m_pipeline) {
        return;
    }
    m_frames.cancel();
    gst_element_set_state(m_pipeline.get(), target);
    // The streaming threads are stopped: what the appsink still holds, and
    // what is on the bus, is about the file just left. (appsink empties its
    // queue only on the way to NULL.)
    while (GstHandle<GstSample> sample{gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink.get()), 0)}) {
    }
    m_bus->flush();
    m_frames.restart();
}
