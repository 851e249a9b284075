// The player and the sound server it plays to: a private server of the kind
// the run is on (QUIVANE_SOUND_SERVER: pulse or pipewire), started, changed,
// stopped and started again by the test, recorded at its null sink's monitor.
#include "platform/media/engine/decoder_engine.h"
#include "platform/media/output/audio_output.h"
#include "platform/widgets/media_player.h"
#include "support/main_window_fixture.h"
#include "support/media_files.h"
#include "support/modal.h"
#include "support/sample_recorder.h"
#include "support/unexpected_windows.h"
#include "support/test_player.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QtEndian>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QString serverKind()
{
    const QString kind = qEnvironmentVariable("QUIVANE_SOUND_SERVER");
    return kind.isEmpty() ? QStringLiteral("pulse") : kind;
}

QString script()
{
    return qEnvironmentVariable("QUIVANE_SOURCE_DIR") + QStringLiteral("/scripts/sound_server.sh");
}

// Where PipeWire's own socket is, for its tools.
QString pipewireRuntime;

// Runs a program to its end; its standard output, or a null string when it failed.
QString run(const QString &program, const QStringList &arguments, int timeoutMs = 30000)
{
    QProcess process;
    if (!pipewireRuntime.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), pipewireRuntime);
        process.setProcessEnvironment(environment);
    }
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        qWarning().noquote() << program << arguments.join(u' ') << "failed:" << process.readAllStandardError();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString pactl(const QStringList &arguments)
{
    return run(QStringLiteral("pactl"), arguments);
}

// A private server of this run's kind in a folder of its own, whose address
// stays the same when it is stopped and started again.
class PrivateServer
{
public:
    PrivateServer() { start(); }
    ~PrivateServer() { stop(); }
    PrivateServer(const PrivateServer &) = delete;
    PrivateServer &operator=(const PrivateServer &) = delete;

    bool start()
    {
        const QStringList arguments{QStringLiteral("start"), serverKind(), m_dir.path(), QStringLiteral("48000")};
        const QString address = run(script(), arguments, 60000).trimmed();
        if (address.isEmpty()) {
            return false;
        }
        m_address = address;
        m_running = true;
        const bool pipewire = serverKind() == QStringLiteral("pipewire");
        pipewireRuntime = pipewire ? m_dir.filePath(QStringLiteral("runtime")) : QString();
        // This process, its player and the pactl calls talk to it alone.
        qputenv("PULSE_SERVER", m_address.toUtf8());
        qunsetenv("PULSE_SINK");
        return true;
    }

    void stop()
    {
        if (m_running) {
            run(script(), {QStringLiteral("stop"), m_dir.path()}, 60000);
            m_running = false;
        }
    }

    bool isRunning() const { return m_running; }
    QString address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QString m_address;
    bool m_running = false;
};

// A 16-bit PCM WAV of noise from a seed, channels independent: any resampling,
// conversion or shift shows as a sample that differs.
bool writeNoiseWav(const QString &path, int rate, int channels, int frames, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray data;
    for (int i = 0; i < frames * channels; ++i) {
        // Half scale, never 0 at the start, so that the first frame is found.
        const auto value = qToLittleEndian(qint16((int(random.bounded(32768u)) - 16384) | 1));
        data.append(reinterpret_cast<const char *>(&value), 2);
    }
    return media_files::writeWavAround(path, data, quint32(rate), quint16(channels));
}

// The file's frames as the sink should carry them: stereo floats, a mono
// channel on both sides.
std::vector<float> expectedFrames(const QString &path, int channels)
{
    const QByteArray bytes = media_files::readBytes(path).mid(44);
    std::vector<float> frames;
    for (qsizetype at = 0; at + 2 * channels <= bytes.size(); at += 2 * channels) {
        for (int c = 0; c < 2; ++c) {
            const qint16 value = qFromLittleEndian<qint16>(bytes.constData() + at + 2 * std::min(c, channels - 1));
            frames.push_back(float(value) / 32768.0f);
        }
    }
    return frames;
}

