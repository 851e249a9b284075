// Turns the measures' JSON files into bench/results/results.md and the plot
// bench/results/latency.png.

#include "bench.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

#include <gst/gst.h>

#include <algorithm>
#include <cmath>

namespace {

struct Target
{
    const char *format;
    double toleranceMs;
};

// How far above the floor each format's median may be.
constexpr Target latencyTargets[] = {
    {"WAV", 3}, {"AIFF", 3}, {"AU", 3}, {"MP3", 8}, {"OGG", 8}, {"WMA", 8}, {"MID", 20},
};
constexpr double stallTargetMs = 16;
constexpr double listingTargetRatio = 3;
constexpr double startupTargetRatio = 1.3;
constexpr double memoryTargetKb = 10 * 1024;

double toleranceFor(const QString &format)
{
    for (const Target &target : latencyTargets) {
        if (format == QLatin1String(target.format)) {
            return target.toleranceMs;
        }
    }
    return 0;
}

QString ms(double value)
{
    return QString::number(value, 'f', value < 10 ? 2 : 1);
}

QString verdict(bool pass)
{
    return pass ? QStringLiteral("pass") : QStringLiteral("**fail**");
}

QString notRun(const QString &part)
{
    return QStringLiteral("Not measured in this run (`bench/run.sh %1`).\n\n").arg(part);
}

// A list of what passed and what did not, gathered while the tables are written.
struct Verdicts
{
    QStringList lines;
    void add(const QString &what, bool pass) { lines << QStringLiteral("- %1: %2").arg(what, verdict(pass)); }
};

QMap<QString, QString> readSettings(const QString &path)
{
    QMap<QString, QString> machine;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            machine.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
        }
    }
    return machine;
}

// A latency run's format rows by name ("WAV"...).
QMap<QString, QJsonObject> latencyRows(const QJsonObject &latency)
{
    QMap<QString, QJsonObject> rows;
    for (const QJsonValue &value : latency.value(QStringLiteral("formats")).toArray()) {
        rows.insert(value.toObject().value(QStringLiteral("name")).toString(), value.toObject());
    }
    return rows;
}

QString medianP90(const bench::Summary &summary)
{
    return summary.count > 0 ? ms(summary.median) + QStringLiteral(" / ") + ms(summary.p90) : QStringLiteral("–");
}

bench::Summary roadOf(const QJsonObject &row, const char *road)
{
    return bench::summaryFrom(row.value(QLatin1String(road)).toObject());
}

// Floor and Quivane per format on each server, side by side.
void writeServers(QTextStream &md, const QJsonObject &pulse, const QJsonObject &pipewire)
{
    md << "### PulseAudio and PipeWire\n\n";
    if (pipewire.isEmpty()) {
        md << notRun(QStringLiteral("latency"));
        return;
    }
    md << "The same measure, right after, on PipeWire's PulseAudio server (pipewire, wireplumber and pipewire-pulse "
          "with their stock configuration, started by `scripts/sound_server.sh start pipewire`; `pactl info` says \""
       << pipewire.value(QStringLiteral("server")).toString()
       << "\"). The probe's null sink runs at the server's own rate: 44100 Hz on PulseAudio, 48000 Hz on PipeWire, "
          "whose graph runs at that rate with its stock quantum settings (the PulseAudio layer grants no quantum "
          "under 256 frames, 5.3 ms). The targets above are PulseAudio's; the next column applies the same "
          "tolerances on PipeWire, the last one PipeWire's own target for WAV, AIFF and AU: a median of 8 ms at "
          "most. Median / p90, ms.\n\n"
          "| format | PulseAudio floor | PulseAudio Quivane | Quivane − floor | PipeWire floor | PipeWire Quivane "
          "| Quivane − floor | PipeWire, median within target | PipeWire median ≤ 8 ms |\n"
          "|---|---|---|---|---|---|---|---|---|\n";
    const QMap<QString, QJsonObject> pipewireRows = latencyRows(pipewire);
    for (const QJsonValue &value : pulse.value(QStringLiteral("formats")).toArray()) {
        const QJsonObject row = value.toObject();
        const QString name = row.value(QStringLiteral("name")).toString();
        const QJsonObject other = pipewireRows.value(name);
        const bench::Summary floor = roadOf(row, "floor");
        const bench::Summary app = roadOf(row, "app");
        const bench::Summary otherFloor = roadOf(other, "floor");
        const bench::Summary otherApp = roadOf(other, "app");
        md << "| " << name << " | " << medianP90(floor) << " | " << medianP90(app) << " | "
           << ms(app.median - floor.median) << " | " << medianP90(otherFloor) << " | " << medianP90(otherApp) << " | "
           << (otherApp.count > 0 ? ms(otherApp.median - otherFloor.median) : QStringLiteral("–")) << " | "
           << (otherApp.count > 0 ? verdict(otherApp.median - otherFloor.median <= toleranceFor(name))
                                  : QStringLiteral("–"))
           << " | "
           << (otherApp.count > 0 && toleranceFor(name) <= 3 ? verdict(otherApp.median <= 8) : QStringLiteral("–"))
           << " |\n";
    }
    md << "\n";
}

