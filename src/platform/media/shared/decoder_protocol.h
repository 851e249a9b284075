#pragma once

// The shared room: what the window's process and the decoder process both
// build, with no Qt: this protocol, the frame ring and its waits, the output
// format.
//
// What the window's process and the decoder process say to each other over
// their socket (one message a datagram, file descriptors alongside), and the
// memory they share: the ring the decoder writes what it decodes into, which
// the window's output reads, the slots of the last video pictures, the
// bins of a file's overview, and what the decoder shows of itself.
// Nothing here allocates or takes a lock; the decoder process uses no Qt.

#include "platform/media/shared/frame_ring.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace DecoderProtocol {

// The descriptors a decoder process finds open when it starts.
constexpr int socketFd = 3;
constexpr int sharedMemoryFd = 4;

enum class Decoder : std::uint32_t {
    Any,
    Wav,
    Aiff,
    Au,
    Midi,
    Video,
};

// The kinds whose parser is linked directly: a file named so but of another
// kind fails there, and is tried again with Any.
inline bool hasOwnParser(Decoder decoder)
{
    return decoder == Decoder::Wav || decoder == Decoder::Aiff || decoder == Decoder::Au;
}

enum class Type : std::uint32_t {
    // The window asks. Open, Seek and Rewind fill the ring anew: with
    // Equalize in their flags, their extra is the file's loudness if known.
    Open = 1, // + the file's descriptor; ticket, decoder, flags (play)
    Seek, // ticket (a new one: the ring is filled anew), value: ms
    Rewind, // ticket (a new one): back to the start, decoded ahead again (a picture stops)
    Release, // the file is let go of
    SetPlaying, // flags: play; a picture's clock runs or stops
    Loop, // flags: looping; value, extra: the region looped, ms (extra <= value: the whole file)
    // The decoder tells.
    Ready = 100, // set up and sandboxed; value: 1 when sandboxed
    Taken, // ticket: the file is being decoded (or failed at once)
    Loading, // ticket: loading the synthesizer's sound font, which takes a while
    Started, // ticket: prerolled; value: duration in ms, -1 unknown
    Duration, // ticket, value: ms
    Frames, // frames, or the end, came while the reader waits for them
    Failed, // ticket: the file cannot be decoded
    Ended, // ticket: a picture's stream reached its end
    Picture, // ticket, value: slot of the new picture
    Looped, // ticket, value: the frame of the ring a new pass of the loop starts at; extra: its frame of the file

    // Overviews, which a process of their own decodes, as fast as it can.
    // The window asks, + the file's descriptor (none: drop the one being made);
    // ticket, decoder. Answered by Taken, then Loading, Started, Duration,
    // Failed as for a sound.
    Overview = 50,
    // The decoder tells; ticket, value: bins in the overview region so far.
    OverviewBins = 150,
    OverviewDone, // every bin of the file is there
};

enum Flags : std::uint32_t {
    Play = 1,
    // A seek must name the file's end (an AU file: auparse stops an open-ended segment at 0).
    BoundedSeeks = 2,
    Looping = 4,
    // "Volume égalisé": each file at one loudness, under a true-peak ceiling.
    Equalize = 8,
};

// A loudness as a message carries it: thousandths of a LUFS, or this when not known.
constexpr std::int64_t unknownLoudness = INT64_MIN;

inline std::int64_t carriedLoudness(double lufs)
{
    return std::isfinite(lufs) ? std::int64_t(std::llround(lufs * 1000)) : unknownLoudness;
}

inline double loudnessCarried(std::int64_t carried)
{
    return carried == unknownLoudness ? NAN : double(carried) / 1000;
}

struct Message
{
    Type type;
    std::uint32_t ticket = 0;
    Decoder decoder = Decoder::Any;
    std::uint32_t flags = 0;
    std::int64_t value = 0;
    // A second value, where the type says.
    std::int64_t extra = 0;
};

// A picture as the decoder leaves it for the window: BGRx, square pixels.
struct PictureSlot
{
    // Odd while the decoder writes the slot.
    std::atomic<std::uint32_t> sequence{0};
    std::uint32_t ticket = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    std::int64_t ptsMs = -1;
};

constexpr int pictureSlots = 3;
// Larger pictures are scaled down by the decoder.
constexpr int maxPictureWidth = 1920;
constexpr int maxPictureHeight = 1080;
constexpr std::size_t pictureBytes = std::size_t(maxPictureWidth) * maxPictureHeight * 4;

// The overview of a file as the decoder hands it over: per bin, per channel,
// the lowest then the highest sample, full scale 32767. Written while the
// window may read it: sequence is odd while it is written.
constexpr int overviewBins = 2048;
constexpr int overviewChannels = 2;

struct OverviewRegion
{
    std::atomic<std::uint32_t> sequence{0};
    std::uint32_t ticket = 0;
    std::int32_t rate = 0;
    std::int32_t channels = 0;
    std::int64_t binFrames = 0;
    std::int32_t bins = 0;
    std::uint32_t complete = 0;
    // Once complete: the file's loudness as "Volume égalisé" judges it (NAN: silence).
    double loudness = NAN;
    std::int16_t peaks[overviewBins * overviewChannels * 2] = {};
};

// What the decoder shows of itself without a message, for the window to read
// when nothing comes from it and it wonders why.
struct Status
{
    // How many of its threads are inside a read of the file they decode: a
    // slow disk or a share that does not answer holds them there, which is
    // no hang of the decoder's own.
    std::atomic<std::uint32_t> reading{0};
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// Where each part lies in the shared memory.
struct Layout
{
    explicit Layout(std::int64_t ringFrames, int channels);

    std::size_t ringOffset = 0;
    std::size_t slotsOffset = 0;
    std::size_t picturesOffset = 0;
    std::size_t overviewOffset = 0;
    std::size_t statusOffset = 0;
    std::size_t bytes = 0;
    std::int64_t ringFrames;
    int channels;
};

inline Layout::Layout(std::int64_t frames, int channelCount)
    : ringFrames(frames)
    , channels(channelCount)
{
    constexpr std::size_t page = 4096;
    const auto round = [](std::size_t n) { return (n + page - 1) / page * page; };
    slotsOffset = round(FrameRing::bytesFor(ringFrames, channels));
    picturesOffset = slotsOffset + round(sizeof(PictureSlot) * pictureSlots);
    overviewOffset = picturesOffset + pictureBytes * pictureSlots;
    statusOffset = overviewOffset + round(sizeof(OverviewRegion));
    bytes = statusOffset + round(sizeof(Status));
}

inline PictureSlot *pictureSlot(void *memory, const Layout &layout, int slot)
{
    return reinterpret_cast<PictureSlot *>(static_cast<char *>(memory) + layout.slotsOffset) + slot;
}

inline unsigned char *pictureData(void *memory, const Layout &layout, int slot)
{
    return static_cast<unsigned char *>(memory) + layout.picturesOffset + pictureBytes * std::size_t(slot);
}

inline OverviewRegion *overviewRegion(void *memory, const Layout &layout)
{
    return reinterpret_cast<OverviewRegion *>(static_cast<char *>(memory) + layout.overviewOffset);
}

inline Status *status(void *memory, const Layout &layout)
{
    return reinterpret_cast<Status *>(static_cast<char *>(memory) + layout.statusOffset);
}

} // namespace DecoderProtocol
