/*
 * Turns what a sink recording holds into sample vectors that tests can compare. startRecording
 * hands out the recorder and its rate, and recordPlaying uses both to play a file and cut out its
 * sound, with onsetAfter finding the start. stretchesBetweenDropouts then splits such samples.
 */
#include "support/heard_sound.h"

#include "platform/widgets/media_player.h"
#include "support/sample_recorder.h"
#include "support/sound_probe.h"
#include "support/test_player.h"

#include <QTest>

#include <algorithm>
#include <cmath>

namespace heard_sound {

std::unique_ptr<SampleRecorder> startRecording(const SoundProbe &probe, int *rate)
{
    TestPlayer player;
    player.waitForDecoder();
    *rate = player.watch().rate();
    auto recorder = std::make_unique<SampleRecorder>(probe.sinkName(), *rate);
    if (!recorder->isRecording() || !recorder->waitForData()) {
        qWarning("heard_sound: the sink cannot be recorded");
        return nullptr;
    }
    return recorder;
}

qint64 onsetAfter(const SampleRecorder &recorder, qint64 from, float threshold)
{
    const std::vector<float> samples = recorder.between(from, recorder.count());
    const auto loud = std::find_if(samples.begin(), samples.end(), [&](float x) { return std::abs(x) > threshold; });
    // The index found is relative to from, so from is added back: from 1000 and a hit at index 20
    // give frame 1020.
    return loud == samples.end() ? -1 : from + (loud - samples.begin());
}

std::vector<float> recordPlaying(SoundProbe &probe, SampleRecorder &recorder, MediaPlayer &player,
    const QString &path, int ms, int rate, float threshold, qint64 *onset)
{
    if (!probe.silentFor(50, 3000)) {
        return {};
    }
    // Taken after the silence and before setUrl, so the onset search meets neither earlier sound
    // nor a start already gone by.
    const qint64 before = recorder.count();
    player.setUrl(path);
    if (!probe.heardSoundWithin(3000)) {
        return {};
    }
    // The extra 150 ms gives the recording room to hold ms milliseconds counted from the onset.
    QTest::qWait(ms + 150);
    const qint64 start = onsetAfter(recorder, before, threshold);
    if (start < 0) {
        return {};
    }
    if (onset) {
        *onset = start;
    }
    return recorder.between(start, start + qint64(ms) * rate / 1000);
}

std::vector<std::pair<std::size_t, std::size_t>> stretchesBetweenDropouts(const std::vector<float> &samples)
{
    const std::size_t shortest = 4;
    std::vector<std::pair<std::size_t, std::size_t>> stretches;
    std::size_t from = 0;
    for (std::size_t at = 0; at < samples.size();) {
        std::size_t zeros = at;
        while (zeros < samples.size() && samples[zeros] == 0.0f) {
            ++zeros;
        }
        // Shorter runs stay inside their stretch. One sound sample, four zeros and another sound
        // sample give [0, 1) and [5, 6); leading or trailing gaps give empty stretches.
        if (zeros - at >= shortest) {
            stretches.emplace_back(from, at);
            from = zeros;
        }
        // The sample at zeros is already known to be non-zero or past the end, so it is skipped.
        at = zeros + 1;
    }
    stretches.emplace_back(from, samples.size());
    return stretches;
}

} // namespace heard_sound
