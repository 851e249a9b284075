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
#include <QSet>
#include <QTextStream>

#include <gst/gst.h>

#include <algorithm>
#include <cmath>

namespace {

// One line of a targets table. A tolerance of 0 is what targetFor() gives for a format it does not
// find, so no line here may use 0 as a real target.
struct Target
{
    // Compared letter for letter with the "name" of a format's row in the measures' JSON, so "MID"
    // and "MIDI" would be two different formats.
    const char *format;
    // Above the floor for the latency; since the selection for an overview.
    double toleranceMs;
};

// How far above the floor each format's median may be.
constexpr Target latencyTargets[] = {
    {"WAV", 3}, {"AIFF", 3}, {"AU", 3}, {"MP3", 8}, {"OGG", 8}, {"WMA", 8}, {"MID", 20},
};
// How much slower the first sound may be with "Volume égalisé" on.
constexpr double evenTargetMs = 1;
// A strict bound: a longest stall of exactly 16 ms fails. The burst table's heading and its
// verdict line spell out 16 ms themselves, so a new value here needs those texts changed too.
constexpr double stallTargetMs = 16;
// Shared by the file list and the directory list, and inclusive: a ratio of exactly 3 passes. The
// listing table and its verdict lines write "3×" as plain text, apart from this constant.
constexpr double listingTargetRatio = 3;
// Inclusive as well. The start-up table and its verdict line have "1.3×" written in their text, so
// the two must be changed together.
constexpr double startupTargetRatio = 1.3;
// In kB, as are the other memory limits here: 10 * 1024 = 10240 kB. Unlike those limits it is
// strict, so growth of exactly 10 MB fails.
constexpr qint64 windowGrowthTargetKb = 10 * 1024;
// Summed over the program's processes, once every format has been heard.
constexpr qint64 programRssTargetKb = 80 * 1024;
// Applied, like the RSS limit, to the folder with every format; the folders of one format get no
// verdict on their size.
constexpr qint64 programUssTargetKb = 50 * 1024;
// Compared with summed RSS growth, never with USS growth, for every folder measured, both right
// after the previews and once settled.
constexpr qint64 growthAfterFirstRoundTargetKb = 2 * 1024;

// How long after the selection each format's overview is to be complete.
constexpr Target overviewTargets[] = {
    {"WAV", 60}, {"AIFF", 60}, {"AU", 60}, {"MP3", 150}, {"OGG", 150}, {"WMA", 150},
};

// A format's figure in a table of targets; 0 for none.
template <std::size_t count>
double targetFor(const Target (&targets)[count], const QString &format)
{
    // The first match wins, so a format listed twice would keep its first figure.
    for (const Target &target : targets) {
        if (format == QLatin1String(target.format)) {
            return target.toleranceMs;
        }
    }
    return 0;
}

// The latency tables use this figure as it is, without reading 0 as "no target". A format added to
// the latency measure therefore needs its line in latencyTargets, or it is held to the floor's own
// median.
double toleranceFor(const QString &format)
{
    return targetFor(latencyTargets, format);
}

// Two decimals under 10 and one from there on: 3.456 gives "3.46" and 12.34 gives "12.3". A
// negative difference is under 10 too, so it gets two decimals whatever its size.
QString ms(double value)
{
    return QString::number(value, 'f', value < 10 ? 2 : 1);
}

// The asterisks make a failure bold in the Markdown, so that it stands out in a long table.
QString verdict(bool pass)
{
    return pass ? QStringLiteral("pass") : QStringLiteral("**fail**");
}

// part goes into the command shown to the reader, so it has to be a name that bench/run.sh takes.
// The blank line at the end closes the paragraph before the next heading.
QString notRun(const QString &part)
{
    return QStringLiteral("Not measured in this run (`bench/run.sh %1`).\n\n").arg(part);
}

// A list of what passed and what did not, gathered while the tables are written.
struct Verdicts
{
    // The lines are printed at the top of the report, yet they are known only once the sections
    // have been written. runReport() therefore writes the sections into a text of their own first
    // and joins the two at the end.
    QStringList lines;
    void add(const QString &what, bool pass) { lines << QStringLiteral("- %1: %2").arg(what, verdict(pass)); }
};

QMap<QString, QString> readSettings(const QString &path)
{
    // Stays empty when the file cannot be opened, which the callers take to mean that the part was
    // not run.
    QMap<QString, QString> machine;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            // Cut at the first "=" only, so a value may hold more of them: "cpu=a=b" gives the key
            // "cpu" and the value "a=b". When a key comes twice, the later line wins.
            machine.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
        }
    }
    return machine;
}

// A latency run's format rows by name ("WAV"...).
QMap<QString, QJsonObject> latencyRows(const QJsonObject &latency)
{
    // Keyed by name so that two runs can be set side by side whatever the order of their rows.
    // Looking up a format that one run lacks gives an empty object rather than an error.
    QMap<QString, QJsonObject> rows;
    for (const QJsonValue &value : latency.value(QStringLiteral("formats")).toArray()) {
        rows.insert(value.toObject().value(QStringLiteral("name")).toString(), value.toObject());
    }
    return rows;
}

QString medianP90(const bench::Summary &summary)
{
    // A road with no measured value shows a dash, so that a format never heard does not look like
    // one heard in 0 ms.
    return summary.count > 0 ? ms(summary.median) + QStringLiteral(" / ") + ms(summary.p90) : QStringLiteral("–");
}

bench::Summary roadOf(const QJsonObject &row, const char *road)
{
    return bench::summaryFrom(row.value(QLatin1String(road)).toObject());
}

// The key through the X server beside the key event sent in the process, and the floor.
void writeXServer(QTextStream &md, const QJsonObject &latency, Verdicts &verdicts)
{
    md << "### The key through an X server\n\n";
    // This object carries the whole result of the road: a reason in "skipped" if it was not
    // measured, a reason in "lost" if it broke off, and otherwise just the rows.
    const QJsonObject road = latency.value(QStringLiteral("x_server")).toObject();
    const QString skipped = road.value(QStringLiteral("skipped")).toString();
    // Two cases end here with different words: the run has no such object at all, or it has one
    // that says why the road was skipped.
    if (road.isEmpty() || !skipped.isEmpty()) {
        md << "Not measured in this run: " << (skipped.isEmpty() ? QStringLiteral("not in this benchmark") : skipped)
           << ".\n\n";
        return;
    }
    md << "The same tones, interleaved with the roads above: the key event sent to `File1` in this process, and "
          "Down through the X server to the window in its own process. Median / p90, ms; a row that the window "
          "did not reach after a key counts as no sound ("
       << road.value(QStringLiteral("wrong_rows")).toInt() << " in this run).";
    // A run that broke off keeps the figures it has; the reason is added to the paragraph, and the
    // table below is still written.
    if (const QString lost = road.value(QStringLiteral("lost")).toString(); !lost.isEmpty()) {
        md << " Not to the end: " << lost << ".";
    }
    md << "\n\n"
          "| format | floor | key event in the process | − floor | key through the X server | − floor | X server − "
          "key event | target | median | no sound |\n"
          "|---|---|---|---|---|---|---|---|---|---|\n";
    for (const QJsonValue &value : latency.value(QStringLiteral("formats")).toArray()) {
        // These rows are the X server measure's own, with their own floor and in-process figures,
        // not the rows of the main table. The differences below thus compare values from the same
        // rounds.
        const QJsonObject row = value.toObject();
        const QString name = row.value(QStringLiteral("name")).toString();
        const bench::Summary floor = roadOf(row, "floor");
        const bench::Summary app = roadOf(row, "app");
        const bench::Summary x = roadOf(row, "x_server");
        // The X server's own target is for the formats the parser plays alone.
        const bool targeted = toleranceFor(name) <= 3;
        // With a floor of 6.0 ms and a median of 8.5 ms the distance is 2.5 ms, which passes a
        // tolerance of 3. With no sound at all the count is 0 and the row fails, whatever its
        // median reads.
        const bool pass = x.count > 0 && x.median - floor.median <= toleranceFor(name);
        // The other formats keep their figures in the table, but their target cells stay empty and
        // they add nothing to the verdicts.
        if (targeted) {
            verdicts.add(QStringLiteral("%1 through the X server: median within %2 ms of the floor (%3 ms)")
                             .arg(name, QString::number(toleranceFor(name)), ms(x.median - floor.median)),
                pass);
        }
        md << "| " << name << " | " << medianP90(floor) << " | " << medianP90(app) << " | "
           << ms(app.median - floor.median) << " | " << medianP90(x) << " | "
           << (x.count > 0 ? ms(x.median - floor.median) : QStringLiteral("–")) << " | "
           << (x.count > 0 ? ms(x.median - app.median) : QStringLiteral("–")) << " | "
           << (targeted ? QStringLiteral("≤ 3") : QString()) << " | "
           << (targeted ? verdict(pass) : QString()) << " | "
           << row.value(QStringLiteral("x_server")).toObject().value(QStringLiteral("misses")).toInt() << " |\n";
    }
    md << "\n";
}

