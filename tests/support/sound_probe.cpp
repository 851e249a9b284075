/*
 * Loads a null sink through pactl, points this process's PULSE_SINK at it and records its monitor
 * as a bounded queue of stamped peaks. The constructor works in that order and keeps the recorder
 * only once data has come in, so a null m_recorder means that nothing can be heard. The recording
 * thread appends blocks under a mutex, and the queries search them by stamp under the same mutex.
 * The waiting methods repeat such queries while the event loop runs, counting from the moment they
 * were called.
 */
#include "support/sound_probe.h"

#include "support/modal.h"
#include "support/monitor_recorder.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>

namespace {

constexpr int channels = MonitorRecorder::channels;
constexpr int framesPerBlock = MonitorRecorder::blockFrames;
// About five minutes of blocks.
constexpr std::size_t maxBlocks = 200000;

// The time of one block and the largest absolute sample in it, over both channels.
struct Block
{
    qint64 stamp;
    float peak;
};

// Blocks the caller for up to ten seconds. output may be null, but failure may not, since it is
// written on any error. A pactl that cannot be started fails here too, as waitForFinished() is
// then false.
bool runPactl(const QStringList &arguments, QString *output, QString *failure)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), arguments);
    if (!pactl.waitForFinished(10000) || pactl.exitStatus() != QProcess::NormalExit || pactl.exitCode() != 0) {
        *failure = QStringLiteral("pactl %1 failed: %2 %3")
                       .arg(arguments.join(u' '), pactl.errorString(),
                           QString::fromLocal8Bit(pactl.readAllStandardError()).trimmed());
        return false;
    }
    if (output) {
        *output = QString::fromLocal8Bit(pactl.readAllStandardOutput()).trimmed();
    }
    return true;
}

// The server's own rate, which its sinks run at unless told otherwise: a
// sink at another rate would have PipeWire resample twice on the way.
int serverRate()
{
    QString output;
    QString failure;
    if (runPactl({QStringLiteral("info")}, &output, &failure)) {
        // The line "Default Sample ...: s16le 2ch 44100Hz".
        static const QRegularExpression defaultFormat(QStringLiteral(R"(Default Sample [^:]*: \S+ \d+ch (\d+)Hz)"));
        if (const auto match = defaultFormat.match(output); match.hasMatch()) {
            return match.captured(1).toInt();
        }
    }
    // Used when pactl fails or prints no such line.
    return 44100;
}

// The tab-separated fields of each line of "pactl list <what> short".
QList<QStringList> pactlRows(const QString &what)
{
    QString output;
    QString failure;
    QList<QStringList> rows;
    // A failed call gives no rows, the same as an empty list.
    if (runPactl({QStringLiteral("list"), what, QStringLiteral("short")}, &output, &failure)) {
        for (const QString &line : output.split(u'\n', Qt::SkipEmptyParts)) {
            rows << line.split(u'\t');
        }
    }
    return rows;
}

} // namespace

struct SoundProbe::Recorder
{
    Recorder(const QString &sink, int rate, int fragmentFrames)
        : monitor(sink, rate, [this](const float *samples, qint64 stamp) {
            // The peak is worked out before the lock is taken, so that readers are not kept
            // waiting for it.
            float loudest = 0;
            for (int i = 0; i < framesPerBlock * channels; ++i) {
                loudest = std::max(loudest, std::abs(samples[i]));
            }
            std::lock_guard lock(mutex);
            blocks.push_back({stamp, loudest});
            // The oldest block goes first; a query that reaches further back sees only what is
            // left.
            if (blocks.size() > maxBlocks) {
                blocks.pop_front();
            }
        }, fragmentFrames)
    {
    }

    // First block stamped at or after sinceNs.
    std::deque<Block>::const_iterator from(qint64 sinceNs) const
    {
        // A binary search, which relies on the stamps being in ascending order. It takes no lock:
        // the caller must hold the mutex, and keep it while using the iterator.
        return std::lower_bound(blocks.begin(), blocks.end(), sinceNs,
            [](const Block &block, qint64 stamp) { return block.stamp < stamp; });
    }

    // How long the recording has been quiet, counted from sinceNs at the earliest.
    qint64 quietSpan(qint64 sinceNs, double threshold) const
    {
        std::lock_guard lock(mutex);
        // With nothing recorded since then, there is no proof of silence yet, so the span is 0.
        if (blocks.empty() || blocks.back().stamp < sinceNs) {
            return 0;
        }
        qint64 quietFrom = sinceNs;
        // Goes back from the newest block to the latest loud one. With sinceNs at 0 ms and the
        // newest block at 90 ms, a last loud block at 40 ms gives a span of 50 ms, and no loud
        // block gives 90 ms.
        for (auto it = blocks.rbegin(); it != blocks.rend() && it->stamp >= sinceNs; ++it) {
            if (it->peak > threshold) {
                quietFrom = it->stamp;
                break;
            }
        }
        return blocks.back().stamp - quietFrom;
    }

    mutable std::mutex mutex;
    std::deque<Block> blocks;
    // Last: its thread stops before what it fills goes.
    MonitorRecorder monitor;
};

