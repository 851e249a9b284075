// The mix, frame by frame, without a sound server: a stream that keeps what
// it is given on a timeline the "server" reads at a pace the test sets, and
// frame sources the test fills.
#include <QTest>

#include "platform/media/output/audio_stream.h"
#include "platform/media/output/frame_source.h"
#include "platform/media/output/mixer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int channels = output_format::channels;
constexpr qint64 rate = 44100;
constexpr qint64 ms = rate / 1000;
// What the server asks for at a time, and keeps queued: PulseAudio's 5 and 20 ms.
constexpr qint64 requestFrames = 5 * ms;
constexpr qint64 queueFrames = 20 * ms;

// A file's decoded sound, all of it there at once unless the test says.
class FakeSource final : public FrameSource
{
public:
    FakeSource(std::vector<float> left, qint64 first = 0)
        : m_left(std::move(left))
        , m_first(first)
        , m_decoded(qint64(m_left.size()))
    {
    }

    // A constant level, as long as frames.
    static FakeSource level(float value, qint64 frames) { return FakeSource(std::vector<float>(size_t(frames), value)); }

    void setDecoded(qint64 frames) { m_decoded = frames; }
    void setEnded(bool ended) { m_ended = ended; }

    qint64 firstFrame() const override { return m_first; }
    qint64 decoded() const override { return m_decoded; }
    bool ended() const override { return m_ended && m_decoded == qint64(m_left.size()); }
    qint64 keptFrom() const override { return m_released; }
    void read(qint64 at, float *out, qint64 count) const override
    {
        QVERIFY(at >= m_released && at + count <= m_decoded);
        for (qint64 k = 0; k < count; ++k) {
            for (int c = 0; c < channels; ++c) {
                out[k * channels + c] = m_left[size_t(at + k)];
            }
        }
    }
    void release(qint64 before) override { m_released = std::max(m_released, std::min(before, m_decoded)); }
    void setAwaited(bool) override {}
    int rate() const override { return int(::rate); }

private:
    std::vector<float> m_left;
    qint64 m_first;
    qint64 m_decoded;
    qint64 m_released = 0;
    bool m_ended = true;
};

// A stream whose server reads its timeline as the test advances it, and says
// where a write at its read position landed when the test lets it.
class FakeStream final : public AudioStream
{
public:
    bool start() override { return true; }
    void lock() override {}
    void unlock() override {}
    bool canReplace() const override { return true; }
    qint64 heardIndex() override { return m_read; }
    qint64 readIndex() override { return m_read; }
    qint64 queueFrames() const override { return ::queueFrames; }
    int rate() const override { return int(::rate); }

    void write(const float *frames, qint64 count, Place place, qint64 index) override
    {
        qint64 at = m_end;
        if (place == Place::At) {
            QVERIFY2(index >= m_read, "a frame the server had already played was written over");
            at = index;
        } else if (place == Place::ServerRead) {
            at = m_read;
            m_placementAsked = true;
        }
        if (qint64(m_left.size()) < at + count) {
            m_left.resize(size_t(at + count), 0.0f);
        }
        for (qint64 k = 0; k < count; ++k) {
            m_left[size_t(at + k)] = frames[k * channels];
        }
        if (place != Place::At) {
            m_end = at + count;
        }
    }

    // The server's reply to a write at its read position: where the stream's
    // end is now, what was written since included; -1 with none asked.
    qint64 takePlacement() { return std::exchange(m_placementAsked, false) ? m_end : -1; }

    // The server plays frames, asking for more as its queue runs low.
    void play(Mixer &mixer, qint64 frames, bool placeAtOnce = true)
    {
        for (qint64 done = 0; done < frames; done += requestFrames) {
            if (placeAtOnce) {
                if (const qint64 end = takePlacement(); end >= 0) {
                    mixer.placed(end);
                }
            }
            m_read += requestFrames;
            while (m_end - m_read < ::queueFrames) {
                mixer.render(requestFrames);
            }
        }
    }

    // What was played, left channel, from frame from.
    std::vector<float> played(qint64 from = 0) const
    {
        const qint64 end = std::min(m_read, qint64(m_left.size()));
        return from < end ? std::vector<float>(m_left.begin() + from, m_left.begin() + end) : std::vector<float>();
    }
    qint64 read() const { return m_read; }

private:
    std::vector<float> m_left;
    qint64 m_read = 0;
    qint64 m_end = 0;
    bool m_placementAsked = false;
};

float largestStep(const std::vector<float> &frames)
{
    float step = 0.0f;
    for (size_t i = 1; i < frames.size(); ++i) {
        step = std::max(step, std::abs(frames[i] - frames[i - 1]));
    }
    return step;
}