// How far above PipeWire's native floor each format's median may be.
constexpr Target nativeTargets[] = {
    {"WAV", 1}, {"AIFF", 1}, {"AU", 1}, {"MP3", 8}, {"OGG", 8}, {"WMA", 8}, {"MID", 20},
};

// Floor and Quivane per format on each server, side by side; on PipeWire the
// native floor too, and Quivane's distance to it.
void writeServers(QTextStream &md, const QJsonObject &pulse, const QJsonObject &pipewire, Verdicts &verdicts)
{
    md << "### PulseAudio and PipeWire\n\n";
    // The table is a comparison, so without the PipeWire run there is nothing to write beyond the
    // note.
    if (pipewire.isEmpty()) {
        md << notRun(QStringLiteral("latency"));
        return;
    }
    // Decides which account of the method is printed. A recorder that went through pipewire-pulse
    // adds its own delay, so the reader must be told which one the figures come from.
    const bool native = pipewire.value(QStringLiteral("recorder")).toString() == u"native";
    md << "The same measure, right after, on a private PipeWire server (pipewire, wireplumber and pipewire-pulse "
          "with their stock configuration, started by `scripts/sound_server.sh start pipewire`; `pactl info` says \""
       << pipewire.value(QStringLiteral("server")).toString()
       << "\"), where Quivane plays through its own native stream. The probe's null sink runs at the server's own "
          "rate: 44100 Hz on PulseAudio, 48000 Hz on PipeWire. ";
    if (native) {
        md << "On PipeWire every road is heard by a native capture stream of the sink (each block stamped with the "
              "time of the graph's cycle it was mixed in, so without the 4.5-6 ms that a recorder through "
              "pipewire-pulse adds), and the **native floor** is measured in the same rounds: a `pw_stream` kept "
              "open at node.latency "
           << pipewire.value(QStringLiteral("native_floor_cycle")).toInt()
           << "/48000 with its process callback on PipeWire's real-time data thread, fed on a trigger. The "
              "\"floor\" column stays the `pa_simple` stream through pipewire-pulse. Quivane's stream asked "
           << pipewire.value(QStringLiteral("player_cycle_at_end")).toString()
           << " at the end of the run (it starts at 64/48000 and lengthens its cycle where the machine makes it miss "
              "one). Targets on PipeWire: median within 1 ms of the native floor for WAV, AIFF and AU, 8 ms for MP3, "
              "OGG and WMA, 20 ms for MID. ";
    } else {
        md << "No native measure in this run ("
           << pipewire.value(QStringLiteral("native_skipped")).toString() << "): heard through pipewire-pulse. ";
    }
    md << "Median / p90, ms.\n\n"
          "| format | PulseAudio floor | PulseAudio Quivane | Quivane − floor | PipeWire floor | PipeWire native "
          "floor | PipeWire Quivane | Quivane − native floor | PipeWire target |\n"
          "|---|---|---|---|---|---|---|---|---|\n";
    // The loop follows the PulseAudio run's formats and looks each one up here. A format that only
    // the PipeWire run has gets no row.
    const QMap<QString, QJsonObject> pipewireRows = latencyRows(pipewire);
    for (const QJsonValue &value : pulse.value(QStringLiteral("formats")).toArray()) {
        const QJsonObject row = value.toObject();
        const QString name = row.value(QStringLiteral("name")).toString();
        // Empty when the PipeWire run lacks this format.
        const QJsonObject other = pipewireRows.value(name);
        const bench::Summary floor = roadOf(row, "floor");
        const bench::Summary app = roadOf(row, "app");
        const bench::Summary otherFloor = roadOf(other, "floor");
        const bench::Summary nativeFloor = roadOf(other, "native_floor");
        const bench::Summary otherApp = roadOf(other, "app");
        // The verdict needs both Quivane and the native floor. The floor through pipewire-pulse is
        // shown in its column but takes no part in the judgement.
        const bool measured = otherApp.count > 0 && nativeFloor.count > 0;
        const double tolerance = targetFor(nativeTargets, name);
        // With a native floor of 2.0 ms and Quivane at 2.8 ms the distance is 0.8 ms, which passes
        // the 1 ms allowed to WAV.
        const bool pass = measured && otherApp.median - nativeFloor.median <= tolerance;
        // A tolerance of 0 stands for no target here, so such a format, or one not measured
        // natively, adds no verdict and its last cell shows a dash.
        if (measured && tolerance > 0) {
            verdicts.add(QStringLiteral("%1 on PipeWire: median within %2 ms of the native floor (%3 ms)")
                             .arg(name, QString::number(tolerance), ms(otherApp.median - nativeFloor.median)),
                pass);
        }
        md << "| " << name << " | " << medianP90(floor) << " | " << medianP90(app) << " | "
           << ms(app.median - floor.median) << " | " << medianP90(otherFloor) << " | "
           << (nativeFloor.count > 0 ? medianP90(nativeFloor) : QStringLiteral("–")) << " | "
           << medianP90(otherApp) << " | "
           << (measured ? ms(otherApp.median - nativeFloor.median) : QStringLiteral("–")) << " | "
           << (measured && tolerance > 0 ? verdict(pass) : QStringLiteral("–")) << " |\n";
    }
    md << "\n";
}

// Each format's tone with "Volume égalisé" off and on, per server.
void writeEven(QTextStream &md, const QList<std::pair<QString, QJsonObject>> &servers, Verdicts &verdicts)
{
    md << "### Volume égalisé\n\n"
          "The same tone, each round, again under another name (so that no kept overview knows its loudness), "
          "selected with \"Volume égalisé\" checked in the player's menu just before: the decoder measures the file "
          "(all of this one) before any of it goes out. Interleaved with the roads above; \"off\" is the Quivane "
          "figure above. Target: the median with it on within "
       << evenTargetMs << " ms of the median with it off, on PulseAudio. Median / p90, ms.\n\n| format |";
    // Each server adds three columns to the heading. The separator loop and the cells written per
    // row below follow the same count: with two servers, one column for the format, six for the
    // servers and two for the result.
    for (const auto &[label, latency] : servers) {
        md << " " << label << " off | " << label << " on | on − off |";
    }
    md << " target | result |\n|---|";
    for (qsizetype i = 0; i < servers.size(); ++i) {
        md << "---|---|---|";
    }
    md << "---|---|\n";
    // Needs at least one server in the list. The formats are those of the first one; the other
    // servers are looked up by name.
    const QJsonArray rows = servers.first().second.value(QStringLiteral("formats")).toArray();
    for (const QJsonValue &value : rows) {
        const QString name = value.toObject().value(QStringLiteral("name")).toString();
        md << "| " << name << " |";
        // Set inside the loop when the first server comes by, and written after it, since the
        // result cell stands at the end of the row.
        bool pass = false;
        for (const auto &[label, latency] : servers) {
            const QJsonObject row = latencyRows(latency).value(name);
            const bench::Summary off = roadOf(row, "app");
            const bench::Summary on = roadOf(row, "app_even");
            // Both figures are needed for a difference. If one is missing, the cell shows a dash
            // and the row fails.
            const bool had = off.count > 0 && on.count > 0;
            const QString difference = had ? ms(on.median - off.median) : QStringLiteral("–");
            md << " " << medianP90(off) << " | " << medianP90(on) << " | " << difference << " |";
            // The target holds for the first server alone, which is why the caller puts PulseAudio
            // there; the others are shown for information. With 8.0 ms off and 8.7 ms on, the 0.7
            // ms between them is within the 1 ms allowed. Servers are told apart by label, so two
            // must not share one.
            if (label == servers.first().first) {
                pass = had && on.median - off.median <= evenTargetMs;
                verdicts.add(QStringLiteral("%1 select-to-sound with Volume égalisé within %2 ms of without (%3 ms)")
                                 .arg(name, QString::number(evenTargetMs), difference),
                    pass);
            }
        }
        md << " ≤ " << evenTargetMs << " | " << verdict(pass) << " |\n";
    }
    md << "\n";
}

