/*
 * Plays float frames through a PulseAudio server, on the library's own loop thread. start() only
 * begins connecting: the context becoming ready opens the stream, the stream becoming ready sets
 * m_ready, and from then on the server's requests reach the client, which answers through write().
 * The loop's lock guards the state shared between that thread and callers, so calls from other
 * threads belong between lock() and unlock(). A lost connection or stream ends in lose(), which
 * tells the client once.
 */
#include "platform/media/audio_stream.h"

#include <QLoggingCategory>

#include <pulse/pulseaudio.h>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcPulse, "quivane.media.pulse", QtWarningMsg)

constexpr pa_sample_spec streamFormat{PA_SAMPLE_FLOAT32LE, output_format::rate, output_format::channels};
using output_format::frameBytes;
// What the server is asked to keep queued, sink included, and how often it
// asks for more. The start of a sound does not wait behind the queue (it is
// written where the server reads), so the queue is sized for steadiness.
constexpr pa_usec_t latencyUs = 20000;
constexpr pa_usec_t requestUs = 5000;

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
        // The callbacks are removed under the lock and before disconnecting, since disconnecting
        // changes the state and would otherwise call lose(), and so the client, from a
        // half-destroyed object.
        pa_threaded_mainloop_lock(m_loop);
        if (m_stream) {
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_set_write_callback(m_stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        // The lock must be given up before the stop, which waits for the loop thread to end: that
        // thread may need the lock to get there. For the same reason the object cannot be
        // destroyed from one of its own callbacks.
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }

    PulseAudioStream(const PulseAudioStream &) = delete;
    PulseAudioStream &operator=(const PulseAudioStream &) = delete;

    // True means only that the loop thread runs; whether the server accepts the connection is
    // learnt later, through contextChanged(). The context is set up before the thread starts, so
    // no lock is needed here. After an early false, the destructor frees whatever was made.
    bool start() override
    {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop) {
            return false;
        }
        pa_proplist *properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "quivane");
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "quivane");
        m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), "quivane", properties);
        pa_proplist_free(properties);
        if (!m_context) {
            return false;
        }
        pa_context_set_state_callback(m_context, &PulseAudioStream::contextChanged, this);
        // No server started on our behalf: without one, the GStreamer sink takes over.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            qCInfo(lcPulse) << "no PulseAudio server:" << pa_strerror(pa_context_errno(m_context));
            return false;
        }
        return pa_threaded_mainloop_start(m_loop) >= 0;
    }

    void lock() override
    {
        // The stream's own callbacks run locked already.
        if (m_loop && !pa_threaded_mainloop_in_thread(m_loop)) {
            pa_threaded_mainloop_lock(m_loop);
        }
    }

    // Makes the same test as lock(), so a lock skipped inside a callback has its unlock skipped
    // too. An unlock there would release the lock the loop itself holds.
    void unlock() override
    {
        if (m_loop && !pa_threaded_mainloop_in_thread(m_loop)) {
            pa_threaded_mainloop_unlock(m_loop);
        }
    }

    bool canReplace() const override { return m_ready; }

    // The stream's time turned into frames, rounded down: at 48000 frames a second, 20000 µs would
    // be 960. It is 0 until the stream is ready and the server has sent its first timing.
    qint64 heardIndex() override
    {
        pa_usec_t heardUs = 0;
        if (!m_ready || pa_stream_get_time(m_stream, &heardUs) < 0) {
            return 0;
        }
        return qint64(heardUs * output_format::rate / PA_USEC_PER_SEC);
    }

    qint64 readIndex() override
    {
        // What the sink has taken but not yet played lies between the two.
        const pa_timing_info *timing = m_ready ? pa_stream_get_timing_info(m_stream) : nullptr;
        const pa_usec_t sinkUs = timing ? timing->sink_usec : 0;
        return heardIndex() + qint64(sinkUs * output_format::rate / PA_USEC_PER_SEC);
    }

    qint64 queueFrames() const override { return m_queueFrames; }

    // Count and index are in frames and become bytes here; index matters only for Place::At. With
    // no free callback given, PulseAudio copies the frames, so the caller may reuse its buffer at
    // once. Before the stream is ready, or after it is lost, the frames are dropped without a
    // word.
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

