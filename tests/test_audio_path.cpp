#include "platform/media/media_engine.h"
#include "platform/media/output/audio_output.h"
#include "platform/widgets/media_player.h"
#include "support/main_window_fixture.h"
#include "support/media_files.h"
#include "support/modal.h"
#include "support/resident_memory.h"
#include "support/sample_recorder.h"
#include "support/sound_probe.h"
#include "support/test_player.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>


#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

using media_files::Tone;
using State = MediaEngine::State;

namespace {

constexpr int rate = 44100;
// Test tones are loud; at the default volume 50 they come out halved.
constexpr double loud = 0.8;
constexpr double quiet = 0.1;
// The tone of the click tests: 22 frames a period, so that the peak of every
// 22-frame window is the level of the sound at that moment.
constexpr double envelopeHz = 2004.5;
constexpr int envelopeWindow = 22;

struct Segment
{
    int ms;
    double amplitude;
};

// A 16-bit stereo WAV of one sine whose level changes from segment to segment.
bool writeSegmentedWav(const QString &path, const std::vector<Segment> &segments, double hz = 440)
{
    QByteArray data;
    qint64 frame = 0;
    for (const Segment &segment : segments) {
        for (qint64 end = frame + qint64(segment.ms) * rate / 1000; frame < end; ++frame) {
            const auto value = qToLittleEndian(qint16(std::lround(
                segment.amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * double(frame) / rate))));
            data.append(reinterpret_cast<const char *>(&value), 2).append(reinterpret_cast<const char *>(&value), 2);
        }
    }
    return media_files::writeWavAround(path, data, rate, 2);
}

// The level of the sound window by window: the peak of each window.
std::vector<float> envelope(const std::vector<float> &samples)
{
    std::vector<float> levels;
    for (std::size_t at = 0; at + envelopeWindow <= samples.size(); at += envelopeWindow) {
        float peak = 0;
        for (std::size_t i = at; i < at + envelopeWindow; ++i) {
            peak = std::max(peak, std::abs(samples[i]));
        }
        levels.push_back(peak);
    }
    return levels;
}

float largestStep(const std::vector<float> &levels)
{
    float step = 0;
    for (std::size_t i = 1; i < levels.size(); ++i) {
        step = std::max(step, std::abs(levels[i] - levels[i - 1]));
    }
    return step;
}

} // namespace

// The audio path seen from outside: what the sink records, and what the
// sound server shows of the player's stream.
class TestAudioPath : public QObject
{
    Q_OBJECT

private:
    QString file(const QString &name) const { return m_dir.filePath(name); }

    std::unique_ptr<SoundProbe> m_probe;
    std::unique_ptr<SampleRecorder> m_recorder;
    QTemporaryDir m_dir;

private slots:
    void initTestCase();
    void cutFadesOutWithoutClick_data();
    void cutFadesOutWithoutClick();
    void outputStreamStaysOpen();
    void midiKeepsItsSynthesizer();
    void everyInstrumentSounds();
    void midiKeepsTheDecoderSmall();
    void playsFromTheStartAgain_data();
    void playsFromTheStartAgain();
    void resumesWhereItPaused();
    void positionFollowsWhatIsHeard_data();
    void positionFollowsWhatIsHeard();
    void everyAiffStartSounds();
    void everyEncodingSounds_data();
    void everyEncodingSounds();
};

void TestAudioPath::initTestCase()
{
    m_probe = std::make_unique<SoundProbe>();
    QVERIFY(m_dir.isValid());
    if (m_probe->available()) {
        m_recorder = std::make_unique<SampleRecorder>(m_probe->sinkName());
        QVERIFY(m_recorder->isRecording());
    }
    QVERIFY(writeSegmentedWav(file(QStringLiteral("steady.wav")), {{8000, loud}}, envelopeHz));
    QVERIFY(writeSegmentedWav(file(QStringLiteral("faint.wav")), {{8000, quiet}}, envelopeHz));
    QVERIFY(writeSegmentedWav(file(QStringLiteral("steady-too.wav")), {{8000, loud}}, envelopeHz));
    QVERIFY(media_files::writeWav(file(QStringLiteral("silence.wav")), Tone{4000, 440, 0}));
    QVERIFY(media_files::writeWav(file(QStringLiteral("long.wav")), Tone{8000, 440, loud}));
    // Loud for its first 300 ms only: what is heard first tells where it started.
    QVERIFY(writeSegmentedWav(file(QStringLiteral("attack.wav")), {{300, loud}, {3700, quiet}}));
    QVERIFY(writeSegmentedWav(file(QStringLiteral("rising.wav")), {{1000, quiet}, {3000, loud}}));
}

