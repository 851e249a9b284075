#include "platform/media/output/mixer.h"

#include "platform/media/output/frame_source.h"

#include <algorithm>

namespace {

constexpr int channels = output_format::channels;
// A cut fades out, and a resumed sound fades in, over 4 ms: short enough to
// feel instant, long enough not to click.
constexpr qint64 fadeMs = 4;
// How far past the server's estimated read position a replacement begins, so
// that the server has not taken it already.
constexpr qint64 replaceMarginMs = 4;
// What was written, kept for fading it out later; far more than any queue.
constexpr qint64 historyFrames = qint64(1) << 15;
// The most frames one pass of render() makes; a larger request takes several.
constexpr qint64 renderFrames = 4096;

// Gain for the k-th frame of a fade-out over fadeFrames that starts at full level.
float fadeOutGain(qint64 k, qint64 fadeFrames)
{
    return k >= fadeFrames ? 0.0f : float(fadeFrames - 1 - k) / float(fadeFrames);
}

} // namespace

Mixer::Mixer()
    : m_fadeFrames(output_format::defaultRate * fadeMs / 1000)
    , m_fadeIn(m_fadeFrames)
    , m_pending(size_t((historyFrames + renderFrames) * channels))
    , m_history(size_t(historyFrames * channels), 0.0f)
    , m_tail(size_t(output_format::maxRate * fadeMs / 1000 * channels), 0.0f)
    , m_scratch(size_t(renderFrames * channels))
    , m_voiceFrames(size_t(std::max(renderFrames, historyFrames / 2) * channels))
    , m_startFrames(size_t(historyFrames / 2 * channels))
{
}

void Mixer::attach(AudioStream *stream)
{
    m_stream = stream;
    if (stream) {
        m_rate = stream->rate();
        m_fadeFrames = m_rate * fadeMs / 1000;
        m_replaceMargin = m_rate * replaceMarginMs / 1000;
    }
    // A new stream starts from its own frame 0.
    m_written = 0;
    m_placed = true;
    m_pendingFrames = 0;
    m_soundEnd = 0;
    m_tailFrames = 0;
    m_tailRead = 0;
    clearMarks();
    m_started = false;
    m_endIndex = -1;
    std::fill(m_history.begin(), m_history.end(), 0.0f);
}

void Mixer::setSource(FrameSource *source, qint64 startFrame, bool playing)
{
    halt(false);
    m_voice.reset();
    if (source) {
        m_voice.emplace(*source, startFrame, Voice::keptFrames(m_rate));
    }
    m_playing = playing;
    clearMarks();
    m_endIndex = -1;
    m_endNoticed = false;
    tryStart();
}

void Mixer::setPlaying(bool playing)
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

void Mixer::framesReady(FrameSource *source)
{
    if (m_voice && &m_voice->source() == source) {
        tryStart();
    }
}

int Mixer::sourceRate() const
{
    return m_voice ? m_voice->source().rate() : 0;
}

FrameSource *Mixer::awaitedSource() const
{
    return m_voice && m_playing && !m_started ? &m_voice->source() : nullptr;
}

void Mixer::setGain(double gain)
{
    m_gain = float(gain);
    // Over the time of a fade, whatever the length of the stream's cycles.
    m_gainRamp = m_fadeFrames;
}

void Mixer::render(qint64 frames)
{
    tryStart();
    while (frames > 0) {
        const qint64 block = std::min(frames, renderFrames);
        std::fill_n(m_scratch.begin(), block * channels, 0.0f);
        // The rest of a fade-out first; the voice after it, never over it:
        // two loud sounds added up would clip.
        const qint64 tailFrames = std::min(block, m_tailFrames - m_tailRead);
        std::copy_n(m_tail.begin() + m_tailRead * channels, tailFrames * channels, m_scratch.begin());
        m_tailRead += tailFrames;
        if (m_voice && m_playing && m_started && tailFrames < block) {
            const qint64 room = block - tailFrames;
            const qint64 got = addVoice(m_scratch.data() + tailFrames * channels, room, m_written + tailFrames);
            if (got < room && m_voice->finished()) {
                noticeEnd(m_written + tailFrames + got);
            }
        }
        append(m_scratch.data(), block);
        frames -= block;
    }
}

void Mixer::placed(qint64 endIndex)
{
    if (m_placed) {
        return;
    }
    // Everything written since the placement is pending, and ends at m_written.
    const qint64 shift = endIndex - m_written;
    m_written += shift;
    m_soundEnd = isUnplaced(m_soundEnd) ? m_soundEnd + shift : m_soundEnd;
    m_endIndex = isUnplaced(m_endIndex) ? m_endIndex + shift : m_endIndex;
    for (int i = 0; i < m_markCount; ++i) {
        if (isUnplaced(m_marks[size_t(i)].index)) {
            m_marks[size_t(i)].index += shift;
        }
    }
    m_placed = true;
    store(m_written - m_pendingFrames, m_pending.data(), m_pendingFrames);
    m_pendingFrames = 0;
}

