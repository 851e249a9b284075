#include "platform/media/output/audio_output.h"

#include "platform/media/output/audio_stream.h"
#include "platform/media/output/frame_source.h"
#include "platform/media/output/mixer.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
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

    // Runs what under the lock of the current stream and the mixer's.
    template <typename Action>
    auto locked(Action action)
    {
        for (;;) {
            AudioStream *stream = m_current.load();
            if (stream) {
                stream->lock();
            }
            std::unique_lock lock(m_mutex);
            if (stream == m_current.load()) {
                struct Unlock
                {
                    AudioStream *stream;
                    ~Unlock()
                    {
                        if (stream) {
                            stream->unlock();
                        }
                    }
                } unlock{stream};
                return action();
            }
            lock.unlock();
            if (stream) {
                stream->unlock();
            }
        }
    }

    ~Impl()
    {
        if (m_current) {
            // Fade out rather than click, and let the fade be heard before the stream goes.
            locked([this] {
                m_mixer.setSource(nullptr, 0, false);
                return 0;
            });
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < maxGoodbyeMs
                && locked([this] { return m_mixer.heardIndex() < m_mixer.soundEnd(); })) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        m_current = nullptr;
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
        // Made before it starts: its thread asks for frames as soon as it is connected.
        m_pulse = makePulseAudioStream(client(m_pulse));
        use(m_pulse.get());
        if (!m_pulse->start()) {
            useSink();
        }
    }

    // From any thread, locked: something is to sound, so the stream plays again.
    void wake()
    {
        m_quietFrames = 0;
        if (m_corked) {
            m_corked = false;
            if (AudioStream *stream = m_current.load()) {
                stream->setCorked(false);
            }
        }
    }

    // The stream plays at the rate of source, if it can.
    void follow(FrameSource *source)
    {
        AudioStream *stream = m_current.load();
        if (source && stream && source->rate() != stream->rate()) {
            stream->reopen(source->rate());
        }
    }

    int rate() const
    {
        const int known = m_rate.load();
        return known > 0 ? known : output_format::defaultRate;
    }
    bool rateKnown() const { return m_rate.load() > 0; }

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
            QMetaObject::invokeMethod(q, [this] { checkFinished(); }, Qt::QueuedConnection);
        }
    }

    Mixer m_mixer;
    FrameSource *m_awaited = nullptr;

