/*
 * Measures sound on a PipeWire daemon through two streams that share one Connection: a capture
 * stream that turns the sink's monitor into time-stamped peaks, and a playback stream that stays
 * open and plays samples on a trigger. Both are made on the calling thread under the thread loop's
 * lock; their process callbacks then run on PipeWire's data thread. Blocks, triggers and cycle
 * counts cross between the threads as atomics. The Connection must outlive both streams, because
 * their destructors lock its loop. Each constructor waits for a first sign of life, so a stream
 * that never ran shows as isRecording() or isStreaming() still false.
 */
#include "pipewire_native.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace pipewire_native {

namespace {

constexpr int rate = 48000;
constexpr int channels = 2;
constexpr int blockFrames = 64;
// About 87 s of blocks: more than any wait for a sound.
constexpr std::size_t ringBlocks = std::size_t(1) << 16;
constexpr int connectWaitMs = 5000;

// Until done() or the time is up; the data thread that makes it true is never made to signal.
template <typename Done>
bool waitFor(Done done)
{
    for (int waited = 0; !done() && waited < connectWaitMs; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asked once more after the last sleep, so a condition met during it still counts.
    return done();
}

// A stream of 2 float channels at 48 kHz, its process callback on the data thread.
pw_stream *connectStream(Connection &connection, pw_properties *properties, pw_direction direction,
    const pw_stream_events &events, spa_hook &listener, void *data)
{
    // The caller holds the loop's lock. The properties belong to the stream from here on, so no
    // path below frees them.
    pw_stream *stream = pw_stream_new(connection.core(), "quivane-bench", properties);
    if (!stream) {
        return nullptr;
    }
    // The stream links this hook into its listener list, so the hook must keep its address until
    // it is removed; the owners hold it on the heap for that.
    pw_stream_add_listener(stream, &listener, &events, data);
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_F32;
    format.rate = rate;
    format.channels = channels;
    format.position[0] = SPA_AUDIO_CHANNEL_FL;
    format.position[1] = SPA_AUDIO_CHANNEL_FR;
    uint8_t buffer[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof(buffer));
    const spa_pod *params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    // AUTOCONNECT has the session manager link the stream to its target, MAP_BUFFERS makes the
    // buffers' data readable as plain pointers, and RT_PROCESS puts process() on the data thread.
    const auto flags
        = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    // A failed connect is undone here, so the caller gets a connected stream or null, with nothing
    // to clean up.
    if (pw_stream_connect(stream, direction, PW_ID_ANY, flags, params, 1) < 0) {
        spa_hook_remove(&listener);
        pw_stream_destroy(stream);
        return nullptr;
    }
    return stream;
}

void destroyStream(Connection &connection, pw_stream *stream, spa_hook &listener)
{
    if (!stream) {
        return;
    }
    pw_thread_loop_lock(connection.loop());
    spa_hook_remove(&listener);
    pw_stream_destroy(stream);
    pw_thread_loop_unlock(connection.loop());
}

} // namespace

Connection::Connection(const std::string &socket)
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
    m_loop = pw_thread_loop_new("quivane-bench-pw", nullptr);
    // The same real-time data thread as the player's stream has.
    m_context = m_loop ? pw_context_new(pw_thread_loop_get_loop(m_loop),
                             pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0)
                       : nullptr;
    // m_core stays null on this path, so isConnected() is false; the destructor frees whatever was
    // made.
    if (!m_context || pw_thread_loop_start(m_loop) < 0) {
        m_reason = QStringLiteral("no PipeWire thread loop");
        return;
    }
    pw_thread_loop_lock(m_loop);
    m_core = pw_context_connect(m_context, pw_properties_new(PW_KEY_REMOTE_NAME, socket.c_str(), nullptr), 0);
    pw_thread_loop_unlock(m_loop);
    if (!m_core) {
        m_reason = QStringLiteral("no PipeWire daemon at %1").arg(QString::fromStdString(socket));
    }
}

