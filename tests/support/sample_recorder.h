#pragma once

#include <QString>

#include <memory>
#include <vector>

// Records every frame of a sink's monitor as float stereo at the rate given,
// on a thread, in blocks of 64 frames. Where SoundProbe keeps only each
// block's peak, this keeps the samples themselves. It needs PULSE_SERVER.
class SampleRecorder
{
public:
    explicit SampleRecorder(const QString &sink, int rate = 44100);
    ~SampleRecorder();
    SampleRecorder(const SampleRecorder &) = delete;
    SampleRecorder &operator=(const SampleRecorder &) = delete;

    bool isRecording() const;
    // Runs the event loop until the first frames come, within ms. A null
    // sink that nothing has asked for low latency yet renders in blocks of
    // two seconds: a test that starts before them would miss its sound.
    bool waitForData(int ms = 5000) const;
    // Frames recorded so far.
    qint64 count() const;
    // The left channel of frames [from, to).
    std::vector<float> between(qint64 from, qint64 to) const;
    // Frames [from, to), interleaved left and right.
    std::vector<float> frames(qint64 from, qint64 to) const;

private:
    struct Recorder;
    std::unique_ptr<Recorder> d;
};
