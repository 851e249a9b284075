#include "platform/media/engine/decoder_engine.h"
#include "platform/media/media_engine.h"
#include "platform/widgets/media_player.h"
#include "support/heard_sound.h"
#include "support/main_window_fixture.h"
#include "support/test_player.h"
#include "support/media_files.h"
#include "support/modal.h"
#include "support/sample_recorder.h"
#include "support/sound_probe.h"

#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

using State = MediaEngine::State;

namespace {

// Every file is one second at 44.1 kHz, exactly, whatever its encoder.
constexpr int fileRate = 44100;
constexpr int fileFrames = 44100;
// At the player's volume of 50, samples come out at half their level.
constexpr double heard = 0.5;

// Three tones that never fall into step within the file, so that the file,
// looped, repeats at its own length and at no other.
double mixture(int frame)
{
    const double t = double(frame) / fileRate;
    return 0.25 * std::sin(2 * std::numbers::pi * 317 * t) + 0.15 * std::sin(2 * std::numbers::pi * 1193 * t + 1)
        + 0.1 * std::sin(2 * std::numbers::pi * 2711 * t + 2);
}

// A 441 Hz sine: 441 whole periods, so that looped it is unbroken.
constexpr double sineHz = 441;
constexpr double sineLevel = 0.5;
double sine(int frame)
{
    return sineLevel * std::sin(2 * std::numbers::pi * sineHz * frame / fileRate);
}

// Interleaved 16-bit stereo of the signal, in either byte order.
QByteArray pcm(double (*signal)(int), bool bigEndian)
{
    QByteArray bytes;
    for (int frame = 0; frame < fileFrames; ++frame) {
        const auto value = qint16(std::lround(signal(frame) * 32767));
        const qint16 stored = bigEndian ? qToBigEndian(value) : qToLittleEndian(value);
        for (int channel = 0; channel < 2; ++channel) {
            bytes.append(reinterpret_cast<const char *>(&stored), sizeof stored);
        }
    }
    return bytes;
}

// An ID3v2.3 tag holding one comment, iTunSMPB, as iTunes writes it: the
// encoder's delay and the file's length, in hex.
QByteArray itunesTag(int delay, int length)
{
    const QByteArray text = QStringLiteral(" 00000000 %1 00000000 %2")
                                .arg(delay, 8, 16, QLatin1Char('0'))
                                .arg(length, 16, 16, QLatin1Char('0'))
                                .toUpper()
                                .toLatin1();
    QByteArray body;
    body.append('\0'); // Latin-1
    body.append("eng");
    body.append("iTunSMPB");
    body.append('\0');
    body.append(text);
    QByteArray frame("COMM");
    const quint32 size = qToBigEndian(quint32(body.size()));
    frame.append(reinterpret_cast<const char *>(&size), 4);
    frame.append(2, '\0');
    frame.append(body);
    QByteArray tag("ID3\x03\x00\x00", 6);
    for (int shift = 21; shift >= 0; shift -= 7) {
        tag.append(char((frame.size() >> shift) & 0x7f));
    }
    return tag + frame;
}

// Largest difference between the recording and itself period frames later,
// within its unbroken stretches, after skip frames of the first; -1 when no
// stretch holds a whole period and more.
double sameAfter(const std::vector<float> &samples, std::size_t skip, std::size_t period)
{
    double largest = -1;
    for (auto [from, to] : heard_sound::stretchesBetweenDropouts(samples)) {
        from = std::max(from, skip);
        if (to < from + period + period / 4) {
            continue;
        }
        largest = std::max(largest, 0.0);
        for (std::size_t i = from; i + period < to; ++i) {
            largest = std::max(largest, double(std::abs(samples[i + period] - samples[i])));
        }
    }
    return largest;
}

} // namespace

// What encoders and decoders put around a file's sound is not heard: loops
// of files made by the real encoders, heard on the sink, their overview and
// their duration, and where a seek lands.
class TestGapless : public QObject
{
    Q_OBJECT

private:
    QString file(const QString &name) const { return m_dir.filePath(name); }
    // Plays path from the start and records until ms after its first sound; from that sound on.
    std::vector<float> recordPlaying(MediaPlayer &player, const QString &path, int ms)
    {
        return heard_sound::recordPlaying(*m_probe, *m_recorder, player, path, ms, m_rate, 0.01f);
    }

