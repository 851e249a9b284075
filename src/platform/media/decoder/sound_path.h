#pragma once

#include "platform/media/decoder/leveller.h"
#include "platform/media/decoder/loudness.h"
#include "platform/media/shared/output_format.h"
#include "platform/media/decoder/resampler.h"

#include <chrono>
#include <cstdint>
#include <vector>

class FrameRing;

// The way of a file's frames, at its own rate, into the ring at the
// output's: a crossfade of a few milliseconds where a loop joins a file
// whose end is not exact; the resampler, one stream across the joins of a
// loop; and, with "Volume égalisé", the gain and the limiter. The gain is
// measured on the file's first frames (up to 3 s, or the first pass of a
// loop) before any of them goes into the ring, unless it is known already.
//
// The streaming thread only, or wherever it is stopped.
class SoundPath
{
public:
    SoundPath(FrameRing &ring, const OutputFormat &format);

    // For the file taken: nothing known of its level yet.
    void forgetLevel();
    // "Volume égalisé" from the next filling on: off, or on at this
    // loudness (not a number: as measured on this file, or to be measured).
    void setLevel(bool on, double loudness);
    // Another filling follows: what is held is dropped. Crossfading: the
    // joins of a file whose end is not exact are crossed.
    void start(bool crossfade);
    // The next frames of the filling, at inRate; the filling's first is the
    // file's frame fileFrame (at inRate). False when the ring was cancelled.
    bool push(const float *frames, std::int64_t count, int inRate, std::int64_t fileFrame);
    // The frames pushed next begin a new pass of the loop: the frame of the
    // filling (at the output's rate) where it begins.
    std::int64_t join();
    // The filling's last frame was pushed: what is held goes in, and the ring ends.
    void finish();

    // How much of a file's start is measured before it is heard, at most;
    // and for how long: a slow disk or a loaded machine, which would hold the
    // first sound back, cuts the measure short, past one momentary window.
    static constexpr std::int64_t measuredMs = 3000;
    static constexpr std::int64_t leastMeasuredMs = 400;
    static constexpr std::chrono::milliseconds measuringBound{40};

private:
    bool out(const float *frames, std::int64_t count);
    bool level(const std::vector<float> &frames);
    bool endMeasure();
    bool resample(const float *frames, std::int64_t count);
    bool fade(const float *frames, std::int64_t count);
    std::int64_t outFrame(std::int64_t timeline) const;
    void drainResampler();

    FrameRing &m_ring;
    int m_outRate;
    int m_channels;
    Resampler m_resampler;
    Leveller m_leveller;
    LoudnessMeter m_meter;

    bool m_begun = false;
    bool m_crossfade = false;
    std::int64_t m_first = 0;
    // Frames of the filling into the resampler, and where its stream began:
    // there, and at that frame of the filling, at the output's rate.
    std::int64_t m_timeline = 0;
    std::int64_t m_timelineBase = 0;
    std::int64_t m_outBase = 0;
    std::int64_t m_resampledFrames = 0;
    bool m_ended = false;

    // The crossfade: the last frames of the pass, held; at a join, those
    // that fade out under the first ones of the next pass; or, after an
    // end, the next pass fades in from silence.
    std::int64_t m_fadeFrames = 0;
    std::vector<float> m_tail;
    std::vector<float> m_fadingOut;
    std::int64_t m_fadedIn = -1;
    std::int64_t m_fadeLength = 0;

    // "Volume égalisé".
    bool m_levelOn = false;
    double m_loudness;
    bool m_loudnessKnown = false;
    bool m_measuring = false;
    std::chrono::steady_clock::time_point m_measuringSince;
    std::vector<float> m_measured;

    std::vector<float> m_resampled;
    std::vector<float> m_levelled;
};
