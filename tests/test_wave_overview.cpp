// The overview of the file being heard: made by a decoder process of its own,
// for every format, progressively, kept for a file opened again, dropped for
// the next file, and never in the way of the sound.
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include "platform/media/engine/decoder_engine.h"
#include "support/decoder_watch.h"
#include "support/media_files.h"
#include "support/modal.h"
#include "support/sound_probe.h"
#include "support/watchdog.h"

#include <cmath>
#include <csignal>
#include <memory>
#include <sched.h>
#include <sys/types.h>

using media_files::Tone;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int slowdown = 6;
#else
constexpr int slowdown = 1;
#endif

// Long enough for a first MIDI file, whose sound font loads first.
constexpr int completeWithinMs = 20000 * slowdown;

// Full scale of a peak, 0 to 1: the highest of |minimum| and |maximum| over
// the bins that lie wholly within [fromMs, toMs).
double peakOf(const WaveOverview &overview, int channel, qint64 fromMs, qint64 toMs)
{
    int highest = 0;
    for (int bin = 0; bin < overview.bins(); ++bin) {
        const qint64 startMs = bin * overview.binFrames * 1000 / overview.rate;
        const qint64 endMs = (bin + 1) * overview.binFrames * 1000 / overview.rate;
        if (startMs >= fromMs && endMs <= toMs) {
            highest = std::max({highest, std::abs(int(overview.minimum(bin, channel))),
                std::abs(int(overview.maximum(bin, channel)))});
        }
    }
    return highest / 32767.0;
}

// 16-bit stereo samples: a tone of amplitude in the left channel only, then silence.
QByteArray leftToneThenSilence(int toneMs, int silenceMs, double amplitude)
{
    constexpr int rate = 44100;
    const int toneFrames = rate * toneMs / 1000;
    const int frames = toneFrames + rate * silenceMs / 1000;
    QByteArray data(frames * 4, '\0');
    auto *samples = reinterpret_cast<qint16 *>(data.data());
    for (int i = 0; i < toneFrames; ++i) {
        const double value = amplitude * std::sin(2 * M_PI * 440 * i / rate);
        samples[2 * i] = qToLittleEndian(qint16(std::lround(value * 32767)));
    }
    return data;
}

// The processor time a process has taken so far, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // After the command's closing parenthesis: state is field 3, utime 14, stime 15.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

} // namespace

class TestWaveOverview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void becomesComplete_data();
    void becomesComplete();
    void binsFollowTheSound();
    void fillsProgressively();
    void keptForAFileOpenedAgain();
    void badFileGivesNone_data();
    void badFileGivesNone();
    void heldKeyEndsWithTheLastFile();
    void runsAtIdlePriority();
    void lostProcessCostsNoSound_data();
    void lostProcessCostsNoSound();

private:
    QString file(const QString &name) const { return m_dir.filePath(name); }
    bool completes(int withinMs = completeWithinMs);

    std::unique_ptr<SoundProbe> m_probe;
    QTemporaryDir m_dir;
    std::unique_ptr<DecoderWatch> m_watch;
    std::unique_ptr<DecoderEngine> m_engine;
};

void TestWaveOverview::initTestCase()
{
    m_probe = std::make_unique<SoundProbe>();
    QVERIFY(m_dir.isValid());
    for (const char *format : {"wav", "aiff", "au", "mp3", "ogg", "wma", "mid", "avi", "mpg", "wmv"}) {
        const QString extension = QString::fromLatin1(format);
        QVERIFY2(media_files::makeMedia(extension, file(QStringLiteral("tone.") + extension), Tone{1500, 440, 0.5}),
            format);
    }
    QVERIFY(media_files::writeWavAround(file(QStringLiteral("left.wav")), leftToneThenSilence(1000, 1000, 0.5), 44100, 2));
    QVERIFY(media_files::writeWav(file(QStringLiteral("long.wav")), Tone{180000, 440, 0.5}));
    QVERIFY(media_files::writeWav(file(QStringLiteral("a.wav")), Tone{800, 440, 0.3}));
    QVERIFY(media_files::writeWav(file(QStringLiteral("b.wav")), Tone{800, 440, 0.6}));
    QVERIFY(media_files::writeRandomBytes(file(QStringLiteral("noise.mp3"))));
    QVERIFY(media_files::writeEmpty(file(QStringLiteral("empty.wav"))));
    QVERIFY(media_files::writeTruncatedWav(file(QStringLiteral("header.wav")), 30));
    QVERIFY(media_files::writeBytes(file(QStringLiteral("text.avi")), "not a film at all\n"));
}

