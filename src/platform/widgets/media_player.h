#pragma once

#include "platform/media/media_engine.h"

#include <QWidget>
#include <memory>

// The embedded media player: a picture area, its own transport bar (play and
// pause, stop, the position strip with the elapsed time, volume, mute) and its
// own context menu. A double click on the picture shows it full screen; Escape
// leaves. Created with URL "", autoStart on, volume 50, unmuted, play count 1.
class MediaPlayer : public QWidget
{
    Q_OBJECT

public:
    // Plays through the engine that engines makes, once.
    explicit MediaPlayer(const MediaEngineFactory &engines, QWidget *parent = nullptr);
    ~MediaPlayer() override;

    QString url() const;
    // Loads the file and, autoStart being on, plays it; returns at once. A file
    // that cannot be played gives silence and no message. A file whose share
    // answers late stops the file before at once, and is loaded (and played,
    // unless stopped meanwhile) when its share answers: fileOpened().
    void setUrl(const QString &path);
    // True while the file given last has not come from its share.
    bool isWaitingForFile() const;
    // The length in bytes of the file loaded, as it was opened; -1 when it
    // could not be opened as a regular file, and while it is waited for.
    qint64 fileLength() const;

    // controls.stop: playback halts; the file stays loaded.
    void stop();
    // Lets go of the file, so that it can be deleted as soon as this returns.
    void close();

    int volume() const;
    void setVolume(int volume);
    bool mute() const;
    void setMute(bool mute);
    // "Volume égalisé" in the player's menu: off at start.
    bool equalized() const;
    void setEqualized(bool on);

    MediaEngine &engine();

signals:
    // The file waited for has come and is loaded.
    void fileOpened();
    // The file waited for has not come for a while (FileWorkers::silenceBound).
    void fileSilent();
    // The user checked or unchecked "Volume égalisé".
    void equalizedToggled(bool on);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