// The WAV figure beside the one after idle, per server.
void writeAfterIdle(QTextStream &md, const QList<std::pair<QString, QJsonObject>> &servers)
{
    md << "### After idle\n\n";
    const QJsonObject first = servers.isEmpty() ? QJsonObject()
                                                : servers.first().second.value(QStringLiteral("after_idle")).toObject();
    if (first.isEmpty()) {
        md << notRun(QStringLiteral("latency"));
        return;
    }
    md << "The WAV tone again, in a second window started with `QUIVANE_OUTPUT_IDLE_MS="
       << first.value(QStringLiteral("output_idle_ms")).toInt()
       << "` (the audio output stops feeding the server after that much silence), the floor's stream closed: one "
          "warm-up selection, then "
       << first.value(QStringLiteral("trials")).toInt()
       << " selections, each once the tone before has played to its end and `pactl list sinks short` reports the "
          "probe's sink SUSPENDED, or after "
       << first.value(QStringLiteral("suspend_wait_ms")).toInt() / 1000
       << " s of waiting for it; then measured as the WAV figure above. Nothing in the private PulseAudio server "
          "suspends a sink (no module-suspend-on-idle); on PipeWire, the session manager suspends an idle sink, but "
          "one whose monitor is recorded, as the probe does, stays IDLE. Median / p90, ms.\n\n"
          "| server | WAV | WAV after idle | after idle − WAV | sink found suspended | no sound |\n"
          "|---|---|---|---|---|---|\n";
    for (const auto &[label, latency] : servers) {
        const QJsonObject idle = latency.value(QStringLiteral("after_idle")).toObject();
        if (idle.isEmpty()) {
            continue;
        }
        const bench::Summary wav = roadOf(latencyRows(latency).value(QStringLiteral("WAV")), "app");
        const QJsonObject idleJson = idle.value(QStringLiteral("wav")).toObject();
        const bench::Summary afterIdle = bench::summaryFrom(idleJson);
        md << "| " << label << " | " << medianP90(wav) << " | " << medianP90(afterIdle) << " | "
           << ms(afterIdle.median - wav.median) << " | " << idle.value(QStringLiteral("suspended")).toInt() << " of "
           << idle.value(QStringLiteral("trials")).toInt() << " | " << idleJson.value(QStringLiteral("misses")).toInt()
           << " |\n";
    }
    md << "\n";
}

