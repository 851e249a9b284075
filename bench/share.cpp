// Network shares: the tests' own FUSE share (type fuse.sshfs, the attributes
// with each listing, as sshfs gives them), each call 2 ms, then 20 ms late:
// - listing 10,000 and 100,000 files through the real window, measured as
//   listing.cpp measures the local disk, against a bare read of the share;
// - select-to-sound of a WAV on the share against the same WAV on the local
//   disk, two windows taking turns, with how long the key event holds the
//   window and how many calls reach the share per selection;
// - the window's longest stall while the share is dead. The share is dead
//   for a bounded time only: a program that calls the file system on its GUI
//   thread, as today's does, would wait there for good, and its stall is the
//   bound. The figure means something once no call that can reach a share
//   runs on that thread.

#include "bench.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTextStream>

#include <gst/gst.h>

#include "main_window/form1.h"
#include "platform/files/platform_error.h"
#include "platform/widgets/dir_list.h"
#include "platform/widgets/file_list.h"
#include "support/fuse_share.h"
#include "support/main_window_fixture.h"
#include "support/media_files.h"

#include <functional>

namespace {

constexpr int delaysMs[] = {2, 20};
constexpr int listingSizes[] = {10000, 100000};
constexpr int wavEvery = 10;
constexpr int warmRuns = 1;
constexpr int measuredRuns = 5;
constexpr int toneMs = 300;
constexpr double toneAmplitude = 0.8;
// How long the share stays dead for each gesture.
constexpr int deadBoundMs = 3000;
// What is still watched after the share has come back.
constexpr int afterDeadMs = 500;

QJsonArray measureListings(FuseShare &share, const QString &startFolder, QTextStream &err, bool &failed)
{
    QDir().mkpath(share.backingPath() + QStringLiteral("/empty"));
    for (int size : listingSizes) {
        bench::makeListingFolder(share.backingPath() + QStringLiteral("/files-%1").arg(size), size, wavEvery);
    }
    std::unique_ptr<form1> window = startMainWindow(startFolder);
    QJsonArray rows;
    for (int delay : delaysMs) {
        share.setDelay(delay);
        for (int size : listingSizes) {
            const bench::ListingRuns runs = bench::measureListing(*window, share.path() + QStringLiteral("/empty"),
                share.path() + QStringLiteral("/files-%1").arg(size), size / wavEvery, warmRuns, measuredRuns);
            if (runs.failed) {
                err << "share: listing " << size << " files at " << delay << " ms: " << runs.error << "\n";
                failed = true;
            }
            QJsonObject row = runs.json();
            row.insert(QStringLiteral("delay_ms"), delay);
            row.insert(QStringLiteral("files"), size);
            row.insert(QStringLiteral("matching"), size / wavEvery);
            rows.append(row);
        }
    }
    return rows;
}

QVariantMap mapOf(const QMap<QString, double> &values)
{
    QVariantMap map;
    for (auto value = values.cbegin(); value != values.cend(); ++value) {
        if (value.value() > 0) {
            map.insert(value.key(), value.value());
        }
    }
    return map;
}

// Down to the tone on the next row, heard; how long the key event lasted
// goes to keyMs. A sound from another row is no measure (-1).
double selectTone(bench::Run &run, form1 &window, const char *road, std::vector<double> *keyMs, bool measured)
{
    const qint64 row = window.File1->listIndex() + 1;
    run.quietStart();
    const qint64 t0 = run.mark(road, window.File1->list(row));
    bench::pressKey(window, Qt::Key_Down);
    const qint64 t1 = bench::nowNs();
    if (measured) {
        keyMs->push_back(bench::msBetween(t0, t1));
    }
    const double ms = run.heardAfter(t0);
    return window.File1->listIndex() == row ? ms : -1;
}

// The gap after a tone, which cuts it.
void selectGap(form1 &window)
{
    bench::pressKey(window, Qt::Key_Down);
    bench::pause(40);
}

QJsonArray measureSound(FuseShare &share, bench::Run &run, form1 &local, form1 &remote, int rounds)
{
    QJsonArray rows;
    for (int delay : delaysMs) {
        share.setDelay(delay);
        bench::Cell localCell;
        bench::Cell shareCell;
        std::vector<double> localKey;
        std::vector<double> shareKey;
        std::vector<double> calls;
        QMap<QString, double> callsOf;
        for (int round = 0; round <= rounds; ++round) {
            const bool measured = round > 0;
            localCell.record(selectTone(run, local, "local", &localKey, measured), measured);
            selectGap(local);
            const FuseShare::Status before = share.status();
            shareCell.record(selectTone(run, remote, "share", &shareKey, measured), measured);
            const FuseShare::Status after = share.status();
            if (measured) {
                calls.push_back(double(after.calls - before.calls));
                for (auto kind = after.callsOf.cbegin(); kind != after.callsOf.cend(); ++kind) {
                    callsOf[kind.key()] += double(kind.value() - before.callsOf.value(kind.key())) / rounds;
                }
            }
            selectGap(remote);
        }
        rows.append(QJsonObject{{QStringLiteral("delay_ms"), delay},
            {QStringLiteral("local"), localCell.json()},
            {QStringLiteral("share"), shareCell.json()},
            {QStringLiteral("local_key_event"), bench::toJson(bench::summarize(localKey))},
            {QStringLiteral("share_key_event"), bench::toJson(bench::summarize(shareKey))},
            {QStringLiteral("calls_per_selection"), bench::toJson(bench::summarize(calls))},
            {QStringLiteral("calls_by_kind"), QJsonObject::fromVariantMap(mapOf(callsOf))}});
    }
    return rows;
}

// The gesture made while the share is dead for deadBoundMs: how long it held
// the window itself, and the longest stall from it until afterDeadMs after
// the share has come back.
QJsonObject whileDead(FuseShare &share, const QString &name, const std::function<void()> &gesture)
{
    bench::pause(300);
    bench::Heartbeat beat;
    beat.start();
    QElapsedTimer dead;
    share.holdFor(deadBoundMs);
    dead.start();
    const double gestureMs = bench::timedMs(gesture);
    bench::pause(int(std::max<qint64>(0, deadBoundMs + afterDeadMs - dead.elapsed())));
    beat.stop();
    return QJsonObject{{QStringLiteral("name"), name},
        {QStringLiteral("gesture_ms"), gestureMs},
        {QStringLiteral("longest_stall_ms"), bench::summarize(beat.gaps()).max}};
}

QJsonObject measureDead(FuseShare &share, form1 &remote, const QString &startFolder)
{
    share.setDelay(0);
    QDir().mkpath(share.backingPath() + QStringLiteral("/other"));
    QJsonArray gestures;
    bench::pressKey(remote, Qt::Key_Home);
    gestures.append(whileDead(share, QStringLiteral("Down to the next file"),
        [&] { bench::pressKey(remote, Qt::Key_Down); }));
    gestures.append(whileDead(share, QStringLiteral("Dir1 to another folder of the share"), [&] {
        try {
            remote.Dir1->setPath(share.path() + QStringLiteral("/other"));
        } catch (const PlatformError &) {
            // refused: what counts is how long it took
        }
    }));
    // A window started elsewhere while the share is dead, against one
    // started with it alive: up with its question answered, then its decoder
    // process ready.
    std::unique_ptr<form1> started;
    double windowMs = 0;
    double decoderMs = 0;
    const auto start = [&] {
        windowMs = bench::timedMs([&] { started = showMainWindow(startFolder); });
        decoderMs = bench::timedMs([&] { DecoderWatch::shared().prepareAndWait(); });
    };
    start();
    const double aliveMs = windowMs;
    const double aliveDecoderMs = decoderMs;
    started.reset();
    QJsonObject newWindow = whileDead(share, QStringLiteral("a new window started"), start);
    started.reset();
    newWindow.insert(QStringLiteral("gesture_ms"), windowMs);
    newWindow.insert(QStringLiteral("alive_ms"), aliveMs);
    newWindow.insert(QStringLiteral("decoder_ms"), decoderMs);
    newWindow.insert(QStringLiteral("alive_decoder_ms"), aliveDecoderMs);
    gestures.append(newWindow);
    return QJsonObject{{QStringLiteral("bound_ms"), deadBoundMs},
        {QStringLiteral("after_ms"), afterDeadMs},
        {QStringLiteral("gestures"), gestures}};
}

} // namespace

