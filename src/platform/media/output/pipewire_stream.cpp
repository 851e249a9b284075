#include "platform/media/output/pipewire_stream.h"

#include <QLoggingCategory>

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/latency-utils.h>
#include <spa/utils/result.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

Q_LOGGING_CATEGORY(lcPipeWire, "quivane.media.pipewire", QtWarningMsg)

using output_format::frameBytes;
// A server gone, or not there yet, is looked for again this often; one
// without a sink yet (it is still starting) a little later.
constexpr int retryMs = 400;
// How often the output tends to what the mix noted, while the stream plays.
constexpr int tendMs = 10;

// The cycle asked for first, in frames at the stream's rate: the shortest
// that PipeWire's graph runs, heard 0.6-0.9 ms after a trigger (128: 1.3-1.4
// ms, 256: 2.8 ms; pipewire-pulse's 256 on an ordinary thread 7.3-7.9 ms).
// Where the scheduler lets the data thread start late (a busy virtual machine,
// a kernel that does not preempt), a cycle this short is missed now and then.
// For as long as the program runs, a cycle that began here after half of it
// had gone by doubles the one asked, unheard; a cycle missed, heard as a gap,
// makes it four times as long: a desktop that keeps real time keeps the
// shortest, one that cannot is heard to drop out twice at most before the
// longest, maxQuantum (PipeWire's own default).
constexpr qint64 firstQuantum = 64;
constexpr qint64 maxQuantum = 1024;

// QUIVANE_PIPEWIRE_QUANTUM asks one cycle and holds it, missed or not (the
// measures do); 0 when unset.
qint64 fixedQuantum()
{
    bool ok = false;
    const int set = qEnvironmentVariableIntValue("QUIVANE_PIPEWIRE_QUANTUM", &ok);
    return ok && set >= 16 && set <= 8192 ? set : 0;
}

void initPipeWire()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// A native playback stream on a PipeWire daemon. Three threads: whoever calls
// (under the thread loop's lock, lock()), the thread loop's own (connection,
// state, retries), and PipeWire's real-time data thread, where process()
// asks the mix for each cycle's frames. The mix and what is written to it live
// on the data thread alone: run() takes an action there through PipeWire's
// lock-free invoke queue and waits for it, so that process() never waits.
class PipeWireStream final : public AudioStream
{
public:
    PipeWireStream(Client client, std::string socket)
        : m_client(std::move(client))
        , m_socket(std::move(socket))
        , m_fixedQuantum(fixedQuantum())
        , m_quantum(m_fixedQuantum > 0 ? m_fixedQuantum : firstQuantum)
    {
    }

    ~PipeWireStream() override
    {
        if (!m_loop) {
            return;
        }
        pw_thread_loop_lock(m_loop);
        m_closing = true;
        dropCore();
        if (m_retry) {
            pw_loop_destroy_source(pw_thread_loop_get_loop(m_loop), m_retry);
        }
        if (m_tend) {
            pw_loop_destroy_source(pw_thread_loop_get_loop(m_loop), m_tend);
        }
        pw_thread_loop_unlock(m_loop);
        pw_thread_loop_stop(m_loop);
        if (m_context) {
            pw_context_destroy(m_context);
        }
        pw_thread_loop_destroy(m_loop);
    }

    PipeWireStream(const PipeWireStream &) = delete;
    PipeWireStream &operator=(const PipeWireStream &) = delete;

