#pragma once

#include <QString>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

class MediaPlayer;
class SampleRecorder;
class SoundProbe;

// What a test hears of the player on its probe's sink, sample by sample.
namespace heard_sound {

// Records the probe's sink at the rate the player's output plays at, which
// rate is set to; null, with a warning, when it cannot.
std::unique_ptr<SampleRecorder> startRecording(const SoundProbe &probe, int *rate);

// The frame of the recording where sound louder than threshold starts at or after from; -1 if none.
qint64 onsetAfter(const SampleRecorder &recorder, qint64 from, float threshold);

// Plays path once the sink has been quiet, and records until ms after its
// first sound: the left channel from that sound on, at rate (empty when
// nothing was heard); onset, if given, is where it starts in the recording.
std::vector<float> recordPlaying(SoundProbe &probe, SampleRecorder &recorder, MediaPlayer &player,
    const QString &path, int ms, int rate, float threshold, qint64 *onset = nullptr);

// On a loaded machine a stream now and then runs dry, whatever it plays: the
// sink carries a stretch of digital silence, and what follows comes late.
// The stretches of samples between such gaps (four zeros in a row or more,
// which a test's sounds never have), as [from, to).
std::vector<std::pair<std::size_t, std::size_t>> stretchesBetweenDropouts(const std::vector<float> &samples);

} // namespace heard_sound
