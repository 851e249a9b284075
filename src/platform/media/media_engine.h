#pragma once

// The media wing: the engine that plays what the player widget is given, the
// output stream, and the sandboxed decoder process that decodes every file.
// Above it, only this interface and the table of media kinds are seen.

#include "platform/media/wave_overview.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// A file opened to be played: its descriptor and first bytes, which decoder
// takes it. Opening one may wait on a share that answers late: a caller that
// must not wait makes it on another thread, and hands it to load().
struct OpenedMedia;
std::shared_ptr<OpenedMedia> openMedia(const QString &path);
QString pathOf(const OpenedMedia &file);

// What the player widget needs of a media engine. An engine never shows a
// message: a file it cannot play gives silence, and the next file plays.
class MediaEngine : public QObject
{
    Q_OBJECT

public:
    enum class State { Closed, Stopped, Playing, Paused };

    using QObject::QObject;
    ~MediaEngine() override = default;

    // Builds what playing needs (decoders, output stream) ahead of the first
    // file, so that the first selection does not pay for it. Optional.
    virtual void prepare() = 0;

    // Loads a file and, when autoStart, starts it; returns at once.
    virtual void open(const QString &path, bool autoStart) = 0;
    // The same with a file openMedia() opened; by default opened again.
    virtual void load(std::shared_ptr<OpenedMedia> file, bool autoStart);
    virtual void play() = 0;
    virtual void pause() = 0;
    // Halts playback; the file stays loaded and plays from its start next time.
    virtual void stop() = 0;
    // Lets go of the file; by the time it returns the file can be deleted.
    virtual void close() = 0;

    State state() const { return m_state; }
    // The length in bytes of the file loaded now, as it was opened; -1 when
    // it could not be opened as a regular file, and when none is loaded.
    virtual qint64 fileLength() const { return -1; }
    // Milliseconds; -1 when not known.
    virtual qint64 position() const = 0;
    qint64 duration() const { return m_duration; }
    virtual void seek(qint64 positionMs) = 0;

    // 0 to 100, linear amplitude.
    virtual void setVolume(int volume) = 0;
    virtual void setMute(bool mute) = 0;

    // Off at start: a file plays once. On, it plays again and again with no
    // gap, or only the region between fromMs and toMs when one is set.
    virtual void setLooping(bool on) { m_looping = on; }
    bool looping() const { return m_looping; }
    // A region to loop, in ms; toMs <= fromMs clears it. A new file clears it.
    virtual void setLoopRegion(qint64 fromMs, qint64 toMs);
    qint64 loopFrom() const { return m_loopFrom; }
    qint64 loopTo() const { return m_loopTo; }
    bool hasLoopRegion() const { return m_loopTo > m_loopFrom; }

    // "Volume égalisé", off at start: each file at one loudness, never above
    // a true-peak ceiling; from the next sound on, or at once where it plays.
    virtual void setEqualized(bool on) { m_equalized = on; }
    bool equalized() const { return m_equalized; }

    // The overview of the file loaded now, decoded apart from its sound; empty
    // until its first bins come, and for a file that cannot be decoded.
    virtual WaveOverview overview() const { return {}; }

signals:
    void stateChanged(MediaEngine::State state);
    void durationChanged(qint64 durationMs);
    // A file could not be decoded; for the widget's own use, never shown.
    void badFile(const QString &path);
    // A new video frame to show; a null image when the picture goes away.
    void videoFrame(const QImage &frame);
    // overview() has more bins, or is of another file.
    void overviewChanged();
    void loopRegionChanged(qint64 fromMs, qint64 toMs);

protected:
    // Each tells only of a change.
    void setState(State state);
    void setDuration(qint64 durationMs);

private:
    State m_state = State::Closed;
    qint64 m_duration = -1;
    bool m_looping = false;
    bool m_equalized = false;
    qint64 m_loopFrom = 0;
    qint64 m_loopTo = 0;
};

// Makes the engine of a player: the program's composition root gives one.
using MediaEngineFactory = std::function<std::unique_ptr<MediaEngine>()>;
