#pragma once

#include "platform/media/shared/decoder_protocol.h"
#include "platform/media/probe/media_probe.h"
#include "platform/media/wave_overview.h"
#include "platform/base/unique_fd.h"

#include <QCache>
#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <memory>

class DecoderProcess;

// The overviews of the files opened, made by a decoder process of their own
// that runs only when nothing else wants the processor, so that the processes
// that decode the sound never wait for it, and one that crashes, hangs or
// grows on a file costs that file's overview only. A new file drops the
// overview being made; the last complete ones are kept, so that a file opened
// again shows its overview at once. Nothing here waits for the process.
class OverviewMaker : public QObject
{
    Q_OBJECT

public:
    explicit OverviewMaker(QObject *parent = nullptr);
    ~OverviewMaker() override;

    // Starts the process, decoding at rate, unless it runs already.
    void prepare(int rate);
    // The rate the next process decodes at.
    void setRate(int rate) { m_rate = rate; }
    // The overview of file from now on; none is made when it is not decodable.
    void open(const MediaProbe &file, bool decodable);
    void close();

    const WaveOverview &overview() const { return m_overview; }
    // The loudness of a file whose overview is kept; not a number if none is.
    double keptLoudness(const MediaProbe::Identity &file) const;

    // For tests and measures: the process, -1 with none; whether it is ready;
    // whether an overview is being made; how many files it was given.
    qint64 pid() const;
    bool isReady() const;
    bool isWorking() const { return m_wanted; }
    int decodings() const { return m_decodings; }

    // How long the process stays with nothing to do before it ends; the
    // next file starts another.
    void setIdleEndMs(int ms) { m_idleEndMs = ms; }

    // How many complete overviews are kept.
    static constexpr int kept = 32;

signals:
    void changed();

private:
    using Message = DecoderProtocol::Message;

    void startProcess();
    void ask();
    void send();
    void handleMessage(DecoderProcess *from, const Message &message);
    void processLost(DecoderProcess *lost);
    void readBins(bool done);
    void finish();
    void watch();

    std::unique_ptr<DecoderProcess> m_process;
    int m_rate = 0;
    int m_startFailures = 0;

    // The file whose overview is wanted, through a descriptor of its own: a
    // file named WAV but something else is asked again of decodebin.
    UniqueFd m_file;
    MediaProbe::Identity m_identity;
    DecoderProtocol::Decoder m_decoder = DecoderProtocol::Decoder::Any;
    bool m_wanted = false;
    bool m_triedAgain = false;
    WaveOverview m_overview;

    // At most one request unanswered, so that a held key never fills the
    // process's socket: the newest waits for the answer, and the ones it
    // replaced are never sent.
    std::uint32_t m_ticket = 0;
    std::uint32_t m_lastTicket = 0;
    std::uint32_t m_unanswered = 0;
    bool m_sendWaits = false;
    bool m_answered = false;
    bool m_loading = false;
    // The file the process works on, and the one it worked on when the
    // unanswered request was sent: if it never answers, that one held it.
    bool m_busy = false;
    MediaProbe::Identity m_busyWith;
    bool m_held = false;
    MediaProbe::Identity m_heldBy;
    int m_decodings = 0;

    QCache<MediaProbe::Identity, WaveOverview> m_cache{kept};
    QSet<MediaProbe::Identity> m_killers;

    QTimer m_watch;
    int m_idleEndMs = 0;
    QElapsedTimer m_sinceWork;
    QElapsedTimer m_sinceStart;
    QElapsedTimer m_sinceRequest;
    QElapsedTimer m_sinceProgress;
};
