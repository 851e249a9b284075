// The wave overview: from the key event that selects a sample in the file
// list to the moment the engine's overview of it is complete, for each
// format, beside the select-to-sound latency of the same selections. Each
// sample is a copy of its own (another inode), so none comes from the kept
// overviews; a short silent WAV between two samples cuts the sound, and is
// overviewed too. The first selection of each format is a warm-up (for MIDI,
// the overview process loads the sound font then), reported apart.

#include "bench.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTextStream>

#include "main_window/form1.h"
#include "platform/widgets/file_list.h"
#include "platform/widgets/media_player.h"
#include "support/decoder_watch.h"
#include "support/main_window_fixture.h"
#include "support/media_files.h"
#include "support/sound_probe.h"

#include <map>

namespace {

constexpr int sampleMs = 5000;
constexpr int quietMs = 30;
constexpr int soundTimeoutMs = 3000;
// A first MIDI file waits for the sound font.
constexpr int overviewTimeoutMs = 20000;

using bench::Cell;
using bench::Format;
using bench::formats;

} // namespace

int runOverview(const QString &outPath)
{
    QTextStream err(stderr);
    SoundProbe probe;
    if (!probe.available()) {
        err << "overview: " << probe.unavailableReason() << "\n";
        return 1;
    }
    const int rounds = std::min(bench::roundsWanted(30), 30);
    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("samples"));
    QDir().mkpath(folder);
    const QString gap = work.filePath(QStringLiteral("gap.wav"));
    media_files::writeWav(gap, {20, 440, 0.0});
    for (std::size_t f = 0; f < std::size(formats); ++f) {
        const QString extension = QString::fromLatin1(formats[f].extension);
        const QString master = work.filePath(QStringLiteral("sample.") + extension);
        if (!media_files::makeMedia(extension, master, {sampleMs, 440, 0.8})) {
            err << "overview: cannot make a " << extension << " file\n";
            return 1;
        }
        for (int r = 0; r <= rounds; ++r) {
            const QString stem = QStringLiteral("%1/r%2_%3_").arg(folder).arg(r, 3, 10, QLatin1Char('0')).arg(f);
            QFile::copy(master, stem + QStringLiteral("a.") + extension);
            QFile::copy(gap, stem + QStringLiteral("b.wav"));
        }
    }

    DecoderWatch watch;
    std::unique_ptr<form1> window = startMainWindow(folder, watch);
    bench::turnOnFormats(*window, {QStringLiteral("AIFF"), QStringLiteral("AU"), QStringLiteral("OGG"),
                                      QStringLiteral("MID")});
    MediaEngine *engine = &window->WindowsMediaPlayer1->engine();
    if (!bench::waitUntil([&] { return watch.overviewsReady(); }, 30000)) {
        err << "overview: no overview process\n";
        return 1;
    }
    const qint64 count = window->File1->listCount();
    if (count != qint64(std::size(formats)) * 2 * (rounds + 1)) {
        err << "overview: the file list shows " << count << " files\n";
        return 1;
    }
    qint64 completeNs = -1;
    QObject::connect(engine, &MediaEngine::overviewChanged, engine, [&] {
        if (completeNs < 0 && engine->overview().complete) {
            completeNs = bench::nowNs();
        }
    });

    std::map<QString, Cell> overview, sound;
    int wrongCoverage = 0;
    for (qint64 row = 0; row < count; ++row) {
        const QString name = window->File1->list(row);
        const bool sample = name.contains(QLatin1String("_a."));
        const bool measured = name.mid(1, 3).toInt() > 0;
        const QString extension = name.section(u'.', -1);
        if (sample) {
            probe.silentFor(quietMs, 2000);
        }
        completeNs = -1;
        const qint64 t0 = bench::nowNs();
        bench::pressKey(*window, Qt::Key_Down);
        if (!sample) {
            bench::waitUntil([&] { return completeNs >= 0; }, overviewTimeoutMs);
            continue;
        }
        qint64 loud = -1;
        bench::waitUntil([&] { return (loud = probe.firstLoudAfter(t0)) >= 0; }, soundTimeoutMs);
        const bool complete = bench::waitUntil([&] { return completeNs >= 0; }, overviewTimeoutMs);
        sound[extension].record(loud < 0 ? -1 : bench::msBetween(t0, loud), measured);
        overview[extension].record(complete ? bench::msBetween(t0, completeNs) : -1, measured);
        if (complete && std::abs(engine->overview().coveredMs() - sampleMs) > sampleMs / 20) {
            ++wrongCoverage;
        }
    }
    window.reset();

    QJsonArray rows;
    for (const Format &format : formats) {
        const QString extension = QString::fromLatin1(format.extension);
        rows.append(QJsonObject{{QStringLiteral("name"), QString::fromLatin1(format.name)},
            {QStringLiteral("overview"), overview[extension].json()},
            {QStringLiteral("sound"), sound[extension].json()}});
    }
    const QJsonObject result{{QStringLiteral("rounds"), rounds},
        {QStringLiteral("sample_ms"), sampleMs},
        {QStringLiteral("wrong_coverage"), wrongCoverage},
        {QStringLiteral("formats"), rows}};
    return bench::writeJson(outPath, result) ? 0 : 1;
}