// The properties of the sink inputs the server lists, one map per stream.
QList<QMap<QString, QString>> sinkInputs()
{
    QList<QMap<QString, QString>> inputs;
    const QRegularExpression property(QStringLiteral(R"re(^\s+([\w.]+) = "(.*)"$)re"));
    const QRegularExpression field(QStringLiteral(R"(^\s+(Corked|Sink): (.*)$)"));
    // The stream's sample format, "float32le 2ch 48000Hz", kept as "format".
    const QRegularExpression format(QStringLiteral(R"(^\s+Sample [^:]*: (.*)$)"));
    for (const QString &line : pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}).split(u'\n')) {
        if (line.startsWith(QStringLiteral("Sink Input #"))) {
            inputs.append({{QStringLiteral("index"), line.mid(12)}});
        } else if (inputs.isEmpty()) {
            continue;
        } else if (const auto match = property.match(line); match.hasMatch()) {
            inputs.last().insert(match.captured(1), match.captured(2));
        } else if (const auto other = field.match(line); other.hasMatch()) {
            inputs.last().insert(other.captured(1), other.captured(2));
        } else if (const auto sample = format.match(line); sample.hasMatch()) {
            inputs.last().insert(QStringLiteral("format"), sample.captured(1));
        }
    }
    return inputs;
}

// The player's stream, as the server lists it; empty when it has none.
QMap<QString, QString> playerStream()
{
    for (const auto &input : sinkInputs()) {
        const QString pid = QString::number(QCoreApplication::applicationPid());
        if (input.value(QStringLiteral("application.process.id")) == pid) {
            return input;
        }
    }
    return {};
}

QString sinkState(const QString &sink)
{
    const QString sinks = pactl({QStringLiteral("list"), QStringLiteral("sinks"), QStringLiteral("short")});
    for (const QString &line : sinks.split(u'\n')) {
        const QStringList fields = line.split(u'\t');
        if (fields.size() >= 5 && fields.at(1) == sink) {
            return fields.at(4);
        }
    }
    return {};
}

// The cycle the player's PipeWire stream asks, in frames at 48 kHz; 0 if none.
int playerCycle()
{
    return playerStream().value(QStringLiteral("node.latency")).section(u'/', 0, 0).toInt();
}

// PipeWire's data thread in this process: the one thread in real time above the others'.
pid_t dataThread()
{
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        const auto thread = pid_t(task.toInt());
        sched_param parameter{};
        if ((sched_getscheduler(thread) & ~SCHED_RESET_ON_FORK) == SCHED_FIFO && sched_getparam(thread, &parameter) == 0
            && parameter.sched_priority > 50) {
            return thread;
        }
    }
    return 0;
}

// Whether this process has a thread of that name in real time.
bool namedThreadInRealTime(const QByteArray &name)
{
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name
            && (sched_getscheduler(pid_t(task.toInt())) & ~SCHED_RESET_ON_FORK) == SCHED_FIFO) {
            return true;
        }
    }
    return false;
}

// Keeps thread off the processor for ms, as a machine too busy for it would: both
// on one processor, and a thread above it in real time spinning there. False if
// this process may not.
bool holdThread(pid_t thread, int ms)
{
    cpu_set_t all;
    if (sched_getaffinity(thread, sizeof all, &all) != 0) {
        return false;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (sched_setaffinity(thread, sizeof one, &one) != 0) {
        return false;
    }
    std::atomic_bool held = false;
    std::thread holder([&] {
        const sched_param highest{sched_get_priority_max(SCHED_FIFO)};
        if (sched_setaffinity(0, sizeof one, &one) != 0 || sched_setscheduler(0, SCHED_FIFO, &highest) != 0) {
            return;
        }
        held = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
        }
    });
    holder.join();
    sched_setaffinity(thread, sizeof all, &all);
    return held;
}

// Loads a float null sink at rate; its name.
QString addSink(const QString &name, int rate)
{
    pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name,
        QStringLiteral("format=float32le"), QStringLiteral("rate=%1").arg(rate), QStringLiteral("channels=2")});
    return name;
}

