#pragma once

#include "platform/media/output/audio_stream.h"
#include "platform/media/output/voice.h"

#include <QtGlobal>

#include <array>
#include <optional>
#include <vector>

class FrameSource;

// The mix, as written to the stream: the current voice, and the fade-out of
// what it replaced. It remembers what it wrote, so that what is queued can be
// faded out or replaced rather than waited for: a new sound is written where
// the server reads next, after the fade-out of the old one, never over it.
//
// Not thread-safe: the output calls it under its lock. Nothing in render(),
// nor in what the stream's thread calls, allocates memory.
class Mixer
{
public:
    Mixer();

    // The stream written from now on, which starts from its own frame 0; null: none.
    void attach(AudioStream *stream);

    // From now on, the sound comes from source, whose decoding starts at
    // startFrame of the file; null: nothing. What sounded before fades out.
    // Not playing: it waits, prefetched.
    void setSource(FrameSource *source, qint64 startFrame, bool playing);
    // Halts the voice, fading out and keeping its place, or starts it; a start
    // anywhere but at the beginning of the file fades in.
    void setPlaying(bool playing);
    // The source has new frames, or its end.
    void framesReady(FrameSource *source);
    // Stops there when nothing of the voice has been played yet.
    bool holdAtStart();
    void setGain(double gain);

    // The stream wants frames at its end.
    void render(qint64 frames);
    // A write at the server's read position landed: the stream's end is at endIndex.
    void placed(qint64 endIndex);

    // The rate of the voice's source; 0 with no voice.
    int sourceRate() const;
    // The source that waits for its first frames to start, if any.
    FrameSource *awaitedSource() const;
    // The frame of the voice heard now; -1 with no voice.
    qint64 heardFrame() const;
    // Where the voice's last frame was written; -1 before that. Counted from
    // unplacedOrigin() while the server has not said where it landed.
    qint64 endIndex() const { return m_endIndex; }
    // Past this index, only silence has been written.
    qint64 soundEnd() const;
    // Nothing sounds, nor is about to: what is queued is silence.
    bool isQuiet() const;
    // Whether the end was noticed since the last call.
    bool takeEndNotice();
    qint64 heardIndex() const;

    // Indexes of writes whose place the server has not told yet count from here.
    static constexpr qint64 unplacedOrigin() { return qint64(1) << 60; }
    static bool isUnplaced(qint64 index) { return index >= unplacedOrigin() / 2; }

private:
    struct Mark
    {
        qint64 index;
        qint64 frame;
        qint64 count;
    };

    bool replaceable() const;
    qint64 replaceFrom() const;
    void tryStart();
    void halt(bool keepPlace);
    qint64 addVoice(float *out, qint64 count, qint64 index);
    qint64 frameAt(qint64 index) const;
    void noticeEnd(qint64 index);
    void append(const float *frames, qint64 count);
    void record(const float *frames, qint64 count);
    void store(qint64 index, const float *frames, qint64 count);
    void noteSound(qint64 index, const float *frames, qint64 count);
    float *historyAt(qint64 index);
    void rewrite(qint64 index, qint64 count);
    void addMark(const Mark &mark);
    void clearMarks();

    AudioStream *m_stream = nullptr;
    std::optional<Voice> m_voice;
    bool m_playing = false;
    bool m_started = false;
    // Set by the stream attached.
    qint64 m_rate = output_format::defaultRate;
    qint64 m_fadeFrames;
    qint64 m_replaceMargin = output_format::defaultRate * 4 / 1000;
    qint64 m_fadeIn;
    float m_gain = 1.0f;
    float m_appliedGain = 1.0f;
    // Frames left until the gain applied reaches the one set.
    qint64 m_gainRamp = 0;

    qint64 m_written = 0;
    bool m_placed = true;
    // What was written since a write at the server's read position, until
    // the server says where it landed.
    std::vector<float> m_pending;
    qint64 m_pendingFrames = 0;
    qint64 m_soundEnd = 0;
    std::vector<float> m_history;
    // The rest of a fade-out, written with the next requests.
    std::vector<float> m_tail;
    qint64 m_tailFrames = 0;
    qint64 m_tailRead = 0;
    // Which frames of the voice went to which indexes, lately.
    std::array<Mark, 64> m_marks{};
    int m_markCount = 0;
    qint64 m_endIndex = -1;
    bool m_endNoticed = false;

    // Working space, made once.
    std::vector<float> m_scratch;
    std::vector<float> m_voiceFrames;
    std::vector<float> m_startFrames;
};
