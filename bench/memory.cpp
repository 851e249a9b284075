// Resident memory after start-up and after 1,000 previews: the arrow keys
// through a folder of short files of every audio format, back to the top at
// the end of the list, as a user auditioning a folder again and again.

#include "bench.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTextStream>

#include "main_window/form1.h"
#include "platform/file_list.h"
#include "support/main_window_fixture.h"
#include "support/media_files.h"

namespace {

constexpr int previews = 1000;
constexpr int sampleEvery = 100;
constexpr int filesPerFormat = 4;
constexpr int fileMs = 100;
// Long enough for each file to start sounding before the next key.
constexpr int keyEveryMs = 40;
// QUIVANE_BENCH_MEMORY_FORMATS=wav,mp3 narrows the folder down, to see which
// format the memory goes to.
QStringList extensions()
{
    const QString wanted = qEnvironmentVariable("QUIVANE_BENCH_MEMORY_FORMATS");
    return wanted.isEmpty() ? QStringList{QStringLiteral("wav"), QStringLiteral("aiff"), QStringLiteral("au"),
                                  QStringLiteral("mp3"), QStringLiteral("ogg"), QStringLiteral("wma"),
                                  QStringLiteral("mid")}
                            : wanted.split(u',');
}

} // namespace

int runMemory(const QString &outPath)
{
    QTextStream err(stderr);
    QTemporaryDir work;
    const QStringList formats = extensions();
    for (const QString &extension : formats) {
        const QString first = work.filePath(QStringLiteral("m0.") + extension);
        if (!media_files::makeMedia(extension, first, {fileMs, 440, 0.5})) {
            err << "memory: cannot make a " << extension << " file\n";
            return 1;
        }
        for (int i = 1; i < filesPerFormat; ++i) {
            QFile::copy(first, work.filePath(QStringLiteral("m%1.%2").arg(i).arg(extension)));
        }
    }
    std::unique_ptr<form1> window = startMainWindow(work.path());
    bench::turnOnFormats(*window, {QStringLiteral("AIFF"), QStringLiteral("AU"), QStringLiteral("OGG"),
                                      QStringLiteral("MID")});
    FileList *list = window->File1;
    const qint64 count = list->listCount();
    bench::pause(500);
    const qint64 afterStart = bench::residentKb();

    QJsonArray timeline;
    qint64 afterFirstRound = -1;
    for (int i = 1; i <= previews; ++i) {
        bench::pressKey(*window, list->listIndex() + 1 >= count ? Qt::Key_Home : Qt::Key_Down);
        bench::pause(keyEveryMs);
        if (i == count) {
            afterFirstRound = bench::residentKb();
        }
        if (i % sampleEvery == 0) {
            timeline.append(QJsonArray{i, bench::residentKb()});
        }
    }
    bench::pause(500);
    const qint64 afterPreviews = bench::residentKb();
    const QJsonObject result{{QStringLiteral("previews"), previews},
        {QStringLiteral("files"), count},
        {QStringLiteral("formats"), formats.join(u',')},
        {QStringLiteral("key_every_ms"), keyEveryMs},
        {QStringLiteral("after_start_kb"), afterStart},
        {QStringLiteral("after_first_round_kb"), afterFirstRound},
        {QStringLiteral("after_previews_kb"), afterPreviews},
        {QStringLiteral("growth_kb"), afterPreviews - afterStart},
        {QStringLiteral("growth_after_first_round_kb"), afterPreviews - afterFirstRound},
        {QStringLiteral("timeline"), timeline}};
    return bench::writeJson(outPath, result) ? 0 : 1;
}