// The WAV figure beside the one after idle, per server.
void writeAfterIdle(QTextStream &md, const QList<std::pair<QString, QJsonObject>> &servers)
{
    md << "### After idle\n\n";
    // The first server decides whether the section is written, and the paragraph's idle time,
    // number of trials and waiting time are taken from it for all the servers.
    const QJsonObject first = servers.isEmpty() ? QJsonObject()
                                                : servers.first().second.value(QStringLiteral("after_idle")).toObject();
    if (first.isEmpty()) {
        md << notRun(QStringLiteral("latency"));
        return;
    }
    // The waiting time is divided as a whole number, so a fraction of a second in the setting
    // would not show in the text.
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
        // A server with no idle measure of its own is left out of the table instead of getting a
        // row of zeros.
        if (idle.isEmpty()) {
            continue;
        }
        // The ordinary figure comes from the main run of the same server, where the stream had no
        // long pause, so the difference is what the idle time costs there.
        const bench::Summary wav = roadOf(latencyRows(latency).value(QStringLiteral("WAV")), "app");
        // The object is kept beside its summary because the count of selections without a sound is
        // read from it directly.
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
    // The PulseAudio run carries the section: its rows lead the comparisons below, so without it
    // the PipeWire figures are not shown either.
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
          "counted. The roads are interleaved, tone by tone:\n\n"
          "- **floor**: a PulseAudio playback stream kept open for the whole run (buffer "
       << latency.value(QStringLiteral("floor_buffer_us")).toInt() / 1000.0
       << " ms) and fed silence; at t0 the queued silence is dropped (`pa_simple_flush`) and the file's samples, "
          "decoded beforehand, are written next;\n"
          "- **Quivane**: the program's own window and player, as a user drives it, the key event sent to `File1` "
          "in this process;\n"
          "- **X server**: the same window in a process of its own on a private Xvfb (`QT_QPA_PLATFORM=xcb`, its "
          "file list focused with `XSetInputFocus`, no window manager); t0 is stamped here just before Down goes "
          "to the server through XTest (`XTestFakeKeyEvent`, `XFlush`), so the server, the X connection and Qt's "
          "event delivery are in the figure;\n"
          "- **playbin**: a new `playbin` for each file, its `uri` set, then PLAYING.\n\n"
          "Every figure includes the recorder's own delay (the monitor and 64-frame fragments); it is the same on "
          "every road, so it cancels in the differences and ratios to the floor. MP3 and WMA are made by ffmpeg "
          "(libmp3lame and wmav2), as most are today. \"Lead-in\" is the silence at the start of the file's sound "
          "as the decoder process cuts it (what its encoder and decoder add before the file's first sample "
          "removed), which the floor plays too. "
          "Targets: median within 3 ms of the floor for WAV, AIFF and AU, 8 ms for MP3, OGG and WMA, 20 ms for MID; "
          "90th percentile under twice the median; through the X server, WAV, AIFF and AU within 3 ms of the floor. "
          "On the private PulseAudio server; PipeWire's figures follow. "
          "Milliseconds.\n\n";
    md << "| format | lead-in | floor median / p90 | Quivane median / p90 | Quivane − floor | Quivane / floor "
          "| target | median | p90 < 2× median | playbin median / p90 | playbin − floor | playbin / floor "
          "| no sound (Quivane, playbin) |\n"
          "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const QJsonValue &value : latency.value(QStringLiteral("formats")).toArray()) {
        const QJsonObject row = value.toObject();
        const QString name = row.value(QStringLiteral("name")).toString();
        // The objects are kept as well as their summaries, for the "misses" that end the row.
        const QJsonObject appJson = row.value(QStringLiteral("app")).toObject();
        const QJsonObject playbinJson = row.value(QStringLiteral("playbin")).toObject();
        const bench::Summary floor = bench::summaryFrom(row.value(QStringLiteral("floor")).toObject());
        const bench::Summary app = bench::summaryFrom(appJson);
        const bench::Summary playbin = bench::summaryFrom(playbinJson);
        const double tolerance = toleranceFor(name);
        // The distance to the floor is judged, not the figure itself, so the recorder's delay,
        // which is in both, cancels out. A floor of 6.0 ms and a median of 8.9 ms pass a tolerance
        // of 3; a format never heard fails.
        const bool medianPass = app.count > 0 && app.median - floor.median <= tolerance;
        // Strict: with a median of 6 ms, a 90th percentile of 12 ms fails. This one looks at the
        // spread of Quivane's own values and does not involve the floor.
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
    // One figure for all formats together: it is read from the top of the run's object, not from a
    // format's row.
    const bench::Summary handler = bench::summaryFrom(latency.value(QStringLiteral("handler")).toObject());
    md << "\nTime spent inside the key event itself (the selection handler, in the event loop): median "
       << ms(handler.median) << " ms, p90 " << ms(handler.p90) << " ms, max " << ms(handler.max)
       << " ms. The first play of each format (warm-up round, not counted) and every single value are in "
          "`raw/latency.json` (PipeWire: `raw/latency-pipewire.json`).\n\n![select-to-sound latency](latency.png)\n\n";
    // The texts of the sections from here on speak of the roads and figures "above", so they have
    // to follow the main table.
    writeXServer(md, latency, verdicts);
    writeServers(md, latency, pipewire, verdicts);
    // PulseAudio has to be the first entry: writeEven() takes the formats from it and judges its
    // figures, and writeAfterIdle() takes its settings from it.
    QList<std::pair<QString, QJsonObject>> servers{{QStringLiteral("PulseAudio"), latency}};
    // Without a PipeWire run the list holds one server, and the tables made from it simply have
    // fewer columns or rows.
    if (!pipewire.isEmpty()) {
        servers.append({QStringLiteral("PipeWire"), pipewire});
    }
    writeEven(md, servers, verdicts);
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
    // This figure and the one below sum up all the bursts and were worked out by the measure
    // itself. The verdicts use them as they are; the table's rows are not gone through again for
    // that.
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
        // Its count is the number of gaps between beats, which gives the "of" in the column of
        // stalls over 16 ms.
        const bench::Summary stall = bench::summaryFrom(run.value(QStringLiteral("stall")).toObject());
        // A negative time means that the last file was not heard after the last key; 0 or more is
        // a time in ms.
        const double heard = run.value(QStringLiteral("last_heard_ms")).toDouble();
        // The index counts from 0, so 1 is added to compare it with the number of files: index 99
        // of 100 files reads "100 of 100". The duration is turned from ms into seconds and keeps
        // the rounding of ms(), so 3300 reads "3.30 s".
        md << "| " << i + 1 << " | " << ms(run.value(QStringLiteral("duration_ms")).toDouble() / 1000) << " s | "
           << ms(run.value(QStringLiteral("longest_stall_ms")).toDouble()) << " ms | "
           << run.value(QStringLiteral("stalls_over_16ms")).toInt() << " of " << stall.count << " | "
           << ms(stall.p90) << " ms | " << ms(handler.median) << " / " << ms(handler.p90) << " / " << ms(handler.max)
           << " ms | " << run.value(QStringLiteral("last_index")).toInt() + 1 << " of " << files << " | "
           << run.value(QStringLiteral("url")).toString() << (run.value(QStringLiteral("url_is_last")).toBool()
                   ? QStringLiteral(" (the last)") : QStringLiteral(" (**not the last**)"))
           << " | " << (heard >= 0 ? ms(heard) + QStringLiteral(" ms") : QStringLiteral("**not heard**")) << " |\n";
    }
    // Two series of direct calls, kept apart because replacing a file that still plays and one
    // that has ended are different cases for the player.
    const bench::Summary playing = bench::summaryFrom(burst.value(QStringLiteral("set_url_while_playing")).toObject());
    const bench::Summary ended = bench::summaryFrom(burst.value(QStringLiteral("set_url_after_end")).toObject());
    md << "\nOf the time in one key event, the player's `setUrl` alone (called directly, " << playing.count
       << " files): median / p90 / max " << ms(playing.median) << " / " << ms(playing.p90) << " / " << ms(playing.max)
       << " ms when the previous file is still playing (33 ms apart), " << ms(ended.median) << " / " << ms(ended.p90)
       << " / " << ms(ended.max) << " ms when it has ended.\n\n";
    // The table marks no burst as passed or failed; the two lines here are the section's whole
    // judgement, over all the bursts.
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
    // The ratios come ready from the measure, so the table and the verdicts are sure to speak of
    // the same number as the JSON file.
    const double fileRatio = listing.value(QStringLiteral("file_list_ratio")).toDouble();
    const double dirRatio = listing.value(QStringLiteral("dir_list_ratio")).toDouble();
    // Fixed to English so that thousands read "10,000" on every machine, whatever its own language
    // is.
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
    // The unit of comparison is the bare read in the row above, whose ratio is written as 1. A
    // ratio of 2.4 reads "2.40×" and passes.
    md << "| `File1->setPath` | " << ms(files.median) << " ms | " << ms(files.min) << " / " << ms(files.max)
       << " | " << QString::number(fileRatio, 'f', 2) << "× | ≤ 3× | " << verdict(fileRatio <= listingTargetRatio)
       << " |\n";
    // This way includes the file list's work, as the change of directory fills it; it is still
    // held to the same ratio as the file list alone.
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
    // Kept apart from the stalls, because a copy that ended early could show short stalls without
    // having done the work.
    const bool copied = copy.value(QStringLiteral("copied")).toBool();
    md << "A take of 2 GiB of data (no holes) in the source folder, the destination folder on the same local disk, "
          "cache warm. First the copy as a caller that waits for it sees it (`FileSystem::copyFile`: what held the "
          "window before copies left its thread); then Enter in the real window, a 1 ms precise QTimer beating "
          "until the status line says \"Fichier copié !\"; a stall is a gap between two beats less 1 ms. Target: "
          "the longest stall under 50 ms.\n\n"
          "| copy waited for | copy through the window | longest stall | stall p90 | stalls over 50 ms | copied whole "
          "| target | result |\n|---|---|---|---|---|---|---|---|\n";
    // The time waited for and the time through the window stand side by side for comparison only;
    // the result depends on the longest stall and on the copy being whole.
    md << "| " << ms(copy.value(QStringLiteral("waited_ms")).toDouble()) << " ms | "
       << ms(copy.value(QStringLiteral("window_ms")).toDouble()) << " ms | " << ms(longest) << " ms | "
       << ms(copy.value(QStringLiteral("stall_p90_ms")).toDouble()) << " ms | "
       << copy.value(QStringLiteral("stalls_over_50")).toInt() << " of "
       << copy.value(QStringLiteral("beats")).toInt() << " | " << (copied ? "yes" : "**no**") << " | < 50 ms | "
       << verdict(copied && longest < 50) << " |\n\n";
    // Both conditions count, as in the table: a stall of 12 ms does not pass if the copy was not
    // whole, and 50 ms exactly is too long.
    verdicts.add(QStringLiteral("copy of 2 GiB: longest event-loop stall under 50 ms (%1 ms)").arg(ms(longest)),
        copied && longest < 50);
}

