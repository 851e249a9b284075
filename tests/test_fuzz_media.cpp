#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QProcess>
#include <QStandardPaths>
#include <QFileInfo>
#include <QTest>

#include <array>

#include "main_window/form1.h"
#include "platform/widgets/file_list.h"
#include "platform/widgets/media_player.h"
#include "support/main_window_fixture.h"
#include "support/media_files.h"
#include "support/media_mutations.h"
#include "support/sound_probe.h"
#include "support/unexpected_windows.h"
#include "support/watchdog.h"

namespace {

// Real files that Debian packages install, not made by our generators. The
// extension is the one the main window lists them under: AIFF-C goes as .aif,
// Ogg Vorbis as .ogg; the decoders go by the content.
struct Corpus
{
    const char *format;
    const char *packages;
    QStringList folders;
    QStringList names;
};

// WMA and pictures, which no package ships: real recordings of the WAV
// corpus encoded by ffmpeg, another encoder than the one our generators use,
// under a moving test picture. Made once; "" without ffmpeg.
QString ffmpegCorpus()
{
    static QTemporaryDir folder;
    static const bool made = [] {
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (ffmpeg.isEmpty() || !folder.isValid()) {
            return false;
        }
        const QStringList sources = {QStringLiteral("/usr/share/sounds/alsa/Front_Center.wav"),
            QStringLiteral("/usr/share/sounds/alsa/Noise.wav"),
            QStringLiteral("/usr/lib/python3.11/test/audiodata/pluck-pcm16.wav")};
        const QStringList picture = {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=size=160x120:rate=15"), QStringLiteral("-shortest")};
        struct Target
        {
            const char *extension;
            QStringList codecs;
            bool withPicture;
        };
        const QList<Target> targets = {
            {"wma", {QStringLiteral("-c:a"), QStringLiteral("wmav2")}, false},
            {"avi", {QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("mp2")}, true},
            {"mpg", {QStringLiteral("-c:v"), QStringLiteral("mpeg1video"), QStringLiteral("-c:a"), QStringLiteral("mp2")}, true},
            {"wmv", {QStringLiteral("-c:v"), QStringLiteral("wmv2"), QStringLiteral("-c:a"), QStringLiteral("wmav2")}, true},
        };
        bool any = false;
        for (int i = 0; i < sources.size(); ++i) {
            if (!QFileInfo::exists(sources.at(i))) {
                continue;
            }
            for (const Target &target : targets) {
                QStringList arguments = {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                    QStringLiteral("-y")};
                if (target.withPicture) {
                    arguments += picture.mid(0, 4);
                }
                arguments << QStringLiteral("-i") << sources.at(i);
                if (target.withPicture) {
                    arguments << QStringLiteral("-shortest");
                }
                arguments += target.codecs;
                arguments << folder.filePath(QStringLiteral("take%1.%2").arg(i).arg(QLatin1String(target.extension)));
                any = QProcess::execute(ffmpeg, arguments) == 0 || any;
            }
        }
        return any;
    }();
    return made ? folder.path() : QString();
}

const QList<Corpus> &corpora()
{
    static const QString python = QStringLiteral("/usr/lib/python3.11/test/audiodata");
    static const QString encoded = ffmpegCorpus();
    static const QList<Corpus> all = {
        {"wav", "alsa-utils, libpython3.11-testsuite, puredata-doc",
            {QStringLiteral("/usr/share/sounds/alsa"), python, QStringLiteral("/usr/share/puredata/doc/sound")},
            {QStringLiteral("*.wav")}},
        {"aiff", "libpython3.11-testsuite, puredata-doc", {python, QStringLiteral("/usr/share/puredata/doc/sound")},
            {QStringLiteral("*.aiff")}},
        {"aif", "libpython3.11-testsuite", {QStringLiteral("/usr/lib/python3.11/test"), python},
            {QStringLiteral("*.aif"), QStringLiteral("*.aifc")}},
        {"au", "libpython3.11-testsuite", {python}, {QStringLiteral("*.au")}},
        {"ogg", "sound-theme-freedesktop", {QStringLiteral("/usr/share/sounds/freedesktop/stereo")},
            {QStringLiteral("*.oga")}},
        {"mid", "openttd-openmsx, planetblupi-music-midi",
            {QStringLiteral("/usr/share/games/openttd/baseset/openmsx"), QStringLiteral("/usr/share/planetblupi/music")},
            {QStringLiteral("*.mid")}},
        {"mp3", "scratch", {QStringLiteral("/usr/share/scratch/Media/Sounds")}, {QStringLiteral("*.mp3")}},
        {"wma", "ffmpeg, alsa-utils", {encoded}, {QStringLiteral("*.wma")}},
        {"avi", "ffmpeg, alsa-utils", {encoded}, {QStringLiteral("*.avi")}},
        {"mpg", "ffmpeg, alsa-utils", {encoded}, {QStringLiteral("*.mpg")}},
        {"wmv", "ffmpeg, alsa-utils", {encoded}, {QStringLiteral("*.wmv")}},
    };
    return all;
}

QStringList corpusFiles(const Corpus &corpus)
{
    QStringList files;
    for (const QString &folder : corpus.folders) {
        if (folder.isEmpty()) {
            continue;
        }
        QDirIterator it(folder, corpus.names, QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files << it.next();
        }
    }
    files.sort();
    files.removeDuplicates();
    return files;
}

quint32 fromEnvironment(const char *name, quint32 fallback)
{
    bool ok = false;
    const quint32 value = qEnvironmentVariable(name).toUInt(&ok);
    return ok ? value : fallback;
}

// A few hundred in all by default: under two minutes in the normal build.
constexpr quint32 DefaultCount = 350;
// Long enough for the decoder to take up the mutant and usually fail on it.
constexpr int MutantPreviewMs = 120;

void clickVisibleEntry(form1 &window, int row)
{
    window.File1->scrollTo(window.File1->model()->index(row, 0));
    clickEntry(window, row);
}

struct Figures
{
    int mutants = 0;
    int decodersEnded = 0;
    qint64 longestGapMs = 0;
    qint64 elapsedMs = 0;
    QMap<QString, int> byKind;
};

// One line of figures, as bench/fuzz.sh reads it.
QString summary(const QString &format, const Figures &figures)
{
    QStringList kinds;
    for (auto kind = figures.byKind.cbegin(); kind != figures.byKind.cend(); ++kind) {
        kinds << QStringLiteral("%1=%2").arg(kind.key()).arg(kind.value());
    }
    return QStringLiteral("format=%1 mutants=%2 decoders-ended=%3 longest-stall-ms=%4 ms=%5 %6")
        .arg(format)
        .arg(figures.mutants)
        .arg(figures.decodersEnded)
        .arg(figures.longestGapMs)
        .arg(figures.elapsedMs)
        .arg(kinds.join(u' '));
}

} // namespace

// Mutants of real files previewed one after the other in the main window,
// each followed by a good file: the window keeps answering, the good file
// always sounds, and whatever a mutant does to its decoder stays there.
// QUIVANE_FUZZ_COUNT (mutants in all, split between the formats),
// QUIVANE_FUZZ_SEED and QUIVANE_FUZZ_FIRST (the first index) set another run;
// QUIVANE_FUZZ_VERBOSE=1 names each mutant as it is previewed.
class TestFuzzMedia : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void mutantsThenGoodFile_data();
    void mutantsThenGoodFile();

private:
    std::unique_ptr<SoundProbe> m_probe;
    quint32 m_seed = 1;
    quint32 m_perFormat = 0;
    quint32 m_first = 0;
    bool m_verbose = false;
    QMap<QString, Figures> m_figures;
};

