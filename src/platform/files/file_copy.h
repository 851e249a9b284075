#pragma once

#include "platform/files/file_system.h"
#include "platform/files/file_workers.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

// One copy at a time, made on a worker of the destination's volume
// (FileWorkers). A copy over within the workers' bound has told finished()
// by the time start() returns; a longer one goes on while the window
// answers, tells its progress every so often once it has taken half a
// second, that it no longer moves when it has not for FileWorkers'
// silenceBound (a share that stopped answering), and its end later. Cancelled, or destroyed while it runs, the copy
// stops and leaves no partial file; one held up by a share that does not
// answer is not waited for.
class FileCopy : public QObject
{
    Q_OBJECT

public:
    explicit FileCopy(QObject *parent = nullptr);
    ~FileCopy() override;

    // As FileSystem::copyFile; only when none is running.
    void start(const QString &source, const QString &destination, const FileSystem::Volume &volume);
    bool isRunning() const { return m_call.isValid(); }
    // Stops the copy and waits a little for it to be gone, with its partial file.
    void cancel();

    // Called on the copying thread after each piece; tests slow copies with it.
    static void setPieceHook(std::function<void()> hook);

signals:
    void progressed(qint64 done, qint64 total);
    // Nothing has been copied for a while; progressed() comes again if it moves on.
    void silent();
    // The copy is over: failure is the French text of what went wrong, "" when it is complete.
    void finished(const QString &failure);

private:
    void look();
    void finish();

    FileWorkers::Call<void> m_call;
    std::shared_ptr<FileSystem::CopyControl> m_control;
    QElapsedTimer m_since;
    // Since the copy last moved on, and how far it was then.
    QElapsedTimer m_still;
    qint64 m_lastDone = -1;
    bool m_silentTold = false;
    QTimer m_watch;
};
