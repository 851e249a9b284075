#pragma once

#include "platform/media/shared/decoder_protocol.h"
#include "platform/media/wave_overview.h"

#include <QImage>
#include <QMetaType>
#include <QObject>

#include <functional>

class RingSource;

// How a decoder process ended, as its channel saw it.
struct DecoderExit
{
    enum class Kind {
        // Ended here, by kill().
        Ended,
        // Ended here: a request found its socket full, it had read none for long.
        Unreachable,
        // Ended by a signal that it did not get from here.
        Signalled,
        // Exited with a status of its own.
        Exited,
    };
    Kind kind = Kind::Ended;
    // The signal, or the exit status.
    int number = 0;
};

// One decoder process as its supervisor speaks to it: a request a datagram,
// its answers and its end as signals, always delivered queued (never inside
// a call made here), and what it decodes into. Nothing here waits for the
// process. The real one is DecoderProcess; tests bring their own.
class DecoderChannel : public QObject
{
    Q_OBJECT

public:
    // What it is started with.
    struct Options
    {
        // The rate and channels it decodes to.
        int rate = 0;
        int channels = 0;
        // It runs only when nothing else wants the processor (SCHED_IDLE).
        bool idle = false;
        // Runs on the reader thread when frames come for a waiting reader.
        std::function<void(RingSource &)> whenFrames;
    };

    // What it is doing when nothing comes from it: running (busy or hung),
    // stopped by a signal from outside (SIGSTOP, a debugger), or inside a
    // read of its file (a slow disk, a share that does not answer).
    enum class Activity { Running, Stopped, Reading };

    using QObject::QObject;
    ~DecoderChannel() override = default;

    // Starts the process; false when it cannot even be started.
    virtual bool start() = 0;
    virtual bool isReady() const = 0;
    virtual qint64 pid() const = 0;
    // The rate it decodes to.
    virtual int rate() const = 0;
    // Its resident memory, in bytes; -1 when it cannot be read.
    virtual qint64 residentBytes() const = 0;
    virtual Activity activity() const = 0;

    // Sends a request, with a descriptor to hand over (-1: none). A request
    // that cannot be sent at once ends the process: lost() follows.
    virtual void send(const DecoderProtocol::Message &message, int fd = -1) = 0;
    // Ends it now; lost() follows.
    virtual void kill() = 0;

    // What it decodes into: the sound, for the output; the picture in slot
    // if it is still the one of ticket (null otherwise); the overview it
    // hands over, if it is of ticket and whole.
    virtual RingSource &sound() = 0;
    virtual QImage picture(int slot, std::uint32_t ticket, qint64 *ptsMs) const = 0;
    virtual bool readOverview(std::uint32_t ticket, WaveOverview &overview) const = 0;

signals:
    // Ready among them, once it is set up.
    void message(const DecoderProtocol::Message &message);
    // It has died or been ended, or cannot be spoken to; once.
    void lost(const DecoderExit &exit);
};

Q_DECLARE_METATYPE(DecoderProtocol::Message)
Q_DECLARE_METATYPE(DecoderExit)