void writeLatency(QTextStream &md, const QJsonObject &latency, const QJsonObject &pipewire, Verdicts &verdicts)
{
    md << "## 1. Select-to-sound latency\n\n";
    if (latency.isEmpty()) {
        md << notRun(QStringLiteral("latency"));
        return;
    }
    md << "From the key event that moves the selection in the file list (Down, sent to `File1`) to the first block of "
          "64 frames louder than 1 % of full scale recorded from the null sink's monitor, "
       << latency.value(QStringLiteral("rounds")).toInt()
       << " selections per format of a " << latency.value(QStringLiteral("tone_ms")).toInt()
       << " ms 440 Hz tone with no fade-in (MID: one piano note at tick 0), each after at least 30 ms of silence "
          "(a short silent WAV is selected between two tones, which cuts the tone). One warm-up round first, not "
          "counted. The three roads are interleaved, tone by tone:\n\n"
          "- **floor**: a PulseAudio playback stream kept open for the whole run (buffer "
       << latency.value(QStringLiteral("floor_buffer_us")).toInt() / 1000.0
       << " ms) and fed silence; at t0 the queued silence is dropped (`pa_simple_flush`) and the file's samples, "
          "decoded beforehand, are written next;\n"
          "- **Quivane**: the program's own window and player, as a user drives it;\n"
          "- **playbin**: a new `playbin` for each file, its `uri` set, then PLAYING.\n\n"
          "Every figure includes the recorder's own delay (the monitor and 64-frame fragments); it is the same on "
          "all three roads, so it cancels in the differences and ratios to the floor. \"Lead-in\" is the silence "
          "at the start of the decoded file (encoder delay, decoder priming), which the floor plays too. "
          "Targets: median within 3 ms of the floor for WAV, AIFF and AU, 8 ms for MP3, OGG and WMA, 20 ms for MID; "
          "90th percentile under twice the median. On the private PulseAudio server; PipeWire's figures follow. "
          "Milliseconds.\n\n";
    md << "| format | lead-in | floor median / p90 | Quivane median / p90 | Quivane − floor | Quivane / floor "
          "| target | median | p90 < 2× median | playbin median / p90 | playbin − floor | playbin / floor "
          "| no sound (Quivane, playbin) |\n"
          "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const QJsonValue &value : latency.value(QStringLiteral("formats")).toArray()) {
        const QJsonObject row = value.toObject();
        const QString name = row.value(QStringLiteral("name")).toString();
        const QJsonObject appJson = row.value(QStringLiteral("app")).toObject();
        const QJsonObject playbinJson = row.value(QStringLiteral("playbin")).toObject();
        const bench::Summary floor = bench::summaryFrom(row.value(QStringLiteral("floor")).toObject());
        const bench::Summary app = bench::summaryFrom(appJson);
        const bench::Summary playbin = bench::summaryFrom(playbinJson);
        const double tolerance = toleranceFor(name);
        const bool medianPass = app.count > 0 && app.median - floor.median <= tolerance;
        const bool spreadPass = app.count > 0 && app.p90 < 2 * app.median;
        verdicts.add(QStringLiteral("%1 select-to-sound median within %2 ms of the floor (%3 ms)")
                         .arg(name, QString::number(tolerance), ms(app.median - floor.median)),
            medianPass);
        verdicts.add(QStringLiteral("%1 select-to-sound p90 under 2× the median (%2 / %3 ms)")
                         .arg(name, ms(app.p90), ms(app.median)),
            spreadPass);
        md << "| " << name << " | " << ms(row.value(QStringLiteral("lead_ms")).toDouble()) << " | "
           << ms(floor.median) << " / " << ms(floor.p90) << " | " << ms(app.median) << " / " << ms(app.p90)
           << " | " << ms(app.median - floor.median) << " | " << QString::number(app.median / floor.median, 'f', 2)
           << "× | ≤ " << tolerance << " | " << verdict(medianPass) << " | " << verdict(spreadPass) << " | "
           << ms(playbin.median) << " / " << ms(playbin.p90) << " | " << ms(playbin.median - floor.median) << " | "
           << QString::number(playbin.median / floor.median, 'f', 2) << "× | "
           << appJson.value(QStringLiteral("misses")).toInt() << ", "
           << playbinJson.value(QStringLiteral("misses")).toInt() << " |\n";
    }
    const bench::Summary handler = bench::summaryFrom(latency.value(QStringLiteral("handler")).toObject());
    md << "\nTime spent inside the key event itself (the selection handler, in the event loop): median "
       << ms(handler.median) << " ms, p90 " << ms(handler.p90) << " ms, max " << ms(handler.max)
       << " ms. The first play of each format (warm-up round, not counted) and every single value are in "
          "`raw/latency.json` (PipeWire: `raw/latency-pipewire.json`).\n\n![select-to-sound latency](latency.png)\n\n";
    writeServers(md, latency, pipewire);
    QList<std::pair<QString, QJsonObject>> servers{{QStringLiteral("PulseAudio"), latency}};
    if (!pipewire.isEmpty()) {
        servers.append({QStringLiteral("PipeWire"), pipewire});
    }
    writeAfterIdle(md, servers);
}