void TestAudioPath::cutFadesOutWithoutClick_data()
{
    // largestStep: how far the level may go from one window to the next. A
    // new file starts as it is, so a loud one comes in at once, but only
    // once the fade-out is over: the two added up would go over the level.
    QTest::addColumn<QString>("cut");
    QTest::addColumn<double>("levelAfter");
    QTest::addColumn<double>("largestStep");
    QTest::newRow("stop") << "stop" << 0.0 << 0.12;
    QTest::newRow("pause") << "pause" << 0.0 << 0.12;
    QTest::newRow("close") << "close" << 0.0 << 0.12;
    QTest::newRow("mute") << "mute" << 0.0 << 0.12;
    QTest::newRow("a silent file") << "silence.wav" << 0.0 << 0.12;
    QTest::newRow("a quiet file") << "faint.wav" << quiet / 2 << 0.12;
    QTest::newRow("a loud file") << "steady-too.wav" << loud / 2 << loud / 2 + 0.03;
    QTest::newRow("a seek") << "seek" << loud / 2 << 0.12;
}

void TestAudioPath::cutFadesOutWithoutClick()
{
    REQUIRE_SOUND(*m_probe);
    QFETCH(QString, cut);
    QFETCH(double, levelAfter);
    QFETCH(double, largestStep);
    for (int attempt = 1;; ++attempt) {
        TestPlayer player;
        QVERIFY(player.playUntilHeard(*m_probe, file(QStringLiteral("steady.wav"))));
        const int underflows = AudioOutput::underflows();
        QTest::qWait(300);

        const qint64 before = m_recorder->count();
        if (cut == u"stop") {
            player.stop();
        } else if (cut == u"pause") {
            player.engine().pause();
        } else if (cut == u"close") {
            player.close();
        } else if (cut == u"mute") {
            player.setMute(true);
        } else if (cut == u"seek") {
            player.engine().seek(5000);
        } else {
            player.setUrl(file(cut));
        }
        QTest::qWait(400);
        // The server found the stream empty (a machine too busy for it): a
        // gap, whose edges are no fault of the cut. Heard again.
        if (AudioOutput::underflows() != underflows && attempt < 3) {
            qInfo("attempt %d: the stream ran dry meanwhile", attempt);
            continue;
        }
        // From shortly before the cut to well after it.
        const std::vector<float> levels = envelope(m_recorder->between(before - rate / 20, before + rate / 3));
        QVERIFY(levels.size() > 100);

        // Heard at full level before, at the new level after.
        QVERIFY2(std::abs(levels.front() - loud / 2) < 0.05, qPrintable(QString::number(levels.front())));
        QVERIFY2(std::abs(levels.back() - levelAfter) < 0.03, qPrintable(QString::number(levels.back())));
        // A cut between two samples would drop the level by 0.4 from one window to
        // the next; the fade takes it down a few hundredths at a time.
        const float step = ::largestStep(levels);
        QVERIFY2(step < largestStep, qPrintable(QStringLiteral("the level jumped by %1").arg(step)));
        const float highest = *std::max_element(levels.begin(), levels.end());
        QVERIFY2(highest < loud / 2 + 0.03, qPrintable(QStringLiteral("the level rose to %1").arg(highest)));
        return;
    }
}

void TestAudioPath::outputStreamStaysOpen()
{
    REQUIRE_SOUND(*m_probe);
    const QStringList formats = {QStringLiteral("mp3"), QStringLiteral("ogg"), QStringLiteral("mid"),
        QStringLiteral("au"), QStringLiteral("aiff"), QStringLiteral("wma")};
    for (const QString &format : formats) {
        QVERIFY(media_files::makeMedia(format, file(QStringLiteral("each.") + format), Tone{500, 440, loud}));
    }
    QVERIFY(media_files::writeRandomBytes(file(QStringLiteral("noise.mp3"))));
    TestPlayer player;
    QVERIFY(player.playUntilHeard(*m_probe, file(QStringLiteral("long.wav"))));
    const QStringList first = m_probe->streamsIn();
    QCOMPARE(first.size(), 1);

    QStringList selections;
    for (const QString &format : formats) {
        selections << QStringLiteral("each.") + format;
    }
    selections << QStringLiteral("noise.mp3") << QStringLiteral("short") << QStringLiteral("long.wav")
               << QStringLiteral("closed") << QStringLiteral("long.wav");
    QCOMPARE(selections.size(), 11);
    for (const QString &selection : selections) {
        if (selection == u"closed") {
            player.close();
        } else if (selection == u"short") {
            player.stop();
        } else {
            player.setUrl(file(selection));
        }
        QTest::qWait(150);
        QCOMPARE(m_probe->streamsIn(), first);
    }
    QVERIFY(m_probe->heardSoundWithin(3000));
}