SoundProbe::SoundProbe(int fragmentFrames)
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        m_reason = QStringLiteral("no sound server: set PULSE_SERVER (scripts/pulse.sh starts one)");
        return;
    }
    const QString sink = QStringLiteral("qvtest_%1").arg(QCoreApplication::applicationPid());
    const int sampleRate = serverRate();
    // pactl prints the index of the new module, which the destructor needs to unload it. On
    // failure the reason goes straight into m_reason.
    if (!runPactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                      QStringLiteral("sink_name=%1").arg(sink), QStringLiteral("rate=%1").arg(sampleRate),
                      QStringLiteral("channels=%1").arg(channels)},
            &m_moduleIndex, &m_reason)) {
        return;
    }
    m_sink = sink;
    m_rate = sampleRate;
    // Read by libpulse when this process's audio sink connects.
    qputenv("PULSE_SINK", m_sink.toUtf8());

    m_recorder = std::make_unique<Recorder>(m_sink, sampleRate, fragmentFrames);
    if (!m_recorder->monitor.isRecording()) {
        // Copied out before reset() destroys the monitor that holds it.
        m_reason = m_recorder->monitor.failure();
        m_recorder.reset();
        return;
    }
    const qint64 started = now();
    // No peak within full scale exceeds 1.0, so quietSpan() here tells only whether a block
    // stamped after started has come in, be it loud or not.
    if (!waitFor([&] { return m_recorder->monitor.hasFailed() || m_recorder->quietSpan(started, 1.0) > 0; }, 5000)
        || m_recorder->monitor.hasFailed()) {
        m_recorder.reset();
        m_reason = QStringLiteral("the monitor of %1 gives no data").arg(m_sink);
    }
}

SoundProbe::~SoundProbe()
{
    // Recording stops before the sink it listens to is unloaded.
    m_recorder.reset();
    // Set once the module is loaded, so the sink is also unloaded when recording failed to start.
    if (!m_moduleIndex.isEmpty()) {
        QString failure;
        runPactl({QStringLiteral("unload-module"), m_moduleIndex}, nullptr, &failure);
    }
}

bool SoundProbe::available() const
{
    return m_recorder != nullptr;
}

QString SoundProbe::unavailableReason() const
{
    return m_reason;
}

QString SoundProbe::sinkName() const
{
    return m_sink;
}

qint64 SoundProbe::now()
{
    return MonitorRecorder::now();
}

bool SoundProbe::heardSoundWithin(int ms, double threshold)
{
    const qint64 since = now();
    // Without a recorder, firstLoudAfter() stays at -1, and this waits out ms before it returns
    // false.
    return waitFor([&] { return firstLoudAfter(since, threshold) >= 0; }, ms);
}

bool SoundProbe::silentFor(int ms, int withinMs, double threshold)
{
    if (!m_recorder) {
        return false;
    }
    const qint64 since = now();
    const qint64 needed = qint64(ms) * 1000000;
    // A loud block starts the count again: with ms 500 and withinMs 1000, the last sound may come
    // about 1000 ms after the call.
    return waitFor([&] { return m_recorder->quietSpan(since, threshold) >= needed; }, withinMs + ms);
}

double SoundProbe::listen(int ms)
{
    const qint64 since = now();
    QTest::qWait(ms);
    return peakSince(since);
}

double SoundProbe::peakSince(qint64 sinceNs) const
{
    return peakBetween(sinceNs, std::numeric_limits<qint64>::max());
}

double SoundProbe::peakBetween(qint64 fromNs, qint64 toNs) const
{
    if (!m_recorder) {
        return 0;
    }
    std::lock_guard lock(m_recorder->mutex);
    double peak = 0;
    for (auto it = m_recorder->from(fromNs); it != m_recorder->blocks.end() && it->stamp < toNs; ++it) {
        peak = std::max(peak, double(it->peak));
    }
    return peak;
}

qint64 SoundProbe::firstLoudAfter(qint64 sinceNs, double threshold) const
{
    if (!m_recorder) {
        return -1;
    }
    std::lock_guard lock(m_recorder->mutex);
    const auto loud = std::find_if(m_recorder->from(sinceNs), m_recorder->blocks.cend(),
        [threshold](const Block &block) { return block.peak > threshold; });
    // The stamp is read under the lock, as the recording thread may drop the block once it is
    // released.
    return loud == m_recorder->blocks.cend() ? -1 : loud->stamp;
}

double SoundProbe::silenceMsBetween(qint64 fromNs, qint64 toNs) const
{
    if (!m_recorder) {
        return 0;
    }
    std::lock_guard lock(m_recorder->mutex);
    const auto quiet = std::count_if(m_recorder->from(fromNs), m_recorder->blocks.cend(),
        [&](const Block &block) { return block.stamp < toNs && block.peak == 0; });
    // Blocks to milliseconds: 441 silent blocks at 44100 Hz are 441 * 64 * 1000 / 44100 = 640 ms.
    return double(quiet) * framesPerBlock * 1000 / m_rate;
}

int SoundProbe::dropoutsBetween(qint64 fromNs, qint64 toNs, double loud) const
{
    if (!m_recorder) {
        return 0;
    }
    std::lock_guard lock(m_recorder->mutex);
    int dropouts = 0;
    // Silence at the very start of the range is no dropout for a loud above 0, whatever came
    // before the range.
    double before = 0;
    for (auto block = m_recorder->from(fromNs); block != m_recorder->blocks.cend() && block->stamp < toNs; ++block) {
        // Only the first silent block of a run counts: with loud 0.3, the peaks 0.5, 0, 0, 0.5, 0
        // give 2.
        if (block->peak == 0 && before >= loud) {
            ++dropouts;
        }
        before = block->peak;
    }
    return dropouts;
}

QStringList SoundProbe::streamsIn() const
{
    // Streams are listed with the index of their sink, not its name, so the index is looked up
    // first.
    QString sinkIndex;
    for (const QStringList &fields : pactlRows(QStringLiteral("sinks"))) {
        if (fields.size() > 1 && fields.at(1) == m_sink) {
            sinkIndex = fields.at(0);
        }
    }
    QStringList streams;
    for (const QStringList &fields : pactlRows(QStringLiteral("sink-inputs"))) {
        if (fields.size() > 1 && fields.at(1) == sinkIndex) {
            streams << fields.at(0);
        }
    }
    return streams;
}