void TestFuzzMedia::initTestCase()
{
    m_probe = std::make_unique<SoundProbe>();
    REQUIRE_SOUND(*m_probe);
    m_seed = fromEnvironment("QUIVANE_FUZZ_SEED", 1);
    const quint32 count = fromEnvironment("QUIVANE_FUZZ_COUNT", DefaultCount);
    m_perFormat = qMax<quint32>(1, count / quint32(corpora().size()));
    // To replay one mutant: its index here, and a count of one per format.
    m_first = fromEnvironment("QUIVANE_FUZZ_FIRST", 0);
    m_verbose = fromEnvironment("QUIVANE_FUZZ_VERBOSE", 0) != 0;
    qInfo("fuzz: seed=%u mutants-per-format=%u first=%u", m_seed, m_perFormat, m_first);
}

void TestFuzzMedia::cleanup()
{
    QDir::setCurrent(QDir::tempPath());
}

void TestFuzzMedia::cleanupTestCase()
{
    for (auto it = m_figures.cbegin(); it != m_figures.cend(); ++it) {
        qInfo("fuzz summary: %s", qPrintable(summary(it.key(), *it)));
    }
}

void TestFuzzMedia::mutantsThenGoodFile_data()
{
    QTest::addColumn<int>("corpus");
    for (int i = 0; i < corpora().size(); ++i) {
        QTest::newRow(corpora().at(i).format) << i;
    }
}

