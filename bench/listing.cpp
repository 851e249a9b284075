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

// A multiple of wavEvery, so exactly 100000 / 10 = 10000 files match, which is the count
// runListing waits for.
constexpr int fileCount = 100000;
constexpr int wavEvery = 10;
constexpr int warmRuns = 1;
constexpr int measuredRuns = 5;

// Creates empty files with bare open and close calls: 0 gives s000000.wav, 1 gives n000001.txt, 10
// gives s000010.wav. It stops at the first name that cannot be opened.
bool makeFolder(const QString &folder)
{
    QDir().mkpath(folder);
    const QByteArray base = QFile::encodeName(folder);
    for (int i = 0; i < fileCount; ++i) {
        const QByteArray name = base + (i % wavEvery == 0 ? QByteArray("/s") : QByteArray("/n"))
            + QByteArray::number(i).rightJustified(6, '0') + (i % wavEvery == 0 ? ".wav" : ".txt");
        // Without O_EXCL, a name that already exists is opened rather than refused.
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
    }
    return true;
}

// Every entry's name, and nothing more.
qint64 bareRead(const QString &folder)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        // Tells a folder that cannot be opened from an empty one, which gives 0.
        return -1;
    }
    qint64 count = 0;
    while (const dirent *entry = ::readdir(dir)) {
        // Leaves out "." and "..", which readdir reports too; no name from makeFolder starts with
        // a dot, so a complete read counts fileCount entries.
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    ::closedir(dir);
    return count;
}

// An exception thrown by the action passes straight through, so runListing's catch gets it and no
// figure is kept for that run.
double timed(const std::function<void()> &action)
{
    const qint64 start = bench::nowNs();
    action();
    return bench::msBetween(start, bench::nowNs());
}

} // namespace

int runListing(const QString &outPath)
{
    QTextStream err(stderr);
    QTemporaryDir work;
    const QString big = work.filePath(QStringLiteral("big"));
    const QString small = work.filePath(QStringLiteral("small"));
    QDir().mkpath(small);
    // Made before the window starts on the empty folder, so that the cost of creating the files
    // stays out of the listing figures and is reported apart.
    const double makeMs = timed([&] { makeFolder(big); });
    std::unique_ptr<form1> window = startMainWindow(small);
    FileList *files = window->File1;
    const qint64 wanted = fileCount / wavEvery;

    std::vector<double> bare, fileList, dirList;
    qint64 bareCount = 0;
    qint64 listed = 0;
    bool failed = false;
    // Stores the count as it tests it, so that after a wait that timed out the last count seen is
    // still there for the failure message.
    const auto listedAll = [&] { return (listed = files->listCount()) == wanted; };
    // Run 0 is the warm-up and runs 1 to 5 are kept; a failure ends the loop early.
    for (int run = 0; run < warmRuns + measuredRuns && !failed; ++run) {
        const bool measured = run >= warmRuns;
        const double bareMs = timed([&] { bareCount = bareRead(big); });
        try {
            // Back to the empty folder, outside the clock: with the large one still listed, the
            // wait could end at once on the old 10,000 files.
            files->setPath(small);
            const double fileMs = timed([&] {
                files->setPath(big);
                bench::waitUntil(listedAll, 60000);
            });
            failed = listed != wanted;
            // The file list still shows the large folder from the timing above, so it is emptied
            // again, this time through the directory list.
            window->Dir1->setPath(small);
            const double dirMs = timed([&] {
                window->Dir1->setPath(big);
                bench::waitUntil(listedAll, 60000);
            });
            // Keeps a failure of the first way even when the second one reaches the count.
            failed = failed || listed != wanted;
            if (measured) {
                bare.push_back(bareMs);
                fileList.push_back(fileMs);
                dirList.push_back(dirMs);
            }
        } catch (const PlatformError &error) {
            err << "listing: " << error.what() << "\n";
            failed = true;
        }
    }
    if (failed) {
        err << "listing: the file list shows " << listed << " files, not " << wanted << "\n";
    }
    const bench::Summary bareSummary = bench::summarize(bare);
    const bench::Summary fileSummary = bench::summarize(fileList);
    const bench::Summary dirSummary = bench::summarize(dirList);
    const QJsonObject result{{QStringLiteral("files"), fileCount},
        {QStringLiteral("matching"), wanted},
        {QStringLiteral("listed"), listed},
        {QStringLiteral("bare_entries"), bareCount},
        {QStringLiteral("runs"), measuredRuns},
        {QStringLiteral("make_ms"), makeMs},
        {QStringLiteral("bare"), bench::toJson(bareSummary, bare)},
        {QStringLiteral("file_list"), bench::toJson(fileSummary, fileList)},
        {QStringLiteral("dir_list"), bench::toJson(dirSummary, dirList)},
        {QStringLiteral("file_list_ratio"), bareSummary.median > 0 ? fileSummary.median / bareSummary.median : 0},
        {QStringLiteral("dir_list_ratio"), bareSummary.median > 0 ? dirSummary.median / bareSummary.median : 0}};
    // The JSON is written after a failed run too, but the exit code is then 1.
    return bench::writeJson(outPath, result) && !failed ? 0 : 1;
}
