#include "app/player_settings.h"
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

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

using State = MediaEngine::State;

namespace {

constexpr int fileRate = 44100;

// Three tones together, steady: a sound whose loudness is the same from end to end.
double chord(int frame)
{
    const double t = double(frame) / fileRate;
    return (std::sin(2 * std::numbers::pi * 220 * t) + 0.7 * std::sin(2 * std::numbers::pi * 554 * t)
               + 0.5 * std::sin(2 * std::numbers::pi * 1320 * t))
        / 2.2;
}

// A 16-bit stereo WAV of ms of signal, scaled by gain.
bool writeSound(const QString &path, int ms, const std::function<double(int)> &signal)
{
    QByteArray data;
    for (int frame = 0; frame < int(qint64(fileRate) * ms / 1000); ++frame) {
        const auto value = qToLittleEndian(qint16(std::lround(std::clamp(signal(frame), -1.0, 1.0) * 32767)));
        data.append(reinterpret_cast<const char *>(&value), 2);
        data.append(reinterpret_cast<const char *>(&value), 2);
    }
    return media_files::writeWavAround(path, data, fileRate, 2);
}

// Integrated loudness of mono samples at rate (LUFS): the standard's measure, for what is heard.
double loudnessOf(const std::vector<float> &samples, int rate)
{
    ebur128_state *state = ebur128_init(1, unsigned(rate), EBUR128_MODE_I);
    ebur128_add_frames_float(state, samples.data(), samples.size());
    double loudness = -HUGE_VAL;
    ebur128_loudness_global(state, &loudness);
    ebur128_destroy(&state);
    return loudness;
}

double decibels(double linear)
{
    return 20 * std::log10(std::max(linear, 1e-12));
}

double rmsOf(const std::vector<float> &samples)
{
    double sum = 0;
    for (const float sample : samples) {
        sum += double(sample) * sample;
    }
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

double peakOf(const std::vector<float> &samples)
{
    double peak = 0;
    for (const float sample : samples) {
        peak = std::max(peak, double(std::abs(sample)));
    }
    return peak;
}

} // namespace

// "Volume égalisé" heard on the sink: a folder mastered 20 dB apart plays
// even, a peak stays under the ceiling, silence stays silent, the first
// sound is at its level; the menu entry, and its keeping.
class TestEvenVolume : public QObject
{
    Q_OBJECT

private:
    QString file(const QString &name) const { return m_dir.filePath(name); }
    std::vector<float> recordPlaying(MediaPlayer &player, const QString &path, int ms)
    {
        return heard_sound::recordPlaying(*m_probe, *m_recorder, player, path, ms, m_rate, 0.001f);
    }
    QAction *openMenuEntry(MediaPlayer &player, const QString &text);

