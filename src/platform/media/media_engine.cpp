/*
 * Setters that store a value before emitting its signal, so a slot reading it back sees the new
 * one, and emit nothing when it is unchanged.
 */
#include "platform/media/media_engine.h"

void MediaEngine::setState(State state)
{
    if (m_state != state) {
        m_state = state;
        emit stateChanged(state);
    }
}

void MediaEngine::setDuration(qint64 durationMs)
{
    if (m_duration != durationMs) {
        m_duration = durationMs;
        emit durationChanged(durationMs);
    }
}

void MediaEngine::setLoopRegion(qint64 fromMs, qint64 toMs)
{
    // Every empty or reversed region becomes 0, 0: with none set, 500 to 200 emits nothing.
    if (toMs <= fromMs) {
        fromMs = toMs = 0;
    }
    if (fromMs != m_loopFrom || toMs != m_loopTo) {
        m_loopFrom = fromMs;
        m_loopTo = toMs;
        emit loopRegionChanged(fromMs, toMs);
    }
}

void MediaEngine::load(std::shared_ptr<OpenedMedia> file, bool autoStart)
{
    // Needs a non-null file; only its path is used.
    open(pathOf(*file), autoStart);
}