void TestWaveOverview::init()
{
    m_watch = std::make_unique<DecoderWatch>();
    m_engine = m_watch->makeEngine();
    // Every process up, as after the window's first paint.
    QVERIFY(m_watch->prepareAndWait(true));
}

void TestWaveOverview::cleanup()
{
    m_engine.reset();
    m_watch.reset();
}

bool TestWaveOverview::completes(int withinMs)
{
    return waitFor([&] { return m_engine->overview().complete; }, withinMs);
}

void TestWaveOverview::becomesComplete_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("amplitude");
    for (const char *format : {"wav", "aiff", "au", "mp3", "ogg", "wma", "avi", "mpg", "wmv"}) {
        QTest::newRow(format) << QStringLiteral("tone.") + QLatin1String(format) << 0.5;
    }
    // The synthesizer's note: as loud as it plays it.
    QTest::newRow("mid") << QStringLiteral("tone.mid") << 0.0;
}

void TestWaveOverview::becomesComplete()
{
    QFETCH(QString, name);
    QFETCH(double, amplitude);
    Watchdog watchdog;
    QSignalSpy changed(m_engine.get(), &MediaEngine::overviewChanged);
    QElapsedTimer clock;
    clock.start();
    m_engine->open(file(name), false);
    QVERIFY2(completes(), qPrintable(name));
    qInfo("%s: complete after %lld ms", qPrintable(name), clock.elapsed());
    QVERIFY(changed.count() >= 1);

    const WaveOverview overview = m_engine->overview();
    QCOMPARE(overview.channels, 2);
    QVERIFY(overview.bins() > 0 && overview.bins() <= WaveOverview::maxBins);
    // The whole tone, and not much more (an encoder's padding).
    QVERIFY2(overview.coveredMs() >= 1450 && overview.coveredMs() <= 1700, qPrintable(QString::number(overview.coveredMs())));
    for (int channel = 0; channel < 2; ++channel) {
        const double peak = peakOf(overview, channel, 200, 1300);
        if (amplitude > 0) {
            QVERIFY2(std::abs(peak - amplitude) < 0.06, qPrintable(QString::number(peak)));
        } else {
            QVERIFY2(peak > 0.02, qPrintable(QString::number(peak)));
        }
    }
}

void TestWaveOverview::binsFollowTheSound()
{
    m_engine->open(file(QStringLiteral("left.wav")), false);
    QVERIFY(completes());
    const WaveOverview overview = m_engine->overview();
    // Its duration is known from the start: as many bins as may be, each as short as may be.
    QVERIFY2(overview.bins() > WaveOverview::maxBins / 2, qPrintable(QString::number(overview.bins())));
    QVERIFY(std::abs(overview.coveredMs() - 2000) <= 20);
    // Loud in the left channel for a second, and only there; then quiet.
    QVERIFY(std::abs(peakOf(overview, 0, 0, 950) - 0.5) < 0.02);
    QVERIFY(peakOf(overview, 1, 0, 950) < 0.005);
    QVERIFY(peakOf(overview, 0, 1050, 2000) < 0.005);
    QVERIFY(peakOf(overview, 1, 1050, 2000) < 0.005);
    // Every bin of the tone holds a good part of its swing (a bin is shorter than its period).
    const int lastLoud = int(qint64(950) * overview.rate / 1000 / overview.binFrames) - 1;
    for (int bin = 1; bin < lastLoud; ++bin) {
        QVERIFY(overview.maximum(bin, 0) - overview.minimum(bin, 0) > 0.3 * 32767);
    }
}

