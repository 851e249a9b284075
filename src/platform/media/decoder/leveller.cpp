#include "platform/media/decoder/leveller.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace {

constexpr double lookaheadMs = 1.5;
constexpr double releaseMs = 80;
// A little under the ceiling: the gain moves within the interpolation's span.
constexpr double marginDb = 0.05;
// The envelope's running sum is added up afresh this often, against drift.
constexpr std::int64_t resumEvery = 4096;

} // namespace

Leveller::Leveller(int channels, int rate)
    : m_channels(channels)
    , m_lookahead(std::max(1, int(std::lround(rate * lookaheadMs / 1000))))
    , m_release(std::exp(-1000.0 / (releaseMs * rate)))
    , m_ceiling(std::pow(10.0, (ceilingDb - marginDb) / 20))
{
    // Hann-windowed sinc over the 12 samples around each place between them.
    for (int phase = 0; phase < 3; ++phase) {
        const double offset = (phase + 1) / 4.0;
        double sum = 0;
        double absolute = 0;
        std::array<double, taps> h{};
        for (int j = 0; j < taps; ++j) {
            const double t = offset + tapsBefore - j;
            const double sinc = std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
            h[std::size_t(j)] = sinc * (0.5 + 0.5 * std::cos(std::numbers::pi * t / (taps / 2)));
            sum += h[std::size_t(j)];
        }
        for (int j = 0; j < taps; ++j) {
            m_phases[std::size_t(phase)][std::size_t(j)] = float(h[std::size_t(j)] / sum);
            absolute += std::abs(h[std::size_t(j)] / sum);
        }
        m_overshoot = std::max(m_overshoot, absolute);
    }
    std::int64_t capacity = 1;
    while (capacity < m_lookahead + 2 * taps + 4) {
        capacity <<= 1;
    }
    m_mask = capacity - 1;
    m_frames.assign(std::size_t(capacity * channels), 0.0F);
    m_loud.assign(std::size_t(capacity), false);
    m_envelope.assign(std::size_t(m_lookahead), 1.0);
    start(1);
}

void Leveller::start(double gain)
{
    m_gain = gain;
    m_last = 1;
    clear();
}

void Leveller::clear()
{
    std::fill(m_frames.begin(), m_frames.end(), 0.0F);
    std::fill(m_loud.begin(), m_loud.end(), false);
    m_loudInWindow = 0;
    m_taken = 0;
    m_lastPeak = 0;
    m_smallest.clear();
    std::fill(m_envelope.begin(), m_envelope.end(), 1.0);
    m_sum = 0;
}

const float *Leveller::at(std::int64_t n) const
{
    return m_frames.data() + (n & m_mask) * m_channels;
}

float Leveller::peakAround(std::int64_t n) const
{
    float peak = 0;
    for (int channel = 0; channel < m_channels; ++channel) {
        peak = std::max(peak, std::abs(at(n)[channel]));
        for (const auto &phase : m_phases) {
            float value = 0;
            for (int j = 0; j < taps; ++j) {
                // Frames before the first are silence: their slots are zero.
                const std::int64_t frame = n - tapsBefore + j;
                value += phase[std::size_t(j)] * (frame >= 0 ? at(frame)[channel] : 0.0F);
            }
            peak = std::max(peak, std::abs(value));
        }
    }
    return peak;
}

void Leveller::take(const float *frame, std::vector<float> &out)
{
    const std::int64_t i = m_taken++;
    float *slot = m_frames.data() + (i & m_mask) * m_channels;
    float sample = 0;
    for (int channel = 0; channel < m_channels; ++channel) {
        slot[channel] = frame ? float(frame[channel] * m_gain) : 0.0F;
        sample = std::max(sample, std::abs(slot[channel]));
    }
    // The window of frame n's interpolation ends here.
    const bool loud = sample * m_overshoot > m_ceiling;
    if (i >= taps && m_loud[std::size_t((i - taps) & m_mask)]) {
        --m_loudInWindow;
    }
    m_loud[std::size_t(i & m_mask)] = loud;
    m_loudInWindow += loud ? 1 : 0;
    const std::int64_t n = i - tapsAfter;
    if (n < 0) {
        return;
    }
    // What frame n may be multiplied by, from the peaks on either side of it.
    const float peak = m_loudInWindow > 0 ? peakAround(n) : 0.0F;
    const double around = std::max(peak, std::exchange(m_lastPeak, peak));
    const double allowed = around > m_ceiling ? m_ceiling / around : 1.0;
    while (!m_smallest.empty() && m_smallest.back().second >= allowed) {
        m_smallest.pop_back();
    }
    m_smallest.emplace_back(n, allowed);
    while (m_smallest.front().first <= n - m_lookahead) {
        m_smallest.pop_front();
    }
    // Down at once to the smallest ahead, back up slowly.
    m_last = std::min(m_smallest.front().second, 1 - (1 - m_last) * m_release);
    double &oldest = m_envelope[std::size_t(n % m_lookahead)];
    m_sum += m_last - (n >= m_lookahead ? oldest : 0.0);
    oldest = m_last;
    if (n % resumEvery == 0 && n >= m_lookahead) {
        m_sum = 0;
        for (const double value : m_envelope) {
            m_sum += value;
        }
    }
    const std::int64_t k = n - m_lookahead + 1;
    if (k < 0) {
        return;
    }
    // The mean over the lookahead: a ramp as long as it, never above what any frame in it allows.
    const float gain = float(m_sum / m_lookahead);
    const float *leaving = at(k);
    for (int channel = 0; channel < m_channels; ++channel) {
        out.push_back(leaving[channel] * gain);
    }
}

void Leveller::push(const float *frames, std::int64_t count, std::vector<float> &out)
{
    out.reserve(out.size() + std::size_t(count * m_channels));
    for (std::int64_t i = 0; i < count; ++i) {
        take(frames + i * m_channels, out);
    }
}

void Leveller::drain(std::vector<float> &out)
{
    const std::int64_t held = std::min<std::int64_t>(m_taken, m_lookahead - 1 + tapsAfter);
    for (std::int64_t i = 0; i < held; ++i) {
        take(nullptr, out);
    }
    // The envelope stays where it was: a stream that goes on rises from there.
    clear();
}
