#pragma once

#include <cstdint>
#include <vector>

struct _GstAudioResampler;

// Interleaved float frames from one rate to another as one unbroken stream,
// however it is cut into pieces: the filter's state runs on from piece to
// piece, so the frames of one pass of a loop and the next join as if they
// were one. Output frame k is input frame k·in/out, with no delay.
class Resampler
{
public:
    explicit Resampler(int channels);
    ~Resampler();

    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;

    // Starts a stream afresh from inRate to outRate.
    void start(int inRate, int outRate);
    bool isPassThrough() const { return m_inRate == m_outRate; }
    int inRate() const { return m_inRate; }
    int outRate() const { return m_outRate; }

    // Appends to out what count frames give.
    void push(const float *frames, std::int64_t count, std::vector<float> &out);
    // Appends to out what the filter still holds, as if silence followed:
    // the stream then has its whole length. A new stream follows.
    void drain(std::vector<float> &out);

private:
    int m_channels;
    int m_inRate = 0;
    int m_outRate = 0;
    _GstAudioResampler *m_resampler = nullptr;
    // Frames in, and out, since the stream started.
    std::int64_t m_in = 0;
    std::int64_t m_out = 0;
};