    bool start() override
    {
        initPipeWire();
        m_loop = pw_thread_loop_new("quivane-pw", nullptr);
        if (!m_loop) {
            return false;
        }
        // The client configuration that makes the data thread real time
        // (through RealtimeKit where the process may not itself).
        m_context = pw_context_new(pw_thread_loop_get_loop(m_loop),
            pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", PW_KEY_APP_NAME, "Quivane", PW_KEY_APP_ID,
                "quivane", PW_KEY_APP_ICON_NAME, "quivane", nullptr),
            0);
        if (!m_context) {
            return false;
        }
        m_dataLoop = pw_context_get_data_loop(m_context);
        pw_loop *loop = pw_thread_loop_get_loop(m_loop);
        m_retry = pw_loop_add_timer(loop, &PipeWireStream::retry, this);
        m_tend = pw_loop_add_timer(loop, &PipeWireStream::tend, this);
        if (!m_dataLoop || !m_retry || !m_tend || pw_thread_loop_start(m_loop) < 0) {
            return false;
        }
        pw_thread_loop_lock(m_loop);
        connectCore();
        pw_thread_loop_unlock(m_loop);
        return true;
    }

    void lock() override
    {
        if (m_loop) {
            pw_thread_loop_lock(m_loop);
        }
    }

    void unlock() override
    {
        if (m_loop) {
            pw_thread_loop_unlock(m_loop);
        }
    }

    void run(const std::function<void()> &action) override
    {
        if (!m_dataLoop || pw_data_loop_in_thread(m_dataLoop)) {
            action();
            return;
        }
        // The invoke queue takes one writer at a time: PipeWire's own write
        // to it under this lock too.
        pw_thread_loop_lock(m_loop);
        pw_data_loop_invoke(m_dataLoop, &PipeWireStream::runAction, 0, nullptr, 0, true,
            const_cast<std::function<void()> *>(&action));
        pw_thread_loop_unlock(m_loop);
    }

    // What the data thread reaches: nothing here waits, allocates or calls the system.
    bool canReplace() const override { return false; }
    qint64 heardIndex() override { return m_heard; }
    qint64 readIndex() override { return m_written; }
    qint64 queueFrames() const override { return m_quantum.load(std::memory_order_relaxed); }
    int rate() const override { return m_rate.load(); }

    void write(const float *frames, qint64 count, Place place, qint64) override
    {
        // Nothing is queued past the cycle's buffer: every write goes at its end.
        if (place == Place::At || !m_target) {
            return;
        }
        const qint64 n = std::min(count, m_targetFrames - m_filled);
        if (n <= 0) {
            return;
        }
        std::memcpy(m_target + m_filled * output_format::channels, frames, size_t(n * frameBytes));
        m_filled += n;
        m_written += n;
    }

    void reopen(int rate) override
    {
        rate = std::clamp(rate, 8000, output_format::maxRate);
        if (rate == m_rate.load() && (m_stream || !m_coreReady)) {
            return;
        }
        m_rate = rate;
        if (m_coreReady) {
            dropStream();
            openStream(rate);
        }
    }

    void setCorked(bool corked) override
    {
        if (!m_stream || corked == m_corked) {
            return;
        }
        m_corked = corked;
        if (!corked) {
            // The clock went on while it rested: no gap to count.
            run([this] { m_lastTicks = 0; });
        }
        pw_stream_set_active(m_stream, !corked);
        setTending(!corked);
    }

