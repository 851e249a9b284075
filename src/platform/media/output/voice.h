#pragma once

#include <QtGlobal>

class FrameSource;

// The current file's decoded sound as the mix reads it: a place in its frame
// source, moving on as frames are read, and able to go back over the frames
// the source still keeps (to go on after a pause from where it was cut).
class Voice
{
public:
    // Frames kept behind the place read, for going back after a pause.
    static qint64 keptFrames(int rate) { return rate; }

    // startFrame: the frame of the file its decoding starts at, until the
    // source says.
    Voice(FrameSource &source, qint64 startFrame, qint64 keptFrames);

    FrameSource &source() const { return m_source; }
    // The frame of the file read next.
    qint64 frame() const;
    // Frames ready to read now.
    qint64 available() const;
    // Whether it has been read to the end of the file.
    bool finished() const;
    // Copies up to count frames into out; returns how many it had.
    qint64 read(float *out, qint64 count);
    // Goes back to a frame of the file read not long ago.
    void rewindTo(qint64 frame);

private:
    FrameSource &m_source;
    qint64 m_startFrame;
    qint64 m_kept;
    // Counted from the source's first frame.
    qint64 m_at = 0;
    // Frames before this one are given back to the source.
    qint64 m_released = 0;
};