QString mb(qint64 kb)
{
    // Divides by 1024, in step with the limits above: 81920 kB reads "80.0 MB". The rounding to
    // one decimal is for display; the verdicts compare the kB, so a value just over a limit can
    // read the same as the limit and still fail.
    return QString::number(double(kb) / 1024, 'f', 1) + QStringLiteral(" MB");
}

qint64 kbOf(const QJsonObject &program, const char *part, const char *figure)
{
    // Goes down two levels, for instance "total" then "rss_kb"; a part or figure that is absent
    // gives 0. The same way serves for the number of "processes", which is a plain count and not
    // kB.
    return program.value(QLatin1String(part)).toObject().value(QLatin1String(figure)).toInteger();
}

// "RSS / USS / PSS" of a part of the program ("window", "decoders", "total").
QString threeFigures(const QJsonObject &program, const char *part)
{
    // The order of the three is the one that the table headings promise.
    return mb(kbOf(program, part, "rss_kb")) + QStringLiteral(" / ") + mb(kbOf(program, part, "uss_kb"))
        + QStringLiteral(" / ") + mb(kbOf(program, part, "pss_kb"));
}

// The GStreamer plugins the decoder processes have mapped ("mpg123", "libav").
QSet<QString> decoderPlugins(const QJsonObject &program)
{
    // A set, so that a plugin mapped by several decoder processes is named once.
    QSet<QString> plugins;
    for (const QJsonValue &value : program.value(QStringLiteral("processes")).toArray()) {
        const QJsonObject process = value.toObject();
        // The window's own plugins are left out, as the column is about what the decoders had to
        // load.
        if (process.value(QStringLiteral("role")).toString() == u"window") {
            continue;
        }
        for (const QJsonValue &plugin : process.value(QStringLiteral("gst_plugins")).toArray()) {
            // Leaves the bare plugin name: "libgstmpg123.so" becomes "mpg123".
            plugins.insert(plugin.toString().remove(QStringLiteral("libgst")).remove(QStringLiteral(".so")));
        }
    }
    return plugins;
}

// Serves both as a row's label and as the mark by which the tables and verdicts recognise the
// folder that has the size targets. It must stay different from the "... only" labels.
const QString allFormats = QStringLiteral("all formats");

// The memory runs' folders, labelled, the one with every format first.
QList<std::pair<QString, QJsonObject>> memorySets(const QJsonObject &memory, const char *allKey,
    const char *byFormatKey)
{
    // The folder with every format is always in the list, even if its object is empty, and always
    // first.
    QList<std::pair<QString, QJsonObject>> sets{{allFormats, memory.value(QLatin1String(allKey)).toObject()}};
    const QJsonObject byFormat = memory.value(QLatin1String(byFormatKey)).toObject();
    // The names come from a list with commas, and each is also the key of its run: "wav" gives the
    // label "WAV only" and the run kept under "wav".
    for (const QString &format : memory.value(QStringLiteral("formats")).toString().split(u',')) {
        sets.append({format.toUpper() + QStringLiteral(" only"), byFormat.value(format).toObject()});
    }
    return sets;
}

// A folder's summed figures at the end, and their growth since the first round.
struct MemoryAtEnd
{
    // memoryAtEnd() fills these four by position, so their order and the order of its return list
    // have to change together.
    qint64 rssKb;
    qint64 ussKb;
    qint64 rssGrowthKb;
    qint64 ussGrowthKb;
    // USS moves when other programs start or stop sharing a library's pages
    // with ours; only RSS growth is memory taken.
    bool growthPass() const { return rssGrowthKb <= growthAfterFirstRoundTargetKb; }
};

MemoryAtEnd memoryAtEnd(const QJsonObject &round, const QJsonObject &end)
{
    // The "total" part is the sum over the window and its decoders, so memory that moves from one
    // process to another is not counted as growth.
    const qint64 rss = kbOf(end, "total", "rss_kb");
    const qint64 uss = kbOf(end, "total", "uss_kb");
    // A first round at 60000 kB and an end at 61500 kB give a growth of 1500 kB, within the 2048
    // allowed. A program that gave memory back has a negative growth, which passes.
    return {rss, uss, rss - kbOf(round, "total", "rss_kb"), uss - kbOf(round, "total", "uss_kb")};
}

void addMemoryVerdicts(Verdicts &verdicts, const QString &when, const QString &label, const QJsonObject &end,
    const MemoryAtEnd &figures)
{
    // The limits on size are for the run that heard every format; a folder of one format would
    // pass them without proving much about the whole.
    if (label == allFormats) {
        // when is put straight after the word "memory", so it is either empty or starts with a
        // space of its own.
        verdicts.add(QStringLiteral("memory%1, every format heard and 1,000 previews, summed over %2 processes: "
                                    "RSS ≤ 80 MB (%3)")
                         .arg(when)
                         .arg(kbOf(end, "total", "processes"))
                         .arg(mb(figures.rssKb)),
            figures.rssKb <= programRssTargetKb);
        verdicts.add(QStringLiteral("memory%1, the same: USS ≤ 50 MB (%2)").arg(when, mb(figures.ussKb)),
            figures.ussKb <= programUssTargetKb);
    }
    // Added for every folder. The USS growth is quoted in the line but does not decide it.
    verdicts.add(QStringLiteral("memory growth%1 after the first round ≤ 2 MB, %2 (RSS %3, USS %4)")
                     .arg(when, label, mb(figures.rssGrowthKb), mb(figures.ussGrowthKb)),
        figures.growthPass());
}

// Each process of the program but the window's: "active 19.0 MB / 5.1 MB".
QString eachDecoder(const QJsonObject &program)
{
    QStringList each;
    for (const QJsonValue &value : program.value(QStringLiteral("processes")).toArray()) {
        const QJsonObject process = value.toObject();
        // The role may hold more than one word; the first is enough to tell the processes apart in
        // a cell, and the window's is left out because its figures have a place of their own.
        const QString role = process.value(QStringLiteral("role")).toString();
        if (role != u"window") {
            each << role.section(u' ', 0, 0) + u' ' + mb(process.value(QStringLiteral("rss_kb")).toInteger())
                    + QStringLiteral(" / ") + mb(process.value(QStringLiteral("uss_kb")).toInteger());
        }
    }
    return each.join(QStringLiteral(", "));
}

