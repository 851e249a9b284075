#include "platform/media/output/audio_stream.h"

#include "platform/media/shared/gst_handle.h"
#include "platform/media/output/gst_init.h"

#include <gst/app/gstappsrc.h>

#include <QDir>
#include <QLoggingCategory>

#include <atomic>
#include <mutex>

namespace {

Q_LOGGING_CATEGORY(lcSink, "quivane.media.sink", QtWarningMsg)

using output_format::frameBytes;
// One rate, whatever the device's: the sink converts.
constexpr int sinkRate = output_format::defaultRate;
// 10 ms a push: this stream only stands in when no sound server answers.
constexpr qint64 chunkFrames = sinkRate / 100;

// The sink to play to when no server answers. Without a sound card there is
// nothing to hear: a sink that keeps time in silence, rather than letting
// autoaudiosink open ALSA's and OpenAL's devices only to print that they are
// not there.
const char *fallbackSink()
{
#if defined(Q_OS_LINUX)
    if (QDir(QStringLiteral("/dev/snd")).entryList({QStringLiteral("pcmC*D*p")}, QDir::System).isEmpty()) {
        return "fakesink sync=true";
    }
#endif
    return "autoaudiosink";
}

class GstSinkStream final : public AudioStream
{
public:
    explicit GstSinkStream(Client client)
        : m_client(std::move(client))
    {
    }

    ~GstSinkStream() override { shutDown(); }

    void shutDown() override
    {
        if (m_pipeline) {
            // Joins the streaming thread; it may be waiting for the lock, so it is not held here.
            gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
        }
    }

    GstSinkStream(const GstSinkStream &) = delete;
    GstSinkStream &operator=(const GstSinkStream &) = delete;

    bool start() override
    {
        // GStreamer is started here only: with a sound server, this process never needs it.
        if (!gstInitialize()) {
            return false;
        }
        GError *rawError = nullptr;
        const QByteArray description =
            QByteArrayLiteral("appsrc name=mix ! audioconvert ! audioresample ! ") + fallbackSink();
        m_pipeline = adoptElement(gst_parse_launch(description.constData(), &rawError));
        GstHandle<GError> error(rawError);
        if (!m_pipeline || error) {
            qCWarning(lcSink) << "no audio sink:" << (error ? error->message : "");
            m_pipeline.reset();
            return false;
        }
        GstHandle<GstElement> source(gst_bin_get_by_name(GST_BIN(m_pipeline.get()), "mix"));
        GstHandle<GstCaps> caps(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout",
            G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, sinkRate, "channels", G_TYPE_INT,
            output_format::channels, nullptr));
        g_object_set(source.get(), "caps", caps.get(), "format", GST_FORMAT_TIME, "block", FALSE, "max-bytes",
            guint64(chunkFrames * frameBytes), nullptr);
        GstAppSrcCallbacks callbacks{};
        callbacks.need_data = &GstSinkStream::needData;
        gst_app_src_set_callbacks(GST_APP_SRC(source.get()), &callbacks, this, nullptr);
        m_source = std::move(source);
        return gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    }

    void lock() override { m_mutex.lock(); }
    void unlock() override { m_mutex.unlock(); }

    bool canReplace() const override { return false; }
    qint64 heardIndex() override { return m_heard; }
    qint64 readIndex() override { return m_pushed; }
    qint64 queueFrames() const override { return chunkFrames; }
    int rate() const override { return sinkRate; }

    void write(const float *frames, qint64 count, Place place, qint64) override
    {
        if (place != Place::End || count <= 0) {
            return;
        }
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, gsize(count * frameBytes), nullptr);
        gst_buffer_fill(buffer, 0, frames, gsize(count * frameBytes));
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale_int(guint64(m_pushed), GST_SECOND, sinkRate);
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale_int(guint64(count), GST_SECOND, sinkRate);
        m_pushed += count;
        gst_app_src_push_buffer(GST_APP_SRC(m_source.get()), buffer);
    }

private:
    static void needData(GstAppSrc *, guint, gpointer data)
    {
        auto *self = static_cast<GstSinkStream *>(data);
        gint64 played = 0;
        if (gst_element_query_position(self->m_pipeline.get(), GST_FORMAT_TIME, &played) && played >= 0) {
            self->m_heard = qint64(gst_util_uint64_scale_int(guint64(played), sinkRate, GST_SECOND));
        }
        const std::lock_guard lock(self->m_mutex);
        self->m_client.wantFrames(chunkFrames);
        self->m_client.tend();
    }

    Client m_client;
    GstHandle<GstElement> m_pipeline;
    GstHandle<GstElement> m_source;
    // Taken before the output's own lock, as every stream's lock is.
    std::mutex m_mutex;
    qint64 m_pushed = 0;
    std::atomic<qint64> m_heard = 0;
};

} // namespace

std::unique_ptr<AudioStream> makeGstSinkStream(AudioStream::Client client)
{
    return std::make_unique<GstSinkStream>(std::move(client));
}
