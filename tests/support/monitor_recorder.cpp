/*
 * Opens a sink's monitor source and pumps its samples to a callback. The constructor connects and,
 * if that works, creates a Stream, whose thread reads and delivers blocks until it is told to stop
 * or a read fails. Owner and thread share just two atomic flags: stopping goes in, failed comes
 * out.
 */
#include "support/monitor_recorder.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>

struct MonitorRecorder::Stream
{
    Stream(pa_simple *opened, Consume take)
        : stream(opened)
        , consume(std::move(take))
        , thread([this] { run(); })
    {
    }

    ~Stream()
    {
        // The order matters: the thread may be inside a read, so the stream is freed after the
        // join. Consume must not destroy the recorder, as the thread would then join itself.
        stopping = true;
        thread.join();
        pa_simple_free(stream);
    }

    void run()
    {
        std::array<float, blockFrames * channels> block{};
        while (!stopping) {
            int error = 0;
            // Blocks until a whole block of 64 × 2 floats, 512 bytes, has arrived.
            if (pa_simple_read(stream, block.data(), sizeof block, &error) < 0) {
                failed = true;
                return;
            }
            // The stamp is taken after the read, so it marks the end of the block rather than its
            // first frame.
            consume(block.data(), MonitorRecorder::now());
        }
    }

    pa_simple *stream;
    Consume consume;
    std::atomic_bool stopping = false;
    std::atomic_bool failed = false;
    // Declared last so that the members run() uses are initialised before the thread starts.
    std::thread thread;
};

MonitorRecorder::MonitorRecorder(const QString &sink, int rate, Consume consume, int fragmentFrames)
{
    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, uint32_t(rate), channels};
    pa_buffer_attr attributes{};
    // The largest value leaves a setting to the server; fragsize alone is chosen here, 2048 bytes
    // for 256 frames.
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = uint32_t(-1);
    attributes.prebuf = uint32_t(-1);
    attributes.minreq = uint32_t(-1);
    attributes.fragsize = uint32_t(std::max(fragmentFrames, blockFrames) * channels * sizeof(float));
    const QByteArray monitor = (sink + QStringLiteral(".monitor")).toUtf8();
    int error = 0;
    pa_simple *stream = pa_simple_new(nullptr, "quivane-test", PA_STREAM_RECORD, monitor.constData(), "monitor",
        &sampleFormat, nullptr, &attributes, &error);
    if (!stream) {
        m_failure = QStringLiteral("cannot record %1: %2").arg(QString::fromUtf8(monitor), pa_strerror(error));
        return;
    }
    d = std::make_unique<Stream>(stream, std::move(consume));
}

// Defined here because the unique_ptr needs the complete Stream to delete it.
MonitorRecorder::~MonitorRecorder() = default;

bool MonitorRecorder::isRecording() const
{
    // Stays true after a read fails; hasFailed tells that case.
    return d != nullptr;
}

QString MonitorRecorder::failure() const
{
    return m_failure;
}

bool MonitorRecorder::hasFailed() const
{
    return !d || d->failed;
}

qint64 MonitorRecorder::now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