void writeBurst(QTextStream &md, const QJsonObject &burst, Verdicts &verdicts)
{
    md << "## 2. Held arrow key\n\n";
    if (burst.isEmpty()) {
        md << notRun(QStringLiteral("burst"));
        return;
    }
    const QJsonArray runs = burst.value(QStringLiteral("bursts")).toArray();
    const int files = burst.value(QStringLiteral("files")).toInt();
    const double longest = burst.value(QStringLiteral("longest_stall_ms")).toDouble();
    const bool lastEachTime = burst.value(QStringLiteral("last_file_each_time")).toBool();
    md << "Down held: " << files << " key events (" << burst.value(QStringLiteral("keys_per_second")).toInt()
       << " a second, a press then auto-repeats, then the release) from the top of a list of " << files
       << " WAVs of 100 ms; " << runs.size()
       << " bursts, the list filled again before each. A 1 ms precise QTimer beats meanwhile; a stall is a gap "
          "between two beats less 1 ms. The last file is three times louder than the others, so that the monitor "
          "tells it apart. Target: the longest stall of all bursts under "
       << stallTargetMs << " ms; the last file is the player's `url()` and is heard.\n\n"
          "| burst | duration | longest stall | stalls over 16 ms | stall p90 | time in one key event, median / p90 "
          "/ max | selected at the end | `url()` at the end | last file heard after the last key |\n"
          "|---|---|---|---|---|---|---|---|---|\n";
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const QJsonObject run = runs.at(i).toObject();
        const bench::Summary handler = bench::summaryFrom(run.value(QStringLiteral("handler")).toObject());
        const bench::Summary stall = bench::summaryFrom(run.value(QStringLiteral("stall")).toObject());
        const double heard = run.value(QStringLiteral("last_heard_ms")).toDouble();
        md << "| " << i + 1 << " | " << ms(run.value(QStringLiteral("duration_ms")).toDouble() / 1000) << " s | "
           << ms(run.value(QStringLiteral("longest_stall_ms")).toDouble()) << " ms | "
           << run.value(QStringLiteral("stalls_over_16ms")).toInt() << " of " << stall.count << " | "
           << ms(stall.p90) << " ms | " << ms(handler.median) << " / " << ms(handler.p90) << " / " << ms(handler.max)
           << " ms | " << run.value(QStringLiteral("last_index")).toInt() + 1 << " of " << files << " | "
           << run.value(QStringLiteral("url")).toString() << (run.value(QStringLiteral("url_is_last")).toBool()
                   ? QStringLiteral(" (the last)") : QStringLiteral(" (**not the last**)"))
           << " | " << (heard >= 0 ? ms(heard) + QStringLiteral(" ms") : QStringLiteral("**not heard**")) << " |\n";
    }
    const bench::Summary playing = bench::summaryFrom(burst.value(QStringLiteral("set_url_while_playing")).toObject());
    const bench::Summary ended = bench::summaryFrom(burst.value(QStringLiteral("set_url_after_end")).toObject());
    md << "\nOf the time in one key event, the player's `setUrl` alone (called directly, " << playing.count
       << " files): median / p90 / max " << ms(playing.median) << " / " << ms(playing.p90) << " / " << ms(playing.max)
       << " ms when the previous file is still playing (33 ms apart), " << ms(ended.median) << " / " << ms(ended.p90)
       << " / " << ms(ended.max) << " ms when it has ended.\n\n";
    verdicts.add(QStringLiteral("held key: longest event-loop stall under 16 ms (%1 ms)").arg(ms(longest)),
        longest < stallTargetMs);
    verdicts.add(QStringLiteral("held key: the last file is the player's and is heard, every burst"), lastEachTime);
}

void writeListing(QTextStream &md, const QJsonObject &listing, Verdicts &verdicts)
{
    md << "## 3. Listing a large folder\n\n";
    if (listing.isEmpty()) {
        md << notRun(QStringLiteral("listing"));
        return;
    }
    const bench::Summary bare = bench::summaryFrom(listing.value(QStringLiteral("bare")).toObject());
    const bench::Summary files = bench::summaryFrom(listing.value(QStringLiteral("file_list")).toObject());
    const bench::Summary dirs = bench::summaryFrom(listing.value(QStringLiteral("dir_list")).toObject());
    const double fileRatio = listing.value(QStringLiteral("file_list_ratio")).toDouble();
    const double dirRatio = listing.value(QStringLiteral("dir_list_ratio")).toDouble();
    const QLocale english(QLocale::English);
    md << "A folder of " << english.toString(listing.value(QStringLiteral("files")).toInt()) << " empty files, "
       << english.toString(listing.value(QStringLiteral("matching")).toInt())
       << " of them `*.wav`, on the local disk, cache warm: one warm-up run, then "
       << listing.value(QStringLiteral("runs")).toInt()
       << " runs of each way, interleaved; medians. Each set of the path goes from an empty folder to the large "
          "one; the time runs until `File1->listCount()` gives the number of WAVs.\n\n"
          "| way | median | min / max | ratio to the bare read | target | result |\n|---|---|---|---|---|---|\n";
    md << "| bare read (opendir/readdir loop, names only) | " << ms(bare.median) << " ms | " << ms(bare.min) << " / "
       << ms(bare.max) << " | 1 | | |\n";
    md << "| `File1->setPath` | " << ms(files.median) << " ms | " << ms(files.min) << " / " << ms(files.max)
       << " | " << QString::number(fileRatio, 'f', 2) << "× | ≤ 3× | " << verdict(fileRatio <= listingTargetRatio)
       << " |\n";
    md << "| `Dir1->setPath` (directory list, then its change fills the file list) | " << ms(dirs.median)
       << " ms | " << ms(dirs.min) << " / " << ms(dirs.max) << " | " << QString::number(dirRatio, 'f', 2)
       << "× | ≤ 3× | " << verdict(dirRatio <= listingTargetRatio) << " |\n\n";
    verdicts.add(QStringLiteral("listing: File1->setPath within 3× a bare read (%1×)").arg(fileRatio, 0, 'f', 2),
        fileRatio <= listingTargetRatio);
    verdicts.add(QStringLiteral("listing: Dir1->setPath within 3× a bare read (%1×)").arg(dirRatio, 0, 'f', 2),
        dirRatio <= listingTargetRatio);
}

