#pragma once

// The supervision room: the decoder processes and how they are kept: this
// supervisor, its channel to a process and the real process behind it, the
// bounds, the clock, and the files to blame.

#include "platform/media/probe/media_probe.h"
#include "platform/media/shared/decoder_protocol.h"
#include "platform/media/supervision/bad_files.h"
#include "platform/media/supervision/decoder_channel.h"
#include "platform/media/supervision/decoder_clock.h"
#include "platform/media/supervision/decoder_limits.h"
#include "platform/media/supervision/decoder_process.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

// Owns the decoder processes of one role, the sound's or the overviews', and
// holds them to their bounds: started at once, looked at on the clock's beat,
// ended and replaced when one dies, does not answer, makes nothing, grows
// past its memory or never gets ready. Nothing here waits for a process.
//
// The sound's role keeps its processes warm: the active one and a spare
// started once the first is ready, each started again after a loss, with a
// back-off after losses in a row, never given up. The overviews' role has
// one process at idle priority, started for work and ended when idle.
//
// The one rule of blame: a file is to blame for its process's end only when
// the process died of a fault of its own (a crash signal, an exit of its
// own, its memory bound, no answer or no progress while it was neither
// stopped from outside nor inside a read of its file) while it decoded that
// file; and only the second time (BadFiles). A process that had not answered
// for the file just given was still at the one before, still being let go
// of: that one is to blame. A kill or a stop from outside, a read that
// waits on a slow disk or share, a start that fails, blame nothing. Each
// time, the file given last is to be given again to the new process, unless
// it is now to blame.
class DecoderSupervisor : public QObject
{
    Q_OBJECT

public:
    using Identity = MediaProbe::Identity;
    using Factory = std::function<std::unique_ptr<DecoderChannel>(const DecoderChannel::Options &options)>;

    struct Role
    {
        BadFiles::Role blame = BadFiles::Role::Sound;
        // An active process and a warm spare, kept started; otherwise one,
        // started for work.
        bool warm = true;
        // Its processes run only when nothing else wants the processor.
        bool idle = false;
    };
    static constexpr Role sound{BadFiles::Role::Sound, true, false};
    static constexpr Role overviews{BadFiles::Role::Overview, false, true};

    // What the owner sees of the active process's work: how much it has
    // made (any count that grows), and whether it should be making more now
    // (there is room for it, and its file has not ended).
    struct Progress
    {
        qint64 made = 0;
        bool expected = false;
    };

    DecoderSupervisor(Role role, DecoderLimits limits, Factory factory, std::unique_ptr<DecoderClock> clock,
        std::shared_ptr<BadFiles> badFiles, QObject *parent = nullptr);
    ~DecoderSupervisor() override;

    // The bounds of each role.
    static DecoderLimits limitsFor(Role role);
    // Processes from factory (real ones by default) to the role's bounds,
    // or those given, on the steady clock; the sound's and the overviews'
    // supervisors share badFiles.
    static std::unique_ptr<DecoderSupervisor> make(Role role, std::shared_ptr<BadFiles> badFiles,
        const Factory &factory = &DecoderProcess::make, const std::optional<DecoderLimits> &limits = {});

    // Whether file is to blame, for this role.
    bool isBlamed(const Identity &file) const;

    // The rate processes decode at from now on; one at another rate is
    // replaced when nothing is given to it, or when the next file is.
    void setRate(int rate);
    void setWhenFrames(std::function<void(RingSource &)> whenFrames);
    void setProgress(std::function<Progress(DecoderChannel &)> progress);
    // The owner has work that its process does not tell of (a sound
    // playing): the process is not idle.
    void setBusy(bool busy);

    // Starts the processes, unless they run; a warm role's spare once the first is ready.
    void prepare();
    // The active process as it is; null with none.
    DecoderChannel *active() const { return m_active.get(); }
    // The active process, started or taken from the spare when there is
    // none (or, forNewFile, when it decodes at another rate than the
    // output's); null when none can be started now.
    DecoderChannel *ensureActive(bool forNewFile = false);