void TestFuzzMedia::mutantsThenGoodFile()
{
    QFETCH(int, corpus);
    const Corpus &source = corpora().at(corpus);
    const QString format = QString::fromLatin1(source.format);
    const QStringList originals = corpusFiles(source);
    if (originals.isEmpty()) {
        QSKIP(qPrintable(QStringLiteral("no %1 file found: install %2").arg(format, QString::fromLatin1(source.packages))));
    }
    QList<QByteArray> bytes;
    for (const QString &path : originals) {
        bytes << media_files::readBytes(path);
    }

    // Every mutant written beforehand under a name of its own: a file that
    // ended a decoder is not opened again in the run, whatever it holds later.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    struct Mutant
    {
        QString name;
        QString what;
        QString kind;
    };
    QList<Mutant> mutants;
    Figures figures;
    for (quint32 index = m_first; index < m_first + m_perFormat; ++index) {
        const std::array<quint32, 3> key = {m_seed, quint32(corpus), index};
        QRandomGenerator pickFile(key.data(), key.data() + key.size());
        const int file = int(pickFile.bounded(qsizetype(originals.size())));
        const auto mutation = media_mutations::draw(m_seed, quint32(corpus), index, bytes.at(file));
        const QString name = QStringLiteral("m%1.%2").arg(index, 6, 10, QLatin1Char('0')).arg(format);
        QVERIFY(media_files::writeBytes(folder.filePath(name), media_mutations::apply(mutation, bytes.at(file))));
        mutants << Mutant{name, QStringLiteral("%1 seed=%2 index=%3 of %4: %5")
                                    .arg(format)
                                    .arg(m_seed)
                                    .arg(index)
                                    .arg(originals.at(file), media_mutations::describe(mutation)),
            media_mutations::kindName(mutation.kind)};
    }
    const QString goodName = QStringLiteral("zz-good.wav");
    QVERIFY(media_files::writeWav(folder.filePath(goodName), media_files::Tone{1000, 440, 0.5}));

    DecoderWatch watch;
    std::unique_ptr<form1> window = startMainWindow(folder.path(), watch);
    form1 &w = *window;
    showAllFormats(w);
    QCOMPARE(w.File1->listCount(), qint64(mutants.size() + 1));
    const int goodRow = rowOf(*w.File1, goodName);
    QVERIFY(goodRow >= 0);
    UnexpectedWindows messages;
    const int endedBefore = watch.badFileCount();

    QStringList faults;
    QElapsedTimer clock;
    clock.start();
    {
        Watchdog watchdog(100);
        for (const Mutant &mutant : mutants) {
            watchdog.setActivity(QStringLiteral("previewing %1 (%2)").arg(mutant.name, mutant.what));
            if (m_verbose) {
                qInfo("fuzz: previewing %s", qPrintable(mutant.what));
            }
            const int row = rowOf(*w.File1, mutant.name);
            QVERIFY(row >= 0);
            clickVisibleEntry(w, row);
            m_probe->listen(MutantPreviewMs);
            // Stopped and quiet first, so that what is heard next is the good file, not the mutant's tail.
            w.WindowsMediaPlayer1->stop();
            if (!m_probe->silentFor(20, 1000)) {
                faults << QStringLiteral("still sounding after the stop: %1").arg(mutant.what);
            }
            watchdog.setActivity(QStringLiteral("previewing the good file after %1 (%2)").arg(mutant.name, mutant.what));
            clickVisibleEntry(w, goodRow);
            // A mutant may hold its decoder: the good file then sounds once the spare has taken over.
            const bool heard = m_probe->heardSoundWithin(3000 + DecoderLimits{}.answerMs);
            ++figures.mutants;
            ++figures.byKind[mutant.kind];
            if (watch.badFileCount() != endedBefore + figures.decodersEnded) {
                figures.decodersEnded = watch.badFileCount() - endedBefore;
                qInfo("fuzz: ended its decoder: %s", qPrintable(mutant.what));
            }
            if (!messages.seen().isEmpty()) {
                faults << QStringLiteral("%1 after %2").arg(messages.seen().join(u'\n'), mutant.what);
                messages.clear();
            }
            if (!heard) {
                // Once the window has gone silent, what follows would only repeat it.
                faults << QStringLiteral("the good file was not heard after %1").arg(mutant.what);
                break;
            }
        }
        figures.longestGapMs = watchdog.longestGapMs();
        watchdog.setActivity(QStringLiteral("closing the window"));
        w.WindowsMediaPlayer1->stop();
        window.reset();
    }
    figures.elapsedMs = clock.elapsed();
    m_figures.insert(format, figures);
    qInfo("fuzz: %s", qPrintable(summary(format, figures)));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

QTEST_MAIN(TestFuzzMedia)
#include "test_fuzz_media.moc"
