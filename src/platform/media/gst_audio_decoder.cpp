#include "platform/media/gst_audio_decoder.h"

#include "platform/media/gst_audio_output.h"
#include "platform/media/media_sniff.h"

#include <QByteArray>
#include <QFile>
#include <QLoggingCategory>
#include <QMetaObject>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

Q_LOGGING_CATEGORY(lcDecoder, "quivane.media.decoder", QtWarningMsg)

// Buffers the appsink holds before the decoder waits: with what the output
// reads ahead, a few hundred ms are decoded before they are needed.
constexpr guint sinkBuffers = 16;

// Enough of a file's start for the header checks.
constexpr qsizetype headBytes = 512;

#ifdef Q_OS_LINUX
QByteArray readHead(int fd)
{
    QByteArray head(headBytes, '\0');
    const ssize_t read = ::pread(fd, head.data(), size_t(head.size()), 0);
    head.resize(read > 0 ? qsizetype(read) : 0);
    return head;
}
#endif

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

GstElement *make(const char *factory)
{
    GstElement *element = gst_element_factory_make(factory, nullptr);
    if (!element) {
        qCWarning(lcDecoder) << "missing GStreamer element" << factory;
    }
    return element;
}

} // namespace

GstAudioDecoder::GstAudioDecoder(Kind kind, GstAudioOutput &output)
    : m_kind(kind)
    , m_output(output)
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
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
        gst_bus_set_sync_handler(m_bus.get(), nullptr, nullptr, nullptr);
    }
    closeFile();
}

void GstAudioDecoder::build()
{
    GstRef<GstElement> pipeline = adoptElement(gst_pipeline_new(traitsOf(m_kind).pipeline));
    GstElement *source = make("filesrc");
    GstElement *convert = make("audioconvert");
    GstElement *resample = make("audioresample");
    GstElement *filter = make("capsfilter");
    GstElement *sink = make("appsink");
    const bool made = source && convert && resample && filter && sink;
    for (GstElement *element : {source, convert, resample, filter, sink}) {
        if (element) {
            if (made) {
                gst_bin_add(GST_BIN(pipeline.get()), element);
            } else {
                gst_object_unref(gst_object_ref_sink(element));
            }
        }
    }
    if (!made || !gst_element_link_many(convert, resample, filter, sink, nullptr)) {
        return;
    }
    if (!(m_kind == Kind::Midi ? buildMidi(source, convert) : buildAny(source, convert))) {
        return;
    }

    GstRef<GstCaps> caps(gst_caps_from_string(output_format::caps));
    g_object_set(filter, "caps", caps.get(), nullptr);
    // Samples are taken as fast as the decoder makes them; the output keeps time.
    g_object_set(sink, "sync", FALSE, "max-buffers", sinkBuffers, "enable-last-sample", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &GstAudioDecoder::newSample;
    callbacks.eos = &GstAudioDecoder::endOfStream;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &m_output, nullptr);

    m_source.reset(GST_ELEMENT(gst_object_ref(source)));
    m_sink.reset(GST_ELEMENT(gst_object_ref(sink)));
    m_bus.reset(gst_element_get_bus(pipeline.get()));
    m_pipeline = std::move(pipeline);
}

bool GstAudioDecoder::buildMidi(GstElement *source, GstElement *convert)
{
    GstElement *parse = make("midiparse");
    GstElement *synth = make("fluiddec");
    if (!parse || !synth) {
        for (GstElement *element : {parse, synth}) {
            if (element) {
                gst_object_unref(gst_object_ref_sink(element));
            }
        }
        return false;
    }
    gst_bin_add_many(GST_BIN(GST_ELEMENT_PARENT(source)), parse, synth, nullptr);
    return gst_element_link_many(source, parse, synth, convert, nullptr);
}

bool GstAudioDecoder::buildAny(GstElement *source, GstElement *convert)
{
    if (const char *parser = traitsOf(m_kind).parser) {
        // Linked before it starts: under decodebin, aiffparse may push before
        // its pad is exposed, decodebin drops the error that follows, and the
        // file never starts.
        GstElement *parse = make(parser);
        if (!parse) {
            return false;
        }
        gst_bin_add(GST_BIN(GST_ELEMENT_PARENT(source)), parse);
        return gst_element_link_many(source, parse, convert, nullptr);
    }
    GstElement *decodebin = make("decodebin");
    if (!decodebin) {
        return false;
    }
    gst_bin_add(GST_BIN(GST_ELEMENT_PARENT(source)), decodebin);
    // Only the sound is wanted: other streams are not decoded.
    GstRef<GstCaps> audio(gst_caps_from_string("audio/x-raw"));
    g_object_set(decodebin, "caps", audio.get(), nullptr);
    g_signal_connect(decodebin, "pad-added", G_CALLBACK(&GstAudioDecoder::padAdded), convert);
    return gst_element_link(source, decodebin);
}

