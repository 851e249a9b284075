/*
 * Turns decoded frames into a min/max peak overview with a loudness figure, and publishes it in
 * shared memory while decoding goes on. start() arms a ticket, then each take() drains what the
 * ring holds, feeding every chunk to both the bins and the loudness meter. Frames map to bins by
 * absolute position, so when the bins run out or a longer duration arrives, neighbours are merged
 * and the bin length doubles. Partial results go out at intervals and the complete one when the
 * ring has ended and is drained, each followed by a call to m_tell.
 */
#include "platform/media/decoder/overview_writer.h"

#include "platform/media/shared/frame_ring.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

using DecoderProtocol::Type;

namespace {

// How much work may pass before the window is shown what there is.
constexpr auto publishEvery = std::chrono::milliseconds(20);
// Frames read from the ring at a time.
constexpr std::int64_t chunkFrames = 1024;
// What a bin holds before its first frame: no frame is lower nor higher.
constexpr float noMinimum = std::numeric_limits<float>::max();
// Not numeric_limits::min(), which for floats is the smallest positive normal value, so negative
// samples would lose to it.
constexpr float noMaximum = -std::numeric_limits<float>::max();

// Symmetric scaling: -1 gives -32767, never -32768, and 0.5 gives 16383.5, rounded away from zero
// to 16384.
std::int16_t fullScale(float sample)
{
    return std::int16_t(std::lround(std::clamp(sample, -1.0F, 1.0F) * 32767.0F));
}

} // namespace

// Ring channels beyond overviewChannels get no peaks, though the loudness meter still receives
// them.
OverviewWriter::OverviewWriter(FrameRing &ring, DecoderProtocol::OverviewRegion &region, int rate, Tell tell)
    : m_ring(ring)
    , m_region(region)
    , m_rate(rate)
    , m_channels(std::clamp(ring.channels(), 1, DecoderProtocol::overviewChannels))
    , m_tell(std::move(tell))
    , m_meter(ring.channels(), rate)
{
}

void OverviewWriter::start(std::uint32_t ticket)
{
    m_expectedFrames = -1;
    m_begun = false;
    m_done = false;
    m_read = 0;
    // Stored last: a thread that sees the new ticket also sees the fields reset above. The
    // expected length is reset too, so a duration told before start() is lost.
    m_ticket = ticket;
}

void OverviewWriter::expectMs(std::int64_t durationMs)
{
    if (durationMs > 0) {
        // At 44100 Hz, 1500 ms gives 66150 frames. Zero or negative durations leave the earlier
        // value in place.
        m_expectedFrames = durationMs * m_rate / 1000;
    }
}

void OverviewWriter::begin(std::int64_t firstFrame)
{
    m_begun = true;
    m_meter.reset();
    m_frame = std::max<std::int64_t>(0, firstFrame);
    m_bins = 0;
    const std::int64_t expected = m_expectedFrames;
    // Rounded up so that the whole duration fits: maxBins + 1 expected frames give bins of 2
    // frames.
    m_binFrames = expected > 0 ? std::max<std::int64_t>(1, (expected + maxBins - 1) / maxBins) : firstBinFrames;
    m_lastPublished = std::chrono::steady_clock::now();
}

void OverviewWriter::take()
{
    const std::uint32_t ticket = m_ticket;
    if (ticket == 0 || m_done || m_ring.ticket() != ticket) {
        return;
    }
    const std::int64_t decoded = m_ring.decoded();
    // A decoded count below what was already read means that the ring was restarted, so bins and
    // meter start over rather than count frames twice.
    if (!m_begun || decoded < m_read) {
        // A start tried again fills the ring anew.
        m_read = 0;
        begin(m_ring.firstFrame());
    }
    fitTo(m_expectedFrames);
    float chunk[chunkFrames * 8];
    const int ringChannels = m_ring.channels();
    // The chunk holds 1024 frames of up to 8 channels; a 16-channel ring is read 512 frames at a
    // time.
    const std::int64_t perChunk = std::min<std::int64_t>(chunkFrames, std::int64_t(std::size(chunk)) / ringChannels);
    while (m_read < decoded) {
        const std::int64_t count = std::min(perChunk, decoded - m_read);
        m_ring.read(m_read, chunk, count);
        add(chunk, count);
        m_meter.add(chunk, count);
        m_read += count;
        // Hands the space back only after the frames were copied out and used.
        m_ring.release(m_read);
    }
    // decoded() is asked again after ended(), since frames may have been written since the loop
    // took its count; those wait for the next take().
    if (m_ring.ended() && m_read == m_ring.decoded()) {
        m_done = true;
        publish(m_bins, true);
        m_tell(Type::OverviewDone, ticket, m_bins);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastPublished >= publishEvery) {
        m_lastPublished = now;
        // Only the bins that are full: the last one is still growing.
        const int full = int(std::min<std::int64_t>(m_bins, m_frame / m_binFrames));
        // At frame 1000 with bins of 64, 16 bins are begun and 15 are published.
        publish(full, false);
        m_tell(Type::OverviewBins, ticket, full);
    }
}