void TestWaveOverview::fillsProgressively()
{
    Watchdog watchdog;
    QList<int> bins;
    connect(m_engine.get(), &MediaEngine::overviewChanged, this,
        [&] { bins << (m_engine->overview().complete ? -1 : m_engine->overview().bins()); });
    m_engine->open(file(QStringLiteral("long.wav")), false);
    QVERIFY(completes());
    qInfo() << "bins as they came:" << bins;
    // The first is the file's change (none yet), the last the whole overview.
    QCOMPARE(bins.last(), -1);
    const QList<int> growing = bins.mid(1, bins.size() - 2);
    // A fast machine makes it in two or three hand-overs: one part before the whole is enough.
    QVERIFY2(!growing.isEmpty(), "it was not handed over as it was made");
    for (qsizetype i = 1; i < growing.size(); ++i) {
        QVERIFY(growing[i] >= growing[i - 1]);
    }
    QVERIFY(growing.first() > 0);
    QVERIFY(growing.last() < m_engine->overview().bins());
    QVERIFY(std::abs(m_engine->overview().coveredMs() - 180000) <= 200);
}

void TestWaveOverview::keptForAFileOpenedAgain()
{
    m_engine->open(file(QStringLiteral("a.wav")), false);
    QVERIFY(completes());
    const WaveOverview first = m_engine->overview();
    m_engine->open(file(QStringLiteral("b.wav")), false);
    QVERIFY(completes());
    const int decodings = m_watch->overviewDecodings();

    m_engine->open(file(QStringLiteral("a.wav")), false);
    // At once, from what was kept: no decoding.
    QVERIFY(m_engine->overview().complete);
    QCOMPARE(m_engine->overview().peaks, first.peaks);
    QVERIFY(!m_watch->makingOverview());
    QCOMPARE(m_watch->overviewDecodings(), decodings);

    // A file changed since is another file.
    QVERIFY(media_files::writeWav(file(QStringLiteral("a.wav")), Tone{800, 440, 0.9}));
    m_engine->open(file(QStringLiteral("a.wav")), false);
    QVERIFY(!m_engine->overview().complete);
    QVERIFY(completes());
    QVERIFY(std::abs(peakOf(m_engine->overview(), 0, 100, 700) - 0.9) < 0.02);
}

void TestWaveOverview::badFileGivesNone_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("noise named MP3") << QStringLiteral("noise.mp3");
    QTest::newRow("zero bytes") << QStringLiteral("empty.wav");
    QTest::newRow("a broken WAV header") << QStringLiteral("header.wav");
    QTest::newRow("text named AVI") << QStringLiteral("text.avi");
    QTest::newRow("no such file") << QStringLiteral("missing.ogg");
}

void TestWaveOverview::badFileGivesNone()
{
    QFETCH(QString, name);
    Watchdog watchdog;
    const qint64 decoder = m_watch->decoderPid();
    m_engine->open(file(name), false);
    QVERIFY(waitFor([&] { return !m_watch->makingOverview(); }, 10000));
    QVERIFY(m_engine->overview().isEmpty());
    QCOMPARE(m_watch->decoderPid(), decoder);
    // And the next file has its overview.
    m_engine->open(file(QStringLiteral("tone.wav")), false);
    QVERIFY(completes());
}