void writeMemory(QTextStream &md, const QJsonObject &memory, Verdicts &verdicts)
{
    // A missing memory run leaves just the note. The section's heading is written after this test,
    // so the note then stands under the start-up heading.
    if (memory.isEmpty()) {
        md << notRun(QStringLiteral("memory"));
        return;
    }
    // The run with every format supplies the number of files and the name of the first file quoted
    // in the paragraph.
    const QJsonObject all = memory.value(QStringLiteral("all")).toObject();
    md << "### Memory of the program's processes\n\n"
          "The program is the window's process and the decoder processes it starts (`quivane-decoder`: the one "
          "that decodes and a warm spare). For each, from `/proc/PID/smaps_rollup`: **RSS** (resident), **USS** "
          "(`Private_Clean` + `Private_Dirty`: what ending the process would give back) and **PSS** (resident, "
          "each shared page divided among the processes that map it); then summed over the processes, found as "
          "the window's process and its descendants in `/proc/*/stat`. Measured after start-up (window shown, "
          "question answered, extra formats on, the spare decoder up), after the first round (each file heard "
          "once) and after "
       << memory.value(QStringLiteral("previews")).toInt() << " previews: Down every "
       << memory.value(QStringLiteral("key_every_ms")).toInt() << " ms through "
       << all.value(QStringLiteral("files")).toInt() << " files of " << memory.value(QStringLiteral("file_ms")).toInt()
       << " ms (" << memory.value(QStringLiteral("formats")).toString().toUpper()
       << "), Home at the end of the list; at the end Home once more (the first file, "
       << all.value(QStringLiteral("first_file")).toString()
       << ", played out) and 500 ms, so that both figures are taken with no long file loaded. The files are made "
          "beforehand by another process. The same with a folder of one format only ("
       << memory.value(QStringLiteral("previews_by_format")).toInt()
       << " previews) shows where the memory goes. The runs follow one another, so that no two runs' processes "
          "share pages; pages shared with other programs on this machine still lower USS and PSS. Targets: with "
          "every format heard and 1,000 previews, summed over the program's processes, RSS ≤ 80 MB and USS ≤ 50 MB; "
          "growth after the first round (summed RSS) ≤ 2 MB for every format. USS growth is shown beside it: it "
          "also grows, with no new memory, when another program stops mapping a library that ours maps.\n\n"
          "| folder | processes | RSS after start | RSS after the first round | RSS after the previews | USS after start "
          "| USS after the previews | PSS after the previews | RSS ≤ 80 MB | USS ≤ 50 MB | growth after the first "
          "round, RSS / USS | ≤ 2 MB | RSS / USS every 100 previews (MB) |\n"
          "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    // Used twice: for this table and for the one per process at the end. The settled runs have
    // their own list.
    const QList<std::pair<QString, QJsonObject>> sets = memorySets(memory, "all", "by_format");
    for (const auto &[label, set] : sets) {
        // Three moments of one run: the window ready, each file heard once, and the previews done.
        // Growth is counted from the second, so what the formats load on their first use does not
        // weigh on it.
        const QJsonObject start = set.value(QStringLiteral("after_start")).toObject();
        const QJsonObject round = set.value(QStringLiteral("after_first_round")).toObject();
        const QJsonObject end = set.value(QStringLiteral("after_previews")).toObject();
        const MemoryAtEnd figures = memoryAtEnd(round, end);
        const bool isAll = label == allFormats;
        QStringList points;
        // The second and third values of a point are written as RSS/USS, rounded to whole MB to
        // keep the cell short: 61440 and 40960 kB give "60/40".
        for (const QJsonValue &point : set.value(QStringLiteral("timeline")).toArray()) {
            points << QString::number(double(point.toArray().at(1).toInteger()) / 1024, 'f', 0) + QStringLiteral("/")
                    + QString::number(double(point.toArray().at(2).toInteger()) / 1024, 'f', 0);
        }
        md << "| " << label << " | " << kbOf(end, "total", "processes") << " | "
           << mb(kbOf(start, "total", "rss_kb")) << " | " << mb(kbOf(round, "total", "rss_kb")) << " | "
           << mb(figures.rssKb) << " | " << mb(kbOf(start, "total", "uss_kb")) << " | " << mb(figures.ussKb) << " | "
           << mb(kbOf(end, "total", "pss_kb")) << " | "
           << (isAll ? verdict(figures.rssKb <= programRssTargetKb) : QString()) << " | "
           << (isAll ? verdict(figures.ussKb <= programUssTargetKb) : QString()) << " | " << mb(figures.rssGrowthKb)
           << " / " << mb(figures.ussGrowthKb) << " | " << verdict(figures.growthPass()) << " | "
           << points.join(QStringLiteral(", ")) << " |\n";
        // The empty text marks the figures taken right after the previews; the settled ones below
        // pass their own words to the same function.
        addMemoryVerdicts(verdicts, QString(), label, end, figures);
    }

    // The waiting time is shown in whole seconds, from a setting kept in ms.
    md << "\nOnce it settles: the same runs again, each figure taken "
       << memory.value(QStringLiteral("settle_ms")).toInt() / 1000
       << " s after the last key instead (after the first round, and after the previews), the time after which "
          "a decoder process that libav or the synthesizer has grown gives way to the fresh spare and the "
          "overviews' process ends: what the window costs while it waits beside other programs. The file "
          "selected stays ready to play: a WMA file selected is opened again in the fresh process (libav with "
          "it), a MIDI file keeps its process. Targets as above.\n\n"
          "| folder | processes | RSS, first round | RSS, previews | USS, previews | each process after the previews, "
          "RSS / USS | RSS ≤ 80 MB | USS ≤ 50 MB | growth after the first round, RSS / USS | ≤ 2 MB |\n"
          "|---|---|---|---|---|---|---|---|---|---|\n";
    // Same labels and same order as the first table, read from other keys, so a folder's two rows
    // can be compared by name.
    const QList<std::pair<QString, QJsonObject>> settledSets = memorySets(memory, "all_settled", "by_format_settled");
    for (const auto &[label, set] : settledSets) {
        const QJsonObject round = set.value(QStringLiteral("after_first_round")).toObject();
        const QJsonObject end = set.value(QStringLiteral("after_previews")).toObject();
        // A folder without a settled run gets neither a row nor verdicts, so it cannot pass on
        // figures that read as 0.
        if (end.isEmpty()) {
            continue;
        }
        const MemoryAtEnd figures = memoryAtEnd(round, end);
        const bool isAll = label == allFormats;
        md << "| " << label << " | " << kbOf(end, "total", "processes") << " | " << mb(kbOf(round, "total", "rss_kb"))
           << " | " << mb(figures.rssKb) << " | " << mb(figures.ussKb) << " | window "
           << mb(kbOf(end, "window", "rss_kb")) << " / " << mb(kbOf(end, "window", "uss_kb")) << ", "
           << eachDecoder(end) << " | " << (isAll ? verdict(figures.rssKb <= programRssTargetKb) : QString()) << " | "
           << (isAll ? verdict(figures.ussKb <= programUssTargetKb) : QString()) << " | " << mb(figures.rssGrowthKb)
           << " / " << mb(figures.ussGrowthKb) << " | " << verdict(figures.growthPass()) << " |\n";
        // The leading space belongs to the text, as it follows "memory" or "growth" directly in
        // the verdict lines.
        addMemoryVerdicts(verdicts, QStringLiteral(" once settled"), label, end, figures);
    }

    md << "\nThe same after the previews, per process: the window's own and the decoders'. *Window growth* is the "
          "window's RSS after the previews less after start-up (this table's target before the decoders were "
          "counted); `malloc_trim(0)` in the window at the very end gives back what its allocator kept of freed "
          "memory. The last column names the GStreamer plugins that the decoder processes mapped after start-up: "
          "the decoders the format needed.\n\n"
          "| folder | window RSS / USS / PSS | window growth | < 10 MB | window after `malloc_trim` | decoders "
          "| decoders RSS / USS / PSS | each decoder, RSS / USS | plugins loaded by the decoders |\n"
          "|---|---|---|---|---|---|---|---|---|\n";
    for (const auto &[label, set] : sets) {
        const QJsonObject start = set.value(QStringLiteral("after_start")).toObject();
        const QJsonObject end = set.value(QStringLiteral("after_previews")).toObject();
        // Counted from start-up, unlike the growth in the tables above, which starts at the first
        // round. What the window loads for its first file is thus part of it.
        const qint64 windowGrowth = kbOf(end, "window", "rss_kb") - kbOf(start, "window", "rss_kb");
        // Taking away what was mapped at the start leaves the plugins that this folder's formats
        // made the decoders load.
        QStringList loaded = (decoderPlugins(end) - decoderPlugins(start)).values();
        // A set has no fixed order; sorting keeps the cell the same from one report to the next
        // when nothing has changed.
        loaded.sort();
        md << "| " << label << " | " << threeFigures(end, "window") << " | " << mb(windowGrowth) << " | "
           << verdict(windowGrowth < windowGrowthTargetKb) << " | "
           << mb(set.value(QStringLiteral("window_after_trim_kb")).toInteger()) << " | "
           << kbOf(end, "decoders", "processes") << " | " << threeFigures(end, "decoders") << " | "
           << eachDecoder(end) << " | "
           << (loaded.isEmpty() ? QStringLiteral("–") : loaded.join(QStringLiteral(", "))) << " |\n";
    }
    md << "\n";
    // Worked out again for the run with every format, because the table marks each folder while
    // the list of targets gets a single line for the window.
    const qint64 windowGrowth = kbOf(all.value(QStringLiteral("after_previews")).toObject(), "window", "rss_kb")
        - kbOf(all.value(QStringLiteral("after_start")).toObject(), "window", "rss_kb");
    verdicts.add(QStringLiteral("window process: RSS growth over 1,000 previews under 10 MB (%1)").arg(mb(windowGrowth)),
        windowGrowth < windowGrowthTargetKb);
}