    std::unique_ptr<SoundProbe> m_probe;
    std::unique_ptr<SampleRecorder> m_recorder;
    QTemporaryDir m_dir;
    int m_rate = 44100;

private slots:
    void initTestCase();
    void loopsAreSampleExact_data();
    void loopsAreSampleExact();
    void waveformAndDurationAreTheFile_data();
    void waveformAndDurationAreTheFile();
    void seekLandsOnTheFilesFrame();
    void wmaJoinsWithoutAStep();
};

void TestGapless::initTestCase()
{
    m_probe = std::make_unique<SoundProbe>();
    QVERIFY(m_dir.isValid());
    QVERIFY(media_files::writeWavAround(file(QStringLiteral("mixture.wav")), pcm(mixture, false), fileRate, 2));
    QVERIFY(media_files::writeWavAround(file(QStringLiteral("sine.wav")), pcm(sine, false), fileRate, 2));
    QVERIFY(media_files::writeAuAround(file(QStringLiteral("mixture.au")), pcm(mixture, true), 3));
    const auto ffmpeg = [](const QString &from, const QStringList &codec, const QString &to) {
        return media_files::encodeWith(QStringLiteral("ffmpeg"),
            QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), from} + codec + QStringList{to});
    };
    const auto lame = [](const QStringList &options, const QString &from, const QString &to) {
        return media_files::encodeWith(
            QStringLiteral("lame"), QStringList{QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("192")} + options + QStringList{from, to});
    };
    QVERIFY(ffmpeg(file(QStringLiteral("mixture.wav")), {}, file(QStringLiteral("mixture.aiff"))));
    for (const QString &signal : {QStringLiteral("mixture"), QStringLiteral("sine")}) {
        const QString source = file(signal + QStringLiteral(".wav"));
        // LAME's own tag; ffmpeg's, the same fields under the name "Lavc"; none at all.
        QVERIFY(lame({}, source, file(signal + QStringLiteral("-lame.mp3"))));
        QVERIFY(ffmpeg(source, {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("192k")},
            file(signal + QStringLiteral("-ffmpeg.mp3"))));
        QVERIFY(lame({QStringLiteral("-t")}, source, file(signal + QStringLiteral("-bare.mp3"))));
        QVERIFY(media_files::encodeWith(QStringLiteral("oggenc"),
            {QStringLiteral("-Q"), QStringLiteral("-q"), QStringLiteral("6"), source, QStringLiteral("-o"), file(signal + QStringLiteral(".ogg"))}));
        QVERIFY(ffmpeg(source, {QStringLiteral("-c:a"), QStringLiteral("wmav2"), QStringLiteral("-b:a"), QStringLiteral("128k")},
            file(signal + QStringLiteral(".wma"))));
        // iTunes' tag in front of LAME's frames, which then carry no tag of their own: 576 frames of delay.
        const QByteArray bare = media_files::readBytes(file(signal + QStringLiteral("-bare.mp3")));
        QVERIFY(!bare.isEmpty());
        QVERIFY(media_files::writeBytes(file(signal + QStringLiteral("-itunes.mp3")), itunesTag(576, fileFrames) + bare));
    }
    if (!m_probe->available()) {
        return;
    }
    m_recorder = heard_sound::startRecording(*m_probe, &m_rate);
    QVERIFY(m_recorder);
}

void TestGapless::loopsAreSampleExact_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : {"mixture.wav", "mixture.aiff", "mixture.au", "mixture-lame.mp3", "mixture-ffmpeg.mp3",
             "mixture-itunes.mp3", "mixture.ogg"}) {
        QTest::newRow(name) << QString::fromLatin1(name);
    }
}

