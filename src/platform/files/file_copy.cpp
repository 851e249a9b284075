/*
 * Runs one file copy on a worker and reports it through signals. start() hands the copy to a
 * worker chosen by the destination's folder; if it outlasts the first wait, a timer has look()
 * read the shared control block for progress or silence until finish() turns the outcome into
 * finished(). The control block is held by shared pointer, so a worker left behind after cancel()
 * still has it to write to.
 */
#include "platform/files/file_copy.h"

#include "platform/files/platform_error.h"

#include <QFileInfo>

namespace {

// Often enough for a status line that moves, seldom enough to cost nothing.
constexpr int lookIntervalMs = 50;
// A copy told as under way: one the user waits for.
constexpr qint64 quietMs = 500;
// How long the end waits for a copy it stopped to clear up after itself.
constexpr std::chrono::milliseconds clearUpBound{500};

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
    auto control = std::make_shared<FileSystem::CopyControl>();
    control->eachPiece = pieceHook();
    m_control = control;
    m_since.start();
    m_still.start();
    // No byte count is -1, so the first look() past quietMs counts as movement, even at 0 bytes.
    m_lastDone = -1;
    m_silentTold = false;
    m_call = FileWorkers::ask(QFileInfo(destination).absolutePath(), [source, destination, volume, control] {
        FileSystem::copyFile(source, destination, volume, *control);
    });
    if (m_call.wait()) {
        finish();
        return;
    }
    m_call.whenAnswered(this, [this] { finish(); });
    m_watch.start();
}

void FileCopy::cancel()
{
    if (!isRunning()) {
        return;
    }
    // The flag must be set before the wait, since it is what asks the copy to stop.
    m_control->cancelled = true;
    m_call.waitFor(clearUpBound);
    m_call.drop();
    m_watch.stop();
}

void FileCopy::look()
{
    if (!isRunning() || m_since.elapsed() < quietMs) {
        return;
    }
    const qint64 done = m_control->done;
    if (done != m_lastDone) {
        m_lastDone = done;
        m_still.restart();
        m_silentTold = false;
    }
    if (m_still.elapsed() >= FileWorkers::silenceBound.count()) {
        // The exchange makes silent() go out once for each standstill; movement clears the flag
        // again.
        if (!std::exchange(m_silentTold, true)) {
            emit silent();
        }
        return;
    }
    emit progressed(done, m_control->total);
}

void FileCopy::finish()
{
    m_watch.stop();
    FileWorkers::Call<void> over = std::move(m_call);
    QString failure;
    try {
        over.take();
    } catch (const PlatformError &error) {
        failure = QString::fromStdString(error.what());
    }
    emit finished(failure);
}
