/*
 * Runs one long session in the real main window and compares what the process holds at its end
 * with what it held after the first 100 previews. Folders of small generated samples are made
 * once, previews walk through one of them, and a copy and delete cycle then works in another. Both
 * halves share the same window, and a watchdog is told what is under way at each step. Figures
 * come from /proc/self/fd, the resident size and malloc's counts. The previews must come first,
 * since they take the baseline that the final checks use.
 */
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <malloc.h>
#include <unistd.h>

#include "formats/form3formats.h"
#include "main_window/form1.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/dir_list.h"
#include "platform/widgets/file_list.h"
#include "platform/widgets/media_player.h"
#include "support/main_window_fixture.h"
#include "support/media_files.h"
#include "support/modal.h"
#include "support/resident_memory.h"
#include "support/sound_probe.h"
#include "support/trash_home.h"
#include "support/window_with_trash.h"
#include "support/unexpected_windows.h"
#include "support/watchdog.h"

using media_files::Tone;

namespace {

constexpr int sampleCount = 200;
constexpr int settledAfter = 100;
constexpr int trashEmptiedEvery = 50;
constexpr int fdSlack = 2;
constexpr qint64 rssSlackKb = 10 * 1024;

// Picked by index modulo three, so neighbouring samples and successive copy cycles change format
// each time.
const QStringList SampleFormats = {QStringLiteral("wav"), QStringLiteral("mp3"), QStringLiteral("ogg")};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces the sanitizer through __has_feature, GCC through the macro above. The test is
// nested because a preprocessor without __has_feature could not parse the call in the same
// condition.
constexpr bool addressSanitizer = true;
#else
constexpr bool addressSanitizer = false;
#endif
#else
constexpr bool addressSanitizer = false;
#endif

// The session's length; longer runs by hand: QUIVANE_SOAK_PREVIEWS, QUIVANE_SOAK_CYCLES.
int sessionLength(const char *variable, int normal)
{
    // An unset variable or one that is not a number leaves ok false; that, zero and negative
    // values all give the normal length.
    bool ok = false;
    const int asked = qEnvironmentVariableIntValue(variable, &ok);
    return ok && asked > 0 ? asked : normal;
}

// Never below settledAfter, or the baseline would not be taken: asking for 20 previews still runs
// 100.
const int previewCount = std::max(settledAfter, sessionLength("QUIVANE_SOAK_PREVIEWS", 5000));
const int cycleCount = sessionLength("QUIVANE_SOAK_CYCLES", 500);

struct Figures
{
    int fds = 0;
    qint64 rssKb = 0;
    qint64 heapKb = -1; // in use, as malloc counts it; -1 when not known
    QStringList openFiles;
    QStringList deletedFilesOpen;
};

// System is needed in the filter because descriptors of sockets and pipes are links to no existing
// path, which QDir otherwise leaves out. Reading the folder opens a descriptor of its own, which
// adds one to the count at every measure alike.
Figures measure()
{
    Figures figures;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    const QStringList entries = fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    figures.fds = int(entries.size());
    for (const QString &entry : entries) {
        char target[4096];
        // readlink writes no terminating zero, so the length it returns bounds the text. When it
        // fails, as for a descriptor closed since the listing, the length is -1 and the link is
        // recorded as empty.
        const ssize_t length = ::readlink(qPrintable(fds.filePath(entry)), target, sizeof target - 1);
        const QString link = QString::fromLocal8Bit(target, length > 0 ? int(length) : 0);
        figures.openFiles.append(link);
        // A memfd is no file on a disk: libpulse shares its audio memory with
        // pipewire-pulse through some, which show as "/memfd:pulseaudio (deleted)".
        if (link.endsWith(QStringLiteral(" (deleted)")) && !link.startsWith(QStringLiteral("/memfd:"))) {
            figures.deletedFilesOpen.append(link);
        }
    }
    // AddressSanitizer's allocator does not keep these counts.
    figures.heapKb = addressSanitizer ? -1 : qint64(mallinfo2().uordblks / 1024);
    figures.rssKb = residentKb();
    return figures;
}

// Measured alike at each point: the player stopped, everything settled.
Figures measureStopped(form1 &window)
{
    window.WindowsMediaPlayer1->stop();
    QTest::qWait(300);
    return measure();
}

void report(const QString &when, const Figures &figures)
{
    const QString heap = figures.heapKb < 0 ? QStringLiteral("not known") : QStringLiteral("%1 kB").arg(figures.heapKb);
    qInfo("%s: %d open file descriptors, VmRSS %lld kB, heap in use %s", qPrintable(when), figures.fds,
          figures.rssKb, qPrintable(heap));
}

// What is open at the end and was not after the first previews.
QStringList newlyOpen(const Figures &before, const Figures &after)
{
    // Works on counts, not on a set: each earlier entry cancels one equal entry. A file open twice
    // before and three times after is therefore listed once.
    QStringList added = after.openFiles;
    for (const QString &file : before.openFiles) {
        added.removeOne(file);
    }
    return added;
}

int filesIn(const QString &folder)
{
    return int(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size());
}

// The names are listed before the first removal, and subfolders are left alone.
void emptyFolder(const QString &folder)
{
    QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        QFile::remove(dir.filePath(name));
    }
}

} // namespace