    std::unique_ptr<SoundProbe> m_probe;
    std::unique_ptr<SampleRecorder> m_recorder;
    QTemporaryDir m_dir;
    QTemporaryDir m_settings;
    int m_rate = 44100;

private slots:
    void initTestCase();
    void menuEntryIsKept();
    void filesMasteredApartSoundEven();
    void levelIsRightFromTheFirstSample();
    void turnedOnWhilePlayingItLevelsAtOnce();
    void turnedOnBeforeItsOverviewItIsMeasured();
    void aLoudPeakStaysUnderTheCeiling();
    void silenceStaysSilent();
};

void TestEvenVolume::initTestCase()
{
    m_probe = std::make_unique<SoundProbe>();
    QVERIFY(m_dir.isValid());
    QVERIFY(m_settings.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    // 0, -10 and -20 dB: the loudest near -9 LUFS, the quietest 20 dB under it.
    for (const auto &[name, gain] : {std::pair{"loud.wav", 0.8}, std::pair{"middle.wav", 0.8 / std::sqrt(10.0)},
             std::pair{"quiet.wav", 0.08}}) {
        QVERIFY(writeSound(file(QString::fromLatin1(name)), 1500, [gain = gain](int frame) { return gain * chord(frame); }));
    }
    // A quiet chord, raised, with one full-scale peak half-way.
    QVERIFY(writeSound(file(QStringLiteral("peak.wav")), 1500, [](int frame) {
        const int peakAt = fileRate * 3 / 4;
        return 0.08 * chord(frame) + (frame == peakAt ? 0.9 : 0.0);
    }));
    // Long enough that its overview takes a while.
    QVERIFY(writeSound(file(QStringLiteral("long.wav")), 60000, [](int frame) { return 0.8 * chord(frame); }));
    QVERIFY(writeSound(file(QStringLiteral("silence.wav")), 1000, [](int) { return 0.0; }));
    // Hiss 70 dB under full scale.
    std::mt19937 noise(7);
    std::normal_distribution<double> hiss(0, std::pow(10.0, -70.0 / 20));
    QVERIFY(writeSound(file(QStringLiteral("hiss.wav")), 1000, [&](int) { return hiss(noise); }));
    if (!m_probe->available()) {
        return;
    }
    m_recorder = heard_sound::startRecording(*m_probe, &m_rate);
    QVERIFY(m_recorder);
}

QAction *TestEvenVolume::openMenuEntry(MediaPlayer &player, const QString &text)
{
    auto *menu = player.findChild<QMenu *>();
    if (!menu) {
        return nullptr;
    }
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), player.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&player, &click);
    if (!waitFor([&] { return menu->isVisible(); })) {
        return nullptr;
    }
    const auto actions = menu->actions();
    const auto found = std::find_if(actions.begin(), actions.end(), [&](QAction *action) { return action->text() == text; });
    return found == actions.end() ? nullptr : *found;
}

void TestEvenVolume::menuEntryIsKept()
{
    // Off at first; beside "Répéter"; checked, it is so in the next run too.
    for (const bool before : {false, true}) {
        TestPlayer player;
        PlayerSettings::keep(player);
        player.setGeometry(0, 0, 209, 45);
        player.show();
        QVERIFY(QTest::qWaitForWindowExposed(&player));
        QCOMPARE(player.engine().equalized(), before);
        QAction *even = openMenuEntry(player, QStringLiteral("Volume égalisé"));
        QVERIFY(even);
        const auto actions = player.findChild<QMenu *>()->actions();
        QCOMPARE(actions.at(actions.indexOf(even) - 1)->text(), QStringLiteral("Répéter"));
        QVERIFY(even->isCheckable());
        QCOMPARE(even->isChecked(), before);
        if (!before) {
            QSignalSpy toggled(&player, &MediaPlayer::equalizedToggled);
            even->trigger();
            QCOMPARE(toggled.count(), 1);
            QVERIFY(player.engine().equalized());
        }
        player.findChild<QMenu *>()->hide();
    }
    // Unchecked again, for the tests that follow.
    TestPlayer player;
    PlayerSettings::keep(player);
    player.show();
    QAction *even = openMenuEntry(player, QStringLiteral("Volume égalisé"));
    QVERIFY(even);
    even->trigger();
    QVERIFY(!player.engine().equalized());
}

void TestEvenVolume::filesMasteredApartSoundEven()
{
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    player.waitForDecoder();
    std::vector<double> heard;
    for (const bool even : {false, true}) {
        player.setEqualized(even);
        QStringList levels;
        for (const char *name : {"loud.wav", "middle.wav", "quiet.wav"}) {
            const std::vector<float> samples = recordPlaying(player, file(QString::fromLatin1(name)), 1400);
            QVERIFY(!samples.empty());
            const double loudness = loudnessOf(samples, m_rate);
            levels << QString::number(loudness, 'f', 1);
            if (even) {
                heard.push_back(loudness);
            }
        }
        qInfo("%s: heard at %s LUFS", even ? "even" : "as mastered", qPrintable(levels.join(QStringLiteral(", "))));
    }
    const auto [quietest, loudest] = std::minmax_element(heard.begin(), heard.end());
    QVERIFY2(*loudest - *quietest <= 1.0, qPrintable(QString::number(*loudest - *quietest)));
}

