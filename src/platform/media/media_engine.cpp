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
