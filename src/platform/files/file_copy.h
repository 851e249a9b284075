#pragma once

#include "platform/files/file_system.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <thread>

// One copy at a time on a thread of its own, for files too long to copy
// while the window waits: the event loop goes on, progress comes every so
// often, and the end is told on the thread that started it. Cancelled, or
// destroyed while it runs, the copy stops and leaves no partial file.
class FileCopy : public QObject
{
    Q_OBJECT

public:
    explicit FileCopy(QObject *parent = nullptr);
    ~FileCopy() override;

    // As FileSystem::copyFile; only when none is running.
    void start(const QString &source, const QString &destination, const FileSystem::Volume &volume);
    bool isRunning() const { return m_thread.joinable(); }
    // Stops the copy and waits for it to be gone, with its partial file.
    void cancel();

    // Called on the copying thread after each piece; tests slow copies with it.
    static void setPieceHook(std::function<void()> hook);

signals:
    void progressed(qint64 done, qint64 total);
    // The copy is over: failure is the French text of what went wrong, "" when it is complete.
    void finished(const QString &failure);

private:
    void look();

    std::thread m_thread;
    FileSystem::CopyControl m_control;
    std::atomic<bool> m_over = false;
    QString m_failure;
    QTimer m_watch;
};
