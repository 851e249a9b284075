#include "platform/media/media_engine.h"
#include "platform/widgets/media_player.h"
#include "support/heard_sound.h"
#include "support/main_window_fixture.h"
#include "support/media_files.h"
#include "support/modal.h"
#include "support/sample_recorder.h"
#include "support/sound_probe.h"
#include "support/test_player.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSignalSpy>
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

// 100 periods in 100 ms: a file of it, looped, is one unbroken sine.
constexpr double toneHz = 1000;
constexpr double loud = 0.8;
// At the player's volume of 50, samples come out at half their level.
constexpr double heardLoud = loud / 2;

struct Segment
{
    int ms;
    double amplitude;
};

// Interleaved 16-bit stereo samples of one sine, its level set segment by segment.
std::vector<qint16> sineSamples(int rate, const std::vector<Segment> &segments)
{
    std::vector<qint16> samples;
    qint64 frame = 0;
    for (const Segment &segment : segments) {
        for (const qint64 end = frame + qint64(segment.ms) * rate / 1000; frame < end; ++frame) {
            const auto value = qint16(
                std::lround(segment.amplitude * 32767 * std::sin(2 * std::numbers::pi * toneHz * double(frame) / rate)));
            samples.push_back(value);
            samples.push_back(value);
        }
    }
    return samples;
}

QByteArray pcm(const std::vector<qint16> &samples, bool bigEndian)
{
    QByteArray bytes;
    for (const qint16 sample : samples) {
        const qint16 stored = bigEndian ? qToBigEndian(sample) : qToLittleEndian(sample);
        bytes.append(reinterpret_cast<const char *>(&stored), sizeof stored);
    }
    return bytes;
}

template <typename T>
void appendBig(QByteArray &bytes, T value)
{
    const T stored = qToBigEndian(value);
    bytes.append(reinterpret_cast<const char *>(&stored), sizeof stored);
}

// The sine as a WAV, AIFF or AU file at rate, so that no resampling comes
// between the file and what is heard.
bool writeSine(const QString &format, const QString &path, int rate, const std::vector<Segment> &segments)
{
    const std::vector<qint16> samples = sineSamples(rate, segments);
    if (format == u"wav") {
        return media_files::writeWavAround(path, pcm(samples, false), quint32(rate), 2);
    }
    const QByteArray data = pcm(samples, true);
    QByteArray bytes;
    if (format == u"au") {
        bytes.append(".snd");
        for (const quint32 field : {quint32(24), quint32(data.size()), quint32(3), quint32(rate), quint32(2)}) {
            appendBig(bytes, field);
        }
    } else {
        // COMM holds the rate as an 80-bit extended float.
        QByteArray comm;
        appendBig(comm, quint16(2));
        appendBig(comm, quint32(samples.size() / 2));
        appendBig(comm, quint16(16));
        int exponent = 0;
        while ((quint64(rate) >> (exponent + 1)) != 0) {
            ++exponent;
        }
        appendBig(comm, quint16(16383 + exponent));
        appendBig(comm, quint64(rate) << (63 - exponent));
        bytes.append("FORM");
        appendBig(bytes, quint32(4 + 8 + comm.size() + 8 + 8 + data.size()));
        bytes.append("AIFFCOMM");
        appendBig(bytes, quint32(comm.size()));
        bytes.append(comm);
        bytes.append("SSND");
        appendBig(bytes, quint32(8 + data.size()));
        appendBig(bytes, quint32(0));
        appendBig(bytes, quint32(0));
    }
    return media_files::writeBytes(path, bytes + data);
}

// How far the samples leave the sine's own recurrence, x[n+1] = 2cos(w) x[n] - x[n-1]:
// rounding gives a few 1e-4; a sample lost or doubled at a join gives
// hundredths, a cut or a gap far more.
double largestBreak(const std::vector<float> &samples, int rate, std::size_t *where = nullptr)
{
    const double twoCos = 2 * std::cos(2 * std::numbers::pi * toneHz / rate);
    double largest = 0;
    for (std::size_t i = 1; i + 1 < samples.size(); ++i) {
        const double r = std::abs(samples[i + 1] - twoCos * samples[i] + samples[i - 1]);
        if (r > largest && where) {
            *where = i;
        }
        largest = std::max(largest, r);
    }
    return largest;
}