// A long session at the keyboard: thousands of previews at arrow-key speed,
// then hundreds of copies and deletions, in the real main window. Nothing may
// hang, no message may appear, and open files and memory must not grow.
class TestSoak : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void previewsThenCopiesAndDeletions();

private:
    // Not slots, so Qt Test does not run these two by themselves; the one test calls them in
    // order.
    void previews(Watchdog &watchdog, Figures &settled);
    void copiesAndDeletions(Watchdog &watchdog);

    std::unique_ptr<SoundProbe> m_probe;
    WindowWithTrash m_with;
};

void TestSoak::initTestCase()
{
    m_probe = std::make_unique<SoundProbe>();
    REQUIRE_SOUND(*m_probe);
    QVERIFY(m_with.useOwnTrash());
    const auto fill = [](const QString &folder) {
        const QDir dir(folder);
        // mkdir fails on a folder that exists, so the folder to fill must not have these three
        // yet.
        if (!dir.mkdir(QStringLiteral("samples")) || !dir.mkdir(QStringLiteral("cycle"))
            || !dir.mkdir(QStringLiteral("originals"))) {
            return false;
        }
        for (int i = 0; i < sampleCount; ++i) {
            const QString format = SampleFormats.at(i % SampleFormats.size());
            // 37 and 151 share no factor, so the first value differs across 151 samples in a row
            // and stays between 50 and 200: sample 5 gives 185 % 151 = 34, hence 84. The second
            // rises from 300 to 1295.
            const Tone tone{50 + (i * 37) % 151, 300.0 + i * 5, 0.4};
            // Zero padding keeps name order equal to number order; sample 7 is s007.mp3.
            const QString name = QStringLiteral("samples/s%1.%2").arg(i, 3, 10, QLatin1Char('0')).arg(format);
            if (!media_files::makeMedia(format, dir.filePath(name), tone)) {
                qWarning("%s could not be made", qPrintable(name));
                return false;
            }
        }
        for (const QString &format : SampleFormats) {
            if (!media_files::makeMedia(format, dir.filePath(QStringLiteral("originals/a-cycle.") + format),
                    Tone{100, 500, 0.4})) {
                return false;
            }
        }
        // Stays in the folder, so that a deletion always leaves an entry to select.
        return media_files::writeWav(dir.filePath(QStringLiteral("cycle/z-keep.wav")), Tone{100, 700, 0.4});
    };
    QVERIFY(m_with.open(fill, true, QStringLiteral("samples")));
    form1 &w = *m_with.window;
    // Must be in place before the click below, which opens the dialog it answers. The count of 200
    // afterwards shows that all three formats are listed.
    ModalAnswer formats(QStringLiteral("Formats à afficher"), [&w](QWidget *dialog) {
        QTest::mouseClick(w.form3Formats().CheckOgg, Qt::LeftButton);
        pressButton(dialog, QStringLiteral("VALIDER"));
    });
    QTest::mouseClick(w.Command6, Qt::LeftButton);
    QCOMPARE(w.File1->listCount(), qint64(sampleCount));
    w.CheckConfirm->setChecked(false);
    // Checked, not set: other starting values stop the run here rather than midway.
    QVERIFY(!w.CheckCouper->isChecked() && !w.CheckReplay->isChecked() && w.CheckAutoreplay->isChecked());
}

