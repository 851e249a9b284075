/*
 * Runs FileSystem::copyFile on a worker thread and watches it from a timer on the owner's side.
 * start() resets m_control and launches the thread; each tick then calls look(), which emits
 * progress until m_over is set, then joins and emits finished. A joinable m_thread counts as
 * running, so look() or cancel() must join it before another start() takes effect.
 */
#include "platform/files/file_copy.h"

#include "platform/files/platform_error.h"

namespace {

// Often enough for a status line that moves, seldom enough to cost nothing.
constexpr int lookIntervalMs = 50;

std::function<void()> &pieceHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

FileCopy::FileCopy(QObject *parent)
    : QObject(parent)
{
    m_watch.setInterval(lookIntervalMs);
    connect(&m_watch, &QTimer::timeout, this, &FileCopy::look);
}

FileCopy::~FileCopy()
{
    cancel();
}

void FileCopy::setPieceHook(std::function<void()> hook)
{
    pieceHook() = std::move(hook);
}

void FileCopy::start(const QString &source, const QString &destination, const FileSystem::Volume &volume)
{
    if (isRunning()) {
        return;
    }
    m_control.done = 0;
    m_control.total = 0;
    m_control.cancelled = false;
    m_control.eachPiece = pieceHook();
    m_over = false;
    m_failure.clear();
    m_thread = std::thread([this, source, destination, volume] {
        try {
            FileSystem::copyFile(source, destination, volume, m_control);
        } catch (const PlatformError &error) {
            m_failure = QString::fromStdString(error.what());
        }
        m_over = true; // published after the failure text
    });
    m_watch.start();
}

// No finished follows: the timer stops before look() can run again, so any failure text of the
// stopped copy goes unreported.
void FileCopy::cancel()
{
    if (!isRunning()) {
        return;
    }
    m_control.cancelled = true;
    m_thread.join();
    m_watch.stop();
}

void FileCopy::look()
{
    if (!m_over) {
        emit progressed(m_control.done, m_control.total);
        return;
    }
    // Joined before the signal, so that a slot on finished can start the next copy.
    m_thread.join();
    m_watch.stop();
    emit finished(m_failure);
}
