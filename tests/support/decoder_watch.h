#pragma once

#include "platform/media/media_engine.h"
#include "platform/media/supervision/decoder_supervisor.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class DecoderEngine;
class WatchedChannel;

// Real engines for the tests' players and windows, built as the program
// builds them but with their decoder processes in sight: each process they
// start goes through here (and can be one of the test's own making), so a
// test sees which one decodes now, which waits as the spare, which makes the
// overviews, what they were asked and told, and the files to blame.
class DecoderWatch : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        DecoderLimits sound = DecoderSupervisor::limitsFor(DecoderSupervisor::sound);
        DecoderLimits overviews = DecoderSupervisor::limitsFor(DecoderSupervisor::overviews);
        // Makes each process; real ones of the decoder program by default.
        DecoderSupervisor::Factory processes = &DecoderProcess::make;
    };

    DecoderWatch();
    explicit DecoderWatch(Options options);
    ~DecoderWatch() override;

    // One for a test program's windows that need nothing of their own.
    static DecoderWatch &shared();

    // Engines watched here, for a player or a window.
    MediaEngineFactory engines();
    std::unique_ptr<DecoderEngine> makeEngine();

    // Of the engine made last; null, -1 or false once it is gone.
    MediaEngine *engine() const;
    qint64 decoderPid() const;
    qint64 sparePid() const;
    bool spareReady() const;
    qint64 overviewPid() const;
    // The process that decodes now is ready, at the rate the output plays at.
    bool isReady() const;
    bool overviewsReady() const;
    // The rate the files to come are decoded at: the output's.
    int rate() const;
    int badFileCount() const;

    // Over every engine made: how many times a sound process loaded the
    // synthesizer's sound font, and how many overviews were asked of a file.
    int soundFontLoads() const { return m_soundFontLoads; }
    int overviewDecodings() const { return m_overviewDecodings; }
    // The overviews' process is making one now.
    bool makingOverview() const;

    // Prepares the engine made last, as a window's first paint does, and
    // runs the event loop until the process that decodes now is ready (and,
    // when asked, its spare and the overviews' process too); false if not
    // within ms. Without a decoder program, at once.
    bool prepareAndWait(bool everyProcess = false, int ms = 30000);

private:
    friend class WatchedChannel;
    std::unique_ptr<DecoderChannel> watched(const DecoderChannel::Options &options);
    void told(WatchedChannel &channel, const DecoderProtocol::Message &message);
    WatchedChannel *watchedActive(const DecoderSupervisor *supervisor) const;
    WatchedChannel *spare() const;

    Options m_options;
    QPointer<DecoderEngine> m_engine;
    QPointer<DecoderSupervisor> m_sound;
    QPointer<DecoderSupervisor> m_overviews;
    std::shared_ptr<BadFiles> m_badFiles;
    QList<QPointer<WatchedChannel>> m_channels;
    // The rate of the newest sound process: a new rate starts one at once.
    int m_rate = -1;
    int m_soundFontLoads = 0;
    int m_overviewDecodings = 0;
};