void TestEvenVolume::levelIsRightFromTheFirstSample()
{
    // Its first 50 ms are at the level of the rest, heard the first time
    // (measured ahead by the decoder) and again (from the kept overview).
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    player.waitForDecoder();
    player.setEqualized(true);
    for (int attempt = 1;; ++attempt) {
        // A file of its own each time: no overview of it is kept yet.
        const QString path = file(QStringLiteral("first-%1.wav").arg(attempt));
        QVERIFY(QFile::copy(file(QStringLiteral("loud.wav")), path));
        const int underflows = AudioOutput::underflows();
        std::vector<std::pair<double, double>> hearings;
        for (int hearing = 0; hearing < 2; ++hearing) {
            const std::vector<float> samples = recordPlaying(player, path, 1000);
            QVERIFY(samples.size() > std::size_t(m_rate / 2));
            const auto first = samples.begin() + m_rate / 20;
            hearings.emplace_back(decibels(rmsOf({samples.begin(), first})), decibels(rmsOf({first, samples.end()})));
            QVERIFY(waitFor([&] { return player.engine().overview().complete; }, 10000));
        }
        // The server found the stream empty (a machine too busy for it): a gap. Heard again.
        if (AudioOutput::underflows() != underflows && attempt < 3) {
            qInfo("attempt %d: the stream ran dry meanwhile", attempt);
            continue;
        }
        for (const auto &[start, rest] : hearings) {
            qInfo("the first 50 ms at %.2f dB, the rest at %.2f dB", start, rest);
            QVERIFY2(std::abs(start - rest) < 0.5, qPrintable(QString::number(start - rest)));
        }
        const double between = hearings[0].second - hearings[1].second;
        QVERIFY2(std::abs(between) < 0.5, qPrintable(QString::number(between)));
        return;
    }
}

void TestEvenVolume::turnedOnWhilePlayingItLevelsAtOnce()
{
    // What was decoded ahead at the file's own level is not heard.
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    player.waitForDecoder();
    const QString path = file(QStringLiteral("loud.wav"));
    for (int attempt = 1;; ++attempt) {
        const int underflows = AudioOutput::underflows();
        player.setEqualized(true);
        const std::vector<float> even = recordPlaying(player, path, 1000);
        player.setEqualized(false);
        QVERIFY(waitFor([&] { return player.engine().state() == State::Stopped; }, 3000));
        const std::vector<float> asItIs = recordPlaying(player, path, 300);
        QVERIFY(!even.empty() && !asItIs.empty());
        player.setEqualized(true);
        const qint64 turned = m_recorder->count();
        QTest::qWait(400);
        const std::vector<float> after = m_recorder->between(turned + m_rate / 10, turned + m_rate * 3 / 10);
        player.stop();
        if (AudioOutput::underflows() != underflows && attempt < 3) {
            qInfo("attempt %d: the stream ran dry meanwhile", attempt);
            continue;
        }
        const double before = decibels(rmsOf(asItIs));
        const double target = decibels(rmsOf(even));
        const double now = decibels(rmsOf(after));
        qInfo("as it is %.1f dB; turned on, 100 ms later %.1f dB; even from the start %.1f dB", before, now, target);
        QVERIFY2(std::abs(now - target) < 0.5, qPrintable(QString::number(now - target)));
        return;
    }
}