Connection::~Connection()
{
    if (m_loop) {
        pw_thread_loop_lock(m_loop);
        if (m_core) {
            pw_core_disconnect(m_core);
        }
        // The lock is given up before the stop, which waits for the loop's thread to end: that
        // thread may need the lock to finish. The context goes before the loop it was built on.
        pw_thread_loop_unlock(m_loop);
        pw_thread_loop_stop(m_loop);
    }
    if (m_context) {
        pw_context_destroy(m_context);
    }
    if (m_loop) {
        pw_thread_loop_destroy(m_loop);
    }
}

Recorder::Recorder(Connection &connection, const QString &sink)
    : m_connection(connection)
    , m_listener(std::make_unique<spa_hook>())
    , m_ring(ringBlocks)
{
    // Without a daemon the stream stays null: the destructor then has nothing to destroy and
    // firstLoudAfter() finds no block.
    if (!connection.isConnected()) {
        return;
    }
    // Static because the stream keeps a pointer to this table for as long as it listens.
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = &Recorder::process;
        return e;
    }();
    // Long cycles asked: the recorder never holds the graph at a shorter one than the streams measured.
    pw_properties *properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
        PW_KEY_NODE_NAME, "quivane-bench-recorder", PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_NODE_LATENCY,
        "1024/48000", nullptr);
    pw_properties_set(properties, PW_KEY_TARGET_OBJECT, sink.toUtf8().constData());
    pw_thread_loop_lock(connection.loop());
    m_stream = connectStream(connection, properties, PW_DIRECTION_INPUT, events, *m_listener, this);
    pw_thread_loop_unlock(connection.loop());
    waitFor([this] { return isRecording(); });
}

Recorder::~Recorder()
{
    destroyStream(m_connection, m_stream, *m_listener);
}

void Recorder::process(void *data)
{
    auto *self = static_cast<Recorder *>(data);
    pw_buffer *buffer = pw_stream_dequeue_buffer(self->m_stream);
    if (!buffer) {
        return;
    }
    const spa_data &block = buffer->buffer->datas[0];
    pw_time time{};
    pw_stream_get_time_n(self->m_stream, &time, sizeof time);
    const auto *frames = static_cast<const float *>(block.data);
    // The chunk's size is in bytes and a frame takes 8 of them: 8192 bytes are 1024 frames.
    const qint64 count = frames && block.chunk ? qint64(block.chunk->size) / qint64(sizeof(float) * channels) : 0;
    if (frames) {
        frames += block.chunk->offset / sizeof(float);
    }
    for (qint64 k = 0; k < count; ++k) {
        self->m_peak = std::max({self->m_peak, std::abs(frames[k * channels]), std::abs(frames[k * channels + 1])});
        // A block may span two callbacks, so m_peak and m_inBlock carry over. With 36 frames left
        // from the last one, the block fills at k = 27 and its stamp is 36 frames, or 0.75 ms,
        // before time.now; a block that starts with the buffer gets time.now itself.
        if (++self->m_inBlock == blockFrames) {
            // The frame's time in the cycle it was mixed in, by the graph's clock.
            const qint64 stamp = time.now + (k + 1 - blockFrames) * 1000000000 / rate;
            const qint64 index = self->m_blocks.load(std::memory_order_relaxed);
            // The mask works as a modulo because ringBlocks is a power of two.
            Block &slot = self->m_ring[std::size_t(index) & (ringBlocks - 1)];
            slot.stamp.store(stamp, std::memory_order_relaxed);
            slot.peak.store(self->m_peak, std::memory_order_relaxed);
            // The release store comes after the slot is filled; paired with the acquire load in
            // firstLoudAfter(), a reader that sees the new count also sees the block.
            self->m_blocks.store(index + 1, std::memory_order_release);
            self->m_peak = 0;
            self->m_inBlock = 0;
        }
    }
    pw_stream_queue_buffer(self->m_stream, buffer);
}

