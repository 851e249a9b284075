#include "platform/media/audio_output.h"

#include "platform/media/audio_stream.h"
#include "platform/media/frame_source.h"
#include "platform/media/mixer.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

Q_LOGGING_CATEGORY(lcOutput, "quivane.media.output", QtWarningMsg)

// The longest the output waits, when it closes, for its last sound to fade out.
constexpr qint64 maxGoodbyeMs = 100;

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
        m_streams.clear();
    }

    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;

    void open()
    {
        if (m_opened) {
            return;
        }
        m_opened = true;
        // Attached before it starts: its thread asks for frames as soon as it is connected.
        auto pulse = makePulseAudioStream(client());
        AudioStream *raw = pulse.get();
        use(std::move(pulse));
        if (!raw->start()) {
            useSink();
        }
    }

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
    AudioStream::Client client()
    {
        AudioStream::Client client;
        client.wantFrames = [this](qint64 frames) {
            const std::lock_guard lock(m_mutex);
            m_mixer.render(frames);
            afterMix();
        };
        client.placed = [this](qint64 endIndex) {
            const std::lock_guard lock(m_mutex);
            m_mixer.placed(endIndex);
        };
        client.failed = [this] {
            QMetaObject::invokeMethod(q, [this] { useSink(); }, Qt::QueuedConnection);
        };
        return client;
    }

    void use(std::unique_ptr<AudioStream> stream)
    {
        AudioStream *raw = stream.get();
        {
            const std::lock_guard lock(m_mutex);
            m_mixer.attach(raw);
            m_current = raw;
        }
        // A stream given up stays allocated: another thread may be about to lock it.
        m_streams.push_back(std::move(stream));
    }

    void useSink()
    {
        if (m_sinkUsed) {
            return;
        }
        m_sinkUsed = true;
        qCInfo(lcOutput) << "playing through a GStreamer audio sink";
        auto sink = makeGstSinkStream(client());
        AudioStream *raw = sink.get();
        use(std::move(sink));
        if (!raw->start()) {
            qCWarning(lcOutput) << "no audio output";
        }
    }

    void checkFinished()
    {
        const auto [end, heard] = locked([this] { return std::pair(m_mixer.endIndex(), m_mixer.heardIndex()); });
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
        const qint64 ahead = std::min<qint64>(end - heard, output_format::rate);
        m_finishCheck.start(int(ahead * 1000 / output_format::rate + 1));
    }

    AudioOutput *q;
    // Lock order: the current stream's lock (lock(), or held by the stream
    // around its own callbacks), then this one, which guards the mixer.
    std::mutex m_mutex;
    std::atomic<AudioStream *> m_current = nullptr;
    std::vector<std::unique_ptr<AudioStream>> m_streams;
    QTimer m_finishCheck;
    bool m_opened = false;
    bool m_sinkUsed = false;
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
        d->m_mixer.setSource(source, startFrame, playing);
        d->afterMix();
        return 0;
    });
}

void AudioOutput::setPlaying(bool playing)
{
    d->locked([&] {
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

void AudioOutput::setGain(double gain)
{
    d->locked([&] {
        d->m_mixer.setGain(std::clamp(gain, 0.0, 1.0));
        return 0;
    });
}