void TestSoak::cleanupTestCase()
{
    m_with.close();
}

void TestSoak::previewsThenCopiesAndDeletions()
{
    form1 &w = *m_with.window;
    Watchdog watchdog;
    UnexpectedWindows messages;

    Figures settled;
    previews(watchdog, settled);
    // A failed check inside previews() returns from that method only, so the failure has to be
    // looked for here; otherwise the run would go on with an unfilled baseline.
    if (QTest::currentTestFailed()) {
        return;
    }
    const Figures afterPreviews = measureStopped(w);
    report(QStringLiteral("after all %1 previews").arg(previewCount), afterPreviews);

    copiesAndDeletions(watchdog);
    if (QTest::currentTestFailed()) {
        return;
    }
    watchdog.setActivity(QStringLiteral("settling after the session"));
    const Figures end = measureStopped(w);
    report(QStringLiteral("after the copies and deletions"), end);
    const QString heapGrowth = end.heapKb < 0 ? QStringLiteral("not known")
                                              : QString::asprintf("%+lld kB", end.heapKb - settled.heapKb);
    qInfo("growth since the first %d previews: %+d file descriptors, %+lld kB resident, heap in use %s; "
          "longest Qt thread gap %lld ms",
          settledAfter, end.fds - settled.fds, end.rssKb - settled.rssKb, qPrintable(heapGrowth),
          watchdog.longestGapMs());

    QVERIFY2(messages.seen().isEmpty(), qPrintable(messages.seen().join(u'\n')));
    QVERIFY2(end.deletedFilesOpen.isEmpty(),
             qPrintable(QStringLiteral("deleted files still open: ") + end.deletedFilesOpen.join(u' ')));
    // With 40 descriptors at the baseline, 42 pass and 43 fail, and the message names the
    // newcomers.
    QVERIFY2(end.fds <= settled.fds + fdSlack,
             qPrintable(QStringLiteral("open file descriptors grew from %1 to %2; new: %3")
                            .arg(settled.fds)
                            .arg(end.fds)
                            .arg(newlyOpen(settled, end).join(u' '))));
    if (addressSanitizer) {
        qInfo("resident memory not checked: AddressSanitizer holds freed memory in quarantine");
    } else {
        QVERIFY2(end.rssKb <= settled.rssKb + rssSlackKb,
                 qPrintable(QStringLiteral("resident memory grew from %1 kB to %2 kB").arg(settled.rssKb).arg(end.rssKb)));
    }

    // The player still plays after all that.
    watchdog.setActivity(QStringLiteral("a last preview"));
    w.Dir1->setPath(m_with.source->filePath(QStringLiteral("samples")));
    clickEntry(w, 0);
    QVERIFY2(m_probe->heardSoundWithin(3000), "the player no longer plays after the session");
}

