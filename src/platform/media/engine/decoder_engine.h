#pragma once

#include "platform/media/output/audio_output.h"
#include "platform/media/shared/decoder_protocol.h"
#include "platform/media/media_engine.h"
#include "platform/media/probe/media_probe.h"
#include "platform/media/engine/overview_maker.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTimer>

#include <memory>
#include <vector>

class DecoderProcess;

// The media engine: every file is decoded in a decoder process of its own
// (sound into the shared ring the output plays, pictures into shared slots),
// so that a file that crashes or hangs a decoder costs its own sound only.
// Nothing here waits for the process. A process that dies, stops answering,
// stops producing while its file has not ended, or grows past its memory
// bound is ended and replaced by the spare, already started and warm; the
// file it was decoding is silent, and is not opened again in this run.
// A process that a heavy decoder (libav, the synthesizer) has grown is
// replaced by the fresh spare once nothing has played for idleEndMs, and the
// overviews' process ends after as long with nothing to do: what the window
// costs while it waits beside other programs is what a fresh start costs.
class DecoderEngine : public MediaEngine
{
    Q_OBJECT

public:
    explicit DecoderEngine(QObject *parent = nullptr);
    ~DecoderEngine() override;

    // Opens the output and starts the decoder process and its spare.
    void prepare() override;

    void open(const QString &path, bool autoStart) override;
    void play() override;
    void pause() override;
    void stop() override;
    void close() override;

    qint64 position() const override;
    qint64 fileLength() const override { return m_file.identity.size; }
    void seek(qint64 positionMs) override;

    void setVolume(int volume) override;
    void setMute(bool mute) override;

    // The decoder loops with no gap: every pass follows the last in the same
    // filling of the ring. A picture's file starts again at its end instead.
    void setLooping(bool on) override;
    void setLoopRegion(qint64 fromMs, qint64 toMs) override;
    // The decoder levels each file: what it decoded ahead is decoded anew.
    void setEqualized(bool on) override;
    WaveOverview overview() const override;

    // The process that decodes now, and the one waiting to take over, for
    // tests and measures; -1 with none.
    qint64 decoderPid() const;
    qint64 sparePid() const;
    // Whether the process that decodes now is started and ready.
    bool isReady() const;
    // The rate the output plays at, which files are decoded to.
    int outputRate() const { return m_output.rate(); }
    // Files that ended a decoder process in this run.
    int badFileCount() const { return int(m_killers.size()); }
    // How many times a decoder process loaded the synthesizer's sound font.
    int soundFontLoads() const { return m_soundFontLoads; }
    // What makes the overviews, in a process of its own.
    const OverviewMaker &overviews() const { return m_overviews; }

    // How long a decoder may leave a request unanswered, or stop producing
    // while there is room for what it makes, before it is ended; how long it
    // may load a sound font; and the most memory it may take.
    static int hangBoundMs();
    static int loadingBoundMs();
    static qint64 memoryBoundBytes();

    // How long nothing plays before a grown process is replaced and the
    // overviews' process ends; how much more than the spare it must hold.
    static constexpr int defaultIdleEndMs = 10000;
    static constexpr qint64 leanMarginBytes = qint64(12) << 20;
    void setIdleEndMs(int ms);

private:
    using Message = DecoderProtocol::Message;

    DecoderProcess *process();
    std::unique_ptr<DecoderProcess> startProcess();
    bool spareFits() const;
    // Ends the active process, the spare taking its place.
    void replaceBySpare();
    void promoteSpare();
    void followRate(int rate);
    // Lets go of the active process and what it owed.
    void dropProcess();
    qint64 framesToMs(qint64 frames) const;
    qint64 msToFrames(qint64 ms) const;
    void processLost(DecoderProcess *lost);
    void handleMessage(DecoderProcess *from, const Message &message);
    void watch();
    void freshen();

    std::uint32_t request(DecoderProtocol::Type type, std::int64_t value = 0, std::uint32_t flags = 0, int fd = -1);
    // Gives the current file to the decoder, playing as the state says, or as told.
    void startDecoding(DecoderProtocol::Decoder decoder);
    void handOver(DecoderProtocol::Decoder decoder, bool playing);
    void attachSound(qint64 startFrame, bool playing);
    void rewind();
    void fail();
    void giveUp();
    void finished();
    void showPicture(int slot, std::uint32_t ticket);
    void clearPicture();
    void applyGain();
    void openOverview();

    void sendLoop();
    // Decodes anew from what is heard, so that what the decoder made ahead
    // under the old loop, or level, is not heard.
    void refillForLoop();
    qint64 loopStartMs(qint64 positionMs) const;
    void noteLoopMark(const Message &message);
    bool loopMarkAhead() const;
    // The frame of the file that a frame of the filling is, passes counted.
    qint64 fileFrameOf(qint64 frame) const;

    AudioOutput m_output;
    std::unique_ptr<DecoderProcess> m_process;
    std::unique_ptr<DecoderProcess> m_spare;
    int m_spareFailures = 0;

    MediaProbe m_file;
    DecoderProtocol::Decoder m_decoder = DecoderProtocol::Decoder::Any;
    std::uint32_t m_ticket = 0;
    std::uint32_t m_lastTicket = 0;
    bool m_failed = false;
    qint64 m_pendingSeekMs = -1;
    QSet<MediaProbe::Identity> m_killers;
    int m_soundFontLoads = 0;

    // Watching the process: the answer it owes, and what it has produced.
    QTimer m_watch;
    QElapsedTimer m_sinceRequest;
    bool m_answerOwed = false;
    // A file opened while the process still worked on another: if it never
    // answers, that other file is what held it.
    bool m_answerOwedForOpen = false;
    MediaProbe::Identity m_previousFile;
    bool m_hadPreviousFile = false;
    bool m_endedUnanswered = false;
    bool m_loading = false;
    QElapsedTimer m_sinceProgress;
    qint64 m_lastDecoded = -1;

    // Since the last time something played, was asked or was loaded; and
    // whether this file's process was replaced already.
    QElapsedTimer m_sinceBusy;
    int m_idleEndMs = defaultIdleEndMs;
    bool m_freshened = false;

    bool m_pictureShown = false;
    bool m_pictureOfThisFile = false;
    qint64 m_picturePtsMs = -1;

    // Where the passes of the loop begin in the filling heard now: its frame
    // of the ring, and of the file. The first is the one heard.
    struct LoopMark
    {
        qint64 ringFrame;
        qint64 fileFrame;
    };
    std::vector<LoopMark> m_loopMarks;

    double m_volume = 0.5;
    bool m_mute = false;

    OverviewMaker m_overviews;
    bool m_overviewsStarted = false;
};