void writeCopy(QTextStream &md, const QJsonObject &copy, Verdicts &verdicts)
{
    md << "## 5. A long copy\n\n";
    if (copy.isEmpty()) {
        md << notRun(QStringLiteral("copy"));
        return;
    }
    const double longest = copy.value(QStringLiteral("longest_stall_ms")).toDouble();
    const bool copied = copy.value(QStringLiteral("copied")).toBool();
    md << "A take of 2 GiB of data (no holes) in the source folder, the destination folder on the same local disk, "
          "cache warm. First the copy as a caller that waits for it sees it (`FileSystem::copyFile`: what held the "
          "window before copies left its thread); then Enter in the real window, a 1 ms precise QTimer beating "
          "until the status line says \"Fichier copié !\"; a stall is a gap between two beats less 1 ms. Target: "
          "the longest stall under 50 ms.\n\n"
          "| copy waited for | copy through the window | longest stall | stall p90 | stalls over 50 ms | copied whole "
          "| target | result |\n|---|---|---|---|---|---|---|---|\n";
    md << "| " << ms(copy.value(QStringLiteral("waited_ms")).toDouble()) << " ms | "
       << ms(copy.value(QStringLiteral("window_ms")).toDouble()) << " ms | " << ms(longest) << " ms | "
       << ms(copy.value(QStringLiteral("stall_p90_ms")).toDouble()) << " ms | "
       << copy.value(QStringLiteral("stalls_over_50")).toInt() << " of "
       << copy.value(QStringLiteral("beats")).toInt() << " | " << (copied ? "yes" : "**no**") << " | < 50 ms | "
       << verdict(copied && longest < 50) << " |\n\n";
    verdicts.add(QStringLiteral("copy of 2 GiB: longest event-loop stall under 50 ms (%1 ms)").arg(ms(longest)),
        copied && longest < 50);
}