// The level of the sound millisecond by millisecond: each window's peak.
std::vector<float> levels(const std::vector<float> &samples, int rate)
{
    const std::size_t window = std::size_t(rate / 1000);
    std::vector<float> peaks;
    for (std::size_t at = 0; at + window <= samples.size(); at += window) {
        float peak = 0;
        for (std::size_t i = at; i < at + window; ++i) {
            peak = std::max(peak, std::abs(samples[i]));
        }
        peaks.push_back(peak);
    }
    return peaks;
}

// The pieces of a recording between the stream's dropouts. A gap that the
// loop makes comes back at every join, so more than two of them fail.
std::vector<std::vector<float>> piecesBetweenDropouts(const std::vector<float> &samples, int rate)
{
    std::vector<std::vector<float>> pieces;
    for (const auto &[from, to] : heard_sound::stretchesBetweenDropouts(samples)) {
        // What the edges of a dropout cut is no sound of its own.
        if (to - from >= std::size_t(rate / 500)) {
            pieces.emplace_back(samples.begin() + qsizetype(from), samples.begin() + qsizetype(to));
        }
    }
    return pieces;
}

// The sine is unbroken and at its level, dropouts aside (at most two): the
// largest break is returned.
double checkUnbroken(const std::vector<float> &samples, int rate, bool *ok)
{
    *ok = false;
    const auto pieces = piecesBetweenDropouts(samples, rate);
    if (pieces.size() > 3) {
        qWarning("%d stretches of silence", int(pieces.size()) - 1);
        return 1;
    }
    if (pieces.size() > 1) {
        qInfo("%d dropout(s) of the stream stepped over", int(pieces.size()) - 1);
    }
    double largest = 0;
    for (const auto &piece : pieces) {
        const std::vector<float> peaks = levels(piece, rate);
        if (peaks.size() > 2) {
            // The first and last windows may be cut by a dropout.
            const auto [quietest, loudest] = std::minmax_element(peaks.begin() + 1, peaks.end() - 1);
            if (*quietest < heardLoud - 0.02 || *loudest > heardLoud + 0.02) {
                qWarning("level from %f to %f", *quietest, *loudest);
                return 1;
            }
        }
        std::size_t where = 0;
        const double broken = largestBreak(piece, rate, &where);
        if (broken > largest && broken >= 0.005) {
            qWarning("the sine breaks by %f at sample %zu of a piece of %zu", broken, where, piece.size());
        }
        largest = std::max(largest, broken);
    }
    *ok = true;
    return largest;
}

// Whether what was heard is the sine unbroken and at its level, no break of
// it as large as 0.005; the largest is told, as what's.
bool isSeamless(const std::vector<float> &samples, int rate, const QString &what)
{
    bool unbroken = false;
    const double gap = checkUnbroken(samples, rate, &unbroken);
    if (!unbroken) {
        qWarning("%s: gaps or a level jump", qPrintable(what));
        return false;
    }
    qInfo("%s: largest break in the sine: %.5f", qPrintable(what), gap);
    return gap < 0.005;
}
} // namespace

// Looping, heard on the sink: the joins, the region, turning it on and off.
class TestLoop : public QObject
{
    Q_OBJECT

private:
    QString file(const QString &name) const { return m_dir.filePath(name); }
    // The frame of the recording where sound starts after from; -1 if none.
    qint64 onsetAfter(qint64 from) const { return heard_sound::onsetAfter(*m_recorder, from, 0.02f); }
    // Plays path and records until ms after the sound starts; the samples from its first loud frame.
    std::vector<float> recordPlaying(MediaPlayer &player, const QString &path, int ms)
    {
        return heard_sound::recordPlaying(*m_probe, *m_recorder, player, path, ms, m_rate, 0.02f);
    }

