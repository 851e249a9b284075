/*
 * Collects a sink's monitor into one growing vector of interleaved samples. The monitor's callback
 * appends whole blocks under a mutex, and the readers copy or count under the same mutex, so a
 * result does not change once returned. Positions are frames counted from the start of the
 * recording, turned into sample offsets by multiplying by the channel count.
 */
#include "support/sample_recorder.h"

#include "support/modal.h"
#include "support/monitor_recorder.h"

#include <QtGlobal>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

constexpr int channels = MonitorRecorder::channels;

} // namespace

struct SampleRecorder::Recorder
{
    Recorder(const QString &sink, int rate)
        : monitor(sink, rate, [this](const float *block, qint64) {
            const std::lock_guard lock(mutex);
            samples.insert(samples.end(), block, block + MonitorRecorder::blockFrames * channels);
        })
    {
    }

    mutable std::mutex mutex;
    std::vector<float> samples;
    // Last: its thread stops before what it fills goes.
    MonitorRecorder monitor;
};

SampleRecorder::SampleRecorder(const QString &sink, int rate)
    : d(std::make_unique<Recorder>(sink, rate))
{
    if (!d->monitor.isRecording()) {
        qWarning("%s", qPrintable(d->monitor.failure()));
    }
}

SampleRecorder::~SampleRecorder() = default;

bool SampleRecorder::isRecording() const
{
    return d->monitor.isRecording();
}

bool SampleRecorder::waitForData(int ms) const
{
    return isRecording() && waitFor([this] { return count() > 0; }, ms);
}

qint64 SampleRecorder::count() const
{
    const std::lock_guard lock(d->mutex);
    return qint64(d->samples.size()) / channels;
}

std::vector<float> SampleRecorder::frames(qint64 from, qint64 to) const
{
    const std::lock_guard lock(d->mutex);
    const qint64 total = qint64(d->samples.size()) / channels;
    // A range beyond the recording is cut short and a reversed one comes out empty: with 640
    // frames recorded, [600, 700) gives 40 frames and [700, 800) none.
    from = std::clamp<qint64>(from, 0, total);
    to = std::clamp<qint64>(to, from, total);
    return {d->samples.begin() + from * channels, d->samples.begin() + to * channels};
}

std::vector<float> SampleRecorder::between(qint64 from, qint64 to) const
{
    const std::vector<float> both = frames(from, to);
    std::vector<float> left;
    left.reserve(both.size() / channels);
    // Steps over a whole frame at a time, so i stays on the left sample.
    for (std::size_t i = 0; i < both.size(); i += channels) {
        left.push_back(both[i]);
    }
    return left;
}
