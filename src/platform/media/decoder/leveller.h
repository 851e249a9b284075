#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

// "Volume égalisé" on the frames of a sound: a gain, then a limiter that
// keeps the true peak (the highest the sound reaches between its samples,
// taken 4 times oversampled) under -1 dBTP. It looks ahead 1.5 ms: the gain
// comes down smoothly before a peak, and goes back up over about 80 ms after
// it; where nothing reaches the ceiling the frames are only multiplied.
// What goes out is what came in, the same number of frames, delayed.
class Leveller
{
public:
    Leveller(int channels, int rate);

    // A new stream at this gain: forgets what it holds.
    void start(double gain);
    // Appends to out the frames that leave it.
    void push(const float *frames, std::int64_t count, std::vector<float> &out);
    // Appends to out what it still holds, as if silence followed; the stream
    // may go on after it.
    void drain(std::vector<float> &out);

    static constexpr double ceilingDb = -1;

private:
    void clear();
    void take(const float *frame, std::vector<float> &out);
    float peakAround(std::int64_t n) const;
    const float *at(std::int64_t n) const;

    static constexpr int taps = 12;
    // Samples of the interpolation before and after the one it starts at.
    static constexpr int tapsBefore = taps / 2 - 1;
    static constexpr int tapsAfter = taps / 2;

    int m_channels;
    int m_lookahead;
    double m_release;
    double m_ceiling;
    double m_gain = 1;
    // The interpolation's filters, at a quarter, a half and three quarters
    // between samples, and the most they can raise a sample.
    std::array<std::array<float, taps>, 3> m_phases{};
    double m_overshoot = 1;

    // The frames taken so far, after the gain, by number.
    std::vector<float> m_frames;
    std::int64_t m_mask = 0;
    std::int64_t m_taken = 0;
    // Frames whose sample peak could reach the ceiling between samples, among the last taps.
    std::vector<bool> m_loud;
    int m_loudInWindow = 0;
    // The gain each frame may have at most, their smallest over the
    // lookahead, the envelope with its release, and the envelope's sum over
    // the lookahead (the gain applied is its mean).
    float m_lastPeak = 0;
    std::deque<std::pair<std::int64_t, double>> m_smallest;
    std::vector<double> m_envelope;
    double m_last = 1;
    double m_sum = 0;
};