void writeStartup(QTextStream &md, const QJsonObject &startup, const QJsonObject &memory, Verdicts &verdicts)
{
    md << "## 4. Start-up and memory\n\n";
    if (startup.isEmpty()) {
        md << notRun(QStringLiteral("startup"));
    } else {
        const QJsonObject app = startup.value(QStringLiteral("app")).toObject();
        const QJsonObject bare = startup.value(QStringLiteral("minimal")).toObject();
        const double ratio = startup.value(QStringLiteral("ratio")).toDouble();
        md << "From just before `QProcess::start` to the first paint of the question box, stamped by the child on "
              "the same monotonic clock; "
           << startup.value(QStringLiteral("runs")).toInt()
           << " runs of each, alternating, after one warm-up run; medians. Both are this benchmark's executable "
              "in a child mode (the program itself takes no arguments): *Quivane* does what `main` does "
              "(`QApplication`, the application set-up, `form1`, `load()`), *minimal Qt* shows a bare QWidget and "
              "a QMessageBox. Phases: when `main` is entered (loading the libraries), when the application object "
              "is ready, when the window is built, and the question painted.\n\n"
              "| window | median | p90 | entry | application | window built | question painted | RSS then | ratio | "
              "target | result |\n|---|---|---|---|---|---|---|---|---|---|---|\n";
        for (const auto &[label, object] : {std::pair{QStringLiteral("Quivane"), app},
                 std::pair{QStringLiteral("minimal Qt"), bare}}) {
            const QJsonObject phases = object.value(QStringLiteral("phases")).toObject();
            const bool isApp = label == u"Quivane";
            md << "| " << label << " | " << ms(object.value(QStringLiteral("median")).toDouble()) << " ms | "
               << ms(object.value(QStringLiteral("p90")).toDouble()) << " ms | "
               << ms(phases.value(QStringLiteral("entry")).toDouble()) << " | "
               << ms(phases.value(QStringLiteral("application")).toDouble()) << " | "
               << ms(phases.value(QStringLiteral("window")).toDouble()) << " | "
               << ms(phases.value(QStringLiteral("shown")).toDouble()) << " | "
               << QString::number(object.value(QStringLiteral("resident_kb")).toDouble() / 1024, 'f', 1) << " MB | "
               << (isApp ? QString::number(ratio, 'f', 2) + QStringLiteral("×") : QStringLiteral("1")) << " | "
               << (isApp ? QStringLiteral("≤ 1.3×") : QString()) << " | "
               << (isApp ? verdict(ratio <= startupTargetRatio) : QString()) << " |\n";
        }
        md << "\n";
        verdicts.add(QStringLiteral("start-up within 1.3× a minimal Qt window (%1×)").arg(ratio, 0, 'f', 2),
            ratio <= startupTargetRatio);
    }
    if (memory.isEmpty()) {
        md << notRun(QStringLiteral("memory"));
        return;
    }
    const QJsonObject all = memory.value(QStringLiteral("all")).toObject();
    const qint64 growth = all.value(QStringLiteral("growth_kb")).toInteger();
    const auto mb = [](qint64 kb) { return QString::number(double(kb) / 1024, 'f', 1) + QStringLiteral(" MB"); };
    md << "Resident memory (VmRSS from `/proc/self/status`) of a process that runs the main window, after start-up "
          "(window shown, question answered, extra formats on) and after "
       << memory.value(QStringLiteral("previews")).toInt() << " previews: Down every "
       << memory.value(QStringLiteral("key_every_ms")).toInt() << " ms through " << all.value(QStringLiteral("files")).toInt()
       << " files of " << memory.value(QStringLiteral("file_ms")).toInt() << " ms ("
       << memory.value(QStringLiteral("formats")).toString().toUpper()
       << "), Home at the end of the list; at the end Home once more (the first file, "
       << all.value(QStringLiteral("first_file")).toString()
       << ", played out) and 500 ms, so that both figures are taken with no long file loaded. The files are made "
          "beforehand by another process. The same with a folder of one format only, each in its own process "
          "(all of them side by side), shows where the memory goes.\n\n"
          "`malloc_trim(0)` at the very end gives back what the allocator kept of freed memory: what stays is in use. "
          "One format alone runs "
       << memory.value(QStringLiteral("previews_by_format")).toInt() << " previews.\n\n"
          "The decoder process (the files are decoded there) is measured apart, from `/proc/PID/status`: after start, "
          "after the first round, after the previews.\n\n"
          "| folder | after start | after the first round | after the previews | growth | target | result | growth "
          "after the first round | after `malloc_trim` | RSS every 100 previews (MB) | decoder process |\n"
          "|---|---|---|---|---|---|---|---|---|---|---|\n";
    const auto row = [&](const QString &label, const QJsonObject &set, bool withTarget) {
        QStringList points;
        for (const QJsonValue &point : set.value(QStringLiteral("timeline")).toArray()) {
            points << QString::number(double(point.toArray().at(1).toInteger()) / 1024, 'f', 0);
        }
        const qint64 setGrowth = set.value(QStringLiteral("growth_kb")).toInteger();
        md << "| " << label << " | " << mb(set.value(QStringLiteral("after_start_kb")).toInteger()) << " | "
           << mb(set.value(QStringLiteral("after_first_round_kb")).toInteger()) << " | "
           << mb(set.value(QStringLiteral("after_previews_kb")).toInteger()) << " | " << mb(setGrowth) << " | "
           << (withTarget ? QStringLiteral("< 10 MB") : QString()) << " | "
           << (withTarget ? verdict(setGrowth < memoryTargetKb) : QString()) << " | "
           << mb(set.value(QStringLiteral("growth_after_first_round_kb")).toInteger()) << " | "
           << mb(set.value(QStringLiteral("after_trim_kb")).toInteger()) << " | " << points.join(QStringLiteral(", "))
           << " | " << mb(set.value(QStringLiteral("decoder_after_start_kb")).toInteger()) << ", "
           << mb(set.value(QStringLiteral("decoder_after_first_round_kb")).toInteger()) << ", "
           << mb(set.value(QStringLiteral("decoder_after_previews_kb")).toInteger()) << " |\n";
    };
    row(QStringLiteral("all formats"), all, true);
    const QJsonObject byFormat = memory.value(QStringLiteral("by_format")).toObject();
    for (const QString &format : memory.value(QStringLiteral("formats")).toString().split(u',')) {
        row(format.toUpper() + QStringLiteral(" only"), byFormat.value(format).toObject(), false);
    }
    md << "\n";
    verdicts.add(QStringLiteral("memory growth over 1,000 previews under 10 MB (%1)").arg(mb(growth)),
        growth < memoryTargetKb);
}

