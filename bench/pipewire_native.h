#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;
struct spa_hook;

// What the latency part measures natively on a PipeWire server: a recorder of
// the probe's sink, each block stamped with the graph's own clock (the cycle
// it was mixed in), and the native floor, a playback stream kept open at a
// 64-frame cycle with its process callback on PipeWire's real-time data
// thread, fed on a trigger. Both reach the daemon at socket.
namespace pipewire_native {

// A connection to the daemon on a thread loop of its own; the streams below
// live on it.
class Connection
{
public:
    explicit Connection(const std::string &socket);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool isConnected() const { return m_core != nullptr; }
    QString reason() const { return m_reason; }
    pw_thread_loop *loop() const { return m_loop; }
    pw_core *core() const { return m_core; }

private:
    pw_thread_loop *m_loop = nullptr;
    pw_context *m_context = nullptr;
    pw_core *m_core = nullptr;
    QString m_reason;
};

// Records the monitor of sink at the graph's rate, in blocks of 64 frames,
// each with its peak (0 to 1) and the monotonic time it was mixed at.
class Recorder
{
public:
    Recorder(Connection &connection, const QString &sink);
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Blocks come in.
    bool isRecording() const { return m_blocks.load() > 0; }
    // Stamp of the first block mixed at or after sinceNs louder than threshold; -1 if none yet.
    qint64 firstLoudAfter(qint64 sinceNs, double threshold) const;

private:
    static void process(void *data);

    struct Block
    {
        std::atomic<qint64> stamp{0};
        std::atomic<float> peak{0};
    };
    Connection &m_connection;
    pw_stream *m_stream = nullptr;
    std::unique_ptr<spa_hook> m_listener;
    // A ring of the last blocks; m_blocks counts every block recorded.
    std::vector<Block> m_ring;
    std::atomic<qint64> m_blocks{0};
    float m_peak = 0;
    int m_inBlock = 0;
};

// The floor: play() has the next cycle start writing the samples
// (interleaved stereo floats at 48 kHz), cut() makes it silent again.
class Floor
{
public:
    Floor(Connection &connection, int cycleFrames);
    ~Floor();
    Floor(const Floor &) = delete;
    Floor &operator=(const Floor &) = delete;

    bool isStreaming() const { return m_cycles.load() > 0; }
    int cycleFrames() const { return m_cycleFrames; }
    void play(const std::vector<float> &samples) { m_next = &samples; }
    void cut() { m_cut = true; }

private:
    static void process(void *data);

    Connection &m_connection;
    const int m_cycleFrames;
    pw_stream *m_stream = nullptr;
    std::unique_ptr<spa_hook> m_listener;
    std::atomic<const std::vector<float> *> m_next{nullptr};
    std::atomic_bool m_cut{false};
    std::atomic<qint64> m_cycles{0};
    // The data thread's own.
    const std::vector<float> *m_current = nullptr;
    std::size_t m_position = 0;
};

} // namespace pipewire_native
