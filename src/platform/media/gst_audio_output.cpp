#include "platform/media/gst_audio_output.h"

#include "platform/media/gst_audio_stream.h"
#include "platform/media/gst_ref.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <deque>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

Q_LOGGING_CATEGORY(lcOutput, "quivane.media.output", QtWarningMsg)

constexpr int channels = output_format::channels;
// A cut fades out, and a resumed sound fades in, over 4 ms: short enough to
// feel instant, long enough not to click.
constexpr qint64 fadeFrames = output_format::rate * 4 / 1000;
// How far past the server's estimated read position a replacement begins, so
// that the server has not taken it already.
constexpr qint64 replaceMarginFrames = output_format::rate * 4 / 1000;
// What was written, kept for fading it out later; far more than any queue.
constexpr qint64 historyFrames = qint64(1) << 15;
// Decoded samples taken from the decoder ahead of the play position (the
// decoder waits when they are there), and kept behind it, to go back to after
// a pause.
constexpr qint64 aheadFrames = output_format::rate / 2;
constexpr qint64 keptFrames = output_format::rate;
// The longest the output waits, when it closes, for its last sound to fade out.
constexpr qint64 maxGoodbyeMs = 100;
// Until the server says where a write at its read position landed, indexes
// count from here; they are moved to the real place once it is known.
constexpr qint64 unplacedOrigin = qint64(1) << 60;

bool unplaced(qint64 index)
{
    return index >= unplacedOrigin / 2;
}

// Gain for the k-th frame of a fade-out that starts at full level.
float fadeOutGain(qint64 k)
{
    return k >= fadeFrames ? 0.0f : float(fadeFrames - 1 - k) / float(fadeFrames);
}

// One decoded buffer, mapped for reading for as long as it is kept.
class MappedSample
{
public:
    explicit MappedSample(GstSample *sample)
        : m_sample(sample)
    {
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        m_mapped = buffer && gst_buffer_map(buffer, &m_map, GST_MAP_READ);
    }

    ~MappedSample()
    {
        if (m_mapped) {
            gst_buffer_unmap(gst_sample_get_buffer(m_sample.get()), &m_map);
        }
    }

    MappedSample(const MappedSample &) = delete;
    MappedSample &operator=(const MappedSample &) = delete;

    const float *frames() const { return m_mapped ? reinterpret_cast<const float *>(m_map.data) : nullptr; }
    qint64 count() const { return m_mapped ? qint64(m_map.size) / output_format::frameBytes : 0; }

    // The file frame of the first frame, from the buffer's time stamp; -1 when it has none.
    qint64 firstFrame() const
    {
        const GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(m_sample.get()));
        return GST_CLOCK_TIME_IS_VALID(pts)
            ? qint64(gst_util_uint64_scale_round(pts, output_format::rate, GST_SECOND))
            : -1;
    }

private:
    GstRef<GstSample> m_sample;
    GstMapInfo m_map{};
    bool m_mapped = false;
};

// The decoded sound of one file, pulled from its decoder's appsink as the mix
// needs it. Used under the output's lock only.
class Voice
{
public:
    Voice(GstAppSink *sink, qint64 startFrame)
        : m_sink(GST_APP_SINK(gst_object_ref(sink)))
        , m_frame(startFrame)
    {
    }

    ~Voice() { gst_object_unref(m_sink); }

    Voice(const Voice &) = delete;
    Voice &operator=(const Voice &) = delete;

    GstAppSink *sink() const { return m_sink; }
    qint64 frame() const { return m_frame; }
    void endOfStream() { m_ended = true; }

    // Frames ready to read now, taking in what the decoder has made.
    qint64 available()
    {
        while (ahead() < aheadFrames && pull()) {
        }
        return ahead();
    }

    bool finished() { return m_ended && available() == 0; }

    // Copies up to count frames into out; returns how many it had.
    qint64 read(float *out, qint64 count)
    {
        qint64 done = 0;
        while (done < count) {
            const Chunk *chunk = chunkAt(m_frame);
            if (!chunk && (!pull() || !(chunk = chunkAt(m_frame)))) {
                break;
            }
            const qint64 offset = m_frame - chunk->first;
            const qint64 n = std::min(count - done, chunk->sample->count() - offset);
            std::copy_n(chunk->sample->frames() + offset * channels, n * channels, out + done * channels);
            done += n;
            m_frame += n;
        }
        forgetOld();
        return done;
    }

