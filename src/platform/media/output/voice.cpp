#include "platform/media/output/voice.h"

#include "platform/media/output/frame_source.h"

#include <algorithm>

Voice::Voice(FrameSource &source, qint64 startFrame, qint64 keptFrames)
    : m_source(source)
    , m_startFrame(startFrame)
    , m_kept(keptFrames)
{
}

qint64 Voice::frame() const
{
    // The first frame decoded says where in the file the sound starts.
    const qint64 first = m_source.firstFrame();
    return (first >= 0 ? first : m_startFrame) + m_at;
}

qint64 Voice::available() const
{
    return std::max<qint64>(0, m_source.decoded() - m_at);
}

bool Voice::finished() const
{
    return m_source.ended() && available() == 0;
}

qint64 Voice::read(float *out, qint64 count)
{
    const qint64 n = std::min(count, available());
    if (n <= 0) {
        return 0;
    }
    m_source.read(m_at, out, n);
    m_at += n;
    // Let go in steps of a quarter of what is kept: waking a decoder that
    // waits for room is a system call, not one to make at every cycle.
    const qint64 releasable = m_at - m_kept;
    if (releasable - m_released >= m_kept / 4) {
        m_source.release(releasable);
        m_released = releasable;
    }
    return n;
}

void Voice::rewindTo(qint64 frame)
{
    const qint64 first = m_source.firstFrame();
    if (first < 0) {
        return;
    }
    m_at = std::clamp(frame - first, m_source.keptFrom(), m_at);
}
