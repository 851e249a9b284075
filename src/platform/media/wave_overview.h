#pragma once

#include <QList>

#include <cmath>
#include <cstdint>

// The sound of a whole file at a glance, for the position strip: the lowest
// and highest sample of each bin of binFrames frames, per channel, at rate.
// A few kilobytes whatever the file's length; filled from the start while
// it is being decoded.
struct WaveOverview
{
    // Highest number of bins an overview holds; longer files get longer bins.
    static constexpr int maxBins = 2048;

    int rate = 0;
    int channels = 0;
    std::int64_t binFrames = 0;
    // Per bin, per channel: minimum then maximum, full scale 32767.
    QList<std::int16_t> peaks;
    // Every bin of the file is there.
    bool complete = false;
    // Once complete: the file's loudness as "Volume égalisé" judges it, in
    // LUFS; not a number for silence, and until complete.
    double loudness = NAN;

    int bins() const { return channels > 0 ? int(peaks.size() / (2 * channels)) : 0; }
    bool isEmpty() const { return bins() == 0; }
    std::int16_t minimum(int bin, int channel) const { return peaks.at((bin * channels + channel) * 2); }
    std::int16_t maximum(int bin, int channel) const { return peaks.at((bin * channels + channel) * 2 + 1); }
    // Milliseconds covered by the bins there are so far.
    std::int64_t coveredMs() const { return rate > 0 ? std::int64_t(bins()) * binFrames * 1000 / rate : 0; }
};