// Makes the sink the default, where the streams that follow the default go.
void setDefaultSink(const QString &name, int rate)
{
    pactl({QStringLiteral("set-default-sink"), name});
    if (serverKind() == QStringLiteral("pipewire")) {
        // PipeWire runs its whole graph at one rate: the sink's, so that nothing is resampled inside it.
        run(QStringLiteral("pw-metadata"),
            {QStringLiteral("-n"), QStringLiteral("settings"), QStringLiteral("0"), QStringLiteral("clock.force-rate"),
                QString::number(rate)});
    }
}

// What the sink carries from frame from on, once a sound has come and 200 ms
// of silence have followed it (at most 10 s: a slow machine starts late).
std::vector<float> recordSound(SampleRecorder &recorder, qint64 from, int rate)
{
    std::vector<float> recorded;
    waitFor(
        [&] {
            recorded = recorder.frames(from, recorder.count());
            const auto loud = std::find_if(recorded.rbegin(), recorded.rend(), [](float v) { return v != 0.0f; });
            return loud != recorded.rend() && loud - recorded.rbegin() > 2 * rate / 5;
        },
        10000);
    return recorded;
}

// Where the expected frames start in what was recorded, as an index of its
// samples; -1 if nowhere.
qint64 findStart(const std::vector<float> &recorded, const std::vector<float> &expected)
{
    for (std::size_t at = 0; at + 8 <= recorded.size() && expected.size() >= 8; at += 2) {
        if (std::equal(expected.begin(), expected.begin() + 8, recorded.begin() + qsizetype(at))) {
            return qint64(at);
        }
    }
    return -1;
}

// What the sink carried holds the expected frames, sample for sample. On a
// loaded machine the server may run dry now and then: digital silence, after
// which the file must go on exactly, where it was or past what was dropped.
void compareExact(const std::vector<float> &recorded, const std::vector<float> &expected)
{
    const qint64 start = findStart(recorded, expected);
    QVERIFY2(start >= 0, "the file's first frames are not in what the sink carried");
    std::size_t at = std::size_t(start);
    int dropouts = 0;
    for (std::size_t k = 0; k < expected.size();) {
        QVERIFY2(at < recorded.size(), "the sink carried less than the whole file");
        if (recorded[at] == expected[k]) {
            ++at;
            ++k;
            continue;
        }
        if (recorded[at] != 0.0f || ++dropouts > 3) {
            QFAIL(qPrintable(QStringLiteral("sample %1 differs: %2 for %3 (after %4 dropouts)")
                                 .arg(k)
                                 .arg(recorded[at])
                                 .arg(expected[k])
                                 .arg(dropouts)));
        }
        std::size_t resumed = at;
        while (resumed < recorded.size() && recorded[resumed] == 0.0f) {
            ++resumed;
        }
        resumed -= resumed % 2;
        std::size_t frame = k - k % 2;
        const auto goesOnFrom = [&](std::size_t from) {
            return from + 8 <= expected.size() && resumed + 8 <= recorded.size()
                && std::equal(expected.begin() + qsizetype(from), expected.begin() + qsizetype(from + 8),
                    recorded.begin() + qsizetype(resumed));
        };
        while (frame + 8 <= expected.size() && !goesOnFrom(frame)) {
            frame += 2;
        }
        QVERIFY2(goesOnFrom(frame),
            qPrintable(QStringLiteral("after silence at sample %1 the file does not go on").arg(k)));
        at = resumed;
        k = frame;
    }
}

// Plays a file of 16-bit noise with the player, recorded by recorder: it must
// reach the sink sample for sample.
void checkExact(MediaPlayer &player, SampleRecorder &recorder, const QString &name, int rate)
{
    const qint64 from = recorder.count();
    player.setUrl(name);
    compareExact(recordSound(recorder, from, rate), expectedFrames(name, 2));
}