private:
    // A stream's callbacks count only while it is the one played: the
    // PulseAudio stream, or the GStreamer sink standing in for it.
    AudioStream::Client client(const std::unique_ptr<AudioStream> &slot)
    {
        const auto *from = &slot;
        AudioStream::Client client;
        client.wantFrames = [this, from](qint64 frames) {
            const std::lock_guard lock(m_mutex);
            if (from->get() != m_current.load()) {
                return;
            }
            m_mixer.render(frames);
            afterMix();
            noteQuiet(frames);
        };
        client.placed = [this, from](qint64 endIndex) {
            const std::lock_guard lock(m_mutex);
            if (from->get() == m_current.load()) {
                m_mixer.placed(endIndex);
            }
        };
        client.failed = [this, from] {
            qCInfo(lcOutput) << "no sound server now";
            if (from == &m_pulse && !m_pulseWasReady.load()) {
                // Never had one: a GStreamer sink plays meanwhile, to a device of its own.
                QMetaObject::invokeMethod(q, [this] { useSink(); }, Qt::QueuedConnection);
            }
        };
        client.ready = [this, from] {
            const std::lock_guard lock(m_mutex);
            if (from != &m_pulse) {
                return;
            }
            m_pulseWasReady = true;
            m_corked = false;
            m_quietFrames = 0;
            if (m_current.load() != m_pulse.get()) {
                // The server has come: it plays from now on, and the sink lets go of its device.
                qCInfo(lcOutput) << "playing through the sound server";
                m_current = m_pulse.get();
                QMetaObject::invokeMethod(
                    q,
                    [this] {
                        if (m_sink) {
                            m_sink->shutDown();
                        }
                    },
                    Qt::QueuedConnection);
            }
            m_mixer.attach(m_pulse.get());
            afterMix();
        };
        client.sinkRate = [this](int rate) { setRate(rate); };
        client.openRate = [this](int sinkRate) {
            // A sound being played goes on at its own rate; the next follows the sink.
            const std::lock_guard lock(m_mutex);
            const int voiceRate = m_mixer.sourceRate();
            return voiceRate > 0 ? voiceRate : sinkRate;
        };
        return client;
    }

    void setRate(int rate)
    {
        if (m_rate.exchange(rate) != rate) {
            qCInfo(lcOutput) << "the sink plays at" << rate << "Hz";
            QMetaObject::invokeMethod(q, [this, rate] { emit q->rateChanged(rate); }, Qt::QueuedConnection);
        }
    }

    void use(AudioStream *stream)
    {
        const std::lock_guard lock(m_mutex);
        m_mixer.attach(stream);
        m_current = stream;
    }

    void useSink()
    {
        if (m_sink || m_pulseWasReady.load()) {
            return;
        }
        qCInfo(lcOutput) << "playing through a GStreamer audio sink";
        m_sink = makeGstSinkStream(client(m_sink));
        if (!m_pulseWasReady.load()) {
            use(m_sink.get());
            setRate(m_sink->rate());
        }
        if (!m_sink->start()) {
            qCWarning(lcOutput) << "no audio output";
        }
    }

    // Called locked, after a render: a long silence corks the stream, so that
    // the server can let the device sleep.
    void noteQuiet(qint64 frames)
    {
        if (m_idleMs < 0 || m_corked || !m_mixer.isQuiet()) {
            m_quietFrames = 0;
            return;
        }
        m_quietFrames += frames;
        AudioStream *stream = m_current.load();
        if (stream && m_quietFrames * 1000 >= m_idleMs * stream->rate()) {
            qCInfo(lcOutput) << "silent for" << m_idleMs << "ms: the stream rests";
            m_corked = true;
            stream->setCorked(true);
        }
    }

    void checkFinished()
    {
        const auto [end, heard, streamRate] = locked([this] {
            AudioStream *stream = m_current.load();
            return std::tuple(m_mixer.endIndex(), m_mixer.heardIndex(),
                qint64(stream ? stream->rate() : output_format::defaultRate));
        });
        if (end < 0) {
            return;
        }
        if (heard >= end) {
            locked([this] {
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
    // Lock order: the current stream's lock (lock(), or held by the stream
    // around its own callbacks), then this one, which guards the mixer.
    std::mutex m_mutex;
    std::atomic<AudioStream *> m_current = nullptr;
    // Both stay until the output goes: another thread may be about to lock the one given up.
    std::unique_ptr<AudioStream> m_pulse;
    std::unique_ptr<AudioStream> m_sink;
    std::atomic<bool> m_pulseWasReady = false;
    // The sink's rate; 0 until known.
    std::atomic<int> m_rate = 0;
    QTimer m_finishCheck;
    bool m_opened = false;
    // Under m_mutex: frames of silence rendered in a row.
    qint64 m_quietFrames = 0;
    bool m_corked = false;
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
    d->locked([&] {
        if (source && playing) {
            d->wake();
        }
        d->follow(source);
        d->m_mixer.setSource(source, startFrame, playing);
        d->afterMix();
        return 0;
    });
}

void AudioOutput::setPlaying(bool playing)
{
    d->locked([&] {
        if (playing) {
            d->wake();
        }
        d->m_mixer.setPlaying(playing);
        d->afterMix();
        return 0;
    });
}

void AudioOutput::framesReady(FrameSource *source)
{
    d->locked([&] {
        d->m_mixer.framesReady(source);
        d->afterMix();
        return 0;
    });
}

bool AudioOutput::holdAtStart()
{
    return d->locked([&] {
        const bool held = d->m_mixer.holdAtStart();
        d->afterMix();
        return held;
    });
}

qint64 AudioOutput::heardFrame() const
{
    return d->locked([&] { return d->m_mixer.heardFrame(); });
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
    d->locked([&] {
        d->m_mixer.setGain(std::clamp(gain, 0.0, 1.0));
        return 0;
    });
}
