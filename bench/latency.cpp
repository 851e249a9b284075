// Select-to-sound latency: the program's own player, driven by the arrow key
// in its file list, with "Volume égalisé" off and on, against an output
// stream that is already open (the floor) and against a new playbin for each
// file. All are heard through the same null sink monitor, so the recorder's
// own delay is the same in each and drops out of the differences and ratios
// to the floor. On PipeWire, every road is heard by a native recorder,
// stamped with the graph's clock, and a native stream at a 64-frame cycle on
// the real-time data thread is measured too (the native floor), interleaved
// with the others. Then the WAV again, each selection after the output has
// gone idle (QUIVANE_OUTPUT_IDLE_MS) and, if the server does so, the sink has
// been suspended.

#include "bench.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <gst/app/gstappsink.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include "main_window/form1.h"
#include "pipewire_native.h"
#include "platform/media/output/pipewire_stream.h"
#include "platform/widgets/file_list.h"
#include "platform/widgets/media_player.h"
#include "platform/media/decoder/gapless.h"
#include "platform/media/shared/gst_handle.h"
#include "support/main_window_fixture.h"
#include "support/media_files.h"
#include "support/sound_probe.h"
#include "x_window.h"

#include <array>
#include <atomic>
#include <map>
#include <type_traits>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int sampleRate = 44100;
constexpr int channels = 2;
constexpr int framesPerBlock = 64;
constexpr int toneMs = 300;
constexpr double toneAmplitude = 0.8;
// The player starts at volume 50, linear: the other paths play at the same level.
constexpr double playerGain = 0.5;
// After idle: the output stops feeding the server after this much silence,
// then the sink has this long to be reported suspended.
constexpr int idleTrials = 8;
constexpr int outputIdleMs = 1000;
constexpr int suspendWaitMs = 8000;
// The native floor's stream and the rate of PipeWire's graph.
constexpr int nativeCycleFrames = 64;
constexpr int nativeRate = 48000;

using bench::Cell;
using bench::Format;
using bench::formats;
using bench::quietMs;
using bench::Run;
using bench::soundTimeoutMs;

// How much the open stream keeps queued ahead of the sink, in microseconds.
int floorBufferUs()
{
    bool ok = false;
    const int us = qEnvironmentVariableIntValue("QUIVANE_BENCH_FLOOR_US", &ok);
    return ok && us > 0 ? us : 20000;
}

// A playback stream kept open for the whole run and fed silence by its own
// thread. play() has the thread drop what is queued (the silence ahead) and
// write the samples next: the least a player with an open stream can do.
class OpenStream
{
public:
    explicit OpenStream(int bufferUs)
    {
        const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, sampleRate, channels};
        const auto frameBytes = uint32_t(channels * sizeof(qint16));
        pa_buffer_attr attributes{};
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = uint32_t(qint64(bufferUs) * sampleRate / 1000000) * frameBytes;
        attributes.prebuf = uint32_t(-1);
        attributes.minreq = framesPerBlock * frameBytes;
        attributes.fragsize = uint32_t(-1);
        int error = 0;
        m_stream = pa_simple_new(nullptr, "quivane-bench", PA_STREAM_PLAYBACK, nullptr, "floor", &sampleFormat,
            nullptr, &attributes, &error);
        if (!m_stream) {
            m_reason = QString::fromUtf8(pa_strerror(error));
            return;
        }
        m_thread = std::thread([this] { run(); });
    }

    ~OpenStream()
    {
        if (m_stream) {
            m_stopping = true;
            m_thread.join();
            pa_simple_free(m_stream);
        }
    }

    OpenStream(const OpenStream &) = delete;
    OpenStream &operator=(const OpenStream &) = delete;

    bool isOpen() const { return m_stream != nullptr; }
    QString reason() const { return m_reason; }
    void play(const std::vector<qint16> &samples) { m_next = &samples; }
    void cut() { m_cut = true; }
    // What the server says is queued between a write and the speaker.
    double reportedLatencyMs() const { return double(m_latencyUs.load()) / 1000; }