    std::unique_ptr<SoundProbe> m_probe;
    std::unique_ptr<SampleRecorder> m_recorder;
    QTemporaryDir m_dir;
    int m_rate = 44100;

private slots:
    void initTestCase();
    void joinsAreSeamless_data();
    void joinsAreSeamless();
    void regionLoopsOnlyTheRegion_data();
    void regionLoopsOnlyTheRegion();
    void notLoopingPlaysOnce();
    void turningLoopingOnWhilePlayingJoinsSeamlessly();
    void turningLoopingOffPlaysToTheEnd();
    void newFileKeepsLoopingButNotTheRegion();
    void menuEntryTogglesLooping();
    void compressedLoopsWithinTheirPadding_data();
    void compressedLoopsWithinTheirPadding();
};

void TestLoop::initTestCase()
{
    m_probe = std::make_unique<SoundProbe>();
    QVERIFY(m_dir.isValid());
    if (!m_probe->available()) {
        return;
    }
    // The files are made at the rate the output plays at, the recording taken at it.
    m_recorder = heard_sound::startRecording(*m_probe, &m_rate);
    QVERIFY(m_recorder);
    for (const char *format : {"wav", "aiff", "au"}) {
        QVERIFY(writeSine(QString::fromLatin1(format), file(QStringLiteral("tone.") + QLatin1String(format)), m_rate,
            {{100, loud}}));
    }
    QVERIFY(writeSine(QStringLiteral("wav"), file(QStringLiteral("once.wav")), m_rate, {{300, loud}}));
    QVERIFY(writeSine(QStringLiteral("wav"), file(QStringLiteral("long.wav")), m_rate, {{2000, loud}}));
    // Quiet, loud, middling: what is heard tells which part plays.
    QVERIFY(writeSine(QStringLiteral("wav"), file(QStringLiteral("parts.wav")), m_rate,
        {{200, loud / 4}, {300, loud}, {500, loud / 2}}));
}

void TestLoop::joinsAreSeamless_data()
{
    QTest::addColumn<QString>("format");
    for (const char *format : {"wav", "aiff", "au"}) {
        QTest::newRow(format) << QString::fromLatin1(format);
    }
}

void TestLoop::joinsAreSeamless()
{
    REQUIRE_SOUND(*m_probe);
    QFETCH(QString, format);
    TestPlayer player;
    player.waitForDecoder();
    player.engine().setLooping(true);

    // Ten loops and a bit; meanwhile the position stays within the 100 ms of the file.
    qint64 lowest = 0;
    qint64 highest = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &player, [&] {
        const qint64 position = player.engine().position();
        if (position < 0) {
            return; // not heard yet
        }
        lowest = std::min(lowest, position);
        highest = std::max(highest, position);
    });
    sampler.start(7);
    const std::vector<float> heard = recordPlaying(player, file(QStringLiteral("tone.") + format), 1050);
    sampler.stop();
    QCOMPARE(player.engine().state(), State::Playing);
    player.stop();
    QVERIFY(!heard.empty());

    QVERIFY2(isSeamless(heard, m_rate, format + QStringLiteral(" over ten loops")),
        "the sine broke, or its level jumped");
    QVERIFY2(lowest >= 0 && highest <= 100, qPrintable(QStringLiteral("positions %1 to %2").arg(lowest).arg(highest)));
}

void TestLoop::regionLoopsOnlyTheRegion_data()
{
    QTest::addColumn<bool>("whilePlaying");
    QTest::newRow("set before playing") << false;
    QTest::newRow("set while playing") << true;
}