bool Mixer::holdAtStart()
{
    if (!m_voice || m_started || m_voice->frame() != 0) {
        return false;
    }
    setPlaying(false);
    return true;
}

qint64 Mixer::heardFrame() const
{
    if (!m_voice) {
        return -1;
    }
    return m_started ? frameAt(heardIndex()) : m_voice->frame();
}

qint64 Mixer::soundEnd() const
{
    return std::max(m_soundEnd, m_tailRead < m_tailFrames ? m_written + 1 : 0);
}

bool Mixer::isQuiet() const
{
    return (!m_voice || !m_playing) && heardIndex() >= soundEnd();
}

bool Mixer::takeEndNotice()
{
    return std::exchange(m_endNoticed, false);
}

qint64 Mixer::heardIndex() const
{
    return m_stream ? m_stream->heardIndex() : 0;
}

bool Mixer::replaceable() const
{
    return m_stream && m_stream->canReplace() && m_placed;
}

qint64 Mixer::replaceFrom() const
{
    // The earliest index that can still be rewritten without the server having taken it.
    const qint64 from = m_stream->readIndex() + m_replaceMargin;
    return std::clamp(from, m_written - historyFrames / 2, m_written);
}

void Mixer::tryStart()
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
    m_fadeIn = m_voice->frame() == 0 ? m_fadeFrames : 0;
    // Volume changes ramp while a sound plays; a new one starts at the volume set.
    m_appliedGain = m_gain;
    m_gainRamp = 0;
    m_started = true;
    if (!replaceable()) {
        return; // appended from the next request on
    }
    const qint64 readIndex = m_stream->readIndex();
    if (m_soundEnd <= readIndex && m_tailRead >= m_tailFrames) {
        // Only silence is queued: the sound goes exactly where the server
        // reads, no margin needed, nothing of it lost.
        const qint64 count = std::min({available, m_stream->queueFrames(), historyFrames / 2});
        float *frames = m_startFrames.data();
        std::fill_n(frames, count * channels, 0.0f);
        const qint64 got = addVoice(frames, count, unplacedOrigin());
        m_stream->write(frames, got, AudioStream::Place::ServerRead, 0);
        m_placed = false;
        m_written = unplacedOrigin();
        m_soundEnd = 0;
        m_pendingFrames = 0;
        record(frames, got);
        return;
    }
    // Something still fades out: the new sound goes in where the fade
    // ends (the two added up could clip), or the earliest safe frame after.
    qint64 from = std::clamp(m_soundEnd, replaceFrom(), m_written);
    const qint64 count = std::min(m_written - from, available);
    from = m_written - count; // what is appended next follows on
    float *frames = m_startFrames.data();
    std::fill_n(frames, count * channels, 0.0f);
    addVoice(frames, count, from);
    for (qint64 k = 0; k < count; ++k) {
        for (int c = 0; c < channels; ++c) {
            historyAt(from + k)[c] += frames[k * channels + c];
        }
    }
    noteSound(from, frames, count);
    rewrite(from, count);
}

void Mixer::halt(bool keepPlace)
{
    // Stops the voice sounding: what is queued of it fades out from the
    // earliest frame that can still be changed. keepPlace: the voice goes back
    // to the frame it was cut at, so that it goes on from there.
    if (!m_voice || !m_started) {
        m_started = false;
        return;
    }
    const qint64 from = replaceable() ? replaceFrom() : m_written;
    const qint64 queued = m_written - from;
    for (qint64 k = 0; k < queued; ++k) {
        float *frame = historyAt(from + k);
        const float gain = fadeOutGain(k, m_fadeFrames);
        for (int c = 0; c < channels; ++c) {
            frame[c] *= gain;
        }
    }
    rewrite(from, queued);
    m_soundEnd = std::min(m_soundEnd, from + m_fadeFrames);

    // The rest of the fade, past what was written, goes out with the next
    // writes: what is left of the last fade-out, with the voice over it.
    const qint64 rest = std::max<qint64>(0, m_fadeFrames - queued);
    const qint64 leftOfTail = std::clamp<qint64>(m_tailFrames - m_tailRead, 0, rest);
    std::copy(m_tail.begin() + m_tailRead * channels, m_tail.begin() + (m_tailRead + leftOfTail) * channels,
              m_tail.begin());
    std::fill(m_tail.begin() + leftOfTail * channels, m_tail.begin() + rest * channels, 0.0f);
    if (m_playing && rest > 0) {
        addVoice(m_tail.data(), rest, m_written);
    }
    for (qint64 k = 0; k < rest; ++k) {
        for (int c = 0; c < channels; ++c) {
            m_tail[size_t(k * channels + c)] *= fadeOutGain(queued + k, m_fadeFrames);
        }
    }
    m_tailFrames = rest;
    m_tailRead = 0;

    if (keepPlace) {
        m_voice->rewindTo(frameAt(from));
    }
    m_started = false;
    clearMarks();
    m_endIndex = -1;
}

