#pragma once

#include <cstdint>
#include <string>

// What every sound is decoded to: interleaved 32-bit floats at the window's
// output rate and channel count.
struct OutputFormat
{
    int rate = 44100;
    int channels = 2;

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
