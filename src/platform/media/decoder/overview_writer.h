#pragma once

#include "platform/media/decoder/loudness.h"
#include "platform/media/shared/decoder_protocol.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

class FrameRing;

// A file's overview, made from the frames a pipeline writes into the ring:
// the ring is drained as it is written, on the writer's own thread, so the
// pipeline decodes as fast as it can. Each frame goes to its bin; bins are
// as long as the duration calls for when it is known, else short at first,
// merged in pairs when there are too many. What there is so far is handed
// over in the shared region every ~20 ms of work, and all of it at the end,
// with the whole file's loudness (kept with the overview, it levels the
// file heard again from its first frame on).
class OverviewWriter
{
public:
    using Tell = std::function<void(DecoderProtocol::Type type, std::uint32_t ticket, std::int64_t bins)>;

    OverviewWriter(FrameRing &ring, DecoderProtocol::OverviewRegion &region, int rate, Tell tell);

    OverviewWriter(const OverviewWriter &) = delete;
    OverviewWriter &operator=(const OverviewWriter &) = delete;

    // Begins the overview of ticket (0: none). Only while nothing writes the ring.
    void start(std::uint32_t ticket);
    // What the file lasts, once its pipeline says; any thread.
    void expectMs(std::int64_t durationMs);
    // The ring's writer thread: frames, or the end, were written.
    void take();

    // The bins' length before the duration is known.
    static constexpr std::int64_t firstBinFrames = 64;

private:
    void begin(std::int64_t firstFrame);
    void add(const float *frames, std::int64_t count);
    void fitTo(std::int64_t frames);
    void mergePairs();
    void publish(int bins, bool complete);

    static constexpr int maxBins = DecoderProtocol::overviewBins;

    FrameRing &m_ring;
    DecoderProtocol::OverviewRegion &m_region;
    int m_rate;
    int m_channels;
    Tell m_tell;
    std::atomic<std::uint32_t> m_ticket{0};
    std::atomic<std::int64_t> m_expectedFrames{-1};

    // The writer's thread only, but for start().
    bool m_begun = false;
    bool m_done = false;
    std::int64_t m_read = 0;
    std::int64_t m_frame = 0;
    std::int64_t m_binFrames = firstBinFrames;
    int m_bins = 0;
    std::array<float, maxBins * DecoderProtocol::overviewChannels * 2> m_peaks{};
    LoudnessMeter m_meter;
    std::chrono::steady_clock::time_point m_lastPublished;
};