// What this process writes to its standard error meanwhile, libraries' own
// writes included, kept instead of shown.
class ErrorOutput
{
public:
    ErrorOutput()
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        if (m_file.open() && m_saved >= 0) {
            ::dup2(m_file.handle(), STDERR_FILENO);
        }
    }
    ~ErrorOutput() { release(); }
    ErrorOutput(const ErrorOutput &) = delete;
    ErrorOutput &operator=(const ErrorOutput &) = delete;

    // Gives the standard error back; what was written to it.
    QString release()
    {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
            m_file.seek(0);
            m_text = QString::fromLocal8Bit(m_file.readAll());
        }
        return m_text;
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
    QString m_text;
};

} // namespace

class TestSoundServer : public QObject
{
    Q_OBJECT

private:
    QString file(const QString &name) const { return m_files.filePath(name); }
    // A player at full volume, its decoder ready; what watches its engine.
    DecoderWatch &startPlayer()
    {
        m_player = std::make_unique<TestPlayer>();
        m_player->setVolume(100);
        m_player->waitForDecoder();
        return m_player->watch();
    }
    // Waits, at most ms, for the player's stream to be on the server, then
    // selects name until the sink carries sound. How long the stream took to
    // come; -1 if it did not, or the selection did not sound.
    qint64 soundsWithin(const QString &name, const QString &sink, int ms);

    std::unique_ptr<PrivateServer> m_server;
    std::unique_ptr<TestPlayer> m_player;
    QTemporaryDir m_files;

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void streamIsNamed();
    void mixesInRealTime();
    void playsAtTheSinksRate_data();
    void playsAtTheSinksRate();
    void followsTheSinksRate();
    void lengthensTheCycleItMisses();
    void restsWhenIdle();
    void comesBackWithTheServer();
    void findsAServerThatStartsLater();
};

void TestSoundServer::initTestCase()
{
    if (!QFile::exists(script()) || run(QStringLiteral("pactl"), {QStringLiteral("--version")}).isNull()) {
        QSKIP("needs QUIVANE_SOURCE_DIR pointing at the sources, and pactl");
    }
    // Short, so that the test sees the stream rest.
    qputenv("QUIVANE_OUTPUT_IDLE_MS", "1500");
    QVERIFY(m_files.isValid());
    QVERIFY(media_files::writeWav(file(QStringLiteral("tone.wav")), {300, 440, 0.5}));
    QVERIFY(media_files::writeWav(file(QStringLiteral("long.wav")), {4000, 440, 0.5}));
}

void TestSoundServer::init()
{
    m_server = std::make_unique<PrivateServer>();
    QVERIFY2(m_server->isRunning(), "the private sound server did not start");
}

void TestSoundServer::cleanup()
{
    m_player.reset();
    m_server.reset();
}

qint64 TestSoundServer::soundsWithin(const QString &name, const QString &sink, int ms)
{
    QElapsedTimer clock;
    clock.start();
    if (!waitFor([] { return !playerStream().isEmpty(); }, ms)) {
        return -1;
    }
    const qint64 streamBack = clock.elapsed();
    // A null sink that nobody has recorded yet renders its first two seconds
    // in one block: the recording starts once that has come, and what the
    // player does is then heard as it happens.
    SampleRecorder recorder(sink, 48000);
    if (!recorder.waitForData()) {
        return -1;
    }
    QElapsedTimer selected;
    selected.start();
    while (selected.elapsed() < 1000) {
        const qint64 from = recorder.count();
        m_player->setUrl(QString());
        m_player->setUrl(file(name));
        QTest::qWait(100);
        for (const float sample : recorder.between(from, recorder.count())) {
            if (std::abs(sample) > 0.1f) {
                return streamBack;
            }
        }
    }
    return -1;
}