    // Goes back to a frame read not long ago.
    void rewindTo(qint64 frame)
    {
        if (!m_chunks.empty()) {
            m_frame = std::clamp(frame, m_chunks.front().first, m_frame);
        }
    }

private:
    struct Chunk
    {
        qint64 first;
        std::unique_ptr<MappedSample> sample;
    };

    qint64 ahead() const
    {
        return m_chunks.empty() ? 0 : m_chunks.back().first + m_chunks.back().sample->count() - m_frame;
    }

    bool pull()
    {
        GstRef<GstSample> raw(gst_app_sink_try_pull_sample(m_sink, 0));
        if (!raw) {
            return false;
        }
        auto sample = std::make_unique<MappedSample>(raw.release());
        if (sample->count() == 0) {
            return true;
        }
        qint64 first = 0;
        if (m_chunks.empty()) {
            // The first buffer says where in the file the sound starts.
            const qint64 stamped = sample->firstFrame();
            first = stamped >= 0 ? stamped : m_frame;
            m_frame = first;
        } else {
            first = m_chunks.back().first + m_chunks.back().sample->count();
        }
        m_chunks.push_back({first, std::move(sample)});
        return true;
    }

    const Chunk *chunkAt(qint64 frame) const
    {
        for (const Chunk &chunk : m_chunks) {
            if (frame >= chunk.first && frame < chunk.first + chunk.sample->count()) {
                return &chunk;
            }
        }
        return nullptr;
    }

    void forgetOld()
    {
        while (!m_chunks.empty() && m_chunks.front().first + m_chunks.front().sample->count() < m_frame - keptFrames) {
            m_chunks.pop_front();
        }
    }

    GstAppSink *m_sink;
    qint64 m_frame;
    bool m_ended = false;
    std::deque<Chunk> m_chunks;
};

// The mix, as written to the stream: the current voice, and the fade-out of
// what it replaced. It remembers what it wrote, so that what is queued can be
// faded out or replaced rather than waited for. Used under the output's lock.
class Mixer
{
public:
    void attach(GstAudioStream *stream)
    {
        m_stream = stream;
        // A new stream starts from its own frame 0.
        m_written = 0;
        m_placed = true;
        m_pending.clear();
        m_soundEnd = 0;
        m_tail.clear();
        m_marks.clear();
        m_started = false;
        m_endIndex = -1;
        std::fill(m_history.begin(), m_history.end(), 0.0f);
    }

    void setSource(GstAppSink *sink, qint64 startFrame, bool playing)
    {
        halt(false);
        m_voice = sink ? std::make_unique<Voice>(sink, startFrame) : nullptr;
        m_playing = playing;
        m_marks.clear();
        m_endIndex = -1;
        m_endNoticed = false;
        tryStart();
    }

    void setPlaying(bool playing)
    {
        if (playing == m_playing) {
            return;
        }
        if (!playing) {
            halt(true);
        }
        m_playing = playing;
        tryStart();
    }

    void samplesReady(GstAppSink *sink, bool endOfStream)
    {
        if (!m_voice || m_voice->sink() != sink) {
            return;
        }
        if (endOfStream) {
            m_voice->endOfStream();
        }
        tryStart();
    }

    // Waiting for samples to start: the sink whose next samples matter at once.
    GstAppSink *awaitedSink() const { return m_voice && m_playing && !m_started ? m_voice->sink() : nullptr; }

    void setGain(double gain) { m_gain = float(gain); }

    // The stream wants frames at its end.
    void render(qint64 frames)
    {
        tryStart();
        m_scratch.assign(size_t(frames * channels), 0.0f);
        // The rest of a fade-out first; the voice after it, never over it:
        // two loud sounds added up would clip.
        const qint64 tailFrames = std::min<qint64>(frames, (qint64(m_tail.size()) - m_tailRead) / channels);
        std::copy_n(m_tail.begin() + m_tailRead, tailFrames * channels, m_scratch.begin());
        m_tailRead += tailFrames * channels;
        if (m_voice && m_playing && m_started && tailFrames < frames) {
            const qint64 room = frames - tailFrames;
            const qint64 got = addVoice(m_scratch.data() + tailFrames * channels, room, m_written + tailFrames);
            if (got < room && m_voice->finished()) {
                noticeEnd(m_written + tailFrames + got);
            }
        }
        append(m_scratch.data(), frames);
    }

