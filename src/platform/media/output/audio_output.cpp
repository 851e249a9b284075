#include "platform/media/output/audio_output.h"

#include "platform/media/output/audio_stream.h"
#include "platform/media/output/frame_source.h"
#include "platform/media/output/mixer.h"
#include "platform/media/output/pipewire_stream.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

Q_LOGGING_CATEGORY(lcOutput, "quivane.media.output", QtWarningMsg)

// The longest the output waits, when it closes, for its last sound to fade out.
constexpr qint64 maxGoodbyeMs = 100;

// How long a silence lasts before the stream rests; QUIVANE_OUTPUT_IDLE_MS
// sets it (the benchmark does), a negative value never.
qint64 idleMs()
{
    bool ok = false;
    const qint64 set = qEnvironmentVariableIntValue("QUIVANE_OUTPUT_IDLE_MS", &ok);
    return ok ? set : 30000;
}

} // namespace

class AudioOutput::Impl
{
public:
    explicit Impl(AudioOutput *owner)
        : q(owner)
    {
        m_finishCheck.setSingleShot(true);
        QObject::connect(&m_finishCheck, &QTimer::timeout, q, [this] { checkFinished(); });
    }

    // Runs action in the mix's place of the current stream (see
    // AudioStream::run()), from a thread that is not the stream's.
    template <typename Action>
    auto inMix(Action action)
    {
        for (;;) {
            AudioStream *stream = m_current.load();
            if (!stream) {
                // Not open yet: no stream thread touches the mix.
                const std::lock_guard lock(m_mutex);
                if (!m_current.load()) {
                    return action();
                }
                continue;
            }
            std::optional<decltype(action())> result;
            stream->run([&] {
                if (stream == m_current.load()) {
                    result.emplace(action());
                }
            });
            if (result) {
                settle();
                return *std::move(result);
            }
        }
    }

    ~Impl()
    {
        if (m_current) {
            // Fade out rather than click, and let the fade be heard before the stream goes.
            inMix([this] {
                m_mixer.setSource(nullptr, 0, false);
                return 0;
            });
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < maxGoodbyeMs
                && inMix([this] { return m_mixer.heardIndex() < m_mixer.soundEnd(); })) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // From now on no stream's callback touches the mix; each stream joins its threads as it goes.
        m_current = nullptr;
        m_native.reset();
        m_pulse.reset();
        m_sink.reset();
    }

    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;

    void open()
    {
        if (m_opened) {
            return;
        }
        m_opened = true;
        // Made before they start: their threads ask for frames as soon as they are connected.
        const std::string socket = pipewireSocketBesidePulse();
        if (!socket.empty()) {
            m_native = makePipeWireStream(client(m_native), socket);
            use(m_native.get());
            if (m_native->start()) {
                return; // PulseAudio is asked only if this finds no server
            }
            qCWarning(lcOutput) << "PipeWire could not be started";
            const std::lock_guard lock(m_mutex);
            m_current = nullptr;
        }
        startPulse();
    }

    // From a thread that is not the stream's: something is to sound, so the stream plays again.
    void wake()
    {
        AudioStream *stream = m_current.load();
        if (!stream) {
            return;
        }
        // Under the lock the stream tends under: a rest decided just now is undone, not missed.
        stream->lock();
        m_restWanted = false;
        m_quietReset = true;
        if (m_corked.exchange(false)) {
            stream->setCorked(false);
        }
        stream->unlock();
    }

    // The stream plays at the rate of source, if it can.
    void follow(FrameSource *source)
    {
        m_sourceRate = source ? source->rate() : 0;
        AudioStream *stream = m_current.load();
        if (source && stream) {
            stream->lock();
            if (source->rate() != stream->rate()) {
                stream->reopen(source->rate());
            }
            stream->unlock();
        }
    }

    int rate() const
    {
        const int known = m_rate.load();
        return known > 0 ? known : output_format::defaultRate;
    }
    bool rateKnown() const { return m_rate.load() > 0; }

    // In the mix's place, after any change to it.
    void afterMix()
    {
        // The source waiting for its first frames is told to say when they come.
        FrameSource *awaited = m_mixer.awaitedSource();
        if (awaited != m_awaited) {
            if (m_awaited) {
                m_awaited->setAwaited(false);
            }
            m_awaited = awaited;
            if (awaited) {
                awaited->setAwaited(true);
                // Frames that came just before it was told to say so are not missed.
                if (awaited->decoded() > 0 || awaited->ended()) {
                    m_mixer.framesReady(awaited);
                    afterMix();
                    return;
                }
            }
        }
        if (m_mixer.takeEndNotice()) {
            m_endPending = true;
        }
    }