void TestLoop::regionLoopsOnlyTheRegion()
{
    REQUIRE_SOUND(*m_probe);
    QFETCH(bool, whilePlaying);
    TestPlayer player;
    player.waitForDecoder();
    MediaEngine &engine = player.engine();
    engine.setLooping(true);
    QVERIFY(m_probe->silentFor(50, 3000));
    const qint64 before = m_recorder->count();
    player.setUrl(file(QStringLiteral("parts.wav")));
    if (!whilePlaying) {
        player.stop();
        engine.setLoopRegion(200, 500);
        engine.play();
    }
    QVERIFY(m_probe->heardSoundWithin(3000));
    if (whilePlaying) {
        QTest::qWait(50);
        engine.setLoopRegion(200, 500);
    }
    QCOMPARE(engine.loopFrom(), 200);
    QCOMPARE(engine.loopTo(), 500);
    // Past the first pass, the position goes round the region.
    QTest::qWait(1300);
    qint64 lowest = 1000;
    qint64 highest = 0;
    for (int i = 0; i < 60; ++i) {
        QTest::qWait(10);
        lowest = std::min(lowest, engine.position());
        highest = std::max(highest, engine.position());
    }
    QCOMPARE(engine.state(), State::Playing);
    player.stop();
    QVERIFY2(lowest >= 200 && highest <= 500, qPrintable(QStringLiteral("positions %1 to %2").arg(lowest).arg(highest)));

    // From the first loud frame on, for five passes, only the loud part, unbroken.
    const qint64 onset = onsetAfter(before);
    QVERIFY(onset >= 0);
    const std::vector<float> all = m_recorder->between(onset, m_recorder->count());
    const auto firstLoud = std::find_if(all.begin(), all.end(), [](float x) { return std::abs(x) > heardLoud * 0.75; });
    QVERIFY(firstLoud != all.end());
    const qint64 passes = qint64(m_rate) * 300 * 5 / 1000;
    QVERIFY(all.end() - firstLoud > passes + 10);
    const std::vector<float> region(firstLoud + 10, firstLoud + 10 + passes);
    QVERIFY2(isSeamless(region, m_rate, QStringLiteral("the region over five loops")),
        "the sine broke, or its level jumped");
}

void TestLoop::notLoopingPlaysOnce()
{
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    player.waitForDecoder();
    QVERIFY(!player.engine().looping());
    const std::vector<float> heard = recordPlaying(player, file(QStringLiteral("tone.wav")), 600);
    QVERIFY(!heard.empty());
    QVERIFY(waitFor([&] { return player.engine().state() == State::Stopped; }));
    // 100 ms of sound, then silence.
    const std::vector<float> peaks = levels(heard, m_rate);
    const auto sounding = std::count_if(peaks.begin(), peaks.end(), [](float peak) { return peak > 0.02f; });
    QVERIFY2(sounding >= 98 && sounding <= 101, qPrintable(QString::number(sounding)));
    QVERIFY(*std::max_element(peaks.begin() + 105, peaks.end()) < 0.001);
}

void TestLoop::turningLoopingOnWhilePlayingJoinsSeamlessly()
{
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    player.waitForDecoder();
    QVERIFY(m_probe->silentFor(50, 3000));
    const qint64 before = m_recorder->count();
    player.setUrl(file(QStringLiteral("once.wav")));
    QVERIFY(m_probe->heardSoundWithin(3000));
    QTest::qWait(100);
    player.engine().setLooping(true);
    QTest::qWait(1500);
    QCOMPARE(player.engine().state(), State::Playing);
    player.stop();

    // The first pass began before looping was on: its end joins the next with no break.
    const qint64 onset = onsetAfter(before);
    QVERIFY(onset >= 0);
    const std::vector<float> heard = m_recorder->between(onset, onset + qint64(m_rate) * 1200 / 1000);
    QVERIFY2(isSeamless(heard, m_rate, QStringLiteral("looping on while playing")),
        "the sine broke, or its level jumped");
}

void TestLoop::turningLoopingOffPlaysToTheEnd()
{
    REQUIRE_SOUND(*m_probe);
    TestPlayer player;
    player.waitForDecoder();
    player.engine().setLooping(true);
    player.setUrl(file(QStringLiteral("once.wav")));
    QVERIFY(m_probe->heardSoundWithin(3000));
    QTest::qWait(700);
    player.engine().setLooping(false);
    const qint64 off = SoundProbe::now();
    // What is left of the pass heard, at most 300 ms; then it stops at the end.
    QVERIFY(waitFor([&] { return player.engine().state() == State::Stopped; }, 3000));
    QVERIFY(m_probe->silentFor(100, 400));
    const double late = m_probe->peakSince(off + 400 * 1000000LL);
    QVERIFY2(late < 0.01, qPrintable(QString::number(late)));
}

