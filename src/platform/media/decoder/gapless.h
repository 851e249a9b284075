#pragma once

#include <cstdint>

// What an encoder and a decoder put around a file's own sound, as far as the
// file tells: the frames a pipeline decodes before the file's first one (the
// encoder's delay and the decoder's own), and how many frames the file has
// (the padding after them is not the file's). Read from the file's head:
// the Xing/Info frame's LAME-format fields whatever encoder wrote them,
// iTunes' iTunSMPB, an ASF header's WMA decoder; Ogg files have it in their
// granule positions, which the pipeline's duration gives to the frame.
// Frames are the decoded stream's, at the file's own rate.
struct Gapless
{
    // Frames decoded before the file's first.
    std::int64_t skip = 0;
    // The file's frames; -1: all that is decoded.
    std::int64_t length = -1;
    // The length is the pipeline's duration, to the frame.
    bool lengthFromDuration = false;
    // The parser may apply skip and length itself (mpegaudioparse does with
    // some encoders): if the pipeline's duration is length, it has.
    bool parserMayTrim = false;
    // Whether a pass of a loop ends on the file's last frame and the next
    // starts on its first: not where the end is lost or not known.
    bool exact = true;
    // Whether a seek to its start gives what its start gave; if not, a loop
    // of the whole of it decodes it again.
    bool startsAgainToLoop = false;

    // Once the stream's duration is known (frames; -1: not known).
    void settle(std::int64_t durationFrames);
};

// The file open at fd, read with pread (its offset is left alone); nothing is
// trusted that the file does not hold in full.
Gapless readGapless(int fd);
