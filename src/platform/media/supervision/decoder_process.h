#pragma once

#include "platform/media/shared/decoder_protocol.h"
#include "platform/media/supervision/decoder_log.h"
#include "platform/media/output/ring_source.h"
#include "platform/media/wave_overview.h"
#include "platform/base/unique_fd.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

// One decoder process, seen from the window's: started at once (nothing
// waits for it), spoken to over its socket, read through the memory it
// shares. Whatever the process does, no call here waits for it: a request
// that cannot be sent at once, and a process that dies, both end up as
// lost(). Qt thread only, except where said.
class DecoderProcess : public QObject
{
    Q_OBJECT

public:
    DecoderProcess(int rate, int channels, QObject *parent = nullptr);
    ~DecoderProcess() override;

    DecoderProcess(const DecoderProcess &) = delete;
    DecoderProcess &operator=(const DecoderProcess &) = delete;

    // Where the decoder program lies, beside this one or where it is installed; "" when nowhere.
    static QString program();

    // Before start(): the process runs only when nothing else wants the
    // processor (SCHED_IDLE), for work that no one waits to hear.
    void setIdle(bool idle) { m_idle = idle; }
    // Starts the process; false when it cannot even be started.
    bool start();
    bool isReady() const { return m_ready; }
    bool isLost() const { return m_lost; }
    bool isSandboxed() const { return m_sandboxed; }
    qint64 pid() const { return m_pid; }
    // The rate it decodes to.
    int rate() const { return m_rate; }
    // Its resident memory, in bytes; -1 when it cannot be read.
    qint64 residentBytes() const;

    // The sound it decodes, for the output.
    RingSource &sound() { return m_sound; }
    // The picture in slot, if it is still the one of ticket; null otherwise.
    QImage picture(int slot, std::uint32_t ticket, qint64 *ptsMs) const;
    // The overview it hands over, if it is of ticket and was not being
    // written meanwhile; false otherwise.
    bool readOverview(std::uint32_t ticket, WaveOverview &overview) const;

    // Sends a request, with a descriptor to hand over (-1: none).
    void send(const DecoderProtocol::Message &message, int fd = -1);
    // Ends it now; lost() follows.
    void kill();

    // Runs on the reader thread when frames come for a waiting reader.
    void setWhenFrames(std::function<void()> whenFrames);

signals:
    void message(const DecoderProtocol::Message &message);
    // It has died or been ended, or cannot be spoken to; once.
    void lost();

private:
    void readMessages();
    void markLost();

    int m_rate;
    int m_channels;
    DecoderProtocol::Layout m_layout;
    void *m_shared = nullptr;
    RingSource m_sound;
    UniqueFd m_socket;
    qint64 m_pid = -1;
    DecoderLog m_log;
    std::thread m_reader;
    std::function<void()> m_whenFrames;
    std::atomic_bool m_stopping = false;
    bool m_ready = false;
    bool m_lost = false;
    bool m_sandboxed = false;
    bool m_idle = false;
};

Q_DECLARE_METATYPE(DecoderProtocol::Message)
