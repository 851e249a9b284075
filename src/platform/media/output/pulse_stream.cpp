#include "platform/media/output/audio_stream.h"
#include "platform/media/output/realtime.h"

#include <QLoggingCategory>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

Q_LOGGING_CATEGORY(lcPulse, "quivane.media.pulse", QtWarningMsg)

using output_format::frameBytes;
// What the server is asked to keep queued, sink included, and how often it
// asks for more. The start of a sound does not wait behind the queue (it is
// written where the server reads), so the queue is sized for steadiness. It
// stays so on a machine too busy for it: with a queue of 80 ms the fade of a
// cut landed, under load, where the server had read already, and was heard
// as a sound broken off at every few cuts.
constexpr pa_usec_t latencyUs = 20000;
constexpr pa_usec_t requestUs = 5000;
// A server gone, or not there yet, is looked for again this often.
constexpr pa_usec_t retryUs = 400000;

pa_sample_spec formatAt(int rate)
{
    return {PA_SAMPLE_FLOAT32LE, uint32_t(rate), output_format::channels};
}

// Talks to a PulseAudio server, or PipeWire's, for the life of the player:
// one context and one playback stream, made again when the server goes and
// comes back, or when the stream must play at another rate. Everything but
// start() runs under the threaded main loop's lock.
class PulseAudioStream final : public AudioStream
{
public:
    explicit PulseAudioStream(Client client)
        : m_client(std::move(client))
    {
    }

    ~PulseAudioStream() override
    {
        if (!m_loop) {
            return;
        }
        pa_threaded_mainloop_lock(m_loop);
        m_closing = true;
        if (m_retry) {
            pa_threaded_mainloop_get_api(m_loop)->time_free(m_retry);
            m_retry = nullptr;
        }
        dropContext();
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }

    PulseAudioStream(const PulseAudioStream &) = delete;
    PulseAudioStream &operator=(const PulseAudioStream &) = delete;

    bool start() override
    {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop) {
            return false;
        }
        pa_threaded_mainloop_set_name(m_loop, "quivane-pulse");
        if (pa_threaded_mainloop_start(m_loop) < 0) {
            return false;
        }
        pa_threaded_mainloop_lock(m_loop);
        connectContext();
        pa_threaded_mainloop_unlock(m_loop);
        return true;
    }

    void lock() override
    {
        // The stream's own callbacks run locked already.
        if (m_loop && !pa_threaded_mainloop_in_thread(m_loop)) {
            pa_threaded_mainloop_lock(m_loop);
        }
    }

    void unlock() override
    {
        if (m_loop && !pa_threaded_mainloop_in_thread(m_loop)) {
            pa_threaded_mainloop_unlock(m_loop);
        }
    }

    bool canReplace() const override { return m_ready; }
    int rate() const override { return m_rate; }

    qint64 heardIndex() override
    {
        pa_usec_t heardUs = 0;
        if (!m_ready || pa_stream_get_time(m_stream, &heardUs) < 0) {
            return 0;
        }
        return qint64(heardUs * pa_usec_t(m_rate) / PA_USEC_PER_SEC);
    }

    qint64 readIndex() override
    {
        // What the sink has taken but not yet played lies between the two.
        const pa_timing_info *timing = m_ready ? pa_stream_get_timing_info(m_stream) : nullptr;
        const pa_usec_t sinkUs = timing ? timing->sink_usec : 0;
        return heardIndex() + qint64(sinkUs * pa_usec_t(m_rate) / PA_USEC_PER_SEC);
    }

    qint64 queueFrames() const override { return m_queueFrames; }

    void write(const float *frames, qint64 count, Place place, qint64 index) override
    {
        if (!m_ready || count <= 0) {
            return;
        }
        const auto bytes = size_t(count * frameBytes);
        int result = 0;
        switch (place) {
        case Place::End:
            result = pa_stream_write(m_stream, frames, bytes, nullptr, 0, PA_SEEK_RELATIVE);
            m_fed = true;
            break;
        case Place::At:
            result = pa_stream_write(m_stream, frames, bytes, nullptr, index * frameBytes, PA_SEEK_ABSOLUTE);
            break;
        case Place::ServerRead:
            result = pa_stream_write(m_stream, frames, bytes, nullptr, 0, PA_SEEK_RELATIVE_ON_READ);
            // Where it landed is known only to the server: ask.
            requestPlacement();
            break;
        }
        if (result < 0) {
            qCInfo(lcPulse) << "write failed:" << pa_strerror(pa_context_errno(m_context));
        }
    }

    void reopen(int rate) override
    {
        rate = std::clamp(rate, 8000, output_format::maxRate);
        if (rate == m_rate && (m_stream || !m_contextReady)) {
            return;
        }
        m_rate = rate;
        if (m_contextReady) {
            dropStream();
            openStream(rate);
        }
    }

    void setWanted(bool wanted) override
    {
        if (wanted == m_wanted) {
            return;
        }
        m_wanted = wanted;
        if (!m_loop) {
            return;
        }
        if (wanted) {
            m_lost = false;
            connectContext();
            return;
        }
        // Another stream plays: this one lets go of the server, silently.
        if (m_retry) {
            pa_threaded_mainloop_get_api(m_loop)->time_free(m_retry);
            m_retry = nullptr;
        }
        dropContext();
    }

    void setCorked(bool corked) override
    {
        if (!m_ready || corked == m_corked) {
            return;
        }
        m_corked = corked;
        if (pa_operation *operation = pa_stream_cork(m_stream, corked ? 1 : 0, nullptr, nullptr)) {
            pa_operation_unref(operation);
        }
    }