    // Requests to the active process, started or taken from the spare when
    // there is none; each is stamped with the ticket and what was given. A
    // new file (or none: it lets go of the one it had) under a new ticket,
    // whose answer it owes; 0 when no process can be started.
    std::uint32_t give(const std::optional<Identity> &file, DecoderProtocol::Message message, int fd = -1);
    // The same file filled anew (a seek, a rewind), under a new ticket.
    std::uint32_t refill(DecoderProtocol::Message message);
    // Anything else, under the ticket; sent only to a process that runs.
    void tell(DecoderProtocol::Message message);
    // Lets go of the file: the process is told to release it.
    void release();
    std::uint32_t ticket() const { return m_ticket; }

    // When idle: the spare takes over from an active process grown past it
    // by the margin, without a word; false when that does not pay.
    bool replaceByLeanerSpare();
    // Ends the processes; the next request starts one.
    void end();

signals:
    // Emitted directly, just before the active process is dropped: whatever
    // reads its memory lets go of it now.
    void replacing(DecoderChannel *leaving);
    // The active process's messages.
    void message(const DecoderProtocol::Message &message);
    // The active process was lost or ended here, and what was given to it
    // is not to blame: it is to be given again to the one that runs now.
    void retry();
    // Instead, when the file given last is to blame from now on.
    void blamed();
    // Every process of the role is started and ready.
    void settled();
    // Nothing has been asked, answered or made for idleEndMs, and the owner
    // is not busy.
    void idle();

private:
    enum class Blame { Nothing, ItsFile };

    std::unique_ptr<DecoderChannel> startProcess();
    // Asked for now: a first failed start is made again at once, failures
    // in a row wait for the back-off.
    bool mayStartNow() const;
    void retryIfDue();
    std::uint32_t issueTicket();
    void owe();
    void onMessage(DecoderChannel *from, const DecoderProtocol::Message &message);
    void onLost(DecoderChannel *from, const DecoderExit &exit);
    void watch();
    void startDue();
    void noteStartFailure();
    void dropSpare();
    // Drops the active process, the spare taking its place, and blames as
    // the rule says; tells the owner what becomes of its file when told to.
    void replaceActive(Blame blame, bool tellOwner);
    void updateBeat();

    Role m_role;
    DecoderLimits m_limits;
    Factory m_factory;
    std::unique_ptr<DecoderClock> m_clock;
    std::shared_ptr<BadFiles> m_badFiles;
    int m_rate;
    std::function<void(RingSource &)> m_whenFrames;
    std::function<Progress(DecoderChannel &)> m_progress;

    std::unique_ptr<DecoderChannel> m_active;
    qint64 m_activeStartedAt = 0;
    std::unique_ptr<DecoderChannel> m_spare;
    qint64 m_spareStartedAt = 0;
    // Starts that failed in a row, and when the next may be made.
    int m_startFailures = 0;
    qint64 m_restartAt = 0;
    int m_readyMs;
    bool m_prepared = false;
    // The owner is to be told to give its file again, once a process runs.
    bool m_retryOwed = false;

    // What the active process was given last, what it took last (what it
    // decodes, or lets go of), and what it took before the file given, while
    // it owes the answer for it.
    std::optional<Identity> m_file;
    std::optional<Identity> m_held;
    std::optional<Identity> m_previous;
    std::uint32_t m_ticket = 0;
    std::uint32_t m_lastTicket = 0;
    std::uint32_t m_fileTicket = 0;
    bool m_owed = false;
    bool m_owedForFile = false;
    qint64 m_owedSince = 0;
    bool m_loading = false;
    qint64 m_progressAt = 0;
    qint64 m_lastMade = -1;
    bool m_busy = false;
    qint64 m_idleSince = 0;
};