private:
    void run()
    {
        std::array<qint16, framesPerBlock * channels> block{};
        const std::vector<qint16> *current = nullptr;
        std::size_t position = 0;
        int error = 0;
        while (!m_stopping) {
            if (const std::vector<qint16> *next = m_next.exchange(nullptr)) {
                current = next;
                position = 0;
                m_cut = false;
                pa_simple_flush(m_stream, &error);
            }
            if (m_cut.exchange(false)) {
                current = nullptr;
            }
            block.fill(0);
            if (current) {
                const std::size_t count = std::min(block.size(), current->size() - position);
                std::copy_n(current->begin() + qsizetype(position), count, block.begin());
                position += count;
                if (position >= current->size()) {
                    current = nullptr;
                }
            }
            if (pa_simple_write(m_stream, block.data(), sizeof block, &error) < 0) {
                return;
            }
            m_latencyUs = qint64(pa_simple_get_latency(m_stream, &error));
        }
    }

    pa_simple *m_stream = nullptr;
    QString m_reason;
    std::atomic<const std::vector<qint16> *> m_next = nullptr;
    std::atomic_bool m_cut = false;
    std::atomic_bool m_stopping = false;
    std::atomic<qint64> m_latencyUs = 0;
    std::thread m_thread;
};

QByteArray fileUri(const QString &path)
{
    GstHandle<gchar> uri(gst_filename_to_uri(QFile::encodeName(path).constData(), nullptr));
    return uri ? QByteArray(uri.get()) : QByteArray();
}

// The file decoded to a stream's format (S16LE or F32LE, at rate), as a
// player would have it ready: its own sound, what its encoder and decoder put
// around it cut off as the program's decoder cuts it.
template <typename Sample>
std::vector<Sample> decode(const QString &path, double gain, int rate)
{
    constexpr bool isFloat = std::is_floating_point_v<Sample>;
    Gapless gapless;
    if (const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        gapless = readGapless(fd);
        ::close(fd);
    }
    std::vector<Sample> samples;
    const QString description = QStringLiteral(
        "uridecodebin uri=%1 ! audioconvert ! audioresample "
        "! audio/x-raw,format=%2,rate=%3,channels=%4,layout=interleaved ! appsink name=out sync=false")
                                    .arg(media_files::quoted(QString::fromUtf8(fileUri(path))))
                                    .arg(QLatin1String(isFloat ? "F32LE" : "S16LE"))
                                    .arg(rate)
                                    .arg(channels);
    GError *rawError = nullptr;
    GstHandle<GstElement> pipeline = adoptElement(gst_parse_launch(description.toUtf8().constData(), &rawError));
    GstHandle<GError> error(rawError);
    if (!pipeline || error) {
        return samples;
    }
    GstHandle<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    while (GstSample *raw = gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 5 * GST_SECOND)) {
        GstHandle<GstSample> sample(raw);
        GstBuffer *buffer = gst_sample_get_buffer(sample.get());
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const auto *data = reinterpret_cast<const Sample *>(map.data);
            for (std::size_t i = 0; i < map.size / sizeof(Sample); ++i) {
                if constexpr (isFloat) {
                    samples.push_back(Sample(data[i] * gain));
                } else {
                    samples.push_back(Sample(std::lround(data[i] * gain)));
                }
            }
            gst_buffer_unmap(buffer, &map);
        }
    }
    gint64 duration = -1;
    if (gst_element_query_duration(pipeline.get(), GST_FORMAT_TIME, &duration) && duration > 0) {
        gapless.settle(std::int64_t(gst_util_uint64_scale_round(guint64(duration), sampleRate, GST_SECOND)));
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    // The tones are made at sampleRate; what the file tells is in its frames.
    const auto atRate = [rate](std::int64_t frames) { return std::size_t(frames * rate / sampleRate) * channels; };
    const std::size_t skip = std::min(samples.size(), atRate(gapless.skip));
    samples.erase(samples.begin(), samples.begin() + qsizetype(skip));
    if (gapless.length >= 0) {
        samples.resize(std::min(samples.size(), atRate(gapless.length)));
    }
    return samples;
}