qint64 Mixer::addVoice(float *out, qint64 count, qint64 index)
{
    // Adds count frames of the voice, at its gain, into out, which the stream
    // will play from index; returns how many the voice had.
    const qint64 frame = m_voice->frame();
    const qint64 got = m_voice->read(m_voiceFrames.data(), std::min(count, qint64(m_voiceFrames.size()) / channels));
    for (qint64 k = 0; k < got; ++k) {
        // A new volume ramps in rather than stepping.
        if (m_gainRamp > 0) {
            m_appliedGain += (m_gain - m_appliedGain) / float(m_gainRamp--);
        }
        float gain = m_appliedGain;
        if (m_fadeIn < m_fadeFrames) {
            gain *= float(++m_fadeIn) / float(m_fadeFrames);
        }
        for (int c = 0; c < channels; ++c) {
            out[k * channels + c] += m_voiceFrames[size_t(k * channels + c)] * gain;
        }
    }
    if (got > 0) {
        addMark({index, frame, got});
    }
    return got;
}

void Mixer::addMark(const Mark &mark)
{
    // Only the last second of marks is asked about.
    int drop = 0;
    while (m_markCount - drop > 2 && m_marks[size_t(drop + 1)].index + m_rate < mark.index) {
        ++drop;
    }
    if (m_markCount - drop == int(m_marks.size())) {
        ++drop;
    }
    if (drop > 0) {
        std::copy(m_marks.begin() + drop, m_marks.begin() + m_markCount, m_marks.begin());
        m_markCount -= drop;
    }
    m_marks[size_t(m_markCount++)] = mark;
}

void Mixer::clearMarks()
{
    m_markCount = 0;
}

qint64 Mixer::frameAt(qint64 index) const
{
    // The voice's frame played at index, as far as the marks tell.
    if (m_markCount == 0) {
        return m_voice->frame();
    }
    if (index < m_marks[0].index) {
        return m_marks[0].frame;
    }
    for (int i = 0; i < m_markCount; ++i) {
        const Mark &mark = m_marks[size_t(i)];
        if (index < mark.index + mark.count) {
            return mark.frame + std::max<qint64>(0, index - mark.index);
        }
    }
    const Mark &last = m_marks[size_t(m_markCount - 1)];
    return last.frame + last.count;
}

void Mixer::noticeEnd(qint64 index)
{
    if (m_endIndex < 0) {
        m_endIndex = index;
        m_endNoticed = true;
    }
}

void Mixer::append(const float *frames, qint64 count)
{
    m_stream->write(frames, count, AudioStream::Place::End, 0);
    record(frames, count);
}

void Mixer::record(const float *frames, qint64 count)
{
    // Keeps what was written at the stream's end.
    const qint64 at = m_written;
    m_written += count;
    if (m_placed) {
        store(at, frames, count);
    } else {
        std::copy_n(frames, count * channels, m_pending.begin() + m_pendingFrames * channels);
        m_pendingFrames += count;
        if (m_pendingFrames > historyFrames) {
            // The server never said where: take the best guess rather than grow.
            placed(m_stream->readIndex() + m_pendingFrames);
        }
    }
    noteSound(at, frames, count);
}

void Mixer::store(qint64 index, const float *frames, qint64 count)
{
    for (qint64 k = 0; k < count; ++k) {
        std::copy_n(frames + k * channels, channels, historyAt(index + k));
    }
}

void Mixer::noteSound(qint64 index, const float *frames, qint64 count)
{
    for (qint64 k = count - 1; k >= 0; --k) {
        if (frames[k * channels] != 0.0f || frames[k * channels + 1] != 0.0f) {
            m_soundEnd = std::max(m_soundEnd, index + k + 1);
            return;
        }
    }
}

float *Mixer::historyAt(qint64 index)
{
    return &m_history[size_t((index & (historyFrames - 1)) * channels)];
}

void Mixer::rewrite(qint64 index, qint64 count)
{
    // Writes the kept frames from index on over what the stream has queued there.
    while (count > 0) {
        const qint64 slot = index & (historyFrames - 1);
        const qint64 n = std::min(count, historyFrames - slot);
        m_stream->write(historyAt(index), n, AudioStream::Place::At, index);
        index += n;
        count -= n;
    }
}