void writeStartup(QTextStream &md, const QJsonObject &startup, const QJsonObject &memory, Verdicts &verdicts)
{
    md << "## 4. Start-up and memory\n\n";
    // Start-up and memory come from two files and may be run apart, so a missing start-up only
    // replaces its own part with the note.
    if (startup.isEmpty()) {
        md << notRun(QStringLiteral("startup"));
    } else {
        const QJsonObject app = startup.value(QStringLiteral("app")).toObject();
        const QJsonObject bare = startup.value(QStringLiteral("minimal")).toObject();
        // Quivane's time over the minimal window's, as the measure worked it out. Judged as a
        // ratio, it depends less on how fast the machine is than a time would.
        const double ratio = startup.value(QStringLiteral("ratio")).toDouble();
        md << "From just before `QProcess::start` to the first paint of the question box, stamped by the child on "
              "the same monotonic clock; "
           << startup.value(QStringLiteral("runs")).toInt()
           << " runs of each, alternating, after one warm-up run; medians. Both are this benchmark's executable "
              "in a child mode (the program itself takes no arguments): *Quivane* does what `main` does "
              "(`QApplication`, the application set-up, `form1`, `load()`), *minimal Qt* shows a bare QWidget and "
              "a QMessageBox. Phases: when `main` is entered (loading the libraries), when the application object "
              "is ready, when the window is built, and the question painted.\n\n"
              "| window | median | p90 | entry | application | window built | question painted | window's RSS then | ratio | "
              "target | result |\n|---|---|---|---|---|---|---|---|---|---|---|\n";
        // One loop for both rows, so that their columns cannot drift apart; the label decides
        // which row gets the ratio, the target and the result.
        for (const auto &[label, object] : {std::pair{QStringLiteral("Quivane"), app},
                 std::pair{QStringLiteral("minimal Qt"), bare}}) {
            // The phases are points along the way, in ms like the total; they show where the time
            // goes and have no target.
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
    // Outside the test above on purpose of order alone: the memory section is written whether or
    // not there are start-up figures.
    writeMemory(md, memory, verdicts);
}

// Bars of the median with a whisker to the 90th percentile, per format and
// road, on a logarithmic scale; a tick marks each format's target.
QImage plotLatency(const QJsonObject &latency)
{
    const QJsonArray rows = latency.value(QStringLiteral("formats")).toArray();
    // The order here is the order of the bars, and the labels and colours below go by the same
    // index. The target mark further down also counts on the second and third being Quivane's two
    // bars.
    const QStringList roads{QStringLiteral("floor"), QStringLiteral("app"), QStringLiteral("x_server"),
        QStringLiteral("playbin")};
    const QStringList labels{QStringLiteral("floor (open stream)"), QStringLiteral("Quivane"),
        QStringLiteral("Quivane, key through X"),
        QStringLiteral("new playbin per file")};
    const QColor colours[] = {QColor(0x7f, 0x8c, 0x8d), QColor(0x2e, 0x86, 0xc1), QColor(0x85, 0xc1, 0xe9),
        QColor(0xe6, 0x7e, 0x22)};

    // Starting from 10 keeps the scale from shrinking on a fast run; from there the highest 90th
    // percentile of all roads and formats decides.
    double top = 10;
    for (const QJsonValue &row : rows) {
        for (const QString &road : roads) {
            top = std::max(top, row.toObject().value(road).toObject().value(QStringLiteral("p90")).toDouble());
        }
    }
    // A logarithmic scale cannot begin at 0, so it begins at 1 ms; anything faster is drawn on the
    // base line.
    const double low = 1;
    // Goes up to the next power of ten after a margin of 10 %: a top of 60 gives 100, while 95
    // becomes 104.5 and so gives 1000.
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
        // Keeps the value within the scale, above all a 0, which has no logarithm. On a scale from
        // 1 to 100, a value of 10 falls half-way: 280 of the 560 pixels above the bottom.
        const double clamped = std::clamp(value, low, high);
        return area.bottom() - (std::log10(clamped) - std::log10(low)) / (std::log10(high) - std::log10(low))
            * area.height();
    };

    painter.drawText(QRect(0, 10, image.width(), 30), Qt::AlignCenter,
        QStringLiteral("Select-to-sound latency: median (bar) and 90th percentile (whisker), ms, log scale"));
    for (double decade = low; decade <= high; decade *= 10) {
        // Lines at 1, 2 and 5 in each decade, which lie at nearly even distances on this scale. In
        // the last decade just its first line fits and the test below ends the loop.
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

    // At least one group is assumed, so that a run without formats does not divide by 0. Seven
    // formats get about 156 pixels each.
    const double groupWidth = double(area.width()) / std::max<qsizetype>(1, rows.size());
    // The group is shared among four bars and one and a half bar widths of empty space: with seven
    // formats a bar is about 28 pixels wide.
    const double barWidth = groupWidth / (roads.size() + 1.5);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QJsonObject row = rows.at(i).toObject();
        // Half of the empty space goes to each side, which centres the bars over the format's
        // name.
        const double groupLeft = area.left() + i * groupWidth + (groupWidth - double(roads.size()) * barWidth) / 2;
        for (qsizetype r = 0; r < roads.size(); ++r) {
            const bench::Summary summary = bench::summaryFrom(row.value(roads[r]).toObject());
            // The place stays empty, and the bars after it keep theirs, so a colour is always
            // found at the same spot in a group.
            if (summary.count == 0) {
                continue;
            }
            const double left = groupLeft + r * barWidth;
            const QRectF bar(QPointF(left + 2, yOf(summary.median)), QPointF(left + barWidth - 2, area.bottom()));
            painter.fillRect(bar, colours[r]);
            const double centre = left + barWidth / 2;
            painter.setPen(QPen(Qt::black, 1.5));
            // The line starts at the top of the bar, so its length shows how far the slow
            // selections lie above the median.
            painter.drawLine(QPointF(centre, yOf(summary.median)), QPointF(centre, yOf(summary.p90)));
            painter.drawLine(QPointF(centre - 6, yOf(summary.p90)), QPointF(centre + 6, yOf(summary.p90)));
        }
        const QString name = row.value(QStringLiteral("name")).toString();
        const double floorMedian = bench::summaryFrom(row.value(QStringLiteral("floor")).toObject()).median;
        // The target moves with the floor of the run: with a floor of 6 ms, WAV's mark stands at 9
        // ms. It concerns the median, so it is to be compared with the bar and not with the
        // whisker.
        const double targetY = yOf(floorMedian + toleranceFor(name));
        // One bar to the right of the group's start, past the floor's bar.
        const double appLeft = groupLeft + barWidth;
        painter.setPen(QPen(Qt::red, 2, Qt::DashLine));
        // Over both of Quivane's bars.
        painter.drawLine(QPointF(appLeft - 4, targetY), QPointF(appLeft + 2 * barWidth + 4, targetY));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(area.left() + i * groupWidth, area.bottom() + 6, groupWidth, 20), Qt::AlignCenter,
            name);
    }

    double x = area.left() + 10;
    const double legendY = image.height() - 40;
    for (qsizetype r = 0; r < labels.size(); ++r) {
        painter.fillRect(QRectF(x, legendY, 18, 14), colours[r]);
        painter.drawText(QPointF(x + 24, legendY + 12), labels[r]);
        // The step follows the width of the text, so the entries keep the same gap whatever their
        // labels say.
        x += 60 + painter.fontMetrics().horizontalAdvance(labels[r]);
    }
    // The same pen as for the marks in the plot, so that the sample in the legend looks like them.
    painter.setPen(QPen(Qt::red, 2, Qt::DashLine));
    painter.drawLine(QPointF(x, legendY + 7), QPointF(x + 24, legendY + 7));
    painter.setPen(Qt::black);
    painter.drawText(QPointF(x + 30, legendY + 12), QStringLiteral("target for Quivane's median (floor + tolerance)"));
    return image;
}

