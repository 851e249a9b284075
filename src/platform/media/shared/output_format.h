#pragma once

// What every sound is decoded to, and what the output plays: interleaved
// 32-bit floats, stereo, at the rate of the sink the output plays to. The one
// definition, for the decoder process and the window's output alike.

#include <cstdint>
#include <string>

namespace output_format {
constexpr int channels = 2;
constexpr std::int64_t frameBytes = std::int64_t(sizeof(float)) * channels;
// Until the server says: most sinks today run at 48 kHz.
constexpr int defaultRate = 48000;
// The highest rate a stream is opened at.
constexpr int maxRate = 192000;
} // namespace output_format

// The format a decoder process is started with: the output's rate and channels.
struct OutputFormat
{
    int rate = output_format::defaultRate;
    int channels = output_format::channels;

    std::int64_t frameBytes() const { return std::int64_t(sizeof(float)) * channels; }
    std::string caps() const
    {
        return "audio/x-raw,format=F32LE,layout=interleaved,rate=" + std::to_string(rate)
            + ",channels=" + std::to_string(channels);
    }
    // The same at a file's own rate, if it is one a sound is made at.
    std::string capsAtAnyRate() const
    {
        return "audio/x-raw,format=F32LE,layout=interleaved,rate=[8000,384000],channels=" + std::to_string(channels);
    }
};