// The tone as a file of the format. MP3 and WMA as most are made today, by
// ffmpeg (libmp3lame, its gapless fields under the name "Lavc"; wmav2).
bool makeTone(const QString &extension, const QString &path)
{
    const media_files::Tone tone{toneMs, 440, toneAmplitude};
    const QString codec = extension == u"mp3" ? QStringLiteral("libmp3lame")
        : extension == u"wma"                 ? QStringLiteral("wmav2")
                                              : QString();
    if (codec.isEmpty()) {
        return media_files::makeMedia(extension, path, tone);
    }
    const QString source = path + QStringLiteral(".wav");
    return media_files::writeWav(source, tone)
        && media_files::encodeWith(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), source, QStringLiteral("-c:a"), codec,
                QStringLiteral("-b:a"), QStringLiteral("128k"), path});
}

// How long the decoded file is silent before its first loud sample, in ms.
double leadingSilenceMs(const std::vector<qint16> &samples)
{
    const auto loud = std::find_if(samples.begin(), samples.end(),
        [](qint16 sample) { return std::abs(int(sample)) > SoundProbe::defaultThreshold * 32768; });
    return double(loud - samples.begin()) / channels * 1000 / sampleRate;
}

double playbinOnce(Run &run, const QString &path)
{
    const QByteArray uri = fileUri(path);
    run.quietStart();
    const qint64 t0 = run.mark("playbin", path);
    GstHandle<GstElement> playbin = adoptElement(gst_element_factory_make("playbin", nullptr));
    g_object_set(playbin.get(), "uri", uri.constData(), "volume", playerGain, nullptr);
    gst_element_set_state(playbin.get(), GST_STATE_PLAYING);
    const double ms = run.heardAfter(t0);
    gst_element_set_state(playbin.get(), GST_STATE_NULL);
    return ms;
}

// A tone in the window on the X server, selected by Down from the silent
// file before it.
double xServerOnce(Run &run, XWindowRoad &road, const QString &name)
{
    run.quietStart();
    run.mark("x-server", name);
    return run.heardAfter(road.pressDown());
}

// A stream kept open (the floor through the server's PulseAudio layer, or PipeWire's native one) fed samples.
template <typename Stream, typename Sample>
double floorOnce(Run &run, Stream &stream, const std::vector<Sample> &samples, const char *road, const QString &extension)
{
    run.quietStart();
    const qint64 t0 = run.mark(road, extension);
    stream.play(samples);
    const double ms = run.heardAfter(t0);
    stream.cut();
    return ms;
}

// The lines of a pactl command's output; empty if it failed.
QStringList pactlLines(const QStringList &arguments)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), arguments);
    if (!pactl.waitForFinished(5000) || pactl.exitStatus() != QProcess::NormalExit || pactl.exitCode() != 0) {
        return {};
    }
    return QString::fromLocal8Bit(pactl.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// "pulseaudio", "PulseAudio (on PipeWire 0.3.65)"...
QString serverName()
{
    const QString prefix = QStringLiteral("Server Name: ");
    for (const QString &line : pactlLines({QStringLiteral("info")})) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size());
        }
    }
    return {};
}

// The cycle the player's native PipeWire stream asks, as "node.latency" says
// in "pactl list sink-inputs" ("64/48000"); empty through PulseAudio.
QString playerCycle()
{
    QString latency;
    bool ours = false;
    for (const QString &line : pactlLines({QStringLiteral("list"), QStringLiteral("sink-inputs")})) {
        const QString field = line.trimmed();
        if (field.startsWith(QLatin1String("Sink Input #"))) {
            if (ours && !latency.isEmpty()) {
                return latency;
            }
            ours = false;
            latency.clear();
        } else if (field == QLatin1String("application.name = \"Quivane\"")) {
            ours = true;
        } else if (field.startsWith(QLatin1String("node.latency = "))) {
            latency = field.section(u'"', 1, 1);
        }
    }
    return ours ? latency : QString();
}

// RUNNING, IDLE or SUSPENDED, as "pactl list sinks short" says.
QString sinkState(const QString &sink)
{
    for (const QString &line : pactlLines({QStringLiteral("list"), QStringLiteral("sinks"), QStringLiteral("short")})) {
        const QStringList fields = line.split(u'\t');
        if (fields.size() >= 5 && fields[1] == sink) {
            return fields[4].trimmed();
        }
    }
    return {};
}

