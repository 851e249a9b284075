/*
 * Captures the monitor of a sink into one growing vector and hands out copies of stretches of it.
 * The constructor opens the stream and, on success, creates a Recorder whose thread appends the
 * blocks it reads. The queries take the same mutex as that thread, so they can be called while
 * recording goes on. When the stream cannot be opened, d stays null and the queries answer as if
 * nothing had been recorded.
 */
#include "support/sample_recorder.h"

#include "support/modal.h"

#include <QtGlobal>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

constexpr int channels = 2;
constexpr int framesPerBlock = 64;

} // namespace

struct SampleRecorder::Recorder
{
    explicit Recorder(pa_simple *opened)
        : stream(opened)
        , thread([this] { run(); })
    {
    }

    ~Recorder()
    {
        // The flag is looked at between reads, so join waits for the read in progress to return.
        // The stream can be freed only once the thread is done with it.
        stopping = true;
        thread.join();
        pa_simple_free(stream);
    }

    void run()
    {
        std::vector<float> block(framesPerBlock * channels);
        while (!stopping) {
            int error = 0;
            if (pa_simple_read(stream, block.data(), block.size() * sizeof(float), &error) < 0) {
                return;
            }
            const std::lock_guard lock(mutex);
            samples.insert(samples.end(), block.begin(), block.end());
        }
    }

    pa_simple *stream;
    std::atomic_bool stopping = false;
    mutable std::mutex mutex;
    std::vector<float> samples;
    // Declared last because members are initialised in this order: run starts at once and uses the
    // fields above.
    std::thread thread;
};

SampleRecorder::SampleRecorder(const QString &sink, int rate)
{
    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, uint32_t(rate), channels};
    pa_buffer_attr attributes{};
    attributes.maxlength = uint32_t(-1);
    attributes.fragsize = framesPerBlock * channels * sizeof(float);
    const QByteArray monitor = (sink + QStringLiteral(".monitor")).toUtf8();
    int error = 0;
    pa_simple *stream = pa_simple_new(nullptr, "quivane-test", PA_STREAM_RECORD, monitor.constData(), "samples",
        &sampleFormat, nullptr, &attributes, &error);
    if (stream) {
        d = std::make_unique<Recorder>(stream);
    } else {
        qWarning("cannot record %s: %s", monitor.constData(), pa_strerror(error));
    }
}

SampleRecorder::~SampleRecorder() = default;

bool SampleRecorder::isRecording() const
{
    return d != nullptr;
}

bool SampleRecorder::waitForData(int ms) const
{
    return isRecording() && waitFor([this] { return count() > 0; }, ms);
}

qint64 SampleRecorder::count() const
{
    if (!d) {
        return 0;
    }
    const std::lock_guard lock(d->mutex);
    return qint64(d->samples.size()) / channels;
}

std::vector<float> SampleRecorder::frames(qint64 from, qint64 to) const
{
    if (!d) {
        return {};
    }
    const std::lock_guard lock(d->mutex);
    const qint64 total = qint64(d->samples.size()) / channels;
    // from is clamped first, so that to has a valid range to be clamped into. With 1000 frames
    // held, [-5, 2000) becomes [0, 1000), and [900, 100) becomes [900, 900), which is empty.
    from = std::clamp<qint64>(from, 0, total);
    to = std::clamp<qint64>(to, from, total);
    return {d->samples.begin() + from * channels, d->samples.begin() + to * channels};
}

std::vector<float> SampleRecorder::between(qint64 from, qint64 to) const
{
    const std::vector<float> both = frames(from, to);
    std::vector<float> left;
    left.reserve(both.size() / channels);
    for (std::size_t i = 0; i < both.size(); i += channels) {
        left.push_back(both[i]);
    }
    return left;
}