void TestEvenVolume::turnedOnBeforeItsOverviewItIsMeasured()
{
    // Turned on as a long file plays, before its overview is there to tell
    // its loudness: the decoder measures it where it is.
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    player.waitForDecoder();
    for (int attempt = 1;; ++attempt) {
        const int underflows = AudioOutput::underflows();
        player.setEqualized(true);
        const std::vector<float> even = recordPlaying(player, file(QStringLiteral("loud.wav")), 1000);
        player.setEqualized(false);
        QVERIFY(waitFor([&] { return player.engine().state() == State::Stopped; }, 3000));
        QVERIFY(m_probe->silentFor(50, 3000));
        // A file of its own each time: no overview of it is kept yet.
        const QString path = file(QStringLiteral("long-%1.wav").arg(attempt));
        QVERIFY(QFile::copy(file(QStringLiteral("long.wav")), path));
        player.setUrl(path);
        QVERIFY(m_probe->heardSoundWithin(3000));
        const bool overviewMade = player.engine().overview().complete;
        player.setEqualized(true);
        const qint64 turned = m_recorder->count();
        QTest::qWait(700);
        player.stop();
        const std::vector<float> after = m_recorder->between(turned + m_rate * 3 / 10, turned + m_rate * 6 / 10);
        QVERIFY(!even.empty() && !after.empty());
        if ((AudioOutput::underflows() != underflows || overviewMade) && attempt < 3) {
            qInfo("attempt %d: the stream ran dry meanwhile", attempt);
            continue;
        }
        const double target = decibels(rmsOf(even));
        const double now = decibels(rmsOf(after));
        qInfo("the long file heard at %.1f dB; the short one, even, at %.1f dB", now, target);
        QVERIFY2(std::abs(now - target) < 0.5, qPrintable(QString::number(now - target)));
        return;
    }
}

void TestEvenVolume::aLoudPeakStaysUnderTheCeiling()
{
    // Raised with the quiet chord around it, by more than would take it past
    // full scale, the peak is limited to -1 dBTP (at full volume, where the
    // decoder's samples are heard as they are).
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    player.waitForDecoder();
    player.setVolume(100);
    player.setEqualized(true);
    const std::vector<float> peaked = recordPlaying(player, file(QStringLiteral("peak.wav")), 1400);
    player.setEqualized(false);
    const std::vector<float> plain = recordPlaying(player, file(QStringLiteral("quiet.wav")), 1400);
    QVERIFY(!peaked.empty() && !plain.empty());
    const double peak = decibels(peakOf(peaked));
    // The chord, away from the peak: its first half.
    const std::size_t half = std::size_t(m_rate / 2);
    const double raise = decibels(peakOf({peaked.begin(), peaked.begin() + qsizetype(half)}))
        - decibels(peakOf({plain.begin(), plain.begin() + qsizetype(half)}));
    qInfo("peak heard at %.2f dBFS; the chord raised by %.1f dB", peak, raise);
    QVERIFY2(peak <= -0.95, qPrintable(QString::number(peak)));
    QVERIFY2(raise > 3, qPrintable(QString::number(raise)));
}

void TestEvenVolume::silenceStaysSilent()
{
    // Silence is not brought up at all, hiss by no more than the bound.
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    player.waitForDecoder();
    player.setVolume(100);
    for (const char *name : {"silence.wav", "hiss.wav"}) {
        std::vector<double> peaks;
        for (const bool even : {false, true}) {
            player.setEqualized(even);
            QVERIFY(m_probe->silentFor(50, 3000));
            const qint64 before = m_recorder->count();
            player.setUrl(file(QString::fromLatin1(name)));
            QTest::qWait(1200);
            peaks.push_back(decibels(peakOf(m_recorder->between(before, m_recorder->count()))));
        }
        qInfo("%s: heard peak %.1f dBFS as it is, %.1f dBFS even", name, peaks[0], peaks[1]);
        QVERIFY2(peaks[1] < -100 || peaks[1] - peaks[0] <= 12.5, qPrintable(QString::number(peaks[1] - peaks[0])));
        QVERIFY2(peaks[1] < -40, qPrintable(QString::number(peaks[1])));
    }
}

QTEST_MAIN(TestEvenVolume)
#include "test_even_volume.moc"
