#pragma once

#include "platform/media/output/audio_stream.h"
#include "platform/media/shared/frame_ring.h"
#include "platform/media/output/frame_source.h"

#include <cstdint>

// A ring as the output reads it, for the one ticket it expects: until the
// ring is filled under that ticket, it has no frames, so that a voice never
// plays what was decoded for the file before.
class RingSource final : public FrameSource
{
public:
    explicit RingSource(FrameRing ring = {}, int rate = output_format::defaultRate)
        : m_ring(ring)
        , m_rate(rate)
    {
    }

    // Only while no voice reads it.
    void expect(std::uint32_t ticket) { m_ticket = ticket; }
    std::uint32_t expected() const { return m_ticket; }
    FrameRing &ring() { return m_ring; }

    qint64 firstFrame() const override { return mine() ? m_ring.firstFrame() : -1; }
    qint64 decoded() const override { return mine() ? m_ring.decoded() : 0; }
    bool ended() const override { return mine() && m_ring.ended(); }
    qint64 keptFrom() const override { return mine() ? m_ring.keptFrom() : 0; }
    void read(qint64 at, float *out, qint64 count) const override { m_ring.read(at, out, count); }
    void release(qint64 before) override
    {
        if (mine()) {
            m_ring.release(before);
        }
    }
    void setAwaited(bool awaited) override { m_ring.setAwaited(awaited); }
    int rate() const override { return m_rate; }

private:
    bool mine() const { return m_ring.isValid() && m_ring.ticket() == m_ticket; }

    FrameRing m_ring;
    int m_rate;
    std::uint32_t m_ticket = 0;
};
