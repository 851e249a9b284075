#pragma once

#include <QString>

#include <functional>
#include <memory>

// Records a sink's monitor through libpulse-simple, on a thread of its own,
// in blocks of 64 frames (about 1.5 ms) of float stereo at the rate given,
// and hands each block, stamped with the monotonic clock in nanoseconds, to
// consume on that thread. It needs PULSE_SERVER. fragmentFrames: how many
// frames the server hands over at a time (never fewer than a block).
class MonitorRecorder
{
public:
    static constexpr int channels = 2;
    static constexpr int blockFrames = 64;
    using Consume = std::function<void(const float *frames, qint64 stampNs)>;

    MonitorRecorder(const QString &sink, int rate, Consume consume, int fragmentFrames = blockFrames);
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder &) = delete;
    MonitorRecorder &operator=(const MonitorRecorder &) = delete;

    // Whether the monitor could be opened; why not, when not.
    bool isRecording() const;
    QString failure() const;
    // The monitor stopped giving data.
    bool hasFailed() const;

    // Now on the clock that stamps the blocks.
    static qint64 now();

private:
    struct Stream;
    std::unique_ptr<Stream> d;
    QString m_failure;
};
