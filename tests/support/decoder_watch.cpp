/*
 * Puts a pass-through channel between each decoder supervisor and the process it starts, so that
 * tests can see and count what crosses it. makeEngine() hands both supervisors a factory that ends
 * in watched(), which wraps the inner channel, notes a guarded pointer to the wrapper and gives
 * the wrapper away. The queries later reach the active wrapper through its supervisor, or find the
 * spare by elimination in the list. That factory captures the watch itself, so the watch must
 * outlive any engine that may still start a process.
 */
#include "support/decoder_watch.h"

#include "platform/media/engine/decoder_engine.h"
#include "support/modal.h"

using DecoderProtocol::Message;
using DecoderProtocol::Type;

// A process as its supervisor sees it, every call passed on, what it is
// asked and what it tells seen on the way.
class WatchedChannel final : public DecoderChannel
{
public:
    WatchedChannel(std::unique_ptr<DecoderChannel> inner, DecoderWatch *watch, bool overviews)
        : m_inner(std::move(inner))
        , m_watch(watch)
        , m_overviews(overviews)
    {
        // The inner channel tells from events of its own: passed on as they come.
        connect(m_inner.get(), &DecoderChannel::message, this, [this](const Message &message) {
            // The guarded pointer is null once the watch is gone; the channel then goes on passing
            // messages without reporting them.
            if (m_watch) {
                m_watch->told(*this, message);
            }
            // Only the answer to the ticket now pending clears it: a late answer to ticket 4 while
            // 5 is pending changes nothing. This comes before the emit, so a receiver already sees
            // the overview as done, and a new request it sends from its slot is not wiped
            // afterwards.
            if ((message.type == Type::OverviewDone || message.type == Type::Failed) && message.ticket == m_pending) {
                m_pending = 0;
            }
            emit this->message(message);
        });
        connect(m_inner.get(), &DecoderChannel::lost, this, [this](const DecoderExit &exit) { emit lost(exit); });
    }

    bool isOverviews() const { return m_overviews; }
    // The ticket of the overview being made; 0 with none.
    std::uint32_t pendingOverview() const { return m_pending; }

    bool start() override { return m_inner->start(); }
    bool isReady() const override { return m_inner->isReady(); }
    qint64 pid() const override { return m_inner->pid(); }
    int rate() const override { return m_inner->rate(); }
    qint64 residentBytes() const override { return m_inner->residentBytes(); }
    Activity activity() const override { return m_inner->activity(); }
    void send(const Message &message, int fd) override
    {
        // A request with a descriptor counts as a decoding and replaces the pending ticket; one
        // without leaves nothing pending and is not counted. Noted before the inner send, so an
        // answer arriving during that call would find its ticket.
        if (message.type == Type::Overview) {
            m_pending = fd >= 0 ? message.ticket : 0;
            if (fd >= 0 && m_watch) {
                ++m_watch->m_overviewDecodings;
            }
        }
        m_inner->send(message, fd);
    }
    void kill() override { m_inner->kill(); }
    RingSource &sound() override { return m_inner->sound(); }
    QImage picture(int slot, std::uint32_t ticket, qint64 *ptsMs) const override
    {
        return m_inner->picture(slot, ticket, ptsMs);
    }
    bool readOverview(std::uint32_t ticket, WaveOverview &overview) const override
    {
        return m_inner->readOverview(ticket, overview);
    }

private:
    std::unique_ptr<DecoderChannel> m_inner;
    QPointer<DecoderWatch> m_watch;
    bool m_overviews;
    std::uint32_t m_pending = 0;
};

DecoderWatch::DecoderWatch()
    : DecoderWatch(Options{})
{
}

DecoderWatch::DecoderWatch(Options options)
    : m_options(std::move(options))
{
}

DecoderWatch::~DecoderWatch() = default;

DecoderWatch &DecoderWatch::shared()
{
    static DecoderWatch watch;
    return watch;
}

MediaEngineFactory DecoderWatch::engines()
{
    return [this] { return std::unique_ptr<MediaEngine>(makeEngine()); };
}