void TestLoop::newFileKeepsLoopingButNotTheRegion()
{
    TestPlayer player;
    MediaEngine &engine = player.engine();
    QSignalSpy regions(&engine, &MediaEngine::loopRegionChanged);
    engine.setLooping(true);
    player.setUrl(file(QStringLiteral("long.wav")));
    engine.setLoopRegion(300, 900);
    QCOMPARE(regions.count(), 1);
    QVERIFY(engine.hasLoopRegion());

    player.setUrl(file(QStringLiteral("parts.wav")));
    QVERIFY(engine.looping());
    QVERIFY(!engine.hasLoopRegion());
    QCOMPARE(regions.count(), 2);
    QCOMPARE(regions.last(), (QList<QVariant>{qint64(0), qint64(0)}));
    player.close();
}

void TestLoop::menuEntryTogglesLooping()
{
    TestPlayer player;
    // The audio layout: 3135 x 680 twips.
    player.setGeometry(0, 0, 209, 45);
    player.show();
    QVERIFY(QTest::qWaitForWindowExposed(&player));
    // A right click on the player (its buttons are disabled with no file).
    QWidget *target = &player;
    auto *menu = player.findChild<QMenu *>();
    QVERIFY(menu);
    const auto openMenu = [&] {
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), target->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(target, &click);
        return waitFor([&] { return menu->isVisible(); });
    };
    const auto loopAction = [&]() -> QAction * {
        const auto actions = menu->actions();
        const auto mute = std::find_if(actions.begin(), actions.end(), [](QAction *a) { return a->text() == u"Muet"; });
        return mute != actions.end() && mute + 1 != actions.end() ? *(mute + 1) : nullptr;
    };

    for (const bool on : {true, false}) {
        QVERIFY(openMenu());
        QAction *loop = loopAction();
        QVERIFY(loop);
        QCOMPARE(loop->text(), QStringLiteral("Répéter"));
        QVERIFY(loop->isCheckable());
        QCOMPARE(loop->isChecked(), !on);
        loop->trigger();
        menu->hide();
        QCOMPARE(player.engine().looping(), on);
    }
    // Set elsewhere, shown checked.
    player.engine().setLooping(true);
    QVERIFY(openMenu());
    QVERIFY(loopAction()->isChecked());
    menu->hide();
}

void TestLoop::compressedLoopsWithinTheirPadding_data()
{
    // The longest quiet at a join: what the file does not tell of its
    // encoder, at most. xingmux writes no LAME-format fields: the decoder's
    // delay goes, the encoder's delay and padding stay (26 ms); Vorbis's
    // granule positions tell all; WMA's lead-in goes and its lost end is
    // crossed (test_gapless has the files of the real encoders).
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("longestGapMs");
    QTest::newRow("mp3") << "mp3" << 26;
    QTest::newRow("ogg") << "ogg" << 1;
    QTest::newRow("wma") << "wma" << 1;
}

void TestLoop::compressedLoopsWithinTheirPadding()
{
    REQUIRE_SOUND(*m_probe);
    QFETCH(QString, format);
    QFETCH(int, longestGapMs);
    const QString path = file(QStringLiteral("coded.") + format);
    QVERIFY(media_files::makeMedia(format, path, media_files::Tone{300, toneHz, loud}));
    TestPlayer player;
    player.waitForDecoder();
    player.engine().setLooping(true);
    const std::vector<float> heard = recordPlaying(player, path, 1500);
    QCOMPARE(player.engine().state(), State::Playing);
    player.stop();
    QVERIFY(!heard.empty());
    // The quiet a join leaves comes back at every join; a dropout of the
    // stream on a loaded machine, once: one quiet too long is let pass.
    std::vector<int> quiets;
    int run = 0;
    for (const float peak : levels(heard, m_rate)) {
        if (peak < heardLoud / 2) {
            ++run;
        } else if (run > 0) {
            quiets.push_back(std::exchange(run, 0));
        }
    }
    std::sort(quiets.begin(), quiets.end(), std::greater<>());
    const int gap = quiets.size() > 1 ? quiets[1] : 0;
    QStringList listed;
    for (const int quiet : quiets) {
        listed << QString::number(quiet);
    }
    qInfo("%s: quiets at the joins: %s ms", qPrintable(format), qPrintable(listed.join(u' ')));
    QVERIFY2(gap <= longestGapMs, qPrintable(QStringLiteral("%1 ms of quiet").arg(gap)));
}

QTEST_MAIN(TestLoop)
#include "test_loop.moc"
