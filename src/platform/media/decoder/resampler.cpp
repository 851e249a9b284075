/*
 * Converts interleaved float frames between two rates with GStreamer's audio resampler, appending
 * to the caller's vector. A stream runs from start() through any number of push() calls to
 * drain(), which feeds silence through push() to bring out the filter's tail, then restarts at the
 * same rates. The frame counts in and out, kept across pushes, tell drain() how much of that tail
 * is sound.
 */
#include "platform/media/decoder/resampler.h"

#include <gst/audio/audio.h>

#include <algorithm>

Resampler::Resampler(int channels)
    : m_channels(channels)
{
}

Resampler::~Resampler()
{
    if (m_resampler) {
        gst_audio_resampler_free(m_resampler);
    }
}

void Resampler::start(int inRate, int outRate)
{
    m_in = 0;
    m_out = 0;
    if (m_resampler && inRate == m_inRate && outRate == m_outRate) {
        gst_audio_resampler_reset(m_resampler);
        return;
    }
    // Freed before the early return below, so a resampler exists only for positive, differing
    // rates: drain() can divide by m_inRate.
    if (m_resampler) {
        gst_audio_resampler_free(m_resampler);
        m_resampler = nullptr;
    }
    m_inRate = inRate;
    m_outRate = outRate;
    if (isPassThrough() || inRate <= 0 || outRate <= 0) {
        return;
    }
    // audioresample's own choice: Kaiser-windowed sinc at its default quality.
    GstStructure *options = gst_structure_new_empty("resampler");
    gst_audio_resampler_options_set_quality(
        GST_AUDIO_RESAMPLER_METHOD_KAISER, GST_AUDIO_RESAMPLER_QUALITY_DEFAULT, inRate, outRate, options);
    m_resampler = gst_audio_resampler_new(GST_AUDIO_RESAMPLER_METHOD_KAISER, GST_AUDIO_RESAMPLER_FLAG_NONE,
        GST_AUDIO_FORMAT_F32, m_channels, inRate, outRate, options);
    gst_structure_free(options);
}

void Resampler::push(const float *frames, std::int64_t count, std::vector<float> &out)
{
    if (count <= 0) {
        return;
    }
    // Equal or unusable rates: frames are copied and not counted, and drain() has nothing to add.
    if (!m_resampler) {
        out.insert(out.end(), frames, frames + count * m_channels);
        return;
    }
    const gsize made = gst_audio_resampler_get_out_frames(m_resampler, gsize(count));
    const std::size_t at = out.size();
    out.resize(at + made * std::size_t(m_channels));
    gpointer in[1] = {const_cast<float *>(frames)};
    gpointer to[1] = {out.data() + at};
    gst_audio_resampler_resample(m_resampler, frames ? in : nullptr, gsize(count), to, made);
    m_in += count;
    m_out += std::int64_t(made);
}

void Resampler::drain(std::vector<float> &out)
{
    if (!m_resampler) {
        return;
    }
    // Every output frame whose time lies within the input: ceil(in·out/in rate).
    const std::int64_t whole = (m_in * m_outRate + m_inRate - 1) / m_inRate;
    const std::size_t at = out.size();
    const std::int64_t before = m_out;
    // Silence counts in m_in too, so whole had to be computed first.
    push(nullptr, 2 * std::int64_t(gst_audio_resampler_get_max_latency(m_resampler)) + 2, out);
    // 1000 frames from 44100 to 48000 make 1089; with 1060 already out, 29 are kept.
    const std::int64_t keep = std::clamp<std::int64_t>(whole - before, 0, m_out - before);
    out.resize(at + std::size_t(keep) * std::size_t(m_channels));
    start(m_inRate, m_outRate);
}