void writeOverview(QTextStream &md, const QJsonObject &overview, const QJsonObject &latency, Verdicts &verdicts)
{
    md << "## 6. Wave overview\n\n";
    // latency is only asked for its select-to-sound column and plays no part in this test or in
    // the verdicts.
    if (overview.isEmpty()) {
        md << notRun(QStringLiteral("overview"));
        return;
    }
    const int sampleMs = overview.value(QStringLiteral("sample_ms")).toInt();
    md << "From the key event that selects a sample (Down, sent to `File1`) to the `overviewChanged` after which the "
          "engine's overview of it is complete, "
       << overview.value(QStringLiteral("rounds")).toInt() << " selections per format of a " << sampleMs
       << " ms tone, each a copy of its own (so none comes from the kept overviews); a short silent WAV between "
          "two, overviewed too. The overview is decoded by a third decoder process at idle priority (SCHED_IDLE), "
          "apart from the sound's. Select-to-sound of the same selections beside it, and the latency part's (300 ms "
          "tones) for comparison. The first selection of each format is a warm-up, not counted (for MIDI, the overview "
          "process loads the sound font then). Targets: WAV, AIFF and AU within 60 ms, MP3, OGG and WMA within 150 ms "
          "(median). Median / p90, ms.\n\n"
          "| format | overview complete | first (warm-up) | target | median | select-to-sound, same selections "
          "| select-to-sound, latency part | missed |\n"
          "|---|---|---|---|---|---|---|---|\n";
    // The latency part's rows, found by name, give a second select-to-sound figure beside the one
    // taken while an overview was being made.
    const QMap<QString, QJsonObject> latencyByName = latencyRows(latency);
    for (const QJsonValue &value : overview.value(QStringLiteral("formats")).toArray()) {
        const QJsonObject row = value.toObject();
        const QString name = row.value(QStringLiteral("name")).toString();
        const bench::Summary made = roadOf(row, "overview");
        // MID has no line in the overview targets, so it gets 0 here: its figures are shown, its
        // target cells hold a dash and no verdict is added.
        const double target = targetFor(overviewTargets, name);
        // No complete overview at all is a failure, not a median of 0.
        const bool pass = made.count > 0 && made.median <= target;
        md << "| " << name << " | " << medianP90(made) << " | "
           << ms(row.value(QStringLiteral("overview")).toObject().value(QStringLiteral("first")).toDouble()) << " | "
           << (target > 0 ? QStringLiteral("≤ ") + ms(target) : QStringLiteral("–")) << " | "
           << (target > 0 ? verdict(pass) : QStringLiteral("–")) << " | " << medianP90(roadOf(row, "sound")) << " | "
           << medianP90(roadOf(latencyByName.value(name), "app")) << " | "
           << row.value(QStringLiteral("overview")).toObject().value(QStringLiteral("misses")).toInt() << " |\n";
        if (target > 0) {
            verdicts.add(QStringLiteral("%1 overview complete within %2 ms (median %3 ms)").arg(name, ms(target), ms(made.median)),
                pass);
        }
    }
    // Reported without a verdict. The measure counts an overview here when its length is off by
    // more than a twentieth of the sample: 250 ms for one of 5000 ms.
    md << "\nOverviews whose length was not the sample's (within 5 %): "
       << overview.value(QStringLiteral("wrong_coverage")).toInt() << ".\n\n";
}

void writeShare(QTextStream &md, const QJsonObject &share, Verdicts &verdicts)
{
    md << "## 7. Network shares\n\n";
    if (share.isEmpty()) {
        md << notRun(QStringLiteral("share"));
        return;
    }
    const QLocale english(QLocale::English);
    // The number of runs is read from the first listing row and stands for all of them.
    md << "On the tests' own FUSE share (`tests/tools/share_fs.cpp`, mounted with type fuse.sshfs, the attributes "
          "given with each listing as sshfs gives them, names and attributes kept 20 s by the kernel), whose every "
          "call is made 2 ms, then 20 ms late: a listing is one late call, then its pieces; each open, read, flush "
          "and statfs is one. Medians / p90, ms.\n\n"
          "Listing, measured as a large folder's listing is above (one warm-up run, then "
       << share.value(QStringLiteral("listing")).toArray().at(0).toObject().value(QStringLiteral("runs")).toInt()
       << " runs, interleaved), the folders on the share: a tenth of the files are WAVs.\n\n"
          "| call delay | files | bare read | `File1->setPath` | ratio | `Dir1->setPath` | ratio |\n"
          "|---|---|---|---|---|---|---|\n";
    // One row for each delay and folder size. The ratios are shown without a target or a verdict
    // here, unlike those of the local folder.
    for (const QJsonValue &value : share.value(QStringLiteral("listing")).toArray()) {
        const QJsonObject row = value.toObject();
        md << "| " << row.value(QStringLiteral("delay_ms")).toInt() << " ms | "
           << english.toString(row.value(QStringLiteral("files")).toInt()) << " | "
           << medianP90(roadOf(row, "bare")) << " | " << medianP90(roadOf(row, "file_list")) << " | "
           << QString::number(row.value(QStringLiteral("file_list_ratio")).toDouble(), 'f', 2) << "× | "
           << medianP90(roadOf(row, "dir_list")) << " | "
           << QString::number(row.value(QStringLiteral("dir_list_ratio")).toDouble(), 'f', 2) << "× |\n";
    }
    md << "\nSelect-to-sound of a " << share.value(QStringLiteral("tone_ms")).toInt()
       << " ms WAV tone, measured as select-to-sound is above: a window on a local folder and one on the same files on the share, "
          "each selection of a tone on the one followed by the same on the other, "
       << share.value(QStringLiteral("rounds")).toInt()
       << " each per delay after a warm-up; the key event's length (how long it held the window), and the calls "
          "the share got from the key to the sound.\n\n"
          "| call delay | local | share | share − local | key event, local | key event, share | calls per selection "
          "| by kind (mean) | no sound (local, share) |\n"
          "|---|---|---|---|---|---|---|---|---|\n";
    for (const QJsonValue &value : share.value(QStringLiteral("sound")).toArray()) {
        const QJsonObject row = value.toObject();
        const bench::Summary local = roadOf(row, "local");
        const bench::Summary onShare = roadOf(row, "share");
        // The object goes through its keys in sorted order, so the kinds of calls stand in the
        // same order in every row that has the same ones.
        QStringList kinds;
        const QJsonObject byKind = row.value(QStringLiteral("calls_by_kind")).toObject();
        for (auto kind = byKind.begin(); kind != byKind.end(); ++kind) {
            kinds << kind.key() + QLatin1Char(' ') + QString::number(kind.value().toDouble(), 'f', 1);
        }
        // The share's extra cost is the difference of the two medians on the same delay; the key
        // events beside it tell how much of the wait was spent holding the window.
        md << "| " << row.value(QStringLiteral("delay_ms")).toInt() << " ms | " << medianP90(local) << " | "
           << medianP90(onShare) << " | " << ms(onShare.median - local.median) << " | "
           << medianP90(roadOf(row, "local_key_event")) << " | " << medianP90(roadOf(row, "share_key_event"))
           << " | " << roadOf(row, "calls_per_selection").median << " | " << kinds.join(QStringLiteral(", "))
           << " | " << row.value(QStringLiteral("local")).toObject().value(QStringLiteral("misses")).toInt() << ", "
           << row.value(QStringLiteral("share")).toObject().value(QStringLiteral("misses")).toInt() << " |\n";
    }
    const QJsonObject dead = share.value(QStringLiteral("dead")).toObject();
    // How long each call is held. It goes into the verdict line too, because a stall near this
    // length would mean that the window had waited for the share.
    const int bound = dead.value(QStringLiteral("bound_ms")).toInt();
    md << "\nA dead share: every call held for " << bound << " ms, then answered (the share comes back by itself: "
          "a program that waited for it on its GUI thread would otherwise never come back, and its stall would "
          "be that bound), while a precise 1 ms timer beats on the event loop from the gesture until "
       << dead.value(QStringLiteral("after_ms")).toInt()
       << " ms after the share is back; a stall is a gap between two beats less 1 ms. The gestures are made in "
          "the window on the share. Target: the longest stall 50 ms at most.\n\n"
          "| gesture | its own length | longest stall | with the share alive | target | result |\n"
          "|---|---|---|---|---|---|\n";
    // Worked out here from the gestures, since the verdict below is one line for all of them. It
    // starts at 0, so with no gestures it stays there.
    double longest = 0;
    for (const QJsonValue &value : dead.value(QStringLiteral("gestures")).toArray()) {
        const QJsonObject row = value.toObject();
        const double stall = row.value(QStringLiteral("longest_stall_ms")).toDouble();
        longest = std::max(longest, stall);
        // Each gesture is judged by itself in the table. The figure with the share alive is
        // optional, and a gesture without it shows a dash.
        md << "| " << row.value(QStringLiteral("name")).toString() << " | "
           << ms(row.value(QStringLiteral("gesture_ms")).toDouble()) << " ms | " << ms(stall) << " ms | "
           << (row.contains(QStringLiteral("alive_ms")) ? ms(row.value(QStringLiteral("alive_ms")).toDouble())
                       + QStringLiteral(" ms")
                                                        : QStringLiteral("–"))
           << " | ≤ 50 ms | " << verdict(stall <= 50) << " |\n";
    }
    // A second pass over the same gestures, because a paragraph written in the first one would cut
    // the table in two.
    for (const QJsonValue &value : dead.value(QStringLiteral("gestures")).toArray()) {
        const QJsonObject row = value.toObject();
        // Having this figure is what marks the gesture that opens a new window; the others add no
        // paragraph.
        if (row.contains(QStringLiteral("decoder_ms"))) {
            md << "\nThe new window's own length is until it is up with its question answered; its decoder process "
                  "was ready "
               << ms(row.value(QStringLiteral("decoder_ms")).toDouble()) << " ms after that with the share dead, "
               << ms(row.value(QStringLiteral("alive_decoder_ms")).toDouble())
               << " ms with it alive: a process started while the program has a file of a FUSE share open waits, "
                  "as it starts, for the share to answer the close of its copy of that descriptor (a flush).\n";
        }
    }
    md << "\n";
    // Inclusive, unlike the stalls of the held key and of the copy: exactly 50 ms passes here.
    verdicts.add(QStringLiteral("dead share: longest event-loop stall ≤ 50 ms (%1 ms, the share dead for %2 ms)")
                     .arg(ms(longest))
                     .arg(bound),
        longest <= 50);
}