void TestWaveOverview::heldKeyEndsWithTheLastFile()
{
    // Long files opened faster than a key repeats: each overview is dropped
    // long before it is done, but the last one's.
    constexpr int files = 60;
    const QString quiet = file(QStringLiteral("quiet-long.ogg"));
    const QString loud = file(QStringLiteral("loud-long.ogg"));
    QVERIFY(media_files::makeMedia(QStringLiteral("ogg"), quiet, Tone{30000, 440, 0.3}));
    QVERIFY(media_files::makeMedia(QStringLiteral("ogg"), loud, Tone{30000, 440, 0.9}));
    QStringList paths;
    for (int i = 0; i < files; ++i) {
        paths << file(QStringLiteral("held%1.ogg").arg(i, 3, 10, QLatin1Char('0')));
        QVERIFY(QFile::copy(i == files - 1 ? loud : quiet, paths.back()));
    }
    Watchdog watchdog;
    const qint64 decoder = m_watch->decoderPid();
    const qint64 spare = m_watch->sparePid();
    const qint64 overviews = m_watch->overviewPid();
    double longestOpenMs = 0;
    for (const QString &path : paths) {
        QElapsedTimer clock;
        clock.start();
        m_engine->open(path, false);
        longestOpenMs = std::max(longestOpenMs, clock.nsecsElapsed() / 1e6);
        QVERIFY(!m_engine->overview().complete);
        QTest::qWait(10);
    }
    QVERIFY(completes());
    qInfo("%d files opened; longest open() %.2f ms", files, longestOpenMs);
    QVERIFY2(longestOpenMs < 16 * slowdown, qPrintable(QString::number(longestOpenMs)));
    QVERIFY(std::abs(peakOf(m_engine->overview(), 0, 1000, 29000) - 0.9) < 0.03);
    QVERIFY(std::abs(m_engine->overview().coveredMs() - 30000) <= 100);

    // Nothing left to do: the process is idle, and nothing more comes.
    QVERIFY(!m_watch->makingOverview());
    QSignalSpy changed(m_engine.get(), &MediaEngine::overviewChanged);
    const qint64 ticks = cpuTicks(overviews);
    QTest::qWait(500);
    QCOMPARE(changed.count(), 0);
    QVERIFY2(cpuTicks(overviews) - ticks <= 1, "the overview process went on working");
    QCOMPARE(m_watch->overviewPid(), overviews);
    QCOMPARE(m_watch->decoderPid(), decoder);
    QCOMPARE(m_watch->sparePid(), spare);
}

void TestWaveOverview::runsAtIdlePriority()
{
    QCOMPARE(::sched_getscheduler(pid_t(m_watch->overviewPid())), SCHED_IDLE);
    QCOMPARE(::sched_getscheduler(pid_t(m_watch->decoderPid())), SCHED_OTHER);
    QCOMPARE(::sched_getscheduler(pid_t(m_watch->sparePid())), SCHED_OTHER);
}

void TestWaveOverview::lostProcessCostsNoSound_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("a segmentation fault") << int(SIGSEGV);
    QTest::newRow("killed") << int(SIGKILL);
    // Stopped and left so: ended by the watchdog.
    QTest::newRow("a hang") << 0;
}

void TestWaveOverview::lostProcessCostsNoSound()
{
    QFETCH(int, signal);
    REQUIRE_SOUND(*m_probe);
    Watchdog watchdog;
    const qint64 decoder = m_watch->decoderPid();
    const qint64 spare = m_watch->sparePid();
    const qint64 lost = m_watch->overviewPid();
    // Held while the file is selected: its overview is owed when it goes.
    QCOMPARE(::kill(pid_t(lost), SIGSTOP), 0);
    m_engine->open(file(QStringLiteral("long.wav")), true);
    QVERIFY2(m_probe->heardSoundWithin(1000), "the sound waited for the overview");
    if (signal != 0) {
        QCOMPARE(::kill(pid_t(lost), signal), 0);
        QCOMPARE(::kill(pid_t(lost), SIGCONT), 0);
    }
    QVERIFY(waitFor([&] { return m_watch->overviewPid() > 0 && m_watch->overviewPid() != lost; },
        DecoderLimits{}.answerMs + 5000));
    ::kill(pid_t(lost), SIGKILL);

    // The sound went on through it all, from the same processes.
    QVERIFY(m_probe->heardSoundWithin(300));
    QCOMPARE(m_engine->state(), MediaEngine::State::Playing);
    QCOMPARE(m_watch->decoderPid(), decoder);
    QCOMPARE(m_watch->sparePid(), spare);
    QCOMPARE(m_watch->badFileCount(), 0);
    // The file was never taken by the lost process, so it is not to blame:
    // the new process makes its overview.
    QVERIFY(completes());
    m_engine->open(file(QStringLiteral("a.wav")), true);
    QVERIFY(completes());
    QVERIFY(m_probe->heardSoundWithin(1000));
}

QTEST_MAIN(TestWaveOverview)
#include "test_wave_overview.moc"