void TestGapless::loopsAreSampleExact()
{
    // Each pass heard is the one before it to the sample, a second apart at
    // whatever rate the server plays: no lead-in, no padding, no frame lost
    // or doubled at a join, the resampler's state running across it.
    REQUIRE_SOUND(*m_probe);
    QFETCH(QString, name);
    TestPlayer player;
    player.waitForDecoder();
    player.engine().setLooping(true);
    const std::vector<float> samples = recordPlaying(player, file(name), 3500);
    QCOMPARE(player.engine().state(), State::Playing);
    player.stop();
    QVERIFY(!samples.empty());
    const std::size_t period = std::size_t(qint64(fileFrames) * m_rate / fileRate);
    // The first frames of the first pass have nothing before them in the resampler.
    const double largest = sameAfter(samples, 64, period);
    // One frame away, the passes differ plainly: what a frame lost or doubled would give.
    const double shifted = std::min(sameAfter(samples, 64, period - 1), sameAfter(samples, 64, period + 1));
    qInfo("%s at %d Hz: passes differ by %.5f; by %.3f one frame off", qPrintable(name), m_rate, largest, shifted);
    QVERIFY2(largest >= 0, "the stream ran dry too often to hear a whole pass and its join");
    QVERIFY2(shifted > 0.02, "the sound repeats at other periods too");
    QVERIFY2(largest < 0.002, qPrintable(QStringLiteral("the passes differ by %1").arg(largest)));
}

void TestGapless::waveformAndDurationAreTheFile_data()
{
    // The frames the encoder put before the sound, still heard when the file
    // does not say how many there are.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("leadFrames");
    QTest::addColumn<bool>("lengthKnown");
    QTest::newRow("lame") << "mixture-lame.mp3" << 0 << true;
    QTest::newRow("ffmpeg") << "mixture-ffmpeg.mp3" << 0 << true;
    QTest::newRow("itunes") << "mixture-itunes.mp3" << 0 << true;
    QTest::newRow("oggenc") << "mixture.ogg" << 0 << true;
    QTest::newRow("wmav2") << "mixture.wma" << 0 << false;
    QTest::newRow("no tag: the encoder's delay") << "mixture-bare.mp3" << 576 << false;
}

void TestGapless::waveformAndDurationAreTheFile()
{
    QFETCH(QString, name);
    QFETCH(int, leadFrames);
    QFETCH(bool, lengthKnown);
    TestPlayer player;
    MediaEngine &engine = player.engine();
    player.setUrl(file(name));
    player.stop();
    // A process of its own makes the overview: slow to start on a loaded machine.
    QVERIFY(waitFor([&] { return engine.overview().complete && engine.duration() >= 0; }, 30000));
    const WaveOverview overview = engine.overview();
    // The first bin with sound in it.
    int first = 0;
    while (first < overview.bins() && overview.maximum(first, 0) < 3000) {
        ++first;
    }
    const qint64 leadMs = qint64(leadFrames) * 1000 / fileRate;
    const qint64 firstMs = qint64(first) * overview.binFrames * 1000 / overview.rate;
    qInfo("%s: sound from %lld ms of the overview, %lld ms long; duration %lld ms", qPrintable(name), firstMs,
        qint64(overview.coveredMs()), engine.duration());
    QVERIFY2(std::abs(firstMs - leadMs) <= 2, qPrintable(QString::number(firstMs)));
    if (lengthKnown) {
        QCOMPARE(engine.duration(), qint64(1000));
        QVERIFY2(std::abs(overview.coveredMs() - 1000) <= 2, qPrintable(QString::number(overview.coveredMs())));
    }
    player.close();
}

