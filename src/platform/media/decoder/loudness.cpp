#include "platform/media/decoder/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double nothing = std::numeric_limits<double>::quiet_NaN();
constexpr double absoluteGate = -70;
// Sounds this long or longer fill the short-term window: judged as a whole.
constexpr std::int64_t shortTermMs = 3000;

} // namespace

// libebur128's state, which its header declares only as a typedef.
struct LoudnessMeter::State
{
    ebur128_state *state;
};

void LoudnessMeter::Destroy::operator()(State *state) const
{
    ebur128_destroy(&state->state);
    delete state;
}

LoudnessMeter::LoudnessMeter(int channels, int rate)
    : m_channels(channels)
    , m_rate(rate)
    , m_loudestMomentary(-HUGE_VAL)
{
    reset();
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::reset()
{
    m_state.reset();
    // The histogram keeps the integrated measure's memory bounded, however long the sound.
    if (ebur128_state *state = ebur128_init(
            unsigned(m_channels), static_cast<unsigned long>(m_rate), EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM)) {
        m_state.reset(new State{state});
    }
    m_frames = 0;
    m_sinceHop = 0;
    m_loudestMomentary = -HUGE_VAL;
}

void LoudnessMeter::add(const float *frames, std::int64_t count)
{
    if (!m_state) {
        return;
    }
    // Cut at each 100 ms, where the momentary window is taken.
    const std::int64_t hop = m_rate / 10;
    while (count > 0) {
        const std::int64_t n = std::min(count, hop - m_sinceHop);
        ebur128_add_frames_float(m_state->state, frames, std::size_t(n));
        frames += n * m_channels;
        count -= n;
        m_frames += n;
        m_sinceHop += n;
        if (m_sinceHop == hop) {
            m_sinceHop = 0;
            takeMomentary();
        }
    }
}

void LoudnessMeter::takeMomentary()
{
    double momentary = -HUGE_VAL;
    if (ebur128_loudness_momentary(m_state->state, &momentary) == EBUR128_SUCCESS) {
        m_loudestMomentary = std::max(m_loudestMomentary, momentary);
    }
}

double LoudnessMeter::loudness()
{
    if (!m_state) {
        return nothing;
    }
    double loudness = -HUGE_VAL;
    if (m_frames * 1000 >= shortTermMs * m_rate) {
        if (ebur128_loudness_global(m_state->state, &loudness) != EBUR128_SUCCESS) {
            return nothing;
        }
    } else {
        // A sound shorter than its window is taken with the silence before it: a
        // 100 ms hit is judged over 400 ms, as its first momentary value would be.
        if (m_sinceHop > 0) {
            takeMomentary();
        }
        loudness = m_loudestMomentary;
    }
    return std::isfinite(loudness) && loudness >= absoluteGate ? loudness : nothing;
}

double LoudnessMeter::gainFor(double loudness)
{
    if (!std::isfinite(loudness)) {
        return 1;
    }
    return std::pow(10.0, std::min(targetLufs - loudness, maxRaiseDb) / 20);
}
