#pragma once

#include <QtGlobal>

// Every bound a decoder process is held to, in one value. Past one, the
// process is ended and replaced; whether its file is to blame is the
// supervisor's one rule (see DecoderSupervisor).
struct DecoderLimits
{
#if defined(__SANITIZE_ADDRESS__)
    static constexpr int slowdown = 6;
#else
    static constexpr int slowdown = 1;
#endif

    // From its start to Ready: GStreamer's set-up and the sandbox. A plugin
    // scan without a registry takes about half a second; a start that was
    // ended for being late gets twice as long the next time, so that a slow
    // machine is never caught in a loop of starts.
    int readyMs = 10000 * slowdown;
    // To answer a request that fills anew what it makes (a file, a seek).
    int answerMs = 800 * slowdown;
    // With nothing made while there is room for it and its file has not ended.
    int progressMs = 800 * slowdown;
    // To load the synthesizer's sound font.
    int loadingMs = 20000;
    qint64 memoryBytes = qint64(512) << 20;
    // With nothing to do, before the owner is told it is idle.
    int idleEndMs = 10000;
    // How much more than a fresh spare a process must hold to give way to it when idle.
    qint64 leanMarginBytes = qint64(12) << 20;
    // How long before a process is started again after one that died or was
    // ended before it was ready: doubled at each such end in a row, up to the
    // most; never given up.
    int restartMs = 100;
    int restartMostMs = 8000;
    // How often the processes are looked at.
    int watchMs = 100;

    // The overviews' process hands over bins every ~20 ms of work; at idle
    // priority on a busy machine, work may wait its turn a while.
    static DecoderLimits forOverviews()
    {
        DecoderLimits limits;
        limits.progressMs *= 4;
        return limits;
    }
};