// The WAV tone selected after the previous one has ended and the output has
// stopped feeding the server, in a window of its own started with
// QUIVANE_OUTPUT_IDLE_MS set. The first selection is a warm-up. Nothing else
// may play into the probe's sink meanwhile, or it would never be suspended.
QJsonObject afterIdle(Run &run, const QString &folder, const QString &wav)
{
    QDir().mkpath(folder);
    for (int i = 0; i <= idleTrials; ++i) {
        QFile::copy(wav, QStringLiteral("%1/i%2.wav").arg(folder).arg(i));
    }
    qputenv("QUIVANE_OUTPUT_IDLE_MS", QByteArray::number(outputIdleMs));
    std::unique_ptr<form1> window = startMainWindow(folder);
    Cell cell;
    QJsonArray waits;
    int suspended = 0;
    for (qint64 row = 0; row < window->File1->listCount(); ++row) {
        const bool measured = row > 0;
        if (measured) {
            QElapsedTimer waited;
            waited.start();
            bool isSuspended = false;
            while (!(isSuspended = sinkState(run.probe.sinkName()) == u"SUSPENDED")
                && waited.elapsed() < suspendWaitMs) {
                bench::pause(100);
            }
            suspended += isSuspended ? 1 : 0;
            waits.append(QJsonObject{{QStringLiteral("suspended"), isSuspended},
                {QStringLiteral("waited_ms"), qint64(waited.elapsed())}});
        }
        run.quietStart();
        const qint64 t0 = run.mark("idle", window->File1->list(row));
        bench::pressKey(*window, Qt::Key_Down);
        cell.record(run.heardAfter(t0), measured);
        // Played to its end, not cut.
        run.probe.silentFor(quietMs, toneMs + 2000);
    }
    window.reset();
    qunsetenv("QUIVANE_OUTPUT_IDLE_MS");
    return QJsonObject{{QStringLiteral("output_idle_ms"), outputIdleMs},
        {QStringLiteral("suspend_wait_ms"), suspendWaitMs},
        {QStringLiteral("trials"), idleTrials},
        {QStringLiteral("suspended"), suspended},
        {QStringLiteral("sink"), run.probe.sinkName()},
        {QStringLiteral("waits"), waits},
        {QStringLiteral("wav"), cell.json()}};
}

} // namespace

