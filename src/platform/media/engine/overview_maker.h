#pragma once

#include "platform/media/probe/media_probe.h"
#include "platform/media/shared/decoder_protocol.h"
#include "platform/media/supervision/decoder_supervisor.h"
#include "platform/media/wave_overview.h"
#include "platform/base/unique_fd.h"

#include <QCache>
#include <QObject>

#include <memory>

// The overviews of the files opened, made by a decoder process of their own
// that runs only when nothing else wants the processor, so that the processes
// that decode the sound never wait for it, and one that crashes, hangs or
// grows on a file costs that file's overview only. A new file drops the
// overview being made; the last complete ones are kept, so that a file opened
// again shows its overview at once. Its supervisor keeps the process; at most
// one request is left unanswered, so that a held key never fills the
// process's socket. Nothing here waits for the process.
class OverviewMaker : public QObject
{
    Q_OBJECT

public:
    // decoders: a supervisor of the overviews' role.
    explicit OverviewMaker(std::unique_ptr<DecoderSupervisor> decoders, QObject *parent = nullptr);
    ~OverviewMaker() override;

    // Starts the process, decoding at rate, unless it runs already.
    void prepare(int rate);
    // The rate the next process decodes at.
    void setRate(int rate);
    // The overview of file from now on; none is made when it is not decodable.
    void open(const MediaProbe &file, bool decodable);
    void close();

    const WaveOverview &overview() const { return m_overview; }
    // The loudness of a file whose overview is kept; not a number if none is.
    double keptLoudness(const MediaProbe::Identity &file) const;

    // How many complete overviews are kept.
    static constexpr int kept = 32;

signals:
    void changed();

private:
    using Message = DecoderProtocol::Message;

    void ask();
    void send();
    void handleMessage(const Message &message);
    void giveAgain();
    void readBins(bool done);
    void finish();

    std::unique_ptr<DecoderSupervisor> m_decoders;

    // The file whose overview is wanted, through a descriptor of its own: a
    // file named WAV but something else is asked again of decodebin.
    AsideFd m_file;
    MediaProbe::Identity m_identity;
    DecoderProtocol::Decoder m_decoder = DecoderProtocol::Decoder::Any;
    bool m_wanted = false;
    WaveOverview m_overview;

    // The request sent last, and whether it is answered: the newest waits
    // for the answer, and the ones it replaced are never sent.
    std::uint32_t m_ticket = 0;
    bool m_unanswered = false;
    bool m_sendWaits = false;
    // The process works on a file: a new one without an overview to make
    // drops it.
    bool m_busy = false;

    QCache<MediaProbe::Identity, WaveOverview> m_cache{kept};
};
