/*
 * Turns the bytes of a MIDI file into one list of events placed in output frames. read() checks
 * the header, then hands each track chunk to readTrack(), which appends its events with ticks
 * counted from the track's start. The tracks are merged by a stable sort on those ticks. One last
 * pass converts ticks to microseconds and then frames, and it needs the sorted order because a
 * tempo change in one track governs them all.
 */
#include "platform/media/decoder/midi_file.h"

#include <algorithm>
#include <cmath>

namespace {

// More than any real file holds: a damaged count cannot take the memory.
constexpr std::size_t maxEvents = std::size_t(4) << 20;
constexpr std::uint32_t defaultTempo = 500000; // µs a quarter note: 120 beats a minute
constexpr std::uint8_t metaTempo = 0x51;

// An event as a track holds it, before the tracks are merged.
struct TrackEvent
{
    std::int64_t tick;
    std::uint32_t tempo; // for a tempo change; 0 otherwise
    MidiFile::Event event;
};

// A cursor over bytes it does not own. It checks what is left before it moves, so damaged lengths
// end in false or nullptr rather than a read past the end. Copies move independently.
class Reader
{
public:
    Reader(const unsigned char *bytes, std::size_t size)
        : m_at(bytes)
        , m_end(bytes + size)
    {
    }

    std::size_t left() const { return std::size_t(m_end - m_at); }
    bool byte(std::uint8_t &value)
    {
        if (m_at == m_end) {
            return false;
        }
        value = *m_at++;
        return true;
    }
    bool bigEndian(int count, std::uint32_t &value)
    {
        if (left() < std::size_t(count)) {
            return false;
        }
        value = 0;
        for (int i = 0; i < count; ++i) {
            value = value << 8 | *m_at++;
        }
        return true;
    }
    // MIDI's variable-length quantity: four bytes at most.
    bool quantity(std::uint32_t &value)
    {
        // Seven bits a byte, the top bit saying that more follow: 0x81 0x48 is 1 * 128 + 72 = 200.
        // A fourth byte that still asks for more is refused, so the value fits in 28 bits.
        value = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint8_t part = 0;
            if (!byte(part)) {
                return false;
            }
            value = value << 7 | (part & 0x7f);
            if (!(part & 0x80)) {
                return true;
            }
        }
        return false;
    }
    const unsigned char *take(std::size_t count)
    {
        // Taking 0 bytes gives the current position, not nullptr, so an empty event is not
        // mistaken for a cut one.
        if (left() < count) {
            return nullptr;
        }
        const unsigned char *start = m_at;
        m_at += count;
        return start;
    }
    bool tag(const char *name)
    {
        // Only looks: the caller still has to take the four bytes.
        return left() >= 4 && std::equal(name, name + 4, m_at);
    }

private:
    const unsigned char *m_at;
    const unsigned char *m_end;
};

int dataBytes(std::uint8_t status)
{
    const std::uint8_t kind = status & 0xf0;
    // Program change and channel pressure carry one data byte, the other channel messages two.
    return kind == 0xc0 || kind == 0xd0 ? 1 : 2;
}

// Appends to events and sysex as it goes. On false they hold part of the track, and read() drops
// the whole file.
bool readTrack(Reader track, std::vector<TrackEvent> &events, std::vector<char> &sysex)
{
    std::int64_t tick = 0;
    std::uint8_t running = 0;
    while (track.left() > 0) {
        std::uint32_t delta = 0;
        std::uint8_t status = 0;
        if (!track.quantity(delta) || !track.byte(status)) {
            return false;
        }
        tick += delta;
        TrackEvent read{tick, 0, {0, 0, 0, 0, 0, 0}};
        if (status == 0xff || status == 0xf0 || status == 0xf7) {
            std::uint8_t type = 0;
            if (status == 0xff && !track.byte(type)) {
                return false;
            }
            std::uint32_t length = 0;
            const unsigned char *data = nullptr;
            if (!track.quantity(length) || !(data = track.take(length))) {
                return false;
            }
            if (status == 0xff && type == 0x2f) {
                events.push_back(read); // its tick is the track's end
                return true;
            }
            if (status == 0xff && type == metaTempo && length == 3) {
                // Big-endian: 07 A1 20 is 500000. At least 1, since 0 in this field means no tempo
                // change.
                read.tempo = std::uint32_t(data[0]) << 16 | std::uint32_t(data[1]) << 8 | data[2];
                read.tempo = std::max<std::uint32_t>(read.tempo, 1);
            } else if (status == 0xf0) {
                // The length is tested first, as an empty message has no last byte to look at.
                const std::uint32_t size = length > 0 && data[length - 1] == 0xf7 ? length - 1 : length;
                read.event.status = 0xf0;
                // An offset rather than a pointer, because the vector moves its bytes as it grows.
                read.event.sysexAt = std::uint32_t(sysex.size());
                read.event.sysexSize = size;
                sysex.insert(sysex.end(), data, data + size);
            } else {
                continue; // other meta events, and continued system exclusive ones
            }
        } else {
            // With running status, the byte just read is already data. After 90 3C 40, the bytes
            // 00 3E 40 are a delta of 0 and another note on, with first 3E and second 40.
            std::uint8_t first = status;
            if (status & 0x80) {
                if (status >= 0xf0) {
                    return false; // system common or real time: not in a file
                }
                running = status;
                if (!track.byte(first)) {
                    return false;
                }
            } else if (!running) {
                return false; // data with no status before it
            }
            std::uint8_t second = 0;
            // Data bytes have the top bit clear; one that is set means a status where data
            // belongs. A message with one data byte leaves second at 0.
            if ((first & 0x80) || (dataBytes(running) == 2 && (!track.byte(second) || (second & 0x80)))) {
                return false;
            }
            read.event.status = running;
            read.event.data1 = first;
            read.event.data2 = second;
        }
        if (events.size() >= maxEvents) {
            return false;
        }
        events.push_back(read);
    }
    // Cut where an event ends, its end-of-track missing: played as far as it goes.
    return true;
}

} // namespace