    // A write at the server's read position landed: the stream's end is at endIndex.
    void placed(qint64 endIndex)
    {
        if (m_placed) {
            return;
        }
        // Everything written since the placement is in m_pending, and ends at m_written.
        const qint64 shift = endIndex - m_written;
        m_written += shift;
        m_soundEnd = unplaced(m_soundEnd) ? m_soundEnd + shift : m_soundEnd;
        m_endIndex = unplaced(m_endIndex) ? m_endIndex + shift : m_endIndex;
        for (Mark &mark : m_marks) {
            if (unplaced(mark.index)) {
                mark.index += shift;
            }
        }
        m_placed = true;
        store(m_written - qint64(m_pending.size()) / channels, m_pending.data(), qint64(m_pending.size()) / channels);
        m_pending.clear();
    }

    // Stops there when nothing of the voice has been played yet.
    bool holdAtStart()
    {
        if (!m_voice || m_started || m_voice->frame() != 0) {
            return false;
        }
        setPlaying(false);
        return true;
    }

    // The frame of the voice heard now; -1 with no voice.
    qint64 heardFrame() const
    {
        if (!m_voice) {
            return -1;
        }
        return m_started ? frameAt(m_stream ? m_stream->heardIndex() : 0) : m_voice->frame();
    }

    // Where the voice's last frame was written; -1 before that.
    qint64 endIndex() const { return m_endIndex; }
    // Past this index, only silence has been written.
    qint64 soundEnd() const { return std::max(m_soundEnd, m_tailRead < qint64(m_tail.size()) ? m_written + 1 : 0); }
    bool takeEndNotice() { return std::exchange(m_endNoticed, false); }
    qint64 heardIndex() const { return m_stream ? m_stream->heardIndex() : 0; }

private:
    struct Mark
    {
        qint64 index;
        qint64 frame;
        qint64 count;
    };

    bool replaceable() const { return m_stream && m_stream->canReplace() && m_placed; }

    // The earliest index that can still be rewritten without the server having taken it.
    qint64 replaceFrom() const
    {
        const qint64 from = m_stream->readIndex() + replaceMarginFrames;
        return std::clamp(from, m_written - historyFrames / 2, m_written);
    }

    void tryStart()
    {
        if (!m_stream || !m_voice || !m_playing || m_started) {
            return;
        }
        const qint64 available = m_voice->available();
        if (available == 0) {
            if (m_voice->finished()) {
                noticeEnd(m_written);
            }
            return;
        }
        // From the start of the file, the sound begins as it is; anywhere else it fades in.
        m_fadeIn = m_voice->frame() == 0 ? fadeFrames : 0;
        // Volume changes ramp while a sound plays; a new one starts at the volume set.
        m_appliedGain = m_gain;
        m_started = true;
        if (!replaceable()) {
            qCDebug(lcOutput) << "start at the end of the queue";
            return; // appended from the next request on
        }
        const qint64 readIndex = m_stream->readIndex();
        if (m_soundEnd <= readIndex && m_tailRead >= qint64(m_tail.size())) {
            // Only silence is queued: the sound goes exactly where the server
            // reads, no margin needed, nothing of it lost.
            const qint64 count = std::min(available, m_stream->queueFrames());
            std::vector<float> frames(size_t(count * channels), 0.0f);
            const qint64 got = addVoice(frames.data(), count, unplacedOrigin);
            qCDebug(lcOutput) << "start at the server's read position:" << got << "frames";
            m_stream->write(frames.data(), got, GstAudioStream::Place::ServerRead, 0);
            m_placed = false;
            m_written = unplacedOrigin;
            m_soundEnd = 0;
            m_pending.clear();
            record(frames.data(), got);
            return;
        }
        // Something still fades out: the new sound goes in where the fade
        // ends (the two added up could clip), or the earliest safe frame after.
        qint64 from = std::clamp(m_soundEnd, replaceFrom(), m_written);
        const qint64 count = std::min(m_written - from, available);
        from = m_written - count; // what is appended next follows on
        qCDebug(lcOutput) << "start over the fade-out, at" << from << "of" << m_written << "with" << count << "frames";
        std::vector<float> frames(size_t(count * channels), 0.0f);
        addVoice(frames.data(), count, from);
        for (qint64 k = 0; k < count; ++k) {
            for (int c = 0; c < channels; ++c) {
                historyAt(from + k)[c] += frames[size_t(k * channels + c)];
            }
        }
        noteSound(from, frames.data(), count);
        rewrite(from, count);
    }