int runShare(const QString &outPath)
{
    QTextStream err(stderr);
    SoundProbe probe;
    if (!probe.available()) {
        err << "share: " << probe.unavailableReason() << "\n";
        return 1;
    }
    gst_init(nullptr, nullptr);
    bench::initMarks();
    // Before the windows: they go first, with their files open on the share.
    FuseShare share;
    if (!share.isMounted()) {
        err << "share: cannot mount the test share: " << share.error() << "\n";
        return 1;
    }
    QTemporaryDir work;
    const QString startFolder = work.filePath(QStringLiteral("start"));
    QDir().mkpath(startFolder);
    bool failed = false;
    const QJsonArray listings = measureListings(share, startFolder, err, failed);

    // The same pairs on both sides: a tone, then a short silent file that cuts it.
    const int rounds = bench::roundsWanted(20);
    const QString localTones = work.filePath(QStringLiteral("tones"));
    const QString sharedTones = share.backingPath() + QStringLiteral("/tones");
    QDir().mkpath(localTones);
    QDir().mkpath(sharedTones);
    const QString tone = work.filePath(QStringLiteral("tone.wav"));
    const QString gap = work.filePath(QStringLiteral("gap.wav"));
    media_files::writeWav(tone, {toneMs, 440, toneAmplitude});
    media_files::writeWav(gap, {20, 440, 0.0});
    for (std::size_t d = 0; d < std::size(delaysMs); ++d) {
        for (int r = 0; r <= rounds; ++r) {
            const QString stem = QStringLiteral("/d%1_r%2_").arg(d).arg(r, 3, 10, QLatin1Char('0'));
            for (const QString &folder : {localTones, sharedTones}) {
                QFile::copy(tone, folder + stem + QStringLiteral("a.wav"));
                QFile::copy(gap, folder + stem + QStringLiteral("b.wav"));
            }
        }
    }
    std::unique_ptr<form1> local = startMainWindow(localTones);
    std::unique_ptr<form1> remote = startMainWindow(share.path() + QStringLiteral("/tones"));
    const qint64 count = qint64(std::size(delaysMs)) * 2 * (rounds + 1);
    // A share that answers late fills its list as it answers.
    bench::waitUntil([&] { return remote->File1->listCount() == count; }, 30000);
    if (local->File1->listCount() != count || remote->File1->listCount() != count) {
        err << "share: the file lists show " << local->File1->listCount() << " and " << remote->File1->listCount()
            << " files, not " << count << "\n";
        return 1;
    }
    bench::Run run{probe, {}};
    const QJsonArray sound = measureSound(share, run, *local, *remote, rounds);
    local.reset();
    const QJsonObject dead = measureDead(share, *remote, startFolder);
    remote.reset();

    const QJsonObject result{{QStringLiteral("rounds"), rounds},
        {QStringLiteral("tone_ms"), toneMs},
        {QStringLiteral("listing"), listings},
        {QStringLiteral("sound"), sound},
        {QStringLiteral("dead"), dead}};
    return bench::writeJson(outPath, result) && !failed ? 0 : 1;
}