int runLatency(const QString &outPath)
{
    QTextStream err(stderr);
    SoundProbe probe;
    if (!probe.available()) {
        err << "latency: " << probe.unavailableReason() << "\n";
        return 1;
    }
    gst_init(nullptr, nullptr);
    bench::initMarks();
    const int rounds = bench::roundsWanted(50);
    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("samples"));
    QDir().mkpath(folder);

    // One file of each format, decoded once for the floor, copied for every round.
    std::map<QString, std::vector<qint16>> decoded;
    std::map<QString, std::vector<float>> decodedNative;
    std::map<QString, QString> masters;
    const QString gap = work.filePath(QStringLiteral("gap.wav"));
    media_files::writeWav(gap, {20, 440, 0.0});
    for (std::size_t f = 0; f < std::size(formats); ++f) {
        const QString extension = QString::fromLatin1(formats[f].extension);
        const QString master = work.filePath(QStringLiteral("tone.") + extension);
        if (!makeTone(extension, master)) {
            err << "latency: cannot make a " << extension << " file\n";
            return 1;
        }
        masters[extension] = master;
        decoded[extension] = decode<qint16>(master, playerGain, sampleRate);
        decodedNative[extension] = decode<float>(master, playerGain, nativeRate);
        // The tone, the silent file that cuts it; the tone again, heard for the
        // first time with "Volume égalisé" on, and its silent file.
        for (int r = 0; r <= rounds; ++r) {
            const QString stem = QStringLiteral("%1/r%2_%3_").arg(folder).arg(r, 3, 10, QLatin1Char('0')).arg(f);
            QFile::copy(master, stem + QStringLiteral("a.") + extension);
            QFile::copy(gap, stem + QStringLiteral("b.wav"));
            QFile::copy(master, stem + QStringLiteral("c.") + extension);
            QFile::copy(gap, stem + QStringLiteral("d.wav"));
        }
    }

    // Closed before the measure after idle, which wants the sink to itself.
    auto openStream = std::make_unique<OpenStream>(floorBufferUs());
    OpenStream &stream = *openStream;
    if (!stream.isOpen()) {
        err << "latency: cannot open the floor stream: " << stream.reason() << "\n";
        return 1;
    }
    Run run{probe, {}};
    // PipeWire's own recorder and floor, when the server is PipeWire's.
    const bool onPipeWire = serverName().contains(QLatin1String("PipeWire"));
    std::unique_ptr<pipewire_native::Connection> connection;
    std::unique_ptr<pipewire_native::Recorder> nativeRecorder;
    std::unique_ptr<pipewire_native::Floor> nativeFloorStream;
    QString nativeSkipped;
    if (onPipeWire) {
        connection = std::make_unique<pipewire_native::Connection>(pipewireSocketBesidePulse());
        nativeRecorder = std::make_unique<pipewire_native::Recorder>(*connection, probe.sinkName());
        nativeFloorStream = std::make_unique<pipewire_native::Floor>(*connection, nativeCycleFrames);
        if (!connection->isConnected()) {
            nativeSkipped = connection->reason();
        } else if (!nativeRecorder->isRecording()) {
            nativeSkipped = QStringLiteral("the native recorder hears nothing");
        } else if (!nativeFloorStream->isStreaming()) {
            nativeSkipped = QStringLiteral("the native floor does not stream");
        }
        if (nativeSkipped.isEmpty()) {
            run.firstLoudAfter = [recorder = nativeRecorder.get()](qint64 t0) {
                return recorder->firstLoudAfter(t0, SoundProbe::defaultThreshold);
            };
        } else {
            err << "latency: no native PipeWire measure: " << nativeSkipped << "\n";
            nativeFloorStream.reset();
            nativeRecorder.reset();
            connection.reset();
        }
    }

    const QStringList extraFormats{QStringLiteral("AIFF"), QStringLiteral("AU"), QStringLiteral("OGG"),
        QStringLiteral("MID")};
    std::unique_ptr<form1> window = startMainWindow(folder);
    bench::turnOnFormats(*window, extraFormats);
    // The same files in a window of its own, on a private X server.
    auto xWindow = std::make_unique<XWindowRoad>(folder, extraFormats);
    const QString xSkipped = xWindow->isReady() ? QString() : xWindow->reason();
    if (!xSkipped.isEmpty()) {
        err << "latency: no key through an X server: " << xSkipped << "\n";
    }
    int xWrongRows = 0;
    const qint64 count = window->File1->listCount();
    if (count != qint64(std::size(formats)) * 4 * (rounds + 1)) {
        err << "latency: the file list shows " << count << " files\n";
        return 1;
    }

    std::map<QString, Cell> app, appEven, xServer, floor, nativeFloor, playbin;
    MediaPlayer &player = *window->WindowsMediaPlayer1;
    std::vector<double> handler;
    int wrongRows = 0;
    QString lastTone;
    bool lastMeasured = false;
    for (qint64 row = 0; row < count; ++row) {
        const QString name = window->File1->list(row);
        const bool even = name.contains(QLatin1String("_c."));
        const bool tone = even || name.contains(QLatin1String("_a."));
        const bool measured = name.mid(1, 3).toInt() > 0;
        const QString extension = name.section(u'.', -1);
        if (tone) {
            run.quietStart();
        }
        const qint64 t0 = run.mark("app", name);
        bench::pressKey(*window, Qt::Key_Down);
        const qint64 t1 = bench::nowNs();
        wrongRows += window->File1->listIndex() == row ? 0 : 1;
        if (even) {
            appEven[extension].record(run.heardAfter(t0), measured);
            continue;
        }
        if (tone) {
            app[extension].record(run.heardAfter(t0), measured);
            if (measured) {
                handler.push_back(bench::msBetween(t0, t1));
            }
            lastTone = extension;
            lastMeasured = measured;
            continue;
        }
        if (name.contains(QLatin1String("_d."))) {
            // The other roads have no second tone: the window on the X server steps over both.
            player.setEqualized(false);
            if (xWindow->isReady()) {
                xWindow->pressDown();
                xWindow->pressDown();
                xWrongRows += xWindow->waitForRow(row, soundTimeoutMs) ? 0 : 1;
            }
            continue;
        }
        // The silent file has cut the tone; now the same tone by the other roads.
        bench::pause(40);
        if (!lastTone.isEmpty() && xWindow->isReady()) {
            const double ms = xServerOnce(run, *xWindow, window->File1->list(row - 1));
            // A sound heard from another row than the tone's is no measure.
            const bool onTone = xWindow->waitForRow(row - 1, soundTimeoutMs);
            xServer[lastTone].record(onTone ? ms : -1, lastMeasured);
            // Its silent file next, as here.
            xWindow->pressDown();
            const bool onGap = xWindow->waitForRow(row, soundTimeoutMs);
            xWrongRows += (onTone ? 0 : 1) + (onGap ? 0 : 1);
            bench::pause(40);
        }
        if (!lastTone.isEmpty()) {
            floor[lastTone].record(floorOnce(run, stream, decoded[lastTone], "floor", lastTone), lastMeasured);
            if (nativeFloorStream) {
                nativeFloor[lastTone].record(
                    floorOnce(run, *nativeFloorStream, decodedNative[lastTone], "native-floor", lastTone),
                    lastMeasured);
            }
            playbin[lastTone].record(playbinOnce(run, masters[lastTone]), lastMeasured);
            lastTone.clear();
        }
        // The next tone is heard with it on: chosen as a user does, before the selection.
        player.setEqualized(true);
    }

    const double floorReportedMs = stream.reportedLatencyMs();
    // Longer than asked at first if the machine made it miss cycles.
    const QString cycleAtEnd = playerCycle();
    // Lost on the way, after some of its figures.
    const QString xLost = xSkipped.isEmpty() ? xWindow->reason() : QString();
    xWindow.reset();
    window.reset();
    openStream.reset();
    // The idle sink is the probe's alone; what is heard after idle, by the recorder of the run.
    nativeFloorStream.reset();
    const QJsonObject idle = afterIdle(run, work.filePath(QStringLiteral("idle")), masters[QStringLiteral("wav")]);

    QJsonArray rows;
    for (const Format &format : formats) {
        const QString extension = QString::fromLatin1(format.extension);
        rows.append(QJsonObject{{QStringLiteral("name"), QString::fromLatin1(format.name)},
            {QStringLiteral("lead_ms"), leadingSilenceMs(decoded[extension])},
            {QStringLiteral("app"), app[extension].json()},
            {QStringLiteral("app_even"), appEven[extension].json()},
            {QStringLiteral("x_server"), xServer[extension].json()},
            {QStringLiteral("floor"), floor[extension].json()},
            {QStringLiteral("native_floor"), nativeFloor[extension].json()},
            {QStringLiteral("playbin"), playbin[extension].json()}});
    }
    const QJsonObject result{{QStringLiteral("server"), serverName()},
        {QStringLiteral("rounds"), rounds},
        {QStringLiteral("tone_ms"), toneMs},
        {QStringLiteral("floor_buffer_us"), floorBufferUs()},
        {QStringLiteral("floor_reported_latency_ms"), floorReportedMs},
        {QStringLiteral("recorder"), run.firstLoudAfter ? QStringLiteral("native") : QStringLiteral("pulse")},
        {QStringLiteral("native_floor_cycle"), nativeFloorStream || run.firstLoudAfter ? nativeCycleFrames : 0},
        {QStringLiteral("native_skipped"), nativeSkipped},
        {QStringLiteral("player_cycle_at_end"), cycleAtEnd},
        {QStringLiteral("wrong_rows"), wrongRows},
        {QStringLiteral("x_server"),
            QJsonObject{{QStringLiteral("skipped"), xSkipped}, {QStringLiteral("lost"), xLost},
                {QStringLiteral("wrong_rows"), xWrongRows}}},
        {QStringLiteral("handler"), bench::toJson(bench::summarize(handler))},
        {QStringLiteral("formats"), rows},
        {QStringLiteral("after_idle"), idle}};
    return bench::writeJson(outPath, result) ? 0 : 1;
}