void TestAudioPath::midiKeepsItsSynthesizer()
{
    REQUIRE_SOUND(*m_probe);
    QVERIFY(media_files::writeMidi(file(QStringLiteral("a.mid")), 1000));
    QVERIFY(media_files::writeMidi(file(QStringLiteral("b.mid")), 2000));
    TestPlayer player;
    const QStringList names = {QStringLiteral("a.mid"), QStringLiteral("long.wav"), QStringLiteral("b.mid"),
        QStringLiteral("a.mid")};
    for (const QString &name : names) {
        QVERIFY2(player.playUntilHeard(*m_probe, file(name)), qPrintable(name));
        player.stop();
        QVERIFY2(m_probe->silentFor(50), qPrintable(name));
    }
    // One synthesizer, with its sound font loaded once, for every MIDI file.
    QCOMPARE(player.watch().soundFontLoads(), 1);
}

void TestAudioPath::everyInstrumentSounds()
{
    // Piano first, then a flute, an organ and strings on another channel:
    // each program change comes just before its note, whose samples must be
    // there in time. At 100 beats a minute, so that ticks are not milliseconds.
    REQUIRE_SOUND(*m_probe);
    const QList<media_files::MidiNote> notes = {{0, 400, 0}, {1000, 400, 73}, {2000, 400, 19}, {3000, 400, 48, 1, 67}};
    QVERIFY(media_files::writeMidiNotes(file(QStringLiteral("instruments.mid")), notes, 600000));
    TestPlayer player;
    player.waitForDecoder();
    QVERIFY(m_probe->silentFor(50, 3000));
    const qint64 started = SoundProbe::now();
    player.setUrl(file(QStringLiteral("instruments.mid")));
    QVERIFY(m_probe->heardSoundWithin(3000));
    const qint64 heard = m_probe->firstLoudAfter(started);
    QVERIFY(waitFor([&] { return player.engine().state() == State::Stopped; }, 8000));
    QVERIFY2(std::abs(player.engine().duration() - 3400) <= 5, qPrintable(QString::number(player.engine().duration())));

    constexpr qint64 ms = 1000000;
    for (const media_files::MidiNote &note : notes) {
        const qint64 at = heard + note.startMs * ms;
        // Louder than what is left of the note before: it sounds itself.
        const double before = m_probe->peakBetween(at - 150 * ms, at - 20 * ms);
        const double during = m_probe->peakBetween(at + 50 * ms, at + 350 * ms);
        QVERIFY2(during > SoundProbe::defaultThreshold && during > 2 * before,
            qPrintable(QStringLiteral("program %1: %2 during the note, %3 before it")
                           .arg(note.program).arg(during).arg(before)));
    }
}

void TestAudioPath::midiKeepsTheDecoderSmall()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizer's own memory hides the decoder's");
#endif
    REQUIRE_SOUND(*m_probe);
    // Three instruments: 12 MB of samples of the sound font's 148 MB.
    const QList<media_files::MidiNote> notes = {{0, 300, 0}, {300, 300, 73}, {600, 300, 19}};
    QVERIFY(media_files::writeMidiNotes(file(QStringLiteral("four.mid")), notes));
    TestPlayer player;
    QVERIFY(player.playUntilHeard(*m_probe, file(QStringLiteral("four.mid"))));
    QVERIFY(waitFor([&] { return player.engine().state() == State::Stopped; }, 5000));
    // Only the samples played are loaded, not the whole sound font (148 MB).
    const qint64 kb = residentKb(player.watch().decoderPid());
    qInfo("decoder process: %lld kB", kb);
    QVERIFY2(kb > 0 && kb < 60 * 1024, qPrintable(QStringLiteral("%1 kB").arg(kb)));
}

void TestAudioPath::playsFromTheStartAgain_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("stop, then play") << "stop";
    QTest::newRow("the same file selected again") << "select";
    QTest::newRow("played to its end, then play") << "end";
    QTest::newRow("a seek while stopped to 0") << "seek";
}

