// The sound on a machine whose every core other programs keep busy at normal
// priority (stress-ng): previews that cut each other, then a loop, heard at
// the probe's sink. The stream may run dry in two spells at most (on PipeWire
// each takes a longer cycle for the rest of the run), and no sound is broken
// off at the sink but where it ran dry: a decoder left without the
// processor, a mix that waits, or a cut whose fade lands where the server
// has read already, would be heard in between.
// Run alone (it takes every core), on the server of the run.
#include "platform/media/media_engine.h"
#include "platform/media/output/audio_output.h"
#include "platform/widgets/media_player.h"
#include "support/main_window_fixture.h"
#include "support/media_files.h"
#include "support/sound_probe.h"
#include "support/test_player.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using media_files::Tone;

namespace {

// Ten seconds of each here; bench/busy.sh asks for a minute in all (QUIVANE_BUSY_MS, per part).
int partMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("QUIVANE_BUSY_MS", &ok);
    return ok && ms > 0 ? ms : 10000;
}
constexpr double amplitude = 0.5;
// Louder than any block of a 4 ms fade's end, softer than the tone itself.
constexpr double cutOffPeak = 0.35;
// The spells a stream may run dry in: PipeWire's two before its longest
// cycle; PulseAudio's queue ran dry in two at most in every run here. A
// spell is underflows told less than spellGapMs apart: those of one stall,
// before the stream has answered it, which are heard as one break.
constexpr int maxSpells = 2;
constexpr int spellGapMs = 100;
// Fragments long enough that the recorder leaves a PipeWire graph free to
// take the longer cycles the player's stream asks.
constexpr int recorderFragment = 1024;

} // namespace

class TestBusyMachine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void noDropoutWhileEveryCoreIsBusy();

private:
    QString file(const QString &name) const { return m_dir.filePath(name); }

    std::unique_ptr<SoundProbe> m_probe;
    QTemporaryDir m_dir;
};

void TestBusyMachine::initTestCase()
{
#if defined(__SANITIZE_ADDRESS__)
    // Its figures would be those of a program slowed several times over:
    // built so, it broke off eleven previews in ten seconds on PulseAudio
    // while its stream had frames, which the program built for use did not
    // do once here.
    QSKIP("the sanitizers' timing is not the program's");
#endif
    if (QStandardPaths::findExecutable(QStringLiteral("stress-ng")).isEmpty()) {
        QSKIP("needs stress-ng (scripts/deps.sh installs it)");
    }
    // The player's own cycle, however a run may hold it for other tests.
    qunsetenv("QUIVANE_PIPEWIRE_QUANTUM");
    m_probe = std::make_unique<SoundProbe>(recorderFragment);
    REQUIRE_SOUND(*m_probe);
    QVERIFY(m_dir.isValid());
    // Long enough that every preview is cut before its end; 441 Hz makes whole periods of the loop.
    QVERIFY(media_files::writeWav(file(QStringLiteral("a.wav")), Tone{6000, 440, amplitude}));
    QVERIFY(media_files::writeWav(file(QStringLiteral("b.wav")), Tone{6000, 660, amplitude}));
    QVERIFY(media_files::writeWav(file(QStringLiteral("loop.wav")), Tone{1000, 441, amplitude}));
}

void TestBusyMachine::noDropoutWhileEveryCoreIsBusy()
{
    TestPlayer player;
    player.setVolume(100);
    player.waitForDecoder();
    player.setUrl(file(QStringLiteral("a.wav")));
    QVERIFY(m_probe->heardSoundWithin(3000));
    player.stop();

    // A worker on every core, at normal priority; it ends by itself should this test die.
    QProcess stress;
    stress.start(QStringLiteral("stress-ng"),
        {QStringLiteral("--cpu"), QStringLiteral("0"), QStringLiteral("--timeout"), QStringLiteral("120s"),
            QStringLiteral("--quiet")});
    QVERIFY(stress.waitForStarted());
    QTest::qWait(1000);
    const int underflowsBefore = AudioOutput::underflows();
    const qint64 from = SoundProbe::now();
    int spells = 0;
    int underflowsSeen = underflowsBefore;
    QElapsedTimer sinceUnderflow;
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const int now = AudioOutput::underflows();
        if (now == underflowsSeen) {
            return;
        }
        underflowsSeen = now;
        if (!sinceUnderflow.isValid() || sinceUnderflow.elapsed() > spellGapMs) {
            ++spells;
        }
        sinceUnderflow.restart();
    });
    watch.start(2);

    QRandomGenerator random(23);
    const int previewMs = partMs();
    const int loopMs = partMs();
    QElapsedTimer clock;
    clock.start();
    int selections = 0;
    while (clock.elapsed() < previewMs) {
        player.setUrl(file(selections++ % 2 ? QStringLiteral("b.wav") : QStringLiteral("a.wav")));
        QTest::qWait(150 + int(random.bounded(250)));
    }
    const qint64 previewEnd = SoundProbe::now();
    MediaEngine &engine = player.engine();
    player.setUrl(file(QStringLiteral("loop.wav")));
    engine.setLooping(true);
    QTest::qWait(loopMs);
    const qint64 to = SoundProbe::now();
    engine.setLooping(false);
    player.stop();
    watch.stop();
    const int underflows = AudioOutput::underflows() - underflowsBefore;

    stress.terminate();
    if (!stress.waitForFinished(10000)) {
        stress.kill();
        stress.waitForFinished();
    }
    const int previewDropouts = m_probe->dropoutsBetween(from, previewEnd, cutOffPeak);
    const int loopDropouts = m_probe->dropoutsBetween(previewEnd, to, cutOffPeak);
    qInfo("every core busy: %d selections in %d s, %d dropouts; %d s of loops, %d dropouts, %.1f ms of silence; "
          "%d underflows in %d spells",
        selections, previewMs / 1000, previewDropouts, loopMs / 1000, loopDropouts,
        m_probe->silenceMsBetween(m_probe->firstLoudAfter(previewEnd), to), underflows, spells);
    QVERIFY2(m_probe->peakBetween(previewEnd, to) > cutOffPeak, "the loop was not heard");
    QVERIFY2(spells <= maxSpells, "the stream kept running dry");
    // A spell may be heard once more than it is counted: on PipeWire the
    // graph moves to the longer cycle the stream then asks (seen once in a
    // clean run: one underflow, two breaks in the loop).
    QVERIFY2(previewDropouts + loopDropouts <= underflows + spells, "a sound broke off while the stream had frames");
}

QTEST_MAIN(TestBusyMachine)
#include "test_busy_machine.moc"