// bench/busy.sh's figures, per server: previews and a loop with every core busy.
void writeBusy(QTextStream &md, const QDir &in, Verdicts &verdicts)
{
    md << "## 8. A busy machine\n\n";
    // These figures are lines of "key=value" and not JSON, so the function gets the folder and
    // reads them itself.
    const QList<std::pair<QString, QString>> servers{
        {QStringLiteral("PulseAudio"), QStringLiteral("busy-pulse.txt")},
        {QStringLiteral("PipeWire"), QStringLiteral("busy-pipewire.txt")}};
    // The rows are gathered first, so that the paragraph and the table's heading are written only
    // if at least one server was measured.
    QString rows;
    for (const auto &[label, name] : servers) {
        const QMap<QString, QString> run = readSettings(in.filePath(name));
        if (run.isEmpty()) {
            continue;
        }
        // Anything but an exact "yes" fails, a file without the line included.
        const bool pass = run.value(QStringLiteral("passed")) == u"yes";
        verdicts.add(QStringLiteral("%1, every core busy: two spells of underflows at most, no sound broken off elsewhere")
                         .arg(label),
            pass);
        // One call with all the values fills the places in a single pass, so a "%1" inside a
        // figure read from the file would not be replaced in its turn.
        rows += QStringLiteral("| %1 | %2 | %3 | %4, commit %5 | %6 |\n")
                    .arg(label, run.value(QStringLiteral("figures")), run.value(QStringLiteral("load")),
                        run.value(QStringLiteral("date")), run.value(QStringLiteral("commit")), verdict(pass));
    }
    if (rows.isEmpty()) {
        md << "Not measured in this run (`bench/busy.sh`).\n\n";
        return;
    }
    md << "`bench/busy.sh`: `tests/test_busy_machine` at length, half a minute of previews that cut each other "
          "and half a minute of a loop, while stress-ng keeps every core busy at normal priority, on a private "
          "PulseAudio server and then a private PipeWire one. A dropout is a sound broken off at the sink "
          "(digital silence right after a loud block); an underflow, the stream found empty, as the stream "
          "counts it; underflows less than 100 ms apart make one spell, one stall heard as one break. Target: two "
          "spells at most (on PipeWire each one lengthens the stream's cycle for the rest of the run), and no "
          "dropout but where the stream ran dry.\n\n"
          "| server | figures | load | when | target |\n|---|---|---|---|---|\n"
       << rows << "\n";
}

} // namespace

int runReport(const QString &inFolder, const QString &outFolder)
{
    const QDir in(inFolder);
    const QJsonObject latency = bench::readJson(in.filePath(QStringLiteral("latency.json")));
    const QJsonObject latencyPipewire = bench::readJson(in.filePath(QStringLiteral("latency-pipewire.json")));
    const QJsonObject burst = bench::readJson(in.filePath(QStringLiteral("burst.json")));
    const QJsonObject overview = bench::readJson(in.filePath(QStringLiteral("overview.json")));
    const QJsonObject listing = bench::readJson(in.filePath(QStringLiteral("listing.json")));
    const QJsonObject copy = bench::readJson(in.filePath(QStringLiteral("copy.json")));
    const QJsonObject startup = bench::readJson(in.filePath(QStringLiteral("startup.json")));
    const QJsonObject memory = bench::readJson(in.filePath(QStringLiteral("memory.json")));
    const QJsonObject share = bench::readJson(in.filePath(QStringLiteral("share.json")));
    const QMap<QString, QString> machine = readSettings(in.filePath(QStringLiteral("machine.txt")));
    // The folder has to exist before the report and the plot are saved into it.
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
       << "Reproduce from the repository's root with `bench/run.sh` (all parts, about 25 minutes), or "
          "`bench/run.sh latency burst` for some of them (the other parts keep their last figures, from "
          "`bench/results/raw/`). It builds `quivane_bench` in `build/`, starts a private PulseAudio server "
          "with a null sink (`scripts/sound_server.sh`; for the latency part a PipeWire one too, after), sets `GST_REGISTRY` to a cached file and "
          "`QT_QPA_PLATFORM=offscreen` (the latency part also starts a private Xvfb for a second window), and "
          "writes this file and `latency.png`.\n\n";
    // The sections are written here and not straight into the report, because the list of targets
    // that precedes them is filled as they are written.
    QString body;
    QTextStream parts(&body);
    // Adds a line on when a part ran, from the settings file that carries its name. Parts may come
    // from different runs, so each has its own; one without a file gets no line.
    const auto when = [&](const QString &part) {
        const QMap<QString, QString> run = readSettings(in.filePath(part + QStringLiteral(".txt")));
        if (!run.isEmpty()) {
            parts << "*" << part << ": " << run.value(QStringLiteral("date")) << ", commit "
                  << run.value(QStringLiteral("commit")) << ", load " << run.value(QStringLiteral("load")) << ".*\n\n";
        }
    };
    // The headings carry fixed numbers, so the order of these calls has to match them. Each stamp
    // follows the section it belongs to.
    writeLatency(parts, latency, latencyPipewire, verdicts);
    when(QStringLiteral("latency"));
    when(QStringLiteral("latency-pipewire"));
    writeBurst(parts, burst, verdicts);
    when(QStringLiteral("burst"));
    writeListing(parts, listing, verdicts);
    when(QStringLiteral("listing"));
    // Start-up and memory share one section but are two parts to run, hence the two stamps after
    // it.
    writeStartup(parts, startup, memory, verdicts);
    when(QStringLiteral("startup"));
    when(QStringLiteral("memory"));
    writeCopy(parts, copy, verdicts);
    when(QStringLiteral("copy"));
    writeOverview(parts, overview, latency, verdicts);
    when(QStringLiteral("overview"));
    writeShare(parts, share, verdicts);
    when(QStringLiteral("share"));
    writeBusy(parts, in, verdicts);
    // The verdicts are complete only now that every section has been written, though they stand
    // above them in the report.
    md << "## Targets\n\n" << verdicts.lines.join(u'\n') << "\n\n" << body;
    md.flush();

    QFile out(QDir(outFolder).filePath(QStringLiteral("results.md")));
    // Replaces the report of the last run. If it cannot be opened, the plot is not made either and
    // the result is 1.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        return 1;
    }
    out.write(text.toUtf8());
    // Without latency figures no plot is drawn, and one already in the folder is left as it was. A
    // plot that cannot be saved gives 1, with the report already written.
    if (!latency.isEmpty() && !plotLatency(latency).save(QDir(outFolder).filePath(QStringLiteral("latency.png")))) {
        return 1;
    }
    return 0;
}