    Mixer m_mixer;
    FrameSource *m_awaited = nullptr;

private:
    // A stream's callbacks count only while it is the one played: the native
    // PipeWire stream, the PulseAudio one, or the GStreamer sink standing in.
    AudioStream::Client client(const std::unique_ptr<AudioStream> &slot)
    {
        const auto *from = &slot;
        AudioStream::Client client;
        client.wantFrames = [this, from](qint64 frames) {
            if (from->get() != m_current.load()) {
                return;
            }
            m_mixer.render(frames);
            afterMix();
            noteQuiet(frames);
        };
        client.placed = [this, from](qint64 endIndex) {
            if (from->get() == m_current.load()) {
                m_mixer.placed(endIndex);
            }
        };
        client.failed = [this, from] {
            qCInfo(lcOutput) << "no sound server now";
            readyFlag(from) = false;
            if (from == &m_pulse) {
                m_pulseFailed = true;
            }
            QMetaObject::invokeMethod(q, [this] { choose(); }, Qt::QueuedConnection);
        };
        client.ready = [this, from] {
            readyFlag(from) = true;
            m_everReady = true;
            AudioStream *stream = from->get();
            if (stream == m_current.load()) {
                // Counted from frame 0 again.
                stream->run([&] {
                    if (stream == m_current.load()) {
                        m_mixer.attach(stream);
                        m_quietFrames = 0;
                        afterMix();
                    }
                });
                m_corked = false;
                settle();
            }
            QMetaObject::invokeMethod(q, [this] { choose(); }, Qt::QueuedConnection);
        };
        client.sinkRate = [this](int rate) { setRate(rate); };
        client.openRate = [this](int sinkRate) {
            // A sound being played goes on at its own rate; the next follows the sink.
            const int sourceRate = m_sourceRate.load();
            return sourceRate > 0 ? sourceRate : sinkRate;
        };
        client.tend = [this, from] {
            // A long silence rests the stream, so that the server can let the device sleep.
            AudioStream *stream = from->get();
            if (stream == m_current.load() && m_restWanted.exchange(false) && !m_corked.load()) {
                qCInfo(lcOutput) << "silent for" << m_idleMs << "ms: the stream rests";
                m_corked = true;
                stream->setCorked(true);
            }
            settle();
        };
        return client;
    }

    std::atomic<bool> &readyFlag(const std::unique_ptr<AudioStream> *slot)
    {
        return slot == &m_native ? m_nativeReady : slot == &m_pulse ? m_pulseReady : m_sinkReady;
    }

    // From any thread but a data thread: what the mix noted that the window's thread acts on.
    void settle()
    {
        if (m_endPending.exchange(false)) {
            QMetaObject::invokeMethod(q, [this] { checkFinished(); }, Qt::QueuedConnection);
        }
    }

    void setRate(int rate)
    {
        if (m_rate.exchange(rate) != rate) {
            qCInfo(lcOutput) << "the sink plays at" << rate << "Hz";
            QMetaObject::invokeMethod(q, [this, rate] { emit q->rateChanged(rate); }, Qt::QueuedConnection);
        }
    }

    // The first stream, before any plays.
    void use(AudioStream *stream)
    {
        const std::lock_guard lock(m_mutex);
        m_mixer.attach(stream);
        m_current = stream;
    }

    void startPulse()
    {
        if (m_pulse) {
            return;
        }
        m_pulse = makePulseAudioStream(client(m_pulse));
        if (!m_current.load()) {
            use(m_pulse.get());
        }
        if (!m_pulse->start()) {
            m_pulseFailed = true;
            useSink();
        }
    }

    // On the window's thread, when a stream is had or lost: the native
    // stream plays if it can, else the PulseAudio one, else, if no server
    // was ever had, the GStreamer sink; PulseAudio lets go of its server
    // while PipeWire plays natively.
    void choose()
    {
        const bool native = m_nativeReady.load();
        AudioStream *best = native ? m_native.get() : m_pulseReady.load() ? m_pulse.get() : nullptr;
        if (best && best != m_current.load()) {
            qCInfo(lcOutput) << (native ? "playing natively through PipeWire" : "playing through the sound server");
            switchTo(best);
        }
        if (!native) {
            startPulse();
        }
        if (m_pulse) {
            m_pulse->lock();
            m_pulse->setWanted(!native);
            m_pulse->unlock();
            if (native) {
                m_pulseReady = false;
            }
        }
        if (m_pulseFailed.load() && !m_everReady.load()) {
            useSink();
        }
    }

    // Hands the mix to another stream, in the mix's places of both, taken
    // in one order (the sink's, PulseAudio's, PipeWire's) so that two
    // hand-overs never wait for each other.
    void switchTo(AudioStream *to)
    {
        AudioStream *from = m_current.load();
        const auto rank = [this](AudioStream *stream) {
            return stream == m_sink.get() ? 0 : stream == m_pulse.get() ? 1 : 2;
        };
        const auto handOver = [&] {
            m_mixer.attach(to);
            m_current = to;
            m_quietFrames = 0;
            afterMix();
        };
        if (!from) {
            to->run(handOver);
        } else {
            AudioStream *outer = rank(from) < rank(to) ? from : to;
            AudioStream *inner = outer == to ? from : to;
            outer->run([&] { inner->run(handOver); });
        }
        m_corked = false;
        settle();
        if (from && from == m_sink.get()) {
            // The server has come: the sink lets go of its device.
            m_sink->shutDown();
        }
    }