void TestSoundServer::streamIsNamed()
{
    m_player = std::make_unique<TestPlayer>();
    m_player->waitForDecoder();
    m_player->setUrl(file(QStringLiteral("long.wav")));
    QMap<QString, QString> stream;
    QVERIFY(waitFor([&] { return !(stream = playerStream()).isEmpty(); }, 5000));
    // What a volume control shows, and what the server remembers the user's device choice by.
    QCOMPARE(stream.value(QStringLiteral("application.name")), QStringLiteral("Quivane"));
    QCOMPARE(stream.value(QStringLiteral("application.id")), QStringLiteral("quivane"));
    QCOMPARE(stream.value(QStringLiteral("application.icon_name")), QStringLiteral("quivane"));
    QCOMPARE(stream.value(QStringLiteral("application.process.binary")), QStringLiteral("test_sound_server"));
    QCOMPARE(stream.value(QStringLiteral("media.role")), QStringLiteral("production"));
    QCOMPARE(stream.value(QStringLiteral("media.name")), QStringLiteral("Lecture"));
    if (serverKind() == QStringLiteral("pipewire")) {
        // PipeWire's own stream, not one through its PulseAudio server, at the cycle it asks: the one
        // set, or 64 frames, lengthened by four or two on a machine that made it miss a cycle or nearly.
        const QByteArray quantum = qgetenv("QUIVANE_PIPEWIRE_QUANTUM");
        const QStringList asked = quantum.isEmpty()
            ? QStringList{QStringLiteral("64/48000"), QStringLiteral("128/48000"), QStringLiteral("256/48000"),
                  QStringLiteral("512/48000"), QStringLiteral("1024/48000")}
            : QStringList{QStringLiteral("%1/48000").arg(quantum)};
        QVERIFY2(asked.contains(stream.value(QStringLiteral("node.latency"))),
            qPrintable(stream.value(QStringLiteral("node.latency"))));
        QVERIFY(!stream.contains(QStringLiteral("pulse.server.type")));
    }
}

void TestSoundServer::mixesInRealTime()
{
    // The thread that makes the frames, PipeWire's data thread or the
    // PulseAudio output's, is one a busy machine cannot hold back. The tests
    // run as root, who may have it without RealtimeKit.
    startPlayer();
    m_player->setUrl(file(QStringLiteral("long.wav")));
    QVERIFY(waitFor([&] { return !playerStream().isEmpty(); }, 5000));
    if (serverKind() == QStringLiteral("pipewire")) {
        QVERIFY(dataThread() != 0);
    } else {
        QVERIFY(waitFor([] { return namedThreadInRealTime("quivane-pulse"); }, 3000));
    }
}

