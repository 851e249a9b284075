#pragma once

#include "platform/base/unique_fd.h"

#include <QtGlobal>

#include <thread>

// What one decoder process writes on its standard output and error, written
// line by line to the window's log under the process's name and pid. The
// process writes into a pipe that never blocks it (what does not fit is
// lost) and is read on a thread of its own: neither the decoder nor the Qt
// thread ever waits for the other.
class DecoderLog
{
public:
    DecoderLog() = default;
    ~DecoderLog();

    DecoderLog(const DecoderLog &) = delete;
    DecoderLog &operator=(const DecoderLog &) = delete;

    // The end for the process's descriptors 1 and 2; invalid when no pipe could be made.
    UniqueFd open();
    // Once the process is started: reads until it has gone, or until this goes.
    void follow(qint64 pid);

private:
    void relay(qint64 pid);

    UniqueFd m_read;
    UniqueFd m_stop;
    std::thread m_thread;
};