std::optional<MidiFile> MidiFile::read(const unsigned char *bytes, std::size_t size, int rate)
{
    Reader file(bytes, size);
    std::uint32_t headerLength = 0;
    std::uint32_t format = 0;
    std::uint32_t tracks = 0;
    std::uint32_t division = 0;
    // The order matters: headerLength is known to be at least 6 before 6 is taken from it, which
    // would otherwise wrap. A longer header is skipped to its end, and division must not be 0 as
    // it divides below.
    if (!file.tag("MThd") || !file.take(4) || !file.bigEndian(4, headerLength) || headerLength < 6
        || !file.bigEndian(2, format) || !file.bigEndian(2, tracks) || !file.bigEndian(2, division)
        || !file.take(headerLength - 6) || format > 2 || tracks == 0 || division == 0) {
        return std::nullopt;
    }
    std::vector<TrackEvent> events;
    MidiFile midi;
    std::uint32_t found = 0;
    // The 8 bytes are a chunk's tag and length, so neither take(4) nor bigEndian() can fail
    // inside. Chunks of other kinds are passed over uncounted, and fewer tracks than the header
    // promised will do.
    while (found < tracks && file.left() >= 8) {
        const bool isTrack = file.tag("MTrk");
        std::uint32_t length = 0;
        file.take(4);
        file.bigEndian(4, length);
        // A length past the end is read to the end.
        const std::size_t kept = std::min<std::size_t>(length, file.left());
        const unsigned char *chunk = file.take(kept);
        if (isTrack) {
            if (!readTrack(Reader(chunk, kept), events, midi.sysex)) {
                return std::nullopt;
            }
            ++found;
        }
    }
    if (found == 0) {
        return std::nullopt;
    }
    // Equal ticks keep their order: a track's program change before its note.
    std::stable_sort(events.begin(), events.end(),
        [](const TrackEvent &a, const TrackEvent &b) { return a.tick < b.tick; });

    // Ticks to time: by the tempo in force, or by the SMPTE frame rate.
    const bool smpte = division & 0x8000;
    // In SMPTE form the high byte is the negative frame rate and the low byte the ticks a frame:
    // 0xE728 is -25 and 40, so 1e6 / (25 * 40) = 1000 µs a tick.
    double framesPerSecond = -double(std::int8_t(division >> 8));
    if (framesPerSecond == 29) {
        framesPerSecond = 29.97;
    }
    const double smpteUsPerTick = smpte && framesPerSecond > 0 ? 1e6 / (framesPerSecond * (division & 0xff)) : 0;
    // Ticks of 0 a frame make the division infinite, which is refused here.
    if (smpte && !(smpteUsPerTick > 0 && std::isfinite(smpteUsPerTick))) {
        return std::nullopt;
    }
    double usPerTick = smpte ? smpteUsPerTick : double(defaultTempo) / division;
    double us = 0;
    std::int64_t lastTick = 0;
    midi.events.reserve(events.size());
    for (const TrackEvent &event : events) {
        // Time moves on at the old tempo before a new one takes over. With 480 ticks a quarter
        // note, tick 480 falls at 500000 µs; if the tempo becomes 250000 there, tick 960 falls at
        // 750000 µs, frame 33075 at 44100 Hz.
        us += double(event.tick - lastTick) * usPerTick;
        lastTick = event.tick;
        if (event.tempo && !smpte) {
            usPerTick = double(event.tempo) / division;
        }
        // Rounded from the running total for each event, so rounding errors do not add up.
        const auto frame = std::int64_t(std::llround(us * rate / 1e6));
        midi.endFrame = std::max(midi.endFrame, frame);
        // Tempo changes and track ends have status 0: they have counted towards endFrame and are
        // not kept.
        if (event.event.status) {
            midi.events.push_back(event.event);
            midi.events.back().frame = frame;
        }
    }
    midi.durationMs = std::llround(us / 1000);
    return midi;
}

std::int64_t MidiFile::frameAt(std::int64_t ms, int rate) const
{
    // A negative ms gives frame 0, and one past the end gives endFrame.
    return std::clamp(ms * rate / 1000, std::int64_t(0), endFrame);
}