std::unique_ptr<DecoderEngine> DecoderWatch::makeEngine()
{
    // Both supervisors share this one list, and each engine starts with a fresh one, so blame does
    // not carry over from an earlier engine.
    m_badFiles = std::make_shared<BadFiles>();
    // Reset before the supervisors are made, because watched() sets it whenever a sound process
    // starts.
    m_rate = -1;
    const DecoderSupervisor::Factory processes = [this](const DecoderChannel::Options &options) {
        return watched(options);
    };
    auto sound = DecoderSupervisor::make(DecoderSupervisor::sound, m_badFiles, processes, m_options.sound);
    auto overviews = DecoderSupervisor::make(DecoderSupervisor::overviews, m_badFiles, processes, m_options.overviews);
    // Taken before the moves below empty the two owners.
    m_sound = sound.get();
    m_overviews = overviews.get();
    auto engine = std::make_unique<DecoderEngine>(std::move(sound), std::move(overviews));
    m_engine = engine.get();
    return engine;
}

std::unique_ptr<DecoderChannel> DecoderWatch::watched(const DecoderChannel::Options &options)
{
    std::unique_ptr<DecoderChannel> inner = m_options.processes(options);
    if (!inner) {
        return nullptr;
    }
    // options.idle is what marks a process as one for overviews; the others count as sound
    // processes, and only they set m_rate.
    auto channel = std::make_unique<WatchedChannel>(std::move(inner), this, options.idle);
    if (!options.idle) {
        m_rate = options.rate;
    }
    // Drops the entries whose channels have been destroyed, so restarts do not make the list grow.
    m_channels.removeAll(nullptr);
    m_channels.append(channel.get());
    return channel;
}

void DecoderWatch::told(WatchedChannel &channel, const Message &message)
{
    if (message.type == Type::Loading && !channel.isOverviews()) {
        ++m_soundFontLoads;
    }
}

WatchedChannel *DecoderWatch::watchedActive(const DecoderSupervisor *supervisor) const
{
    // The cast holds because these supervisors get their channels from watched() alone, which
    // returns nothing but WatchedChannel or null.
    return supervisor ? static_cast<WatchedChannel *>(supervisor->active()) : nullptr;
}

MediaEngine *DecoderWatch::engine() const
{
    return m_engine.data();
}

qint64 DecoderWatch::decoderPid() const
{
    const WatchedChannel *active = watchedActive(m_sound);
    return active ? active->pid() : -1;
}

WatchedChannel *DecoderWatch::spare() const
{
    const WatchedChannel *active = watchedActive(m_sound);
    for (const QPointer<WatchedChannel> &channel : m_channels) {
        if (channel && channel != active && !channel->isOverviews() && channel->pid() > 0) {
            return channel;
        }
    }
    return nullptr;
}

qint64 DecoderWatch::sparePid() const
{
    const WatchedChannel *found = spare();
    return found ? found->pid() : -1;
}

bool DecoderWatch::spareReady() const
{
    const WatchedChannel *found = spare();
    return found && found->isReady();
}

qint64 DecoderWatch::overviewPid() const
{
    const WatchedChannel *active = watchedActive(m_overviews);
    return active ? active->pid() : -1;
}

bool DecoderWatch::isReady() const
{
    const WatchedChannel *active = watchedActive(m_sound);
    // If the newest sound process was started for 48000 while the active one still runs at 44100,
    // this stays false until one at 48000 is active and ready.
    return active && active->isReady() && active->rate() == m_rate;
}

bool DecoderWatch::overviewsReady() const
{
    const WatchedChannel *active = watchedActive(m_overviews);
    return active && active->isReady();
}

int DecoderWatch::rate() const
{
    return m_engine ? m_rate : -1;
}

int DecoderWatch::badFileCount() const
{
    return m_badFiles ? m_badFiles->count() : 0;
}

bool DecoderWatch::makingOverview() const
{
    const WatchedChannel *active = watchedActive(m_overviews);
    return active && active->pendingOverview() != 0;
}

bool DecoderWatch::prepareAndWait(bool everyProcess, int ms)
{
    if (!m_engine) {
        return false;
    }
    m_engine->prepare();
    // No decoder program beside a copy of the test: nothing to wait for.
    if (DecoderProcess::program().isEmpty()) {
        return true;
    }
    // The spare only has to be running here, not ready; spareReady() tells the latter.
    return waitFor([&] { return isReady() && (!everyProcess || (sparePid() > 0 && overviewsReady())); }, ms);
}