float loudest(const std::vector<float> &frames)
{
    float peak = 0.0f;
    for (float value : frames) {
        peak = std::max(peak, std::abs(value));
    }
    return peak;
}

qint64 firstAbove(const std::vector<float> &frames, float level, qint64 from = 0)
{
    for (qint64 i = from; i < qint64(frames.size()); ++i) {
        if (std::abs(frames[size_t(i)]) > level) {
            return i;
        }
    }
    return -1;
}

} // namespace

class TestMixer : public QObject
{
    Q_OBJECT

private slots:
    void startsWhereTheServerReads();
    void cutFadesOutWithoutClick_data();
    void cutFadesOutWithoutClick();
    void newSoundStartsWhereTheFadeEnds();
    void neverOverFullScale();
    void pauseKeepsThePlace();
    void endOfSource_data();
    void endOfSource();
    void waitsForFirstFrames();
    void volumeRamps();
};

void TestMixer::startsWhereTheServerReads()
{
    Mixer mixer;
    FakeStream stream;
    mixer.attach(&stream);
    stream.play(mixer, 100 * ms);
    const qint64 selected = stream.read();
    FakeSource sound = FakeSource::level(0.5f, rate);

    mixer.setSource(&sound, 0, true);
    stream.play(mixer, 50 * ms);

    // Over the queued silence: the first frame the server reads after the selection is the sound's.
    const std::vector<float> played = stream.played();
    QCOMPARE(firstAbove(played, 0.0f), selected);
    // From the start of a file, the sound begins as it is: a sample's attack is its own.
    QCOMPARE(played[size_t(selected)], 0.5f);
    QCOMPARE(mixer.heardFrame(), stream.read() - selected);
}

void TestMixer::cutFadesOutWithoutClick_data()
{
    QTest::addColumn<QString>("cut");
    QTest::newRow("another file") << "another file";
    QTest::newRow("nothing") << "nothing";
    QTest::newRow("a pause") << "pause";
}

void TestMixer::cutFadesOutWithoutClick()
{
    QFETCH(QString, cut);
    Mixer mixer;
    FakeStream stream;
    mixer.attach(&stream);
    FakeSource loud = FakeSource::level(0.9f, rate);
    FakeSource quiet = FakeSource::level(0.0f, rate);
    mixer.setSource(&loud, 0, true);
    stream.play(mixer, 100 * ms);

    if (cut == QLatin1String("pause")) {
        mixer.setPlaying(false);
    } else {
        mixer.setSource(cut == QLatin1String("nothing") ? nullptr : &quiet, 0, true);
    }
    stream.play(mixer, 50 * ms);

    const std::vector<float> played = stream.played(50 * ms);
    // From 0.9 to silence over 4 ms: no step of more than a 176th of it, and silent after.
    QVERIFY2(largestStep(played) <= 0.9f / 176 + 1e-6f, qPrintable(QString::number(largestStep(played))));
    QCOMPARE(played.back(), 0.0f);
}

void TestMixer::newSoundStartsWhereTheFadeEnds()
{
    Mixer mixer;
    FakeStream stream;
    mixer.attach(&stream);
    FakeSource first = FakeSource::level(0.5f, rate);
    FakeSource second = FakeSource::level(-0.5f, rate);
    mixer.setSource(&first, 0, true);
    stream.play(mixer, 100 * ms);
    const qint64 cutAt = stream.read();

    mixer.setSource(&second, 0, true);
    stream.play(mixer, 50 * ms);

    const std::vector<float> played = stream.played(cutAt);
    // The old sound fades out to nothing before any of the new one: the two never add up.
    qint64 lastPositive = -1;
    qint64 firstNegative = -1;
    for (qint64 i = 0; i < qint64(played.size()); ++i) {
        if (played[size_t(i)] > 0.0f) {
            lastPositive = i;
        }
        if (played[size_t(i)] < 0.0f && firstNegative < 0) {
            firstNegative = i;
        }
    }
    QVERIFY(lastPositive >= 0 && firstNegative >= 0);
    QVERIFY2(firstNegative > lastPositive, "the new sound began over the fade-out of the old one");
    // And no later than needed: it follows the fade at once, within the replace margin.
    QVERIFY2(firstNegative - lastPositive <= 5 * ms, qPrintable(QString::number(firstNegative - lastPositive)));
    // It starts at its own first frame, as it is: a file heard from its start.
    QCOMPARE(played[size_t(firstNegative)], -0.5f);
}

