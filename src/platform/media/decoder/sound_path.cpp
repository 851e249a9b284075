#include "platform/media/decoder/sound_path.h"

#include "platform/media/shared/frame_ring.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace {

// How long the crossfade at a join is, and a fade from silence.
constexpr std::int64_t fadeMs = 5;
// Frames levelled and written at a time, out of what was measured: the
// first piece is as long as a decoded buffer, so that the output, which
// starts on it, does not run dry before the next.
constexpr std::int64_t measuredChunk = 4096;

// A raised cosine from 0 to 1 over count frames, at frame i.
float rising(std::int64_t i, std::int64_t count)
{
    return float(0.5 - 0.5 * std::cos(std::numbers::pi * (double(i) + 0.5) / double(count)));
}

} // namespace

SoundPath::SoundPath(FrameRing &ring, const OutputFormat &format)
    : m_ring(ring)
    , m_outRate(format.rate)
    , m_channels(format.channels)
    , m_resampler(format.channels)
    , m_leveller(format.channels, format.rate)
    , m_meter(format.channels, format.rate)
    , m_loudness(std::numeric_limits<double>::quiet_NaN())
{
}

void SoundPath::forgetLevel()
{
    m_loudness = std::numeric_limits<double>::quiet_NaN();
    m_loudnessKnown = false;
}

void SoundPath::setLevel(bool on, double loudness)
{
    m_levelOn = on;
    if (on && std::isfinite(loudness)) {
        m_loudness = loudness;
        m_loudnessKnown = true;
    }
}

void SoundPath::start(bool crossfade)
{
    m_begun = false;
    m_crossfade = crossfade;
    m_ended = false;
    m_tail.clear();
    m_fadingOut.clear();
    m_fadedIn = -1;
    m_measuring = false;
    m_measured.clear();
}

std::int64_t SoundPath::outFrame(std::int64_t timeline) const
{
    const std::int64_t in = std::max(1, m_resampler.inRate());
    return m_outBase + ((timeline - m_timelineBase) * m_outRate + in / 2) / in;
}

void SoundPath::drainResampler()
{
    m_resampled.clear();
    m_resampler.drain(m_resampled);
    m_resampledFrames += std::int64_t(m_resampled.size()) / m_channels;
    // The next stream starts where this one's frames end.
    m_outBase = m_resampledFrames;
    m_timelineBase = m_timeline;
}

bool SoundPath::push(const float *frames, std::int64_t count, int inRate, std::int64_t fileFrame)
{
    if (!m_begun) {
        m_begun = true;
        m_resampler.start(inRate, m_outRate);
        m_first = (std::max<std::int64_t>(0, fileFrame) * m_outRate + inRate / 2) / inRate;
        m_timeline = 0;
        m_timelineBase = 0;
        m_outBase = 0;
        m_resampledFrames = 0;
        m_fadeFrames = std::max<std::int64_t>(1, inRate * fadeMs / 1000);
        m_measuring = m_levelOn && !m_loudnessKnown;
        if (m_measuring) {
            m_meter.reset();
            m_measuringSince = std::chrono::steady_clock::now();
        } else if (m_levelOn) {
            m_leveller.start(LoudnessMeter::gainFor(m_loudness));
        }
    } else if (inRate != m_resampler.inRate()) {
        // The stream changed its rate: what the filter holds goes out, and a stream at the new one starts.
        drainResampler();
        m_resampler.start(inRate, m_outRate);
        if (!level(m_resampled)) {
            return false;
        }
    }
    return fade(frames, count);
}

bool SoundPath::fade(const float *frames, std::int64_t count)
{
    if (!m_crossfade && m_fadedIn < 0) {
        return resample(frames, count);
    }
    const std::size_t channels = std::size_t(m_channels);
    const std::size_t at = m_tail.size();
    m_tail.insert(m_tail.end(), frames, frames + count * m_channels);
    // The first frames of a pass: over the last of the one before, or from silence.
    const std::int64_t crossed = std::int64_t(m_fadingOut.size() / channels);
    for (std::int64_t i = 0; i < count && m_fadedIn >= 0 && m_fadedIn < m_fadeLength; ++i, ++m_fadedIn) {
        const float in = rising(m_fadedIn, m_fadeLength);
        float *frame = m_tail.data() + at + std::size_t(i) * channels;
        for (std::size_t channel = 0; channel < channels; ++channel) {
            const float out = m_fadedIn < crossed ? m_fadingOut[std::size_t(m_fadedIn) * channels + channel] : 0.0F;
            frame[channel] = frame[channel] * in + out * (1 - in);
        }
    }
    if (m_fadedIn >= m_fadeLength) {
        m_fadedIn = -1;
        m_fadingOut.clear();
    }
    // What may be crossed at the next join stays; the rest goes on.
    const std::int64_t held = m_crossfade ? m_fadeFrames : 0;
    const std::int64_t going = std::int64_t(m_tail.size() / channels) - held;
    if (going <= 0) {
        return true;
    }
    const bool written = resample(m_tail.data(), going);
    m_tail.erase(m_tail.begin(), m_tail.begin() + std::ptrdiff_t(std::size_t(going) * channels));
    return written;
}

