#pragma once

#include <QtGlobal>

// The decoded sound of one file as the output reads it: interleaved frames at
// rate() and the output's channel count, counted from the first frame decoded.
// A decoder writes it; the output's thread reads it. Every call is quick and
// takes no lock.
class FrameSource
{
public:
    virtual ~FrameSource() = default;

    // The frame of the file the decoded sound starts at; -1 until known.
    virtual qint64 firstFrame() const = 0;
    // How many frames are decoded, counted from the first.
    virtual qint64 decoded() const = 0;
    // Whether the decoder has brought its last frame.
    virtual bool ended() const = 0;
    // The earliest frame still kept: nothing before it can be read.
    virtual qint64 keptFrom() const = 0;
    // Copies count frames from at on into out, within [keptFrom(), decoded()).
    virtual void read(qint64 at, float *out, qint64 count) const = 0;
    // Frames before this one will not be read again.
    virtual void release(qint64 before) = 0;
    // The reader waits for frames (true) or has them (false). While it waits,
    // the decoder tells when frames, or the end, come.
    virtual void setAwaited(bool awaited) = 0;
    // Frames a second, as decoded.
    virtual int rate() const = 0;
};