void GstAudioDecoder::padAdded(GstElement *, GstPad *pad, gpointer convert)
{
    // Streaming thread. The first sound stream is played; a picture has nowhere to go.
    GstRef<GstPad> target(gst_element_get_static_pad(GST_ELEMENT(convert), "sink"));
    if (!gst_pad_is_linked(target.get())) {
        gst_pad_link(pad, target.get());
    }
}

GstFlowReturn GstAudioDecoder::newSample(GstAppSink *sink, gpointer output)
{
    static_cast<GstAudioOutput *>(output)->samplesReady(sink, false);
    return GST_FLOW_OK;
}

void GstAudioDecoder::endOfStream(GstAppSink *sink, gpointer output)
{
    static_cast<GstAudioOutput *>(output)->samplesReady(sink, true);
}

bool GstAudioDecoder::isValid() const
{
    return m_pipeline != nullptr;
}

bool GstAudioDecoder::hasOwnParser() const
{
    return traitsOf(m_kind).parser != nullptr;
}

GstAppSink *GstAudioDecoder::sink() const
{
    return GST_APP_SINK(m_sink.get());
}

GstBus *GstAudioDecoder::bus() const
{
    return m_bus.get();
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
                    dropMessages();
                }
                if (auto whenLoaded = std::exchange(m_whenLoaded, {})) {
                    whenLoaded();
                }
            },
            Qt::QueuedConnection);
    });
}

bool GstAudioDecoder::suits(const QByteArray &head) const
{
    switch (m_kind) {
    case Kind::Wav:
        return MediaSniff::isPlainWav(head);
    case Kind::Au:
        return MediaSniff::isPlainAu(head);
    default:
        return true;
    }
}

GstAudioDecoder::Take GstAudioDecoder::take(const QString &path)
{
    halt();
    closeFile();
    QByteArray location = QFile::encodeName(path);
#ifdef Q_OS_LINUX
    // Opened here without waiting (a pipe opened for reading waits for a
    // writer), checked, and read through /proc: the decoders open it again
    // on their own threads, where a name that had become a pipe would hang.
    const int fd = ::open(location.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st = {};
    const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const QByteArray head = regular ? readHead(fd) : QByteArray();
    const Take verdict = !regular || MediaSniff::crashesDecoder(head) ? Take::Refused
        : !suits(head)                                                 ? Take::NotMine
                                                                       : Take::Taken;
    if (verdict != Take::Taken) {
        if (fd >= 0) {
            ::close(fd);
        }
        return verdict;
    }
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    if (::access(proc.constData(), R_OK) == 0) {
        m_fd = fd;
        location = proc;
    } else {
        ::close(fd); // no /proc: the name it is
    }
#else
    QFile file(path);
    if (!MediaSniff::isRegularFile(path) || !file.open(QIODevice::ReadOnly)) {
        return Take::Refused;
    }
    const QByteArray head = file.read(headBytes);
    if (MediaSniff::crashesDecoder(head)) {
        return Take::Refused;
    }
    if (!suits(head)) {
        return Take::NotMine;
    }
#endif
    m_boundedSeeks = MediaSniff::isAu(head);
    g_object_set(m_source.get(), "location", location.constData(), nullptr);
    return Take::Taken;
}

void GstAudioDecoder::closeFile()
{
#ifdef Q_OS_LINUX
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
#endif
}

bool GstAudioDecoder::play()
{
    return gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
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
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    gint64 end = -1;
    if (m_boundedSeeks && gst_element_query_duration(m_pipeline.get(), GST_FORMAT_TIME, &end) && end > 0) {
        // auparse (1.22) turns an open end into a segment that stops at 0,
        // which plays nothing: it is given the end of the file.
        return gst_element_seek(m_pipeline.get(), 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, ms * GST_MSECOND,
            GST_SEEK_TYPE_SET, end);
    }
    return gst_element_seek_simple(m_pipeline.get(), GST_FORMAT_TIME, flags, ms * GST_MSECOND);
}

void GstAudioDecoder::release()
{
    // READY closes the file too.
    stopStreaming(m_kind == Kind::Midi ? GST_STATE_READY : GST_STATE_NULL);
    closeFile();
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
    return !isStarted() && gst_app_sink_is_eos(sink());
}

void GstAudioDecoder::drainSink()
{
    while (GstRef<GstSample> sample{gst_app_sink_try_pull_sample(sink(), 0)}) {
    }
}

void GstAudioDecoder::dropMessages()
{
    while (GstRef<GstMessage> stale{gst_bus_pop(m_bus.get())}) {
    }
}

void GstAudioDecoder::stopStreaming(GstState target)
{
    // Nothing is open before the sound font is loaded, and nothing may touch
    // the pipeline while it loads.
    if (!m_loaded || !m_pipeline) {
        return;
    }
    gst_element_set_state(m_pipeline.get(), target);
    // The streaming threads are stopped: what the appsink still holds, and
    // what is on the bus, is about the file just left. (appsink empties its
    // queue only on the way to NULL.)
    drainSink();
    dropMessages();
}