private:
    // Runs with the loop's lock held, so what it calls must not take that lock directly.
    static void contextChanged(pa_context *context, void *data)
    {
        auto *self = static_cast<PulseAudioStream *>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            self->openStream();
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

    void openStream()
    {
        pa_proplist *properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, "Lecture");
        m_stream = pa_stream_new_with_proplist(m_context, "Lecture", &streamFormat, nullptr, properties);
        pa_proplist_free(properties);
        if (!m_stream) {
            lose();
            return;
        }
        pa_stream_set_state_callback(m_stream, &PulseAudioStream::streamChanged, this);
        pa_stream_set_write_callback(m_stream, &PulseAudioStream::wanted, this);
        pa_stream_set_underflow_callback(m_stream, &PulseAudioStream::underflow, this);
        pa_buffer_attr attributes{};
        // The value -1 leaves the choice to the server; fragsize concerns recording only.
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = uint32_t(pa_usec_to_bytes(latencyUs, &streamFormat));
        // Never wait to refill: time goes on through an underrun, as it does for the listener.
        attributes.prebuf = 0;
        attributes.minreq = uint32_t(pa_usec_to_bytes(requestUs, &streamFormat));
        attributes.fragsize = uint32_t(-1);
        // Interpolation lets heardIndex() move smoothly between the server's regular timing
        // updates. ADJUST_LATENCY makes tlength cover the sink's own buffer as well as the
        // stream's queue.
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
            // The server may grant another queue length than the one asked for, so the real one
            // replaces the default. It is at least 1, so that no caller gets an empty queue.
            if (const pa_buffer_attr *actual = pa_stream_get_buffer_attr(stream)) {
                self->m_queueFrames = std::max<qint64>(1, actual->tlength / frameBytes);
            }
            self->m_ready = true;
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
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
        }
    }

    static void underflow(pa_stream *, void *)
    {
        qCDebug(lcPulse) << "underflow";
    }

    // Only the reference to the operation is dropped here; the request goes on, and its answer
    // arrives in timed().
    void requestPlacement()
    {
        if (pa_operation *operation = pa_stream_update_timing_info(m_stream, &PulseAudioStream::timed, this)) {
            pa_operation_unref(operation);
        }
    }

    static void timed(pa_stream *stream, int success, void *data)
    {
        auto *self = static_cast<PulseAudioStream *>(data);
        const pa_timing_info *timing = pa_stream_get_timing_info(stream);
        // The write index is marked corrupt when a later write relative to the server's read place
        // has made this answer out of date. A fresh request is then made, and placed() waits for
        // an index that can be relied on.
        if (!success || !timing || timing->write_index_corrupt) {
            self->requestPlacement();
            return;
        }
        // The reply counts what was written after the request too.
        self->m_client.placed(timing->write_index / frameBytes);
    }

    // Several callbacks can report the same loss, so m_lost lets only the first through. Clearing
    // m_ready before failed() makes write() and the index methods harmless from then on. Nothing
    // is freed here: that is left to the destructor, which must not run inside a loop callback.
    void lose()
    {
        if (m_lost) {
            return;
        }
        m_lost = true;
        m_ready = false;
        m_client.failed();
    }

    Client m_client;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    // A fiftieth of a second, the same 20 ms as latencyUs, until the server gives the real length.
    qint64 m_queueFrames = output_format::rate / 50;
    bool m_ready = false;
    bool m_lost = false;
};

} // namespace

std::unique_ptr<AudioStream> makePulseAudioStream(AudioStream::Client client)
{
    return std::make_unique<PulseAudioStream>(std::move(client));
}