    // Stops the voice sounding: what is queued of it fades out from the
    // earliest frame that can still be changed. keepPlace: the voice goes back
    // to the frame it was cut at, so that it goes on from there.
    void halt(bool keepPlace)
    {
        if (!m_voice || !m_started) {
            m_started = false;
            return;
        }
        const qint64 from = replaceable() ? replaceFrom() : m_written;
        const qint64 queued = m_written - from;
        for (qint64 k = 0; k < queued; ++k) {
            float *frame = historyAt(from + k);
            const float gain = fadeOutGain(k);
            for (int c = 0; c < channels; ++c) {
                frame[c] *= gain;
            }
        }
        rewrite(from, queued);
        m_soundEnd = std::min(m_soundEnd, from + fadeFrames);

        // The rest of the fade, past what was written, goes out with the next writes.
        const qint64 rest = std::max<qint64>(0, fadeFrames - queued);
        std::vector<float> tail(size_t(rest * channels), 0.0f);
        for (qint64 i = 0; i < rest * channels && m_tailRead + i < qint64(m_tail.size()); ++i) {
            tail[size_t(i)] = m_tail[size_t(m_tailRead + i)];
        }
        if (m_playing && rest > 0) {
            addVoice(tail.data(), rest, m_written);
        }
        for (qint64 k = 0; k < rest; ++k) {
            for (int c = 0; c < channels; ++c) {
                tail[size_t(k * channels + c)] *= fadeOutGain(queued + k);
            }
        }
        m_tail = std::move(tail);
        m_tailRead = 0;

        if (keepPlace) {
            m_voice->rewindTo(frameAt(from));
        }
        m_started = false;
        m_marks.clear();
        m_endIndex = -1;
    }

    // Adds count frames of the voice, at its gain, into out, which the stream
    // will play from index; returns how many the voice had.
    qint64 addVoice(float *out, qint64 count, qint64 index)
    {
        m_voiceFrames.resize(size_t(count * channels));
        const qint64 frame = m_voice->frame();
        const qint64 got = m_voice->read(m_voiceFrames.data(), count);
        const float from = m_appliedGain;
        for (qint64 k = 0; k < got; ++k) {
            // A new volume ramps in over the block rather than stepping.
            float gain = from + (m_gain - from) * float(k + 1) / float(got);
            if (m_fadeIn < fadeFrames) {
                gain *= float(++m_fadeIn) / float(fadeFrames);
            }
            for (int c = 0; c < channels; ++c) {
                out[k * channels + c] += m_voiceFrames[size_t(k * channels + c)] * gain;
            }
        }
        if (got > 0) {
            m_appliedGain = m_gain;
            m_marks.push_back({index, frame, got});
            while (m_marks.size() > 2 && m_marks[1].index + output_format::rate < index) {
                m_marks.pop_front();
            }
        }
        return got;
    }

    // The voice's frame played at index, as far as the marks tell.
    qint64 frameAt(qint64 index) const
    {
        if (m_marks.empty()) {
            return m_voice->frame();
        }
        if (index < m_marks.front().index) {
            return m_marks.front().frame;
        }
        for (const Mark &mark : m_marks) {
            if (index < mark.index + mark.count) {
                return mark.frame + std::max<qint64>(0, index - mark.index);
            }
        }
        return m_marks.back().frame + m_marks.back().count;
    }

    void noticeEnd(qint64 index)
    {
        if (m_endIndex < 0) {
            m_endIndex = index;
            m_endNoticed = true;
        }
    }

    void append(const float *frames, qint64 count)
    {
        m_stream->write(frames, count, GstAudioStream::Place::End, 0);
        record(frames, count);
    }

    // Keeps what was written at the stream's end.
    void record(const float *frames, qint64 count)
    {
        const qint64 at = m_written;
        m_written += count;
        if (m_placed) {
            store(at, frames, count);
        } else {
            m_pending.insert(m_pending.end(), frames, frames + count * channels);
            if (qint64(m_pending.size()) > historyFrames) {
                // The server never said where: take the best guess rather than grow.
                placed(m_stream->readIndex() + qint64(m_pending.size()) / channels);
            }
        }
        noteSound(at, frames, count);
    }

    void store(qint64 index, const float *frames, qint64 count)
    {
        for (qint64 k = 0; k < count; ++k) {
            std::copy_n(frames + k * channels, channels, historyAt(index + k));
        }
    }

    void noteSound(qint64 index, const float *frames, qint64 count)
    {
        for (qint64 k = count - 1; k >= 0; --k) {
            if (frames[k * channels] != 0.0f || frames[k * channels + 1] != 0.0f) {
                m_soundEnd = std::max(m_soundEnd, index + k + 1);
                return;
            }
        }
    }

    float *historyAt(qint64 index) { return &m_history[size_t((index & (historyFrames - 1)) * channels)]; }