// Bars of the median with a whisker to the 90th percentile, per format and
// road, on a logarithmic scale; a tick marks each format's target.
QImage plotLatency(const QJsonObject &latency)
{
    const QJsonArray rows = latency.value(QStringLiteral("formats")).toArray();
    const QStringList roads{QStringLiteral("floor"), QStringLiteral("app"), QStringLiteral("playbin")};
    const QStringList labels{QStringLiteral("floor (open stream)"), QStringLiteral("Quivane"),
        QStringLiteral("new playbin per file")};
    const QColor colours[] = {QColor(0x7f, 0x8c, 0x8d), QColor(0x2e, 0x86, 0xc1), QColor(0xe6, 0x7e, 0x22)};

    double top = 10;
    for (const QJsonValue &row : rows) {
        for (const QString &road : roads) {
            top = std::max(top, row.toObject().value(road).toObject().value(QStringLiteral("p90")).toDouble());
        }
    }
    const double low = 1;
    const double high = std::pow(10, std::ceil(std::log10(top * 1.1)));

    QImage image(1200, 700, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    painter.setFont(font);
    const QRect area(80, 60, 1090, 560);
    const auto yOf = [&](double value) {
        const double clamped = std::clamp(value, low, high);
        return area.bottom() - (std::log10(clamped) - std::log10(low)) / (std::log10(high) - std::log10(low))
            * area.height();
    };

    painter.drawText(QRect(0, 10, image.width(), 30), Qt::AlignCenter,
        QStringLiteral("Select-to-sound latency: median (bar) and 90th percentile (whisker), ms, log scale"));
    for (double decade = low; decade <= high; decade *= 10) {
        for (double step : {1.0, 2.0, 5.0}) {
            const double value = decade * step;
            if (value > high) {
                break;
            }
            const double y = yOf(value);
            painter.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), 1));
            painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
            painter.setPen(Qt::black);
            painter.drawText(QRectF(0, y - 10, area.left() - 8, 20), Qt::AlignRight | Qt::AlignVCenter,
                QString::number(value));
        }
    }
    painter.setPen(Qt::black);
    painter.drawLine(area.bottomLeft(), area.bottomRight());
    painter.drawLine(area.bottomLeft(), area.topLeft());

    const double groupWidth = double(area.width()) / std::max<qsizetype>(1, rows.size());
    const double barWidth = groupWidth / 4.5;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QJsonObject row = rows.at(i).toObject();
        const double groupLeft = area.left() + i * groupWidth + (groupWidth - 3 * barWidth) / 2;
        for (qsizetype r = 0; r < roads.size(); ++r) {
            const bench::Summary summary = bench::summaryFrom(row.value(roads[r]).toObject());
            if (summary.count == 0) {
                continue;
            }
            const double left = groupLeft + r * barWidth;
            const QRectF bar(QPointF(left + 2, yOf(summary.median)), QPointF(left + barWidth - 2, area.bottom()));
            painter.fillRect(bar, colours[r]);
            const double centre = left + barWidth / 2;
            painter.setPen(QPen(Qt::black, 1.5));
            painter.drawLine(QPointF(centre, yOf(summary.median)), QPointF(centre, yOf(summary.p90)));
            painter.drawLine(QPointF(centre - 6, yOf(summary.p90)), QPointF(centre + 6, yOf(summary.p90)));
        }
        const QString name = row.value(QStringLiteral("name")).toString();
        const double floorMedian = bench::summaryFrom(row.value(QStringLiteral("floor")).toObject()).median;
        const double targetY = yOf(floorMedian + toleranceFor(name));
        const double appLeft = groupLeft + barWidth;
        painter.setPen(QPen(Qt::red, 2, Qt::DashLine));
        painter.drawLine(QPointF(appLeft - 4, targetY), QPointF(appLeft + barWidth + 4, targetY));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(area.left() + i * groupWidth, area.bottom() + 6, groupWidth, 20), Qt::AlignCenter,
            name);
    }

    double x = area.left() + 10;
    const double legendY = image.height() - 40;
    for (qsizetype r = 0; r < labels.size(); ++r) {
        painter.fillRect(QRectF(x, legendY, 18, 14), colours[r]);
        painter.drawText(QPointF(x + 24, legendY + 12), labels[r]);
        x += 60 + painter.fontMetrics().horizontalAdvance(labels[r]);
    }
    painter.setPen(QPen(Qt::red, 2, Qt::DashLine));
    painter.drawLine(QPointF(x, legendY + 7), QPointF(x + 24, legendY + 7));
    painter.setPen(Qt::black);
    painter.drawText(QPointF(x + 30, legendY + 12), QStringLiteral("target for Quivane's median (floor + tolerance)"));
    return image;
}

} // namespace

