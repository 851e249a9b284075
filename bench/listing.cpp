// Opening a folder of 100,000 files, a tenth of them WAV, in the file list and
// through the directory list, against a bare read of the same folder. The
// cache is warm: every way runs a few times, interleaved, and the medians count.

#include "bench.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "main_window/form1.h"
#include "platform/widgets/dir_list.h"
#include "platform/widgets/file_list.h"
#include "platform/files/platform_error.h"
#include "support/main_window_fixture.h"

#include <functional>

namespace {

constexpr int fileCount = 100000;
constexpr int wavEvery = 10;
// A warm-up run does the full work but its times are dropped, so the loop makes 1 + 5 = 6 passes
// and keeps 5.
constexpr int warmRuns = 1;
constexpr int measuredRuns = 5;

} // namespace

namespace bench {

// Makes count empty files, with a .wav name wherever the index is a multiple of every, which must
// not be zero. Index 0 gives s000000.wav and index 1 gives n000001.txt. It stops at the first file
// it cannot create and leaves the earlier ones in place.
bool makeListingFolder(const QString &folder, int count, int every)
{
    QDir().mkpath(folder);
    const QByteArray base = QFile::encodeName(folder);
    for (int i = 0; i < count; ++i) {
        const bool wav = i % every == 0;
        const QByteArray name = base + (wav ? QByteArray("/s") : QByteArray("/n"))
            + QByteArray::number(i).rightJustified(6, '0') + (wav ? ".wav" : ".txt");
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
    }
    return true;
}

// Counts the entries of both kinds, so the big folder gives 100,000 and not the 10,000 that the
// file list shows. Names starting with a dot are skipped, which also drops "." and "..". A folder
// that cannot be opened gives -1.
qint64 bareRead(const QString &folder)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        return -1;
    }
    qint64 count = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    ::closedir(dir);
    return count;
}

ListingRuns measureListing(form1 &window, const QString &empty, const QString &big, qint64 wanted, int warmRuns,
                           int measuredRuns)
{
    ListingRuns runs;
    runs.measured = measuredRuns;
    FileList *files = window.File1;
    // Each check also stores the count in runs.listed, so after a wait that timed out the failure
    // test and the error text use the last count seen.
    const auto listedAll = [&] { return (runs.listed = files->listCount()) == wanted; };
    for (int run = 0; run < warmRuns + measuredRuns && !runs.failed; ++run) {
        const bool measured = run >= warmRuns;
        const double bareMs = timedMs([&] { runs.bareCount = bareRead(big); });
        try {
            // Moving to the empty folder happens outside the clock, so that the timed call is a
            // change of folder in every pass.
            files->setPath(empty);
            const double fileMs = timedMs([&] {
                files->setPath(big);
                waitUntil(listedAll, 60000);
            });
            runs.failed = runs.listed != wanted;
            window.Dir1->setPath(empty);
            const double dirMs = timedMs([&] {
                window.Dir1->setPath(big);
                // The wait watches the file list here too: the time runs until the files are
                // shown, not just until the directory list has its path.
                waitUntil(listedAll, 60000);
            });
            runs.failed = runs.failed || runs.listed != wanted;
            // Reached only if nothing was thrown, so the three lists stay equally long. A pass
            // that timed out is still recorded before the loop ends.
            if (measured) {
                runs.bare.push_back(bareMs);
                runs.fileList.push_back(fileMs);
                runs.dirList.push_back(dirMs);
            }
        } catch (const PlatformError &error) {
            runs.error = QString::fromUtf8(error.what());
            runs.failed = true;
        }
    }
    // The text of a PlatformError takes precedence over the count mismatch.
    if (runs.failed && runs.error.isEmpty()) {
        runs.error = QStringLiteral("the file list shows %1 files, not %2").arg(runs.listed).arg(wanted);
    }
    return runs;
}

QJsonObject ListingRuns::json() const
{
    const Summary bareSummary = summarize(bare);
    const Summary fileSummary = summarize(fileList);
    const Summary dirSummary = summarize(dirList);
    return QJsonObject{{QStringLiteral("listed"), listed},
        {QStringLiteral("bare_entries"), bareCount},
        {QStringLiteral("runs"), measured},
        {QStringLiteral("bare"), toJson(bareSummary, bare)},
        {QStringLiteral("file_list"), toJson(fileSummary, fileList)},
        {QStringLiteral("dir_list"), toJson(dirSummary, dirList)},
        {QStringLiteral("file_list_ratio"), bareSummary.median > 0 ? fileSummary.median / bareSummary.median : 0},
        {QStringLiteral("dir_list_ratio"), bareSummary.median > 0 ? dirSummary.median / bareSummary.median : 0}};
}

} // namespace bench

int runListing(const QString &outPath)
{
    QTemporaryDir work;
    const QString big = work.filePath(QStringLiteral("big"));
    const QString small = work.filePath(QStringLiteral("small"));
    QDir().mkpath(small);
    const double makeMs = bench::timedMs([&] { bench::makeListingFolder(big, fileCount, wavEvery); });
    // The window starts in the empty folder, so the big one is first listed inside the
    // measurement. Declared after the temporary folder, it is also destroyed before that folder is
    // removed.
    std::unique_ptr<form1> window = startMainWindow(small);
    const bench::ListingRuns runs = bench::measureListing(*window, small, big, fileCount / wavEvery, warmRuns,
                                                          measuredRuns);
    if (runs.failed) {
        QTextStream(stderr) << "listing: " << runs.error << "\n";
    }
    QJsonObject result = runs.json();
    result.insert(QStringLiteral("files"), fileCount);
    result.insert(QStringLiteral("matching"), fileCount / wavEvery);
    result.insert(QStringLiteral("make_ms"), makeMs);
    // writeJson stands first so that the figures are written even when a run failed; the exit code
    // is then still 1.
    return bench::writeJson(outPath, result) && !runs.failed ? 0 : 1;
}