void TestGapless::seekLandsOnTheFilesFrame()
{
    // ffmpeg's MP3, which the pipeline does not cut: a seek to 500 ms is
    // heard from the file's 500th millisecond, not from 25 ms before it.
    // Sought while it plays, the old sound fades out and the new one in
    // from silence: that dip is where the file's 500th millisecond begins.
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    player.waitForDecoder();
    const QString path = file(QStringLiteral("mixture-ffmpeg.mp3"));
    const qint64 ms = m_rate / 1000;
    for (int attempt = 1;; ++attempt) {
        const int underflows = AudioOutput::underflows();
        const std::vector<float> whole = recordPlaying(player, path, 950);
        QVERIFY(!whole.empty());
        QVERIFY(waitFor([&] { return player.engine().state() == State::Stopped; }, 3000));
        QVERIFY(m_probe->silentFor(50, 3000));
        player.engine().play();
        QVERIFY(m_probe->heardSoundWithin(3000));
        QTest::qWait(150);
        const qint64 sought = m_recorder->count();
        player.engine().seek(500);
        QTest::qWait(200);
        player.stop();
        // Time goes on through a gap the server leaves: what was heard then is elsewhere. Heard again.
        if (AudioOutput::underflows() != underflows && attempt < 3) {
            qInfo("attempt %d: the stream ran dry meanwhile", attempt);
            continue;
        }
        const std::vector<float> after = m_recorder->between(sought, sought + 150 * ms);
        QVERIFY(after.size() == std::size_t(150 * ms));
        // The quietest millisecond within the first 100 after the seek, then its quietest sample.
        std::size_t dip = 0;
        float lowest = 1;
        for (std::size_t at = 0; at + std::size_t(ms) < std::size_t(100 * ms); ++at) {
            float peak = 0;
            for (std::size_t i = at; i < at + std::size_t(ms); ++i) {
                peak = std::max(peak, std::abs(after[i]));
            }
            if (peak < lowest) {
                lowest = peak;
                dip = at + std::size_t(ms / 2);
            }
        }
        // 20 ms of the new sound, past its fade-in, found in the whole.
        const std::size_t past = std::size_t(10 * ms);
        const std::vector<float> heardNow(after.begin() + qsizetype(dip + past), after.begin() + qsizetype(dip + past + 20 * ms));
        double best = 1e9;
        qint64 bestAt = -1;
        for (qint64 at = 0; at + qint64(heardNow.size()) < qint64(whole.size()); ++at) {
            double error = 0;
            for (std::size_t i = 0; i < heardNow.size(); i += 2) {
                const double d = whole[std::size_t(at) + i] - heardNow[i];
                error += d * d;
            }
            if (error < best) {
                best = error;
                bestAt = at;
            }
        }
        const double foundMs = double(bestAt - qint64(past)) * 1000 / m_rate;
        qInfo("heard from %.2f ms of the file after a seek to 500 ms", foundMs);
        QVERIFY2(std::abs(foundMs - 500) < 2, qPrintable(QString::number(foundMs)));
        return;
    }
}

void TestGapless::wmaJoinsWithoutAStep()
{
    // ffmpeg's WMA loses its last frames in the decoder: its passes join
    // across a cut, crossfaded, never a step louder than the sine's own.
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    player.waitForDecoder();
    player.engine().setLooping(true);
    const std::vector<float> samples = recordPlaying(player, file(QStringLiteral("sine.wma")), 3300);
    QCOMPARE(player.engine().state(), State::Playing);
    player.stop();
    QVERIFY(!samples.empty());
    const double ownStep = heard * sineLevel * 2 * std::sin(std::numbers::pi * sineHz / m_rate);
    double largest = 0;
    for (const auto &[from, to] : heard_sound::stretchesBetweenDropouts(samples)) {
        // The edges of a gap the stream left, and the sound's own start, are no step of the loop's.
        for (std::size_t i = std::max(from + 2, std::size_t(m_rate / 100)); i + 2 < to; ++i) {
            largest = std::max(largest, double(std::abs(samples[i] - samples[i - 1])));
        }
    }
    // Nor a gap: the level drops, where the two passes cross out of step, for the crossfade's few milliseconds at most.
    const std::size_t ms = std::size_t(m_rate / 1000);
    int longestQuiet = 0;
    for (std::size_t at = 0, quiet = 0; at + ms <= samples.size(); at += ms) {
        const float peak = std::abs(*std::max_element(samples.begin() + qsizetype(at), samples.begin() + qsizetype(at + ms),
            [](float a, float b) { return std::abs(a) < std::abs(b); }));
        quiet = peak < 0.25 * heard * sineLevel ? quiet + 1 : 0;
        longestQuiet = std::max(longestQuiet, int(quiet));
    }
    qInfo("wma: largest step %.2f times the sine's own; longest quiet %d ms", largest / ownStep, longestQuiet);
    QVERIFY2(largest < 1.5 * ownStep, qPrintable(QString::number(largest / ownStep)));
    QVERIFY2(longestQuiet <= 5, qPrintable(QString::number(longestQuiet)));
}

QTEST_MAIN(TestGapless)
#include "test_gapless.moc"