int runReport(const QString &inFolder, const QString &outFolder)
{
    const QDir in(inFolder);
    const QJsonObject latency = bench::readJson(in.filePath(QStringLiteral("latency.json")));
    const QJsonObject latencyPipewire = bench::readJson(in.filePath(QStringLiteral("latency-pipewire.json")));
    const QJsonObject burst = bench::readJson(in.filePath(QStringLiteral("burst.json")));
    const QJsonObject listing = bench::readJson(in.filePath(QStringLiteral("listing.json")));
    const QJsonObject copy = bench::readJson(in.filePath(QStringLiteral("copy.json")));
    const QJsonObject startup = bench::readJson(in.filePath(QStringLiteral("startup.json")));
    const QJsonObject memory = bench::readJson(in.filePath(QStringLiteral("memory.json")));
    const QMap<QString, QString> machine = readSettings(in.filePath(QStringLiteral("machine.txt")));
    QDir().mkpath(outFolder);

    QString text;
    QTextStream md(&text);
    Verdicts verdicts;
    md << "# Quivane benchmarks\n\n"
       << "Machine: " << machine.value(QStringLiteral("nproc")) << " processors (nproc), "
       << machine.value(QStringLiteral("cpu")) << "; Linux " << machine.value(QStringLiteral("kernel"))
       << "; Qt " << qVersion() << ", " << gst_version_string()
       << ", PulseAudio null sink (a private server; the latency also on PipeWire's). The machine is shared with other work: each part says "
          "when it ran, on which commit, and the one-minute load average as it started.\n\n"
       << "Reproduce from the repository's root with `bench/run.sh` (all parts, about 5 minutes), or "
          "`bench/run.sh latency burst` for some of them (the other parts keep their last figures, from "
          "`bench/results/raw/`). It builds `quivane_bench` in `build/`, starts a private PulseAudio server "
          "with a null sink (`scripts/sound_server.sh`; for the latency part a PipeWire one too, after), sets `GST_REGISTRY` to a cached file and "
          "`QT_QPA_PLATFORM=offscreen`, and writes this file and `latency.png`.\n\n";
    QString body;
    QTextStream parts(&body);
    const auto when = [&](const QString &part) {
        const QMap<QString, QString> run = readSettings(in.filePath(part + QStringLiteral(".txt")));
        if (!run.isEmpty()) {
            parts << "*" << part << ": " << run.value(QStringLiteral("date")) << ", commit "
                  << run.value(QStringLiteral("commit")) << ", load " << run.value(QStringLiteral("load")) << ".*\n\n";
        }
    };
    writeLatency(parts, latency, latencyPipewire, verdicts);
    when(QStringLiteral("latency"));
    when(QStringLiteral("latency-pipewire"));
    writeBurst(parts, burst, verdicts);
    when(QStringLiteral("burst"));
    writeListing(parts, listing, verdicts);
    when(QStringLiteral("listing"));
    writeStartup(parts, startup, memory, verdicts);
    when(QStringLiteral("startup"));
    when(QStringLiteral("memory"));
    writeCopy(parts, copy, verdicts);
    when(QStringLiteral("copy"));
    md << "## Targets\n\n" << verdicts.lines.join(u'\n') << "\n\n" << body;
    md.flush();

    QFile out(QDir(outFolder).filePath(QStringLiteral("results.md")));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        return 1;
    }
    out.write(text.toUtf8());
    if (!latency.isEmpty() && !plotLatency(latency).save(QDir(outFolder).filePath(QStringLiteral("latency.png")))) {
        return 1;
    }
    return 0;
}
