#pragma once

// The engine room: the playback state machine the player drives, and the
// overviews' cache, each over a supervisor of its own and the output.

#include "platform/media/engine/overview_maker.h"
#include "platform/media/media_engine.h"
#include "platform/media/output/audio_output.h"
#include "platform/media/probe/media_probe.h"
#include "platform/media/shared/decoder_protocol.h"
#include "platform/media/supervision/decoder_supervisor.h"

#include <memory>
#include <vector>

// The media engine: the playback state machine over the sound's decoder
// processes and the audio output. Every file is decoded in a decoder process
// (sound into the shared ring the output plays, pictures into shared slots),
// so that a file that crashes or hangs a decoder costs its own sound only;
// how the processes are kept, watched and replaced, and which file is to
// blame, is the supervisor's. Nothing here waits for a process. A file to
// blame is silent for the run; any other file a process was lost under is
// given again to the one that takes over, from where it was heard.
// A process that a heavy decoder (libav, the synthesizer) has grown gives way
// to the fresh spare once nothing has played for a while, and the overviews'
// process ends after as long with nothing to do: what the window costs while
// it waits beside other programs is what a fresh start costs.
class DecoderEngine : public MediaEngine
{
    Q_OBJECT

public:
    // sound: a supervisor of the sound's role; overviews: of the overviews'.
    DecoderEngine(std::unique_ptr<DecoderSupervisor> sound, std::unique_ptr<DecoderSupervisor> overviews,
        QObject *parent = nullptr);
    ~DecoderEngine() override;

    // Over real decoder processes, which share one list of files to blame.
    static std::unique_ptr<DecoderEngine> make(QObject *parent = nullptr);

    // Opens the output and starts the decoder process and its spare.
    void prepare() override;

    void open(const QString &path, bool autoStart) override;
    void load(std::shared_ptr<OpenedMedia> file, bool autoStart) override;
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

private:
    void openProbed(MediaProbe file, bool autoStart);
    using Message = DecoderProtocol::Message;

    bool decoding() const;
    RingSource *sound() const;
    Message request(DecoderProtocol::Type type, std::int64_t value = 0, std::uint32_t flags = 0) const;
    std::uint32_t refill(DecoderProtocol::Type type, std::int64_t value = 0);
    qint64 framesToMs(qint64 frames) const;
    qint64 msToFrames(qint64 ms) const;

    // The supervisor's steps.
    void processReplaced();
    void giveAgain();
    void handleMessage(const Message &message);
    void whenIdle();
    DecoderSupervisor::Progress progressOf(DecoderChannel &process) const;

    // Gives the current file to the decoder, playing as the state says, or as told.
    void startDecoding(DecoderProtocol::Decoder decoder);
    bool handOver(DecoderProtocol::Decoder decoder, bool playing, qint64 fromMs = 0);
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
    std::unique_ptr<DecoderSupervisor> m_sound;
    bool m_prepared = false;

    MediaProbe m_file;
    DecoderProtocol::Decoder m_decoder = DecoderProtocol::Decoder::Any;
    bool m_failed = false;
    qint64 m_pendingSeekMs = -1;
    // Where the file was heard when its process was replaced.
    qint64 m_resumeMs = 0;
    // Whether this file's process gave way to the spare already.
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