void TestAudioPath::playsFromTheStartAgain()
{
    REQUIRE_SOUND(*m_probe);
    QFETCH(QString, how);
    TestPlayer player;
    for (int round = 0; round < 3; ++round) {
        QVERIFY(m_probe->silentFor(50, 5000));
        const qint64 started = SoundProbe::now();
        if (round == 0 || how == u"select") {
            player.setUrl(file(QStringLiteral("attack.wav")));
        } else {
            player.engine().play();
        }
        QVERIFY(m_probe->heardSoundWithin(3000));
        // The first 300 ms of the file are the loud ones.
        const qint64 heard = m_probe->firstLoudAfter(started);
        QTest::qWait(200);
        const double peak = m_probe->peakBetween(heard, heard + 150 * 1000000LL);
        QVERIFY2(peak > loud / 2 - 0.05, qPrintable(QStringLiteral("round %1: %2").arg(round).arg(peak)));
        if (how == u"end") {
            QVERIFY(waitFor([&] { return player.engine().state() == State::Stopped; }, 6000));
        } else if (how == u"stop" || how == u"seek") {
            QTest::qWait(600);
            player.stop();
            if (how == u"seek") {
                player.engine().seek(2000);
                player.engine().seek(0);
            }
        }
    }
}

void TestAudioPath::resumesWhereItPaused()
{
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    QVERIFY(player.playUntilHeard(*m_probe, file(QStringLiteral("rising.wav"))));
    QTest::qWait(400);
    player.engine().pause();
    QVERIFY(m_probe->silentFor(300));
    const qint64 pausedAt = player.engine().position();
    QVERIFY2(pausedAt > 300 && pausedAt < 700, qPrintable(QString::number(pausedAt)));

    player.engine().play();
    QVERIFY(m_probe->heardSoundWithin(3000));
    const qint64 resumed = SoundProbe::now();
    // Still the quiet second, until it ends about 1000 - pausedAt ms later.
    QTest::qWait(int(1000 - pausedAt) + 300);
    const double quietPart = m_probe->peakBetween(resumed, resumed + (900 - pausedAt) * 1000000);
    QVERIFY2(quietPart < quiet / 2 + 0.02, qPrintable(QString::number(quietPart)));
    QVERIFY(m_probe->peakSince(resumed + (1100 - pausedAt) * 1000000) > loud / 2 - 0.05);
}

void TestAudioPath::positionFollowsWhatIsHeard_data()
{
    QTest::addColumn<QString>("format");
    for (const char *format : {"wav", "aiff", "au", "mp3", "ogg", "mid"}) {
        QTest::newRow(format) << QString::fromLatin1(format);
    }
}

void TestAudioPath::positionFollowsWhatIsHeard()
{
    REQUIRE_SOUND(*m_probe);
    QFETCH(QString, format);
    const QString path = file(QStringLiteral("timed.") + format);
    QVERIFY(media_files::makeMedia(format, path, Tone{6000, 440, loud}));
    TestPlayer player;
    for (int round = 0; round < 2; ++round) {
        QVERIFY(m_probe->silentFor(50, 3000));
        const qint64 started = SoundProbe::now();
        player.setUrl(path);
        QVERIFY(m_probe->heardSoundWithin(3000));
        const qint64 heard = m_probe->firstLoudAfter(started);
        QTest::qWait(800);
        const qint64 now = SoundProbe::now();
        const qint64 position = player.engine().position();
        // A cycle the server missed on a loaded machine is a gap in what was
        // heard, not time the file played.
        const double gaps = m_probe->silenceMsBetween(heard, now);
        const qint64 elapsed = (now - heard) / 1000000 - qint64(gaps);
        // What has been heard, give or take the encoders' leading silence.
        QVERIFY2(position >= elapsed - 20 && position <= elapsed + 60,
            qPrintable(QStringLiteral("round %1: position %2 after %3 ms heard (%4 ms of gaps)")
                           .arg(round).arg(position).arg(elapsed).arg(gaps)));

        player.engine().seek(3000);
        QTest::qWait(500);
        const qint64 afterSeek = player.engine().position();
        QVERIFY2(afterSeek >= 3400 && afterSeek <= 3550, qPrintable(QString::number(afterSeek)));
        player.stop();
        QCOMPARE(player.engine().position(), 0);
    }
}