bool SoundPath::resample(const float *frames, std::int64_t count)
{
    m_resampled.clear();
    m_resampler.push(frames, count, m_resampled);
    m_timeline += count;
    m_resampledFrames += std::int64_t(m_resampled.size()) / m_channels;
    return level(m_resampled);
}

bool SoundPath::level(const std::vector<float> &frames)
{
    const std::int64_t count = std::int64_t(frames.size()) / m_channels;
    if (!m_levelOn) {
        return out(frames.data(), count);
    }
    if (m_measuring) {
        m_meter.add(frames.data(), count);
        m_measured.insert(m_measured.end(), frames.begin(), frames.end());
        const std::int64_t ms = m_meter.frames() * 1000 / m_outRate;
        const bool enough = ms >= measuredMs
            || (ms >= leastMeasuredMs && std::chrono::steady_clock::now() - m_measuringSince >= measuringBound);
        return !enough || endMeasure();
    }
    m_levelled.clear();
    m_leveller.push(frames.data(), count, m_levelled);
    return out(m_levelled.data(), std::int64_t(m_levelled.size()) / m_channels);
}

bool SoundPath::endMeasure()
{
    m_measuring = false;
    m_loudness = m_meter.loudness();
    m_loudnessKnown = true;
    m_leveller.start(LoudnessMeter::gainFor(m_loudness));
    const std::int64_t count = std::int64_t(m_measured.size()) / m_channels;
    bool written = true;
    for (std::int64_t at = 0; at < count && written; at += measuredChunk) {
        m_levelled.clear();
        m_leveller.push(m_measured.data() + at * m_channels, std::min(measuredChunk, count - at), m_levelled);
        written = out(m_levelled.data(), std::int64_t(m_levelled.size()) / m_channels);
    }
    m_measured.clear();
    return written;
}

bool SoundPath::out(const float *frames, std::int64_t count)
{
    if (count <= 0) {
        return true;
    }
    return m_ring.write(frames, count, m_first);
}

std::int64_t SoundPath::join()
{
    if (!m_begun) {
        return 0;
    }
    if (m_measuring) {
        // What is measured is the first pass.
        endMeasure();
    }
    if (m_crossfade || (m_ended && !m_resampler.isPassThrough())) {
        // The last frames of the pass, held, cross the first of the next;
        // after an end nothing is held, and the next pass fades in from
        // silence rather than step in after the filter's own tail.
        m_fadingOut = std::move(m_tail);
        m_tail.clear();
        const std::int64_t crossed = std::int64_t(m_fadingOut.size()) / m_channels;
        m_fadeLength = crossed > 0 ? crossed : m_fadeFrames;
        m_fadedIn = 0;
    }
    m_ended = false;
    return outFrame(m_timeline);
}

void SoundPath::finish()
{
    if (!m_begun) {
        m_ring.finish();
        m_ended = true;
        return;
    }
    bool written = true;
    if (!m_tail.empty()) {
        // A file whose end is not exact (the decoder lost it) fades out rather than stop on a step.
        std::vector<float> tail = std::move(m_tail);
        m_tail.clear();
        const std::int64_t count = std::int64_t(tail.size()) / m_channels;
        for (std::int64_t i = 0; i < count; ++i) {
            const float gain = rising(count - 1 - i, count);
            for (int channel = 0; channel < m_channels; ++channel) {
                tail[std::size_t(i * m_channels + channel)] *= gain;
            }
        }
        written = resample(tail.data(), count);
    }
    m_fadingOut.clear();
    m_fadedIn = -1;
    drainResampler();
    written = written && level(m_resampled);
    if (written && m_measuring) {
        written = endMeasure();
    }
    if (written && m_levelOn) {
        m_levelled.clear();
        m_leveller.drain(m_levelled);
        out(m_levelled.data(), std::int64_t(m_levelled.size()) / m_channels);
    }
    m_ring.finish();
    m_ended = true;
}