    // Writes the kept frames from index on over what the stream has queued there.
    void rewrite(qint64 index, qint64 count)
    {
        while (count > 0) {
            const qint64 slot = index & (historyFrames - 1);
            const qint64 n = std::min(count, historyFrames - slot);
            m_stream->write(historyAt(index), n, GstAudioStream::Place::At, index);
            index += n;
            count -= n;
        }
    }

    GstAudioStream *m_stream = nullptr;
    std::unique_ptr<Voice> m_voice;
    bool m_playing = false;
    bool m_started = false;
    qint64 m_fadeIn = fadeFrames;
    float m_gain = 1.0f;
    float m_appliedGain = 1.0f;

    qint64 m_written = 0;
    bool m_placed = true;
    std::vector<float> m_pending;
    qint64 m_soundEnd = 0;
    std::vector<float> m_history = std::vector<float>(size_t(historyFrames * channels), 0.0f);
    std::vector<float> m_tail;
    qint64 m_tailRead = 0;
    std::deque<Mark> m_marks;
    qint64 m_endIndex = -1;
    bool m_endNoticed = false;

    std::vector<float> m_scratch;
    std::vector<float> m_voiceFrames;
};

} // namespace

class GstAudioOutput::Impl
{
public:
    explicit Impl(GstAudioOutput *owner)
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
            GstAudioStream *stream = m_current.load();
            if (stream) {
                stream->lock();
            }
            std::unique_lock lock(m_mutex);
            if (stream == m_current.load()) {
                struct Unlock
                {
                    GstAudioStream *stream;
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
        GstAudioStream *raw = pulse.get();
        use(std::move(pulse));
        if (!raw->start()) {
            useSink();
        }
    }

    void afterMix()
    {
        m_awaited = m_mixer.awaitedSink();
        if (m_mixer.takeEndNotice()) {
            QMetaObject::invokeMethod(q, [this] { checkFinished(); }, Qt::QueuedConnection);
        }
    }

    Mixer m_mixer;
    std::atomic<GstAppSink *> m_awaited = nullptr;

private:
    GstAudioStream::Client client()
    {
        GstAudioStream::Client client;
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

    void use(std::unique_ptr<GstAudioStream> stream)
    {
        GstAudioStream *raw = stream.get();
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
        GstAudioStream *raw = sink.get();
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
        if (unplaced(end)) {
            // Written before the server said where: known in a moment.
            m_finishCheck.start(2);
            return;
        }
        // At most a second ahead, in frames, before it becomes milliseconds: no overflow.
        const qint64 ahead = std::min<qint64>(end - heard, output_format::rate);
        m_finishCheck.start(int(ahead * 1000 / output_format::rate + 1));
    }

    GstAudioOutput *q;
    std::recursive_mutex m_mutex;
    std::atomic<GstAudioStream *> m_current = nullptr;
    std::vector<std::unique_ptr<GstAudioStream>> m_streams;
    QTimer m_finishCheck;
    bool m_opened = false;
    bool m_sinkUsed = false;
};

GstAudioOutput::GstAudioOutput(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Impl>(this))
{
}

GstAudioOutput::~GstAudioOutput() = default;

void GstAudioOutput::open()
{
    d->open();
}

void GstAudioOutput::setSource(GstAppSink *sink, qint64 startFrame, bool playing)
{
    d->locked([&] {
        d->m_mixer.setSource(sink, startFrame, playing);
        d->afterMix();
        return 0;
    });
}

void GstAudioOutput::setPlaying(bool playing)
{
    d->locked([&] {
        d->m_mixer.setPlaying(playing);
        d->afterMix();
        return 0;
    });
}

void GstAudioOutput::samplesReady(GstAppSink *sink, bool endOfStream)
{
    // Most buffers arrive while the voice is already sounding: nothing to do then.
    if (!endOfStream && d->m_awaited.load() != sink) {
        return;
    }
    d->locked([&] {
        d->m_mixer.samplesReady(sink, endOfStream);
        d->afterMix();
        return 0;
    });
}

bool GstAudioOutput::holdAtStart()
{
    return d->locked([&] {
        const bool held = d->m_mixer.holdAtStart();
        d->afterMix();
        return held;
    });
}

qint64 GstAudioOutput::heardFrame() const
{
    return d->locked([&] { return d->m_mixer.heardFrame(); });
}

void GstAudioOutput::setGain(double gain)
{
    d->locked([&] {
        d->m_mixer.setGain(std::clamp(gain, 0.0, 1.0));
        return 0;
    });
}