    void useSink()
    {
        if (m_sink || m_everReady.load()) {
            return;
        }
        qCInfo(lcOutput) << "playing through a GStreamer audio sink";
        m_sink = makeGstSinkStream(client(m_sink));
        switchTo(m_sink.get());
        setRate(m_sink->rate());
        if (!m_sink->start()) {
            qCWarning(lcOutput) << "no audio output";
        }
    }

    // In the mix's place, after a render: a long silence asks for a rest,
    // which the stream's tend() gives.
    void noteQuiet(qint64 frames)
    {
        if (m_quietReset.exchange(false)) {
            m_quietFrames = 0;
        }
        if (m_idleMs < 0 || m_corked.load() || !m_mixer.isQuiet()) {
            m_quietFrames = 0;
            return;
        }
        m_quietFrames += frames;
        AudioStream *stream = m_current.load();
        if (stream && m_quietFrames * 1000 >= m_idleMs * stream->rate()) {
            m_restWanted = true;
        }
    }

    void checkFinished()
    {
        const auto [end, heard, streamRate] = inMix([this] {
            AudioStream *stream = m_current.load();
            return std::tuple(m_mixer.endIndex(), m_mixer.heardIndex(),
                qint64(stream ? stream->rate() : output_format::defaultRate));
        });
        if (end < 0) {
            return;
        }
        if (heard >= end) {
            inMix([this] {
                m_mixer.setSource(nullptr, 0, false);
                return 0;
            });
            emit q->sourceFinished();
            return;
        }
        if (Mixer::isUnplaced(end)) {
            // Written before the server said where: known in a moment.
            m_finishCheck.start(2);
            return;
        }
        // At most a second ahead, in frames, before it becomes milliseconds: no overflow.
        const qint64 ahead = std::min<qint64>(end - heard, streamRate);
        m_finishCheck.start(int(ahead * 1000 / streamRate + 1));
    }

    AudioOutput *q;
    // Guards the mix only before a stream is made; then the current stream's
    // mix place does (AudioStream::run()).
    std::mutex m_mutex;
    std::atomic<AudioStream *> m_current = nullptr;
    // All stay until the output goes: another thread may be about to run in the one given up.
    std::unique_ptr<AudioStream> m_native;
    std::unique_ptr<AudioStream> m_pulse;
    std::unique_ptr<AudioStream> m_sink;
    std::atomic<bool> m_nativeReady = false;
    std::atomic<bool> m_pulseReady = false;
    std::atomic<bool> m_sinkReady = false;
    std::atomic<bool> m_pulseFailed = false;
    std::atomic<bool> m_everReady = false;
    // On the window's thread.
    // The sink's rate; 0 until known.
    std::atomic<int> m_rate = 0;
    // The rate of the source set last; 0 with none.
    std::atomic<int> m_sourceRate = 0;
    QTimer m_finishCheck;
    bool m_opened = false;
    // In the mix's place: frames of silence rendered in a row.
    qint64 m_quietFrames = 0;
    // Told from the mix's place to the stream's tend(), or back.
    std::atomic<bool> m_quietReset = false;
    std::atomic<bool> m_restWanted = false;
    std::atomic<bool> m_endPending = false;
    // Under the current stream's lock.
    std::atomic<bool> m_corked = false;
    const qint64 m_idleMs = idleMs();
};

AudioOutput::AudioOutput(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Impl>(this))
{
}

AudioOutput::~AudioOutput() = default;

void AudioOutput::open()
{
    d->open();
}

void AudioOutput::setSource(FrameSource *source, qint64 startFrame, bool playing)
{
    if (source && playing) {
        d->wake();
    }
    d->follow(source);
    d->inMix([&] {
        d->m_mixer.setSource(source, startFrame, playing);
        d->afterMix();
        return 0;
    });
}

void AudioOutput::setPlaying(bool playing)
{
    if (playing) {
        d->wake();
    }
    d->inMix([&] {
        d->m_mixer.setPlaying(playing);
        d->afterMix();
        return 0;
    });
}

void AudioOutput::framesReady(FrameSource *source)
{
    d->inMix([&] {
        d->m_mixer.framesReady(source);
        d->afterMix();
        return 0;
    });
}

bool AudioOutput::holdAtStart()
{
    return d->inMix([&] {
        const bool held = d->m_mixer.holdAtStart();
        d->afterMix();
        return held;
    });
}

qint64 AudioOutput::heardFrame() const
{
    return d->inMix([&] { return d->m_mixer.heardFrame(); });
}

int AudioOutput::underflows()
{
    return underflowCount();
}

int AudioOutput::rate() const
{
    return d->rate();
}

bool AudioOutput::rateKnown() const
{
    return d->rateKnown();
}

void AudioOutput::setGain(double gain)
{
    d->inMix([&] {
        d->m_mixer.setGain(std::clamp(gain, 0.0, 1.0));
        return 0;
    });
}