private:
    void connectContext()
    {
        pa_proplist *properties = pa_proplist_new();
        // What volume controls show, and what the server remembers the
        // user's choice of device by.
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Quivane");
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "quivane");
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "quivane");
        m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), "Quivane", properties);
        pa_proplist_free(properties);
        if (!m_context) {
            scheduleRetry();
            return;
        }
        pa_context_set_state_callback(m_context, &PulseAudioStream::contextChanged, this);
        // No server started on our behalf: one that is not there is looked for again.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            qCInfo(lcPulse) << "no sound server:" << pa_strerror(pa_context_errno(m_context));
            lose();
        }
    }

    void dropStream()
    {
        m_ready = false;
        m_corked = false;
        if (!m_stream) {
            return;
        }
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
        pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }

    void dropContext()
    {
        dropStream();
        m_contextReady = false;
        m_lookingUp = false;
        m_lookAgain = false;
        if (!m_context) {
            return;
        }
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }

    void scheduleRetry()
    {
        if (m_retry || m_closing || !m_wanted) {
            return;
        }
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
        timeval when{};
        m_retry = api->time_new(api, pa_timeval_add(pa_gettimeofday(&when), retryUs), &PulseAudioStream::retry, this);
    }

    static void retry(pa_mainloop_api *api, pa_time_event *event, const timeval *, void *data)
    {
        auto *self = static_cast<PulseAudioStream *>(data);
        api->time_free(event);
        self->m_retry = nullptr;
        // A context that failed cannot connect again: a new one is made.
        self->dropContext();
        self->m_lost = false;
        self->connectContext();
    }

    static void contextChanged(pa_context *context, void *data)
    {
        auto *self = static_cast<PulseAudioStream *>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            self->m_contextReady = true;
            if (!std::exchange(self->m_realtimeAsked, true)) {
                // Frames are made on this thread: a busy machine must not hold it back.
                requestRealtime("the PulseAudio output's thread");
            }
            pa_context_set_subscribe_callback(context, &PulseAudioStream::serverEvent, self);
            if (pa_operation *operation = pa_context_subscribe(context,
                    pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK
                        | PA_SUBSCRIPTION_MASK_SINK_INPUT),
                    nullptr, nullptr)) {
                pa_operation_unref(operation);
            }
            self->lookUpSink();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            qCInfo(lcPulse) << "connection lost:" << pa_strerror(pa_context_errno(context));
            self->lose();
            break;
        default:
            break;
        }
    }

    static void serverEvent(pa_context *, pa_subscription_event_type_t event, uint32_t index, void *data)
    {
        // The default sink, a sink, or where our stream plays may have changed.
        auto *self = static_cast<PulseAudioStream *>(data);
        const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT
            && (!self->m_ready || index != pa_stream_get_index(self->m_stream))) {
            return;
        }
        self->lookUpSink();
    }

    // Asks the rate of the sink the stream plays to, or would: the one it is
    // on, else the one this client is told to use, else the server's default.
    void lookUpSink()
    {
        if (m_lookingUp) {
            m_lookAgain = true;
            return;
        }
        const char *device = m_ready ? pa_stream_get_device_name(m_stream) : nullptr;
        const char *chosen = std::getenv("PULSE_SINK");
        if (!device && chosen && *chosen) {
            device = chosen;
        }
        pa_operation *operation = device
            ? pa_context_get_sink_info_by_name(m_context, device, &PulseAudioStream::sinkFound, this)
            : pa_context_get_server_info(m_context, &PulseAudioStream::serverFound, this);
        if (operation) {
            m_lookingUp = true;
            pa_operation_unref(operation);
        } else {
            sinkKnown(0);
        }
    }

    static void serverFound(pa_context *context, const pa_server_info *info, void *data)
    {
        auto *self = static_cast<PulseAudioStream *>(data);
        pa_operation *operation = info && info->default_sink_name
            ? pa_context_get_sink_info_by_name(context, info->default_sink_name, &PulseAudioStream::sinkFound, self)
            : nullptr;
        if (operation) {
            pa_operation_unref(operation);
        } else {
            self->m_lookingUp = false;
            self->sinkKnown(info ? int(info->sample_spec.rate) : 0);
        }
    }

    static void sinkFound(pa_context *, const pa_sink_info *info, int eol, void *data)
    {
        auto *self = static_cast<PulseAudioStream *>(data);
        if (info) {
            self->m_foundRate = int(info->sample_spec.rate);
            return;
        }
        if (eol != 0) {
            self->m_lookingUp = false;
            self->sinkKnown(std::exchange(self->m_foundRate, 0));
        }
    }

    void sinkKnown(int rate)
    {
        if (!m_contextReady) {
            return;
        }
        if (rate <= 0 && m_sinkRate <= 0) {
            rate = output_format::defaultRate; // a server that does not say
        }
        if (rate > 0 && rate != m_sinkRate) {
            m_sinkRate = rate;
            m_client.sinkRate(rate);
        }
        if (!m_stream) {
            const int sinkRate = m_sinkRate > 0 ? m_sinkRate : output_format::defaultRate;
            m_rate = std::clamp(m_client.openRate(sinkRate), 8000, output_format::maxRate);
            openStream(m_rate);
        }
        if (std::exchange(m_lookAgain, false)) {
            lookUpSink();
        }
    }

    void openStream(int rate)
    {
        const pa_sample_spec format = formatAt(rate);
        pa_proplist *properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, "Lecture");
        // Heard while making music: never ducked or held back like a notification.
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
        m_stream = pa_stream_new_with_proplist(m_context, "Lecture", &format, nullptr, properties);
        pa_proplist_free(properties);
        if (!m_stream) {
            lose();
            return;
        }
        pa_stream_set_state_callback(m_stream, &PulseAudioStream::streamChanged, this);
        pa_stream_set_write_callback(m_stream, &PulseAudioStream::wanted, this);
        pa_stream_set_underflow_callback(m_stream, &PulseAudioStream::underflow, this);
        pa_stream_set_moved_callback(m_stream, &PulseAudioStream::moved, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = uint32_t(pa_usec_to_bytes(latencyUs, &format));
        // Never wait to refill: time goes on through an underrun, as it does for the listener.
        attributes.prebuf = 0;
        attributes.minreq = uint32_t(pa_usec_to_bytes(requestUs, &format));
        attributes.fragsize = uint32_t(-1);
        const auto flags = pa_stream_flags_t(
            PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(m_stream, nullptr, &attributes, flags, nullptr, nullptr) < 0) {
            lose();
        }
    }

    static void streamChanged(pa_stream *stream, void *data)
    {
        auto *self = static_cast<PulseAudioStream *>(data);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            if (const pa_buffer_attr *actual = pa_stream_get_buffer_attr(stream)) {
                self->m_queueFrames = std::max<qint64>(1, actual->tlength / frameBytes);
                qCInfo(lcPulse) << "stream open at" << self->m_rate << "Hz, queue" << actual->tlength / frameBytes
                                << "frames, requests of" << actual->minreq / frameBytes;
            }
            self->m_ready = true;
            self->m_client.ready();
            // Now that it plays somewhere, the rate of that very sink.
            self->lookUpSink();
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            // Its sink went, or it was ended on the server: the whole
            // connection is made again, in a moment.
            self->lose();
            break;
        default:
            break;
        }
    }

    static void wanted(pa_stream *, size_t bytes, void *data)
    {
        auto *self = static_cast<PulseAudioStream *>(data);
        if (self->m_ready) {
            self->m_client.wantFrames(qint64(bytes) / frameBytes);
            self->m_client.tend();
        }
    }

    static void moved(pa_stream *, void *data)
    {
        // Moved to another sink, by the user or with the default: its rate.
        static_cast<PulseAudioStream *>(data)->lookUpSink();
    }

    static void underflow(pa_stream *, void *data)
    {
        auto *self = static_cast<PulseAudioStream *>(data);
        // Told again until the next frames come: one time it ran dry.
        if (!std::exchange(self->m_fed, false)) {
            return;
        }
        noteUnderflow();
    }

    void requestPlacement()
    {
        if (pa_operation *operation = pa_stream_update_timing_info(m_stream, &PulseAudioStream::timed, this)) {
            pa_operation_unref(operation);
        }
    }

    static void timed(pa_stream *stream, int success, void *data)
    {
        auto *self = static_cast<PulseAudioStream *>(data);
        if (stream != self->m_stream || !self->m_ready) {
            return;
        }
        const pa_timing_info *timing = pa_stream_get_timing_info(stream);
        if (!success || !timing || timing->write_index_corrupt) {
            self->requestPlacement();
            return;
        }
        // The reply counts what was written after the request too.
        self->m_client.placed(timing->write_index / frameBytes);
    }

    void lose()
    {
        m_ready = false;
        m_contextReady = false;
        if (!m_wanted) {
            return;
        }
        if (!m_lost) {
            m_lost = true;
            m_client.failed();
        }
        scheduleRetry();
    }

    Client m_client;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    pa_time_event *m_retry = nullptr;
    int m_rate = output_format::defaultRate;
    int m_sinkRate = 0;
    int m_foundRate = 0;
    qint64 m_queueFrames = output_format::defaultRate / 50;
    // Frames were written since the server last found the stream empty.
    bool m_fed = false;
    bool m_contextReady = false;
    bool m_ready = false;
    bool m_lost = false;
    bool m_corked = false;
    bool m_lookingUp = false;
    bool m_lookAgain = false;
    bool m_closing = false;
    bool m_wanted = true;
    bool m_realtimeAsked = false;
};

} // namespace

std::unique_ptr<AudioStream> makePulseAudioStream(AudioStream::Client client)
{
    return std::make_unique<PulseAudioStream>(std::move(client));
}
