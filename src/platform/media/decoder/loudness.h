#pragma once

#include <cstdint>
#include <memory>

// How loud a sound is as "Volume égalisé" judges it, by ITU-R BS.1770 (EBU
// R128) through libebur128: a sound of 3 s or more by its integrated, gated
// loudness; a shorter one (a one-shot, which fills no short-term window) by
// its loudest 400 ms, the standard's momentary window, taken every 100 ms.
class LoudnessMeter
{
public:
    LoudnessMeter(int channels, int rate);
    ~LoudnessMeter();

    LoudnessMeter(const LoudnessMeter &) = delete;
    LoudnessMeter &operator=(const LoudnessMeter &) = delete;

    // Starts again, for another sound.
    void reset();
    // Interleaved frames of the sound, in order.
    void add(const float *frames, std::int64_t count);
    std::int64_t frames() const { return m_frames; }
    // LUFS; not a number when there is nothing to hear (below the
    // standard's absolute gate, -70 LUFS).
    double loudness();

    // What a sound is brought to, and the most it is raised (so that
    // silence and noise stay quiet); ReplayGain 2's reference level.
    static constexpr double targetLufs = -18;
    static constexpr double maxRaiseDb = 12;
    // The linear gain for a sound of this loudness (not a number: 1).
    static double gainFor(double loudness);

private:
    void takeMomentary();

    struct State;
    struct Destroy
    {
        void operator()(State *state) const;
    };

    int m_channels;
    int m_rate;
    std::unique_ptr<State, Destroy> m_state;
    std::int64_t m_frames = 0;
    std::int64_t m_sinceHop = 0;
    double m_loudestMomentary;
};