void TestMixer::neverOverFullScale()
{
    Mixer mixer;
    FakeStream stream;
    mixer.attach(&stream);
    std::vector<FakeSource> sounds;
    for (int i = 0; i < 8; ++i) {
        sounds.push_back(FakeSource::level(1.0f, rate));
    }
    // Cut after cut, faster than a fade lasts.
    for (FakeSource &sound : sounds) {
        mixer.setSource(&sound, 0, true);
        stream.play(mixer, 2 * ms);
    }
    stream.play(mixer, 50 * ms);
    QVERIFY2(loudest(stream.played()) <= 1.0f, qPrintable(QString::number(loudest(stream.played()))));
}

void TestMixer::pauseKeepsThePlace()
{
    Mixer mixer;
    FakeStream stream;
    mixer.attach(&stream);
    // A ramp: each frame says where in the file it is.
    std::vector<float> ramp(static_cast<size_t>(rate));
    for (size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = float(i) / float(rate);
    }
    FakeSource sound(ramp);
    mixer.setSource(&sound, 0, true);
    stream.play(mixer, 200 * ms);
    const qint64 heardAtPause = mixer.heardFrame();

    mixer.setPlaying(false);
    stream.play(mixer, 100 * ms);
    QVERIFY(std::abs(mixer.heardFrame() - heardAtPause) <= 5 * ms);
    const qint64 resumed = stream.read();
    mixer.setPlaying(true);
    stream.play(mixer, 100 * ms);

    // It goes on from about where it was cut, fading in.
    const std::vector<float> played = stream.played(resumed);
    const qint64 back = firstAbove(played, 0.0f);
    QVERIFY(back >= 0);
    const qint64 goesOnAt = qint64(std::lround(played[size_t(back + 4 * ms)] * rate)) - 4 * ms;
    QVERIFY2(std::abs(goesOnAt - heardAtPause) <= 10 * ms, qPrintable(QStringLiteral("%1 %2").arg(goesOnAt).arg(heardAtPause)));
    QVERIFY(played[size_t(back)] < ramp[size_t(heardAtPause)] / 2);
}

void TestMixer::endOfSource_data()
{
    QTest::addColumn<bool>("placedLate");
    QTest::newRow("placed at once") << false;
    // A sound so short it ends before the server says where it began.
    QTest::newRow("ended before it was placed") << true;
}

void TestMixer::endOfSource()
{
    QFETCH(bool, placedLate);
    Mixer mixer;
    FakeStream stream;
    mixer.attach(&stream);
    stream.play(mixer, 20 * ms);
    const qint64 selected = stream.read();
    FakeSource blip = FakeSource::level(0.5f, 5 * ms);

    mixer.setSource(&blip, 0, true);
    stream.play(mixer, 30 * ms, !placedLate);

    QVERIFY(mixer.takeEndNotice());
    QVERIFY(!mixer.takeEndNotice());
    if (placedLate) {
        QVERIFY(Mixer::isUnplaced(mixer.endIndex()));
        mixer.placed(stream.takePlacement());
    }
    QCOMPARE(mixer.endIndex(), selected + 5 * ms);
    const std::vector<float> played = stream.played(selected);
    QCOMPARE(firstAbove(played, 0.0f, 5 * ms), qint64(-1));
}

void TestMixer::waitsForFirstFrames()
{
    Mixer mixer;
    FakeStream stream;
    mixer.attach(&stream);
    FakeSource sound = FakeSource::level(0.5f, rate);
    sound.setDecoded(0);
    mixer.setSource(&sound, 0, true);
    QCOMPARE(mixer.awaitedSource(), &sound);
    stream.play(mixer, 30 * ms);
    QCOMPARE(firstAbove(stream.played(), 0.0f), qint64(-1));

    sound.setDecoded(rate);
    const qint64 cameAt = stream.read();
    mixer.framesReady(&sound);
    QCOMPARE(mixer.awaitedSource(), nullptr);
    stream.play(mixer, 20 * ms);
    QCOMPARE(firstAbove(stream.played(), 0.0f), cameAt);
}

void TestMixer::volumeRamps()
{
    Mixer mixer;
    FakeStream stream;
    mixer.attach(&stream);
    FakeSource sound = FakeSource::level(1.0f, rate);
    mixer.setGain(0.5);
    mixer.setSource(&sound, 0, true);
    stream.play(mixer, 100 * ms);
    QCOMPARE(stream.played().back(), 0.5f);
    const qint64 changed = stream.read();

    mixer.setGain(0.1);
    stream.play(mixer, 100 * ms);
    const std::vector<float> played = stream.played(changed);
    // No step: the new volume comes in over a block.
    QVERIFY2(largestStep(played) < 0.4f / 100, qPrintable(QString::number(largestStep(played))));
    QCOMPARE(played.back(), 0.1f);
}

QTEST_APPLESS_MAIN(TestMixer)
#include "test_mixer.moc"