void OverviewWriter::fitTo(std::int64_t frames)
{
    // A duration known only now, or longer than first said.
    while (frames > m_binFrames * maxBins) {
        mergePairs();
    }
}

void OverviewWriter::add(const float *frames, std::int64_t count)
{
    const int ringChannels = m_ring.channels();
    while (count > 0) {
        std::int64_t bin = m_frame / m_binFrames;
        // Each merge doubles the bin length, so the index is recomputed until it fits.
        while (bin >= maxBins) {
            mergePairs();
            bin = m_frame / m_binFrames;
        }
        // Also fills bins skipped when the first frame is past zero; stale peaks of an earlier
        // ticket are overwritten here.
        for (; m_bins <= bin; ++m_bins) {
            for (int channel = 0; channel < m_channels; ++channel) {
                m_peaks[std::size_t((m_bins * m_channels + channel) * 2)] = noMinimum;
                m_peaks[std::size_t((m_bins * m_channels + channel) * 2 + 1)] = noMaximum;
            }
        }
        // Stops at the bin's end: from frame 100 with bins of 64, bin 1 ends at 128, so 28 frames
        // at most.
        const std::int64_t n = std::min(count, (bin + 1) * m_binFrames - m_frame);
        for (int channel = 0; channel < m_channels; ++channel) {
            float low = m_peaks[std::size_t((bin * m_channels + channel) * 2)];
            float high = m_peaks[std::size_t((bin * m_channels + channel) * 2 + 1)];
            const float *sample = frames + channel;
            for (std::int64_t i = 0; i < n; ++i, sample += ringChannels) {
                low = std::min(low, *sample);
                high = std::max(high, *sample);
            }
            m_peaks[std::size_t((bin * m_channels + channel) * 2)] = low;
            m_peaks[std::size_t((bin * m_channels + channel) * 2 + 1)] = high;
        }
        frames += n * ringChannels;
        count -= n;
        m_frame += n;
    }
}

// Works in place, as the bin written never lies beyond the pair being read. Five bins become
// three, the odd last one copied as it is; it then goes on growing at its doubled length.
void OverviewWriter::mergePairs()
{
    const int values = m_channels * 2;
    const int merged = (m_bins + 1) / 2;
    for (int bin = 0; bin < merged; ++bin) {
        const bool pair = 2 * bin + 1 < m_bins;
        for (int value = 0; value < values; ++value) {
            const float first = m_peaks[std::size_t(2 * bin * values + value)];
            const float second = pair ? m_peaks[std::size_t((2 * bin + 1) * values + value)] : first;
            // Even values are minima, odd ones maxima.
            m_peaks[std::size_t(bin * values + value)] = value % 2 == 0 ? std::min(first, second) : std::max(first, second);
        }
    }
    m_bins = merged;
    m_binFrames *= 2;
}

void OverviewWriter::publish(int bins, bool complete)
{
    DecoderProtocol::OverviewRegion &region = m_region;
    const std::uint32_t sequence = region.sequence.load(std::memory_order_relaxed);
    // The sequence is odd while the region is being written and even again at the end, so a reader
    // can tell a torn copy. The fence keeps the odd value visible ahead of the fields.
    region.sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    region.ticket = m_ticket;
    region.rate = m_rate;
    region.channels = m_channels;
    region.binFrames = m_binFrames;
    region.bins = bins;
    region.complete = complete ? 1 : 0;
    // NaN until the whole file has been metered.
    region.loudness = complete ? m_meter.loudness() : NAN;
    const int values = bins * m_channels * 2;
    for (int value = 0; value < values; ++value) {
        const float peak = m_peaks[std::size_t(value)];
        // A bin that no frame reached (before the first one) is silence.
        region.peaks[value] = peak == noMinimum || peak == noMaximum ? 0 : fullScale(peak);
    }
    region.sequence.store(sequence + 2, std::memory_order_release);
}