void TestSoak::previews(Watchdog &watchdog, Figures &settled)
{
    form1 &w = *m_with.window;
    w.File1->setFocus();
    for (int i = 0; i < previewCount; ++i) {
        watchdog.setActivity(QStringLiteral("preview %1 of %2").arg(i + 1).arg(previewCount));
        // Down through the list, then Home back to its top.
        const qint64 before = w.File1->listIndex();
        // With nothing selected or on the last row, Home leads to row 0; elsewhere Down leads to
        // the next. With 200 entries, 5000 previews go round the list 25 times.
        const bool atEnd = before < 0 || before == w.File1->listCount() - 1;
        QTest::keyClick(w.File1, atEnd ? Qt::Key_Home : Qt::Key_Down);
        const qint64 expected = atEnd ? 0 : before + 1;
        // Checked straight after the key press: selection and player must both have moved by the
        // time keyClick returns.
        if (w.File1->listIndex() != expected || !w.WindowsMediaPlayer1->url().endsWith(w.File1->list(expected))) {
            QFAIL(qPrintable(QStringLiteral("preview %1: entry %2 is selected, %3 is playing, entry %4 expected")
                                 .arg(i + 1)
                                 .arg(w.File1->listIndex())
                                 .arg(w.WindowsMediaPlayer1->url())
                                 .arg(expected)));
        }
        // Key repeat is 30 to 50 presses a second; a player may lag behind.
        QTest::qWait(10 + i % 11);
        if (i + 1 == settledAfter) {
            settled = measureStopped(w);
            report(QStringLiteral("after the first %1 previews").arg(settledAfter), settled);
        } else if ((i + 1) % 1000 == 0) {
            // Taken while the player may be playing, so these figures are only reported and never
            // compared.
            report(QStringLiteral("after %1 previews").arg(i + 1), measure());
        }
    }
}

void TestSoak::copiesAndDeletions(Watchdog &watchdog)
{
    form1 &w = *m_with.window;
    const QString cycle = m_with.source->filePath(QStringLiteral("cycle"));
    const QString trashFiles = m_with.trashFiles();
    w.Dir1->setPath(cycle);
    QCOMPARE(w.File1->listCount(), qint64(1));

    for (int i = 0; i < cycleCount; ++i) {
        watchdog.setActivity(QStringLiteral("copy and deletion %1 of %2").arg(i + 1).arg(cycleCount));
        const QString name = QStringLiteral("a-cycle.") + SampleFormats.at(i % SampleFormats.size());
        const QString source = QDir(cycle).filePath(name);
        const QString copy = QDir(m_with.destination->path()).filePath(name);
        // QFile::copy does not overwrite. The same name returns every third cycle, so this also
        // relies on the earlier deletion having really removed it.
        QVERIFY(QFile::copy(m_with.source->filePath(QStringLiteral("originals/") + name), source));
        w.File1->refresh();
        QCOMPARE(w.File1->listCount(), qint64(2));

        // Selected (so it plays and the player holds it), copied, deleted.
        clickEntry(w, 0);
        QVERIFY(w.WindowsMediaPlayer1->url().endsWith(name));
        QTest::qWait(10 + i % 11);
        QTest::keyClick(w.File1, Qt::Key_Return);
        // No wait after the key: the copy must be finished, and announced, when keyClick returns.
        QVERIFY2(w.Label2->caption() == QStringLiteral("Fichier copié !"),
                 qPrintable(QStringLiteral("copy %1: %2").arg(i + 1).arg(w.Label2->caption())));
        QCOMPARE(QFileInfo(copy).size(), QFileInfo(source).size());
        QTest::keyClick(w.File1, Qt::Key_Backspace);
        QVERIFY2(!QFileInfo::exists(source),
                 qPrintable(QStringLiteral("deletion %1: %2").arg(i + 1).arg(w.Label2->caption())));
        QCOMPARE(w.Frame4->title(), QStringLiteral("Fichier source (1)"));
        // Left in place, this copy would satisfy the size check three cycles later even if nothing
        // had been copied then.
        QVERIFY(QFile::remove(copy));
        QTest::qWait(1);

        if ((i + 1) % trashEmptiedEvery == 0) {
            // Fifty deletions use only three names (17 wav, 17 mp3, 16 ogg), so a count of 50
            // shows that files of the same name did not replace each other in the trash.
            QCOMPARE(filesIn(trashFiles), trashEmptiedEvery);
            emptyFolder(trashFiles);
            // The trash keeps a record beside each file; both folders are emptied together so that
            // they stay matched.
            emptyFolder(m_with.trashHome.filePath(QStringLiteral("Trash/info")));
        }
        if ((i + 1) % 100 == 0) {
            report(QStringLiteral("after %1 copies and deletions").arg(i + 1), measure());
        }
    }
}

QTEST_MAIN(TestSoak)
#include "test_soak.moc"
