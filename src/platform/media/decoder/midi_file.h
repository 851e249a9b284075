#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// A standard MIDI file read whole: the events of all its tracks in one list
// in time order, each at the output frame it falls on, tempo changes applied.
struct MidiFile
{
    struct Event
    {
        std::int64_t frame;
        std::uint8_t status;
        std::uint8_t data1;
        std::uint8_t data2;
        // A system exclusive message (status 0xF0): its bytes in sysex, F0 and F7 left out.
        std::uint32_t sysexAt;
        std::uint32_t sysexSize;
    };

    std::vector<Event> events;
    std::vector<char> sysex;
    // Where the last event of any track falls: the end of the file.
    std::int64_t endFrame = 0;
    std::int64_t durationMs = 0;

    // Nothing when the bytes are not a MIDI file or one that is damaged: a
    // header or event cut short, a data byte where a status belongs.
    static std::optional<MidiFile> read(const unsigned char *bytes, std::size_t size, int rate);
    // The frame at ms into the file.
    std::int64_t frameAt(std::int64_t ms, int rate) const;
};