private:
    static int runAction(spa_loop *, bool, uint32_t, const void *, size_t, void *data)
    {
        (*static_cast<const std::function<void()> *>(data))();
        return 0;
    }

    static void armTimer(pw_loop *loop, spa_source *timer, int firstMs, int everyMs)
    {
        timespec value{firstMs / 1000, long(firstMs % 1000) * 1000000};
        timespec interval{everyMs / 1000, long(everyMs % 1000) * 1000000};
        pw_loop_update_timer(loop, timer, &value, everyMs > 0 ? &interval : nullptr, false);
    }

    void setTending(bool on)
    {
        if (on) {
            armTimer(pw_thread_loop_get_loop(m_loop), m_tend, tendMs, tendMs);
        } else {
            timespec zero{};
            pw_loop_update_timer(pw_thread_loop_get_loop(m_loop), m_tend, &zero, nullptr, false);
        }
    }

    void scheduleRetry()
    {
        if (!m_closing) {
            armTimer(pw_thread_loop_get_loop(m_loop), m_retry, retryMs, 0);
        }
    }

    static void retry(void *data, uint64_t)
    {
        auto *self = static_cast<PipeWireStream *>(data);
        self->dropCore();
        self->connectCore();
    }

    static void tend(void *data, uint64_t)
    {
        auto *self = static_cast<PipeWireStream *>(data);
        const int graphRate = self->m_graphRate.load();
        if (graphRate > 0 && graphRate != self->m_sinkRate) {
            self->m_sinkRate = graphRate;
            self->m_client.sinkRate(graphRate);
        }
        const int misses = self->m_misses.load(std::memory_order_relaxed);
        const int lateStarts = self->m_lateStarts.load(std::memory_order_relaxed);
        if (misses != self->m_missesAnswered || lateStarts != self->m_lateStartsAnswered) {
            self->lengthenCycle(misses != self->m_missesAnswered ? 4 : 2);
            self->m_missesAnswered = misses;
            self->m_lateStartsAnswered = lateStarts;
        }
        self->m_client.tend();
    }

    std::string latencyProperty() const
    {
        return std::to_string(m_quantum.load()) + "/" + std::to_string(m_rate.load());
    }

    // The data thread missed a cycle (by times 4) or nearly (by times 2): a
    // longer one is asked from now on, of the stream as it plays and of any
    // opened later.
    void lengthenCycle(qint64 by)
    {
        const qint64 quantum = m_quantum.load();
        if (m_fixedQuantum > 0 || quantum >= maxQuantum) {
            return;
        }
        const qint64 longer = std::min(quantum * by, maxQuantum);
        m_quantum = longer;
        qCInfo(lcPipeWire) << "a cycle of" << quantum << "frames was" << (by > 2 ? "missed" : "nearly missed")
                           << ": asking" << longer;
        if (m_stream) {
            const std::string latency = latencyProperty();
            const spa_dict_item item = SPA_DICT_ITEM_INIT(PW_KEY_NODE_LATENCY, latency.c_str());
            const spa_dict dict = SPA_DICT_INIT(&item, 1);
            pw_stream_update_properties(m_stream, &dict);
        }
    }

    void connectCore()
    {
        // Only the daemon beside the PulseAudio server is asked: a socket not
        // there is not even tried.
        struct stat info{};
        if (::stat(m_socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
            lose();
            return;
        }
        m_core = pw_context_connect(m_context, pw_properties_new(PW_KEY_REMOTE_NAME, m_socket.c_str(), nullptr), 0);
        if (!m_core) {
            qCInfo(lcPipeWire) << "no PipeWire daemon at" << m_socket.c_str() << ":" << std::strerror(errno);
            lose();
            return;
        }
        static const pw_core_events coreEvents = [] {
            pw_core_events events{};
            events.version = PW_VERSION_CORE_EVENTS;
            events.done = &PipeWireStream::coreDone;
            events.error = &PipeWireStream::coreError;
            return events;
        }();
        pw_core_add_listener(m_core, &m_coreListener, &coreEvents, this);
        // Whether it has an audio sink: a PipeWire that plays no sound (one
        // for screens only) is not the desktop's sound server.
        m_registry = pw_core_get_registry(m_core, PW_VERSION_REGISTRY, 0);
        static const pw_registry_events registryEvents = [] {
            pw_registry_events events{};
            events.version = PW_VERSION_REGISTRY_EVENTS;
            events.global = &PipeWireStream::global;
            return events;
        }();
        pw_registry_add_listener(m_registry, &m_registryListener, &registryEvents, this);
        m_sinkFound = false;
        m_sync = pw_core_sync(m_core, PW_ID_CORE, 0);
    }

    static void global(void *data, uint32_t, uint32_t, const char *type, uint32_t, const spa_dict *props)
    {
        auto *self = static_cast<PipeWireStream *>(data);
        const char *mediaClass = props ? spa_dict_lookup(props, PW_KEY_MEDIA_CLASS) : nullptr;
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 && mediaClass
            && std::strcmp(mediaClass, "Audio/Sink") == 0) {
            self->m_sinkFound = true;
        }
    }

    static void coreDone(void *data, uint32_t id, int seq)
    {
        auto *self = static_cast<PipeWireStream *>(data);
        if (id != PW_ID_CORE || seq != self->m_sync || self->m_coreReady) {
            return;
        }
        if (!self->m_sinkFound) {
            self->lose();
            return;
        }
        self->m_coreReady = true;
        // A sound being played goes on at its own rate; the next follows the sink.
        const int sinkRate = self->m_sinkRate > 0 ? self->m_sinkRate : output_format::defaultRate;
        self->openStream(std::clamp(self->m_client.openRate(sinkRate), 8000, output_format::maxRate));
    }

    static void coreError(void *data, uint32_t id, int, int res, const char *message)
    {
        auto *self = static_cast<PipeWireStream *>(data);
        qCInfo(lcPipeWire) << "error from the daemon:" << message << spa_strerror(res);
        if (id == PW_ID_CORE && res == -EPIPE) {
            self->lose();
        }
    }

    void openStream(int rate)
    {
        m_rate = rate;
        const std::string latency = latencyProperty();
        pw_properties *properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
            // Heard while making music: never ducked or held back like a notification.
            PW_KEY_MEDIA_ROLE, "Production", PW_KEY_MEDIA_NAME, "Lecture", PW_KEY_APP_NAME, "Quivane",
            PW_KEY_APP_ID, "quivane", PW_KEY_APP_ICON_NAME, "quivane", PW_KEY_NODE_NAME, "quivane",
            PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
        // What volume controls that speak PulseAudio look for.
        pw_properties_set(properties, "application.icon_name", "quivane");
        // The sink this client is told to use, as PulseAudio's clients are.
        if (const char *sink = std::getenv("PULSE_SINK"); sink && *sink) {
            pw_properties_set(properties, PW_KEY_TARGET_OBJECT, sink);
        }
        // Which process plays, as PulseAudio's clients say it of their streams.
        const pw_properties *context = pw_context_get_properties(m_context);
        for (const char *key : {PW_KEY_APP_PROCESS_ID, PW_KEY_APP_PROCESS_BINARY, PW_KEY_APP_PROCESS_USER,
                 PW_KEY_APP_PROCESS_HOST}) {
            if (const char *value = pw_properties_get(context, key)) {
                pw_properties_set(properties, key, value);
            }
        }
        m_stream = pw_stream_new(m_core, "Lecture", properties);
        if (!m_stream) {
            lose();
            return;
        }
        static const pw_stream_events streamEvents = [] {
            pw_stream_events events{};
            events.version = PW_VERSION_STREAM_EVENTS;
            events.state_changed = &PipeWireStream::stateChanged;
            events.process = &PipeWireStream::process;
            return events;
        }();
        pw_stream_add_listener(m_stream, &m_streamListener, &streamEvents, this);
        spa_audio_info_raw format{};
        format.format = SPA_AUDIO_FORMAT_F32;
        format.rate = uint32_t(rate);
        format.channels = output_format::channels;
        format.position[0] = SPA_AUDIO_CHANNEL_FL;
        format.position[1] = SPA_AUDIO_CHANNEL_FR;
        uint8_t buffer[1024];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, buffer, sizeof(buffer));
        const spa_pod *params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
        m_streaming = false;
        m_corked = false;
        const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS
            | PW_STREAM_FLAG_RT_PROCESS);
        if (pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
            lose();
        }
    }

    static void stateChanged(void *data, pw_stream_state, pw_stream_state state, const char *error)
    {
        auto *self = static_cast<PipeWireStream *>(data);
        switch (state) {
        case PW_STREAM_STATE_STREAMING:
            if (!self->m_streaming) {
                self->m_streaming = true;
                // Lost again from now on is told again; until then, retries go unsaid.
                self->m_lost = false;
                // Counted from frame 0 again; the data thread fills silence until this is done.
                self->run([self] {
                    self->m_written = 0;
                    self->m_heard = 0;
                    self->m_lastTicks = 0;
                    self->m_live = true;
                });
                qCInfo(lcPipeWire) << "stream open at" << self->m_rate.load() << "Hz, cycles of" << self->m_quantum.load()
                                   << "frames";
                self->m_client.ready();
                self->setTending(true);
            }
            break;
        case PW_STREAM_STATE_ERROR:
        case PW_STREAM_STATE_UNCONNECTED:
            qCInfo(lcPipeWire) << "stream lost:" << (error ? error : "");
            self->lose();
            break;
        default:
            break;
        }
    }

    static void process(void *data)
    {
        auto *self = static_cast<PipeWireStream *>(data);
        pw_buffer *buffer = pw_stream_dequeue_buffer(self->m_stream);
        if (!buffer) {
            return;
        }
        spa_data &block = buffer->buffer->datas[0];
        auto *frames = static_cast<float *>(block.data);
        if (!frames) {
            pw_stream_queue_buffer(self->m_stream, buffer);
            return;
        }
        const qint64 room = block.maxsize / frameBytes;
        qint64 wanted = buffer->requested > 0 ? qint64(buffer->requested) : self->m_quantum.load(std::memory_order_relaxed);
        wanted = std::min(wanted, room);
        self->followTime(wanted);
        self->m_target = frames;
        self->m_targetFrames = wanted;
        self->m_filled = 0;
        if (self->m_live) {
            self->m_client.wantFrames(wanted);
        }
        // What the mix did not fill is silence, counted as played all the same.
        std::fill(frames + self->m_filled * output_format::channels, frames + wanted * output_format::channels, 0.0f);
        self->m_written += wanted - self->m_filled;
        self->m_target = nullptr;
        block.chunk->offset = 0;
        block.chunk->stride = int32_t(frameBytes);
        block.chunk->size = uint32_t(wanted * frameBytes);
        pw_stream_queue_buffer(self->m_stream, buffer);
    }

    // From the stream's clock, at the start of a cycle: what is heard now,
    // the graph's rate, and whether a cycle went by without us.
    void followTime(qint64 wanted)
    {
        pw_time time{};
        if (pw_stream_get_time_n(m_stream, &time, sizeof(time)) < 0 || time.rate.denom == 0) {
            m_heard = m_written;
            return;
        }
        const qint64 rate = m_rate.load();
        const qint64 delay = time.delay * rate * time.rate.num / time.rate.denom;
        m_heard = std::max<qint64>(0, m_written - qint64(time.queued / uint64_t(frameBytes)) - delay);
        const int graphRate = int(time.rate.denom / std::max<uint32_t>(1, time.rate.num));
        if (graphRate != m_graphRate.load(std::memory_order_relaxed)) {
            m_graphRate.store(graphRate, std::memory_order_relaxed);
            m_lastTicks = 0;
        }
        // Only a cycle of the length asked last tells whether that length holds.
        const bool asked = wanted * 4 >= m_quantum.load(std::memory_order_relaxed) * 3;
        // The graph's clock moved on by more than our last cycle: the sink played a gap.
        if (m_lastTicks != 0 && time.ticks > m_lastTicks + m_lastCycle + m_lastCycle / 2) {
            noteUnderflow();
            if (m_lastWanted * 4 >= m_quantum.load(std::memory_order_relaxed) * 3) {
                m_misses.fetch_add(1, std::memory_order_relaxed);
            }
        } else if (asked && startedLate(time.now, wanted, rate)) {
            // Half the cycle gone before it began here: a miss in the making, told before it is heard.
            m_lateStarts.fetch_add(1, std::memory_order_relaxed);
        }
        m_lastWanted = wanted;
        m_lastTicks = time.ticks;
        m_lastCycle = uint64_t(wanted) * uint64_t(graphRate) / uint64_t(std::max<qint64>(1, rate));
    }

    // Whether this cycle, which the graph began at startNs, began here after
    // half of its length had gone by. The clock is read as PipeWire reads it
    // at each cycle of this thread (vDSO, no system call where the clock
    // source allows).
    static bool startedLate(int64_t startNs, qint64 frames, qint64 rate)
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t late = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec - startNs;
        return late > 0 && late < 1000000000 && late * rate * 2 > frames * 1000000000;
    }

    void dropStream()
    {
        m_streaming = false;
        m_corked = false;
        setTending(false);
        if (!m_stream) {
            return;
        }
        // No cycle runs after this: destroying the stream takes it off the data thread.
        run([this] { m_live = false; });
        spa_hook_remove(&m_streamListener);
        pw_stream_destroy(m_stream);
        m_stream = nullptr;
    }

    void dropCore()
    {
        dropStream();
        m_coreReady = false;
        if (m_registry) {
            spa_hook_remove(&m_registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy *>(m_registry));
            m_registry = nullptr;
        }
        if (m_core) {
            spa_hook_remove(&m_coreListener);
            pw_core_disconnect(m_core);
            m_core = nullptr;
        }
    }

    void lose()
    {
        m_coreReady = false;
        if (m_streaming) {
            m_streaming = false;
            setTending(false);
        }
        if (!m_lost) {
            m_lost = true;
            m_client.failed();
        }
        scheduleRetry();
    }

    Client m_client;
    const std::string m_socket;
    const qint64 m_fixedQuantum;
    // The cycle asked, in frames at the stream's rate; set on the thread loop's thread.
    std::atomic<qint64> m_quantum;
    // Cycles missed, or begun late, at the length asked, counted on the data
    // thread; how many of them were answered.
    std::atomic<int> m_misses = 0;
    std::atomic<int> m_lateStarts = 0;
    int m_missesAnswered = 0;
    int m_lateStartsAnswered = 0;
    pw_thread_loop *m_loop = nullptr;
    pw_context *m_context = nullptr;
    pw_data_loop *m_dataLoop = nullptr;
    pw_core *m_core = nullptr;
    pw_registry *m_registry = nullptr;
    pw_stream *m_stream = nullptr;
    spa_hook m_coreListener{};
    spa_hook m_registryListener{};
    spa_hook m_streamListener{};
    spa_source *m_retry = nullptr;
    spa_source *m_tend = nullptr;
    int m_sync = 0;
    bool m_sinkFound = false;
    bool m_coreReady = false;
    bool m_streaming = false;
    bool m_corked = false;
    bool m_lost = false;
    bool m_closing = false;
    int m_sinkRate = 0;
    std::atomic<int> m_rate = output_format::defaultRate;
    // Set on the data thread, told from the thread loop's.
    std::atomic<int> m_graphRate = 0;

    // The data thread's own.
    bool m_live = false;
    qint64 m_written = 0;
    qint64 m_heard = 0;
    float *m_target = nullptr;
    qint64 m_targetFrames = 0;
    qint64 m_filled = 0;
    uint64_t m_lastTicks = 0;
    uint64_t m_lastCycle = 0;
    qint64 m_lastWanted = 0;
};

} // namespace

std::string pipewireSocketBesidePulse()
{
    // PipeWire's PulseAudio server listens at RUNTIME/pulse/native and the
    // daemon it runs on at RUNTIME/pipewire-0.
    std::string runtime;
    const char *pulse = std::getenv("PULSE_SERVER");
    if (pulse && *pulse) {
        std::string address(pulse);
        address = address.substr(0, address.find(' '));
        if (address.rfind("unix:", 0) == 0) {
            address = address.substr(5);
        }
        if (address.empty() || address.front() != '/') {
            return {}; // a server over the network: PulseAudio's protocol it is
        }
        const auto slash = address.find_last_of('/');
        const auto parent = slash == 0 ? std::string::npos : address.find_last_of('/', slash - 1);
        if (parent == std::string::npos) {
            return {};
        }
        runtime = address.substr(0, parent);
    } else if (const char *xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        runtime = xdg;
    } else {
        return {};
    }
    return runtime + "/pipewire-0";
}

std::unique_ptr<AudioStream> makePipeWireStream(AudioStream::Client client, const std::string &socket)
{
    return std::make_unique<PipeWireStream>(std::move(client), socket);
}