void TestSoundServer::playsAtTheSinksRate_data()
{
    QTest::addColumn<int>("sinkRate");
    QTest::addColumn<int>("fileRate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("exact");
    QTest::newRow("48 kHz on 48 kHz") << 48000 << 48000 << 2 << true;
    QTest::newRow("44.1 kHz on 44.1 kHz") << 44100 << 44100 << 2 << true;
    QTest::newRow("mono 48 kHz on 48 kHz") << 48000 << 48000 << 1 << true;
    QTest::newRow("96 kHz on 48 kHz") << 48000 << 96000 << 2 << false;
    QTest::newRow("48 kHz on 96 kHz") << 96000 << 48000 << 2 << false;
}

void TestSoundServer::playsAtTheSinksRate()
{
    QFETCH(int, sinkRate);
    QFETCH(int, fileRate);
    QFETCH(int, channels);
    QFETCH(bool, exact);
    const QString sink = addSink(QStringLiteral("rate%1").arg(sinkRate), sinkRate);
    setDefaultSink(sink, sinkRate);
    SampleRecorder recorder(sink, sinkRate);
    QVERIFY2(recorder.waitForData(), "the sink's monitor could not be recorded");
    const DecoderWatch &watch = startPlayer();
    // The sink's rate reaches the player; the next file is decoded to it.
    QTRY_VERIFY_WITH_TIMEOUT(watch.isReady() && watch.rate() == sinkRate, 10000);

    const QString name = QStringLiteral("noise-%1-%2.wav").arg(fileRate).arg(channels);
    const int frames = fileRate * 3 / 10;
    QVERIFY(writeNoiseWav(file(name), fileRate, channels, frames, quint32(fileRate + channels)));
    const qint64 from = recorder.count();
    m_player->setUrl(file(name));
    const std::vector<float> recorded = recordSound(recorder, from, sinkRate);
    // The server is given frames at the sink's rate: it resamples nothing.
    const QMap<QString, QString> stream = playerStream();
    QVERIFY2(stream.value(QStringLiteral("format")).contains(QStringLiteral("%1Hz").arg(sinkRate)),
        qPrintable(QStringLiteral("the stream plays at %1").arg(stream.value(QStringLiteral("format")))));

    if (exact) {
        compareExact(recorded, expectedFrames(file(name), channels));
        return;
    }
    // Resampled once, by the decoder: the sound lasts as long as the file, at the sink's rate.
    qint64 first = -1;
    qint64 last = -1;
    for (qint64 k = 0; k < qint64(recorded.size()) / 2; ++k) {
        if (std::abs(recorded[size_t(2 * k)]) > 0.05f) {
            first = first < 0 ? k : first;
            last = k;
        }
    }
    QVERIFY2(first >= 0, "nothing was heard");
    const double heardMs = double(last - first + 1) * 1000.0 / sinkRate;
    QVERIFY2(std::abs(heardMs - 300.0) < 3.0, qPrintable(QStringLiteral("heard for %1 ms").arg(heardMs)));
}

void TestSoundServer::followsTheSinksRate()
{
    // A sink at another rate becomes the default while a file plays: the next file plays at its rate.
    const QString sink = addSink(QStringLiteral("other"), 44100);
    SampleRecorder recorder(sink, 44100);
    QVERIFY2(recorder.waitForData(), "the sink's monitor could not be recorded");
    const DecoderWatch &watch = startPlayer();
    QCOMPARE(watch.rate(), 48000);
    m_player->setUrl(file(QStringLiteral("long.wav")));
    QTest::qWait(300);

    setDefaultSink(sink, 44100);
    QTRY_COMPARE_WITH_TIMEOUT(watch.rate(), 44100, 5000);
    QVERIFY(writeNoiseWav(file(QStringLiteral("follow.wav")), 44100, 2, 44100 * 3 / 10, 7));
    checkExact(*m_player, recorder, file(QStringLiteral("follow.wav")), 44100);
    const QMap<QString, QString> stream = playerStream();
    QCOMPARE(stream.value(QStringLiteral("format")), QStringLiteral("float32le 2ch 44100Hz"));
}

void TestSoundServer::lengthensTheCycleItMisses()
{
    if (serverKind() != QStringLiteral("pipewire")) {
        QSKIP("the native PipeWire stream's own cycle");
    }
    // Free of the cycle a run may hold for the other tests.
    const QByteArray held = qgetenv("QUIVANE_PIPEWIRE_QUANTUM");
    qunsetenv("QUIVANE_PIPEWIRE_QUANTUM");
    const auto restore = qScopeGuard([&] {
        if (!held.isEmpty()) {
            qputenv("QUIVANE_PIPEWIRE_QUANTUM", held);
        }
    });
    startPlayer();
    m_player->setUrl(file(QStringLiteral("long.wav")));
    QVERIFY(waitFor([] { return playerCycle() > 0; }, 5000));
    // A machine that was too busy for it already has it longer than the first.
    const int first = playerCycle();
    if (first >= 1024) {
        QSKIP("this machine made the stream take its longest cycle already");
    }
    const pid_t thread = dataThread();
    QVERIFY(thread > 0);
    const int underflows = AudioOutput::underflows();
    // Held a millisecond longer than two cycles: one, begun and due within the
    // hold, is missed, heard as a gap, and one four times as long asked.
    if (!holdThread(thread, 2 * first * 1000 / 48000 + 1)) {
        QSKIP("this process may not run a thread in real time");
    }
    QVERIFY(waitFor([&] { return playerCycle() >= std::min(first * 4, 1024); }, 3000));
    QVERIFY(AudioOutput::underflows() > underflows);
}

void TestSoundServer::restsWhenIdle()
{
    if (serverKind() == QStringLiteral("pulse")) {
        // The stock PulseAudio suspends idle sinks; the private one is told to, quickly.
        pactl({QStringLiteral("load-module"), QStringLiteral("module-suspend-on-idle"), QStringLiteral("timeout=1")});
    }
    m_player = std::make_unique<TestPlayer>();
    m_player->waitForDecoder();
    m_player->setUrl(file(QStringLiteral("tone.wav")));
    QTRY_COMPARE_WITH_TIMEOUT(playerStream().value(QStringLiteral("Corked")), QStringLiteral("no"), 5000);
    // 300 ms of sound, 1.5 s of silence: the stream rests, and the sink sleeps.
    QTRY_COMPARE_WITH_TIMEOUT(playerStream().value(QStringLiteral("Corked")), QStringLiteral("yes"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(sinkState(QStringLiteral("nullsink")), QStringLiteral("SUSPENDED"), 10000);
    // The next selection sounds at once, through the same stream.
    const QString index = playerStream().value(QStringLiteral("index"));
    QVERIFY(soundsWithin(QStringLiteral("tone.wav"), QStringLiteral("nullsink"), 1000) >= 0);
    QCOMPARE(playerStream().value(QStringLiteral("Corked")), QStringLiteral("no"));
    QCOMPARE(playerStream().value(QStringLiteral("index")), index);
}

void TestSoundServer::comesBackWithTheServer()
{
    UnexpectedWindows windows;
    m_player = std::make_unique<TestPlayer>();
    m_player->waitForDecoder();
    QVERIFY(soundsWithin(QStringLiteral("tone.wav"), QStringLiteral("nullsink"), 3000) >= 0);
    m_player->setUrl(file(QStringLiteral("long.wav")));
    QTest::qWait(200);

    // The server goes while a file plays: previews go on, silent, with nothing said.
    m_server->stop();
    QElapsedTimer answered;
    for (int i = 0; i < 10; ++i) {
        answered.start();
        m_player->setUrl(file(i % 2 ? QStringLiteral("tone.wav") : QStringLiteral("long.wav")));
        QVERIFY2(answered.elapsed() < 100, "a selection waited for the missing server");
        QTest::qWait(100);
    }
    QVERIFY2(windows.seen().isEmpty(), qPrintable(windows.seen().join(u'\n')));

    QVERIFY(m_server->start());
    const qint64 took = soundsWithin(QStringLiteral("tone.wav"), QStringLiteral("nullsink"), 2000);
    QVERIFY2(took >= 0, "the stream was not back within 2 s of the server's return, or did not sound");
    qInfo() << "the stream was back" << took << "ms after the server, and sounded";
    QVERIFY(windows.seen().isEmpty());
}

void TestSoundServer::findsAServerThatStartsLater()
{
    UnexpectedWindows windows;
    m_server->stop();
    ErrorOutput errors;
    m_player = std::make_unique<TestPlayer>();
    m_player->waitForDecoder();
    m_player->setUrl(file(QStringLiteral("tone.wav")));
    QTest::qWait(600);
    QVERIFY(windows.seen().isEmpty());
    // Without a server, the stand-in sink is chosen without a word from the
    // device layers that are not there.
    const QString said = errors.release();
    QVERIFY2(!said.contains(QLatin1String("ALSA lib")) && !said.contains(QLatin1String("AL lib")), qPrintable(said));

    QVERIFY(m_server->start());
    const qint64 took = soundsWithin(QStringLiteral("tone.wav"), QStringLiteral("nullsink"), 2000);
    QVERIFY2(took >= 0, "the stream was not there within 2 s of the server's start, or did not sound");
    qInfo() << "the stream came" << took << "ms after the server, and sounded";
    QVERIFY(!playerStream().isEmpty());
    QVERIFY(windows.seen().isEmpty());
}

QTEST_MAIN(TestSoundServer)
#include "test_sound_server.moc"