qint64 Recorder::firstLoudAfter(qint64 sinceNs, double threshold) const
{
    const qint64 end = m_blocks.load(std::memory_order_acquire);
    // The blocks at or after sinceNs are at the end: found going back, then read forward.
    qint64 first = end;
    // Relies on stamps that grow with the index. The walk stops at 65535 blocks, one short of the
    // ring, since the slot left out is the next to be overwritten.
    while (first > 0 && first > end - qint64(ringBlocks) + 1
        && m_ring[std::size_t(first - 1) & (ringBlocks - 1)].stamp.load(std::memory_order_relaxed) >= sinceNs) {
        --first;
    }
    for (qint64 i = first; i < end; ++i) {
        const Block &slot = m_ring[std::size_t(i) & (ringBlocks - 1)];
        if (slot.peak.load(std::memory_order_relaxed) > threshold) {
            return slot.stamp.load(std::memory_order_relaxed);
        }
    }
    return -1;
}

Floor::Floor(Connection &connection, int cycleFrames)
    : m_connection(connection)
    , m_cycleFrames(cycleFrames)
    , m_listener(std::make_unique<spa_hook>())
{
    if (!connection.isConnected()) {
        return;
    }
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = &Floor::process;
        return e;
    }();
    const std::string latency = std::to_string(cycleFrames) + "/" + std::to_string(rate);
    pw_properties *properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
        PW_KEY_NODE_NAME, "quivane-bench-floor", PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
    // Where the player plays: the probe's sink.
    if (const char *sink = std::getenv("PULSE_SINK"); sink && *sink) {
        pw_properties_set(properties, PW_KEY_TARGET_OBJECT, sink);
    }
    pw_thread_loop_lock(connection.loop());
    m_stream = connectStream(connection, properties, PW_DIRECTION_OUTPUT, events, *m_listener, this);
    pw_thread_loop_unlock(connection.loop());
    waitFor([this] { return isStreaming(); });
}

Floor::~Floor()
{
    destroyStream(m_connection, m_stream, *m_listener);
}

void Floor::process(void *data)
{
    auto *self = static_cast<Floor *>(data);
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
    const auto room = std::size_t(block.maxsize / (sizeof(float) * channels));
    // A request of 0 means that the graph suggests no size, so the cycle asked for stands in; room
    // keeps the write inside the buffer.
    const std::size_t wanted
        = std::min(room, buffer->requested > 0 ? std::size_t(buffer->requested) : std::size_t(self->m_cycleFrames));
    // The exchange takes the trigger once. The samples are not copied, so the caller keeps them
    // alive while they play. A pending cut is cleared, or it would silence the new sound just
    // below.
    if (const std::vector<float> *next = self->m_next.exchange(nullptr)) {
        self->m_current = next;
        self->m_position = 0;
        self->m_cut = false;
    }
    if (self->m_cut.exchange(false)) {
        self->m_current = nullptr;
    }
    // Silence goes in first, so a sound that ends in mid-cycle is followed by zeros.
    std::fill_n(frames, wanted * channels, 0.0f);
    if (const std::vector<float> *current = self->m_current) {
        // Counted in floats, not frames: 64 frames are 128 floats, so 1000 floats take seven full
        // cycles and a last one of 104.
        const std::size_t count = std::min(wanted * channels, current->size() - self->m_position);
        std::copy_n(current->begin() + std::ptrdiff_t(self->m_position), count, frames);
        self->m_position += count;
        if (self->m_position >= current->size()) {
            self->m_current = nullptr;
        }
    }
    block.chunk->offset = 0;
    block.chunk->stride = int32_t(sizeof(float) * channels);
    block.chunk->size = uint32_t(wanted * sizeof(float) * channels);
    pw_stream_queue_buffer(self->m_stream, buffer);
    self->m_cycles.fetch_add(1, std::memory_order_relaxed);
}

} // namespace pipewire_native
