#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// Listens to what this test process plays. It loads a PulseAudio null sink of
// its own, "qvtest_<pid>", so that tests running side by side under ctest -j
// never hear each other, points PULSE_SINK at it, and records the sink's
// monitor on a thread as blocks of 64 frames (about 1.5 ms), each stamped with
// the monotonic clock and keeping its peak (0 to 1, full scale).
//
// Construct it at the very start of initTestCase, before anything makes a
// GStreamer audio sink: PULSE_SINK is read when the sink connects. Keep one per
// process; the destructor stops recording and unloads the sink.
//
// It needs PULSE_SERVER (scripts/pulse.sh or scripts/test.sh give one). Without
// it, or when the sink cannot be loaded, available() is false; sound tests then
// call QSKIP(qPrintable(probe.unavailableReason())).
class SoundProbe
{
public:
    // Peaks above this count as sound; below it, as silence.
    static constexpr double defaultThreshold = 0.01;

    // fragmentFrames: how many frames the server hands the recorder at a
    // time; 64 stamps each block within about 1.5 ms. A test that counts gaps
    // rather than times sounds may ask more: on PipeWire, a recorder's
    // fragments bound the cycle of the graph it is in (pipewire-pulse asks at
    // most its fragment, and no less than 256 frames), and a short one would
    // hold the player's stream at that cycle.
    explicit SoundProbe(int fragmentFrames = 64);
    ~SoundProbe();
    SoundProbe(const SoundProbe &) = delete;
    SoundProbe &operator=(const SoundProbe &) = delete;

    bool available() const;
    QString unavailableReason() const;
    QString sinkName() const;
    // The indexes of the streams playing into the probe's sink now.
    QStringList streamsIn() const;

    // Now on the clock that stamps the blocks, in nanoseconds.
    static qint64 now();

    // Runs the event loop until a block louder than threshold, recorded after
    // this call, comes in; false if none within ms.
    bool heardSoundWithin(int ms, double threshold = defaultThreshold);
    // Runs the event loop until ms of unbroken silence have been recorded
    // since this call; false if that has not happened within withinMs + ms.
    // So it allows the sound withinMs to die away, then asks for ms of quiet.
    bool silentFor(int ms, int withinMs = 1000, double threshold = defaultThreshold);
    // Runs the event loop for ms, recording; then returns the peak heard meanwhile.
    double listen(int ms);

    // Highest peak of the blocks recorded at or after sinceNs (0 if none).
    double peakSince(qint64 sinceNs) const;
    // Highest peak of the blocks recorded in [fromNs, toNs).
    double peakBetween(qint64 fromNs, qint64 toNs) const;
    // Stamp of the first block at or after sinceNs louder than threshold; -1 if none yet.
    qint64 firstLoudAfter(qint64 sinceNs, double threshold = defaultThreshold) const;
    // How much of what was recorded in [fromNs, toNs) was digital silence (every
    // sample 0), in ms of sound: the gaps a server or a starved stream leaves,
    // which no sound fading away has.
    double silenceMsBetween(qint64 fromNs, qint64 toNs) const;
    // Sounds broken off in [fromNs, toNs): runs of digital silence that come
    // right after a block at least as loud as loud. A sound fading away never
    // gives one; a server or a stream that ran dry in the middle of a sound does.
    int dropoutsBetween(qint64 fromNs, qint64 toNs, double loud) const;

private:
    struct Recorder;
    std::unique_ptr<Recorder> m_recorder;
    QString m_sink;
    QString m_moduleIndex;
    QString m_reason;
    int m_rate = 0;
};

// Skips the test function it stands in (a QSKIP in a helper would only leave
// the helper) when probe cannot hear the sink.
#define REQUIRE_SOUND(probe)                                                                                \
    do {                                                                                                    \
        if (!(probe).available()) {                                                                         \
            QSKIP(qPrintable((probe).unavailableReason()));                                                 \
        }                                                                                                   \
    } while (false)