void TestAudioPath::everyAiffStartSounds()
{
    // Under decodebin a few AIFF starts in a hundred never began; the last
    // file is WAV data under an AIFF name, which must still play.
    REQUIRE_SOUND(*m_probe);
    QVERIFY(media_files::makeMedia(QStringLiteral("aiff"), file(QStringLiteral("again-1.aiff")), Tone{150, 440, loud}));
    QVERIFY(media_files::makeMedia(QStringLiteral("aif"), file(QStringLiteral("again-2.aif")), Tone{150, 660, loud}));
    QVERIFY(media_files::writeWav(file(QStringLiteral("really-a-wav.aiff")), Tone{150, 440, loud}));
    TestPlayer player;
    QStringList names;
    for (int i = 0; i < 40; ++i) {
        names << (i % 2 ? QStringLiteral("again-2.aif") : QStringLiteral("again-1.aiff"));
    }
    names << QStringLiteral("really-a-wav.aiff");
    for (const QString &name : names) {
        QVERIFY(m_probe->silentFor(50));
        QVERIFY2(player.playUntilHeard(*m_probe, file(name)), qPrintable(name));
    }
    player.close();
}

void TestAudioPath::everyEncodingSounds_data()
{
    // name; how the file is made: a GStreamer encoder chain fed with the tone
    // (its output wrapped in an AU header when auEncoding is set: GStreamer
    // writes no AU), or another format's file under this name.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("encoder");
    QTest::addColumn<int>("auEncoding");
    QTest::addColumn<QString>("sameAs");
    const QString none;
    QTest::newRow("WAV, 16-bit PCM") << "pcm16.wav" << none << 0 << "wav";
    QTest::newRow("WAV, 24-bit PCM") << "pcm24.wav" << "audioconvert ! audio/x-raw,format=S24LE ! wavenc" << 0 << none;
    QTest::newRow("WAV, 32-bit float") << "float.wav" << "audioconvert ! audio/x-raw,format=F32LE ! wavenc" << 0
                                       << none;
    QTest::newRow("WAV, A-law") << "alaw.wav" << "alawenc ! wavenc" << 0 << none;
    QTest::newRow("WAV, mu-law") << "mulaw.wav" << "mulawenc ! wavenc" << 0 << none;
    QTest::newRow("AU, 16-bit PCM") << "pcm16.au" << none << 0 << "au";
    QTest::newRow("AU, 32-bit float") << "float.au" << "audioconvert ! audio/x-raw,format=F32BE" << 6 << none;
    QTest::newRow("AU, mu-law") << "mulaw.au" << "mulawenc" << 1 << none;
    QTest::newRow("AU, A-law") << "alaw.au" << "alawenc" << 27 << none;
    QTest::newRow("AU under a WAV name") << "really-an-au.wav" << none << 0 << "au";
    QTest::newRow("MP3 under a WAV name") << "really-an-mp3.wav" << none << 0 << "mp3";
    QTest::newRow("WAV under an AU name") << "really-a-wav.au" << none << 0 << "wav";
}

void TestAudioPath::everyEncodingSounds()
{
    // A WAV or AU file of plain PCM goes to its parser alone; any other sound
    // in it, or another format under its name, must still play, and seek.
    REQUIRE_SOUND(*m_probe);
    QFETCH(QString, name);
    QFETCH(QString, encoder);
    QFETCH(int, auEncoding);
    QFETCH(QString, sameAs);
    const Tone tone{2000, 440, loud};
    const QString path = file(name);
    if (!sameAs.isEmpty()) {
        QVERIFY(media_files::makeMedia(sameAs, path, tone));
    } else if (auEncoding) {
        const QString raw = path + QStringLiteral(".raw");
        QVERIFY(media_files::encodeTone(encoder, raw, tone));
        QFile data(raw);
        QVERIFY(data.open(QIODevice::ReadOnly));
        QVERIFY(media_files::writeAuAround(path, data.readAll(), quint32(auEncoding)));
    } else {
        QVERIFY(media_files::encodeTone(encoder, path, tone));
    }
    TestPlayer player;
    QVERIFY(m_probe->silentFor(50, 3000));
    QVERIFY(player.playUntilHeard(*m_probe, file(name)));
    QCOMPARE(player.engine().state(), State::Playing);

    player.engine().seek(1000);
    QTest::qWait(300);
    const qint64 afterSeek = player.engine().position();
    QVERIFY2(afterSeek >= 1150 && afterSeek <= 1400, qPrintable(QString::number(afterSeek)));
    QCOMPARE(player.engine().state(), State::Playing);
    QVERIFY(m_probe->heardSoundWithin(500));
    player.close();
}

QTEST_MAIN(TestAudioPath)
#include "test_audio_path.moc"
