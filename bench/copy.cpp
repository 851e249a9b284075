// Copying a 2 GiB take into the destination folder through the real window:
// the longest the event loop stalls meanwhile, beside how long the same copy
// holds a caller that waits for it (what the window did before copies left
// its thread).

#include "bench.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include "main_window/form1.h"
#include "platform/files/file_system.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/file_list.h"
#include "support/main_window_fixture.h"

namespace {

constexpr qint64 fileBytes = qint64(2) << 30;
constexpr qint64 blockBytes = qint64(64) << 20;

// Real data all through: no hole for the copy to skip.
bool makeTake(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray block(blockBytes, Qt::Uninitialized);
    for (qint64 at = 0; at < fileBytes; at += blockBytes) {
        for (qint64 i = 0; i < blockBytes; i += 512) {
            block[i] = char((at + i) / 512);
        }
        if (file.write(block) != blockBytes) {
            return false;
        }
    }
    return file.flush();
}

} // namespace

int runCopy(const QString &outPath)
{
    QTemporaryDir source;
    QTemporaryDir destination;
    const QString folder = QDir(source.path()).canonicalPath();
    const QString take = folder + QStringLiteral("/take.wav");
    if (!source.isValid() || !destination.isValid() || !makeTake(take)) {
        QTextStream(stderr) << "copy: cannot write the 2 GiB file\n";
        return 1;
    }

    // Through the window, its event loop beating every millisecond.
    std::unique_ptr<form1> window = startMainWindow(folder);
    window->Label1->setCaption(QDir(destination.path()).canonicalPath());
    window->File1->setFocus();
    bench::pressKey(*window, Qt::Key_Home);
    bench::pause(300);
    bench::Heartbeat beat;
    beat.start();
    const qint64 started = bench::nowNs();
    bench::pressKey(*window, Qt::Key_Return);
    const bool copied = bench::waitUntil(
        [&] { return window->Label2->caption() == QStringLiteral("Fichier copié !"); }, 300000);
    const double totalMs = bench::msBetween(started, bench::nowNs());
    beat.stop();
    const std::vector<double> &gaps = beat.gaps();
    const qint64 size = QFileInfo(destination.filePath(QStringLiteral("take.wav"))).size();
    window.reset();

    // The same copy as a caller that waits for it sees it, after: neither finds the cache warmer than the other.
    QElapsedTimer clock;
    clock.start();
    try {
        FileSystem::copyFile(take, destination.filePath(QStringLiteral("waited.wav")));
    } catch (const std::exception &error) {
        QTextStream(stderr) << "copy: " << error.what() << "\n";
        return 1;
    }
    const double waitedMs = double(clock.nsecsElapsed()) / 1e6;
    QFile::remove(destination.filePath(QStringLiteral("waited.wav")));

    const bench::Summary stalls = bench::summarize(gaps);
    const auto over50 = std::count_if(gaps.begin(), gaps.end(), [](double gap) { return gap > 50; });
    const QJsonObject result{
        {QStringLiteral("bytes"), double(fileBytes)},
        {QStringLiteral("waited_ms"), waitedMs},
        {QStringLiteral("window_ms"), totalMs},
        {QStringLiteral("copied"), copied && size == fileBytes},
        {QStringLiteral("longest_stall_ms"), stalls.max},
        {QStringLiteral("stall_p90_ms"), stalls.p90},
        {QStringLiteral("stalls_over_50"), double(over50)},
        {QStringLiteral("beats"), double(gaps.size())},
    };
    return bench::writeJson(outPath, result) ? 0 : 1;
}
