#pragma once

#include "platform/media/output/ring_source.h"
#include "platform/media/supervision/decoder_channel.h"
#include "platform/media/supervision/decoder_log.h"
#include "platform/base/unique_fd.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

// One decoder process, seen from the window's: started at once (nothing
// waits for it), spoken to over its socket, read through the memory it
// shares. Whatever the process does, no call here waits for it: a request
// that cannot be sent at once, and a process that dies, both end up as
// lost(), queued. It is collected on its reader thread, which tells how it
// ended. Qt thread only, except where said.
class DecoderProcess final : public DecoderChannel
{
    Q_OBJECT

public:
    // program: the decoder to start; "" for program().
    explicit DecoderProcess(Options options, QString program = {}, QObject *parent = nullptr);
    ~DecoderProcess() override;

    DecoderProcess(const DecoderProcess &) = delete;
    DecoderProcess &operator=(const DecoderProcess &) = delete;

    // Where the decoder program lies, beside this one or where it is installed; "" when nowhere.
    static QString program();
    // Makes the processes of a supervisor.
    static std::unique_ptr<DecoderChannel> make(const Options &options);

    bool start() override;
    bool isReady() const override { return m_ready; }
    bool isSandboxed() const { return m_sandboxed; }
    qint64 pid() const override { return m_pid; }
    int rate() const override { return m_options.rate; }
    qint64 residentBytes() const override;
    Activity activity() const override;

    RingSource &sound() override { return m_sound; }
    QImage picture(int slot, std::uint32_t ticket, qint64 *ptsMs) const override;
    bool readOverview(std::uint32_t ticket, WaveOverview &overview) const override;

    void send(const DecoderProtocol::Message &message, int fd = -1) override;
    void kill() override;

private:
    void readMessages();
    DecoderExit collect();
    void signal(int number);
    void markLost(DecoderExit exit);

    Options m_options;
    QString m_program;
    DecoderProtocol::Layout m_layout;
    void *m_shared = nullptr;
    RingSource m_sound;
    UniqueFd m_socket;
    qint64 m_pid = -1;
    DecoderLog m_log;
    std::thread m_reader;
    std::atomic_bool m_stopping = false;
    // Whether the process has been collected, under the lock that signals
    // take: its number may be another process's since.
    mutable std::mutex m_collecting;
    bool m_collected = false;
    std::atomic_bool m_killedHere = false;
    bool m_ready = false;
    bool m_lost = false;
    bool m_sandboxed = false;
};
