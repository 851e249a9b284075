// A held arrow key: 30 key events a second through 300 short samples. The
// event loop's longest stall is measured with a 1 ms heartbeat; at the end the
// last file must be the player's and the one heard. Three bursts, from the top
// of the list each time: a longest stall is a noisy figure.

#include "bench.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include "main_window/form1.h"
#include "platform/widgets/file_list.h"
#include "platform/widgets/media_player.h"
#include "support/main_window_fixture.h"
#include "support/media_files.h"
#include "support/sound_probe.h"

#include <algorithm>

namespace {

constexpr int bursts = 3;
constexpr int fileCount = 300;
constexpr int fileMs = 100;
constexpr int keysPerSecond = 30;
constexpr int heartbeatMs = 1;
constexpr double stallOfNoteMs = 16;
// The last file is louder than the others, so that it can be told apart.
constexpr double quietAmplitude = 0.3;
constexpr double lastAmplitude = 0.9;
constexpr double lastThreshold = 0.3;

QJsonObject holdDown(form1 &window, SoundProbe &probe, const QString &last)
{
    FileList *list = window.File1;
    std::vector<qint64> beats;
    beats.reserve(20000);
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&beats] { beats.push_back(bench::nowNs()); });

    // Key events as the system sends a held key: the first press, then
    // repeated presses, then one release.
    int sent = 0;
    qint64 lastKeyNs = 0;
    std::vector<double> handlerMs;
    QTimer keys;
    keys.setTimerType(Qt::PreciseTimer);
    QObject::connect(&keys, &QTimer::timeout, [&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), sent > 0);
        lastKeyNs = bench::nowNs();
        QApplication::sendEvent(list, &press);
        handlerMs.push_back(bench::msBetween(lastKeyNs, bench::nowNs()));
        if (++sent == fileCount) {
            keys.stop();
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier, QString(), false);
            QApplication::sendEvent(list, &release);
        }
    });

    heartbeat.start(heartbeatMs);
    bench::pause(100);
    const qint64 startNs = bench::nowNs();
    keys.start(1000 / keysPerSecond);
    bench::waitUntil([&] { return sent == fileCount; }, 60000);
    const qint64 endNs = bench::nowNs();
    qint64 loud = -1;
    bench::waitUntil([&] { return (loud = probe.firstLoudAfter(lastKeyNs, lastThreshold)) >= 0; }, 2000);
    bench::pause(100);
    heartbeat.stop();

    std::vector<double> gaps;
    for (std::size_t i = 1; i < beats.size(); ++i) {
        if (beats[i] >= startNs && beats[i - 1] <= endNs) {
            gaps.push_back(bench::msBetween(beats[i - 1], beats[i]) - heartbeatMs);
        }
    }
    const QString url = window.WindowsMediaPlayer1->url();
    return {{QStringLiteral("keys_sent"), sent},
        {QStringLiteral("duration_ms"), bench::msBetween(startNs, endNs)},
        {QStringLiteral("longest_stall_ms"), std::max(0.0, bench::summarize(gaps).max)},
        {QStringLiteral("stall"), bench::toJson(bench::summarize(gaps))},
        {QStringLiteral("stalls_over_16ms"),
            int(std::count_if(gaps.begin(), gaps.end(), [](double gap) { return gap > stallOfNoteMs; }))},
        {QStringLiteral("handler"), bench::toJson(bench::summarize(handlerMs))},
        {QStringLiteral("last_index"), list->listIndex()},
        {QStringLiteral("url_is_last"), url == last},
        {QStringLiteral("url"), QFileInfo(url).fileName()},
        {QStringLiteral("last_heard_ms"), loud < 0 ? -1.0 : bench::msBetween(lastKeyNs, loud)}};
}

// How long the player's setUrl itself holds the event loop, file after file,
// gapMs apart: with the previous file still playing (a short gap) or done.
QJsonObject timeSetUrl(form1 &window, const QStringList &files, int gapMs)
{
    std::vector<double> ms;
    for (const QString &file : files) {
        const qint64 start = bench::nowNs();
        window.WindowsMediaPlayer1->setUrl(file);
        ms.push_back(bench::msBetween(start, bench::nowNs()));
        bench::pause(gapMs);
    }
    return bench::toJson(bench::summarize(ms));
}

} // namespace

int runBurst(const QString &outPath)
{
    QTextStream err(stderr);
    SoundProbe probe;
    if (!probe.available()) {
        err << "burst: " << probe.unavailableReason() << "\n";
        return 1;
    }
    QTemporaryDir work;
    QStringList paths;
    for (int i = 0; i < fileCount; ++i) {
        const bool isLast = i == fileCount - 1;
        paths << work.filePath(QStringLiteral("b%1.wav").arg(i, 3, 10, QLatin1Char('0')));
        media_files::writeWav(paths.back(), {fileMs, 440, isLast ? lastAmplitude : quietAmplitude});
    }
    const QString last = paths.back();
    std::unique_ptr<form1> window = startMainWindow(work.path());
    if (window->File1->listCount() != fileCount) {
        err << "burst: the file list shows " << window->File1->listCount() << " files\n";
        return 1;
    }
    QJsonArray results;
    double longest = 0;
    bool allLast = true;
    for (int b = 0; b < bursts; ++b) {
        // Filled again: no entry selected, the next Down starts at the top.
        window->File1->setPath(work.path());
        window->File1->setFocus();
        bench::pause(500);
        const QJsonObject burst = holdDown(*window, probe, last);
        longest = std::max(longest, burst.value(QStringLiteral("longest_stall_ms")).toDouble());
        allLast = allLast && burst.value(QStringLiteral("url_is_last")).toBool()
            && burst.value(QStringLiteral("last_heard_ms")).toDouble() >= 0;
        results.append(burst);
    }
    const QStringList some = paths.mid(0, 60);
    const QJsonObject setUrlPlaying = timeSetUrl(*window, some, 1000 / keysPerSecond);
    const QJsonObject setUrlIdle = timeSetUrl(*window, some, fileMs + 100);
    const QJsonObject result{{QStringLiteral("files"), fileCount},
        {QStringLiteral("set_url_while_playing"), setUrlPlaying},
        {QStringLiteral("set_url_after_end"), setUrlIdle},
        {QStringLiteral("keys_per_second"), keysPerSecond},
        {QStringLiteral("heartbeat_ms"), heartbeatMs},
        {QStringLiteral("longest_stall_ms"), longest},
        {QStringLiteral("last_file_each_time"), allLast},
        {QStringLiteral("bursts"), results}};
    return bench::writeJson(outPath, result) ? 0 : 1;
}
