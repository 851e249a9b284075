// Resident memory after start-up and after 1,000 previews: the arrow keys
// through a folder of short files, back to the top at the end of the list, as
// a user auditioning a folder again and again. One process hears every audio
// format; one more for each format alone tells where the memory goes. They run
// side by side, each a child process that only starts the window: the files are
// made beforehand, here, so that no encoder is loaded into the measured process.

#include "bench.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include "main_window/form1.h"
#include "platform/media/decoder_engine.h"
#include "platform/widgets/file_list.h"
#include "platform/widgets/media_player.h"
#include "support/main_window_fixture.h"
#include "support/media_files.h"

#include <malloc.h>
#include <memory>

namespace {

constexpr int previews = 1000;
// For one format alone, enough to see whether it levels off.
constexpr int previewsByFormat = 300;
constexpr int sampleEvery = 100;
constexpr int filesPerFormat = 4;
constexpr int fileMs = 100;
// Long enough for each file to start sounding before the next key.
constexpr int keyEveryMs = 40;
const QStringList extensions{QStringLiteral("wav"), QStringLiteral("aiff"), QStringLiteral("au"),
    QStringLiteral("mp3"), QStringLiteral("ogg"), QStringLiteral("wma"), QStringLiteral("mid")};

bool makeFolder(const QString &folder, const QStringList &formats)
{
    QDir().mkpath(folder);
    for (const QString &extension : formats) {
        const QString first = QDir(folder).filePath(QStringLiteral("m0.") + extension);
        if (!media_files::makeMedia(extension, first, {fileMs, 440, 0.5})) {
            return false;
        }
        for (int i = 1; i < filesPerFormat; ++i) {
            QFile::copy(first, QDir(folder).filePath(QStringLiteral("m%1.%2").arg(i).arg(extension)));
        }
    }
    return true;
}

} // namespace

int runMemoryChild(const QString &folder, const QString &outPath, int previews)
{
    std::unique_ptr<form1> window = startMainWindow(folder);
    bench::turnOnFormats(*window, {QStringLiteral("AIFF"), QStringLiteral("AU"), QStringLiteral("OGG"),
                                      QStringLiteral("MID")});
    FileList *list = window->File1;
    const qint64 count = list->listCount();
    bench::pause(500);
    const qint64 afterStart = bench::residentKb();
    // The decoder process's own, apart: it is where the files are decoded.
    const auto decoderKb = [&] {
        const auto *engine = dynamic_cast<const DecoderEngine *>(&window->WindowsMediaPlayer1->engine());
        return engine ? bench::residentKb(engine->decoderPid()) : -1;
    };
    const qint64 decoderAfterStart = decoderKb();

    QJsonArray timeline;
    qint64 afterFirstRound = -1;
    qint64 decoderAfterFirstRound = -1;
    for (int i = 1; i <= previews; ++i) {
        bench::pressKey(*window, list->listIndex() + 1 >= count ? Qt::Key_Home : Qt::Key_Down);
        bench::pause(keyEveryMs);
        if (i == count) {
            afterFirstRound = bench::residentKb();
            decoderAfterFirstRound = decoderKb();
        }
        if (i % sampleEvery == 0) {
            timeline.append(QJsonArray{i, bench::residentKb()});
        }
    }
    // The same state to compare with: one short file of the first kind loaded
    // and played out, nothing else.
    bench::pressKey(*window, Qt::Key_Home);
    bench::pause(500);
    const qint64 afterPreviews = bench::residentKb();
    const qint64 decoderAfterPreviews = decoderKb();
    // What the allocator keeps of freed memory, as against memory still in use.
    malloc_trim(0);
    const qint64 afterTrim = bench::residentKb();
    const QJsonObject result{{QStringLiteral("files"), count},
        {QStringLiteral("previews"), previews},
        {QStringLiteral("after_trim_kb"), afterTrim},
        {QStringLiteral("first_file"), list->list(0)},
        {QStringLiteral("after_start_kb"), afterStart},
        {QStringLiteral("after_first_round_kb"), afterFirstRound},
        {QStringLiteral("after_previews_kb"), afterPreviews},
        {QStringLiteral("growth_kb"), afterPreviews - afterStart},
        {QStringLiteral("growth_after_first_round_kb"), afterPreviews - afterFirstRound},
        {QStringLiteral("decoder_after_start_kb"), decoderAfterStart},
        {QStringLiteral("decoder_after_first_round_kb"), decoderAfterFirstRound},
        {QStringLiteral("decoder_after_previews_kb"), decoderAfterPreviews},
        {QStringLiteral("timeline"), timeline}};
    return bench::writeJson(outPath, result) ? 0 : 1;
}

int runMemory(const QString &outPath)
{
    QTextStream err(stderr);
    QTemporaryDir work;
    QStringList sets{extensions.join(u',')};
    sets += extensions;
    std::vector<std::unique_ptr<QProcess>> children;
    for (const QString &set : sets) {
        const QString folder = work.filePath(QString(set).replace(u',', u'-'));
        if (!makeFolder(folder, set.split(u','))) {
            err << "memory: cannot make the files of " << set << "\n";
            return 1;
        }
    }
    for (const QString &set : sets) {
        const QString name = QString(set).replace(u',', u'-');
        auto child = std::make_unique<QProcess>();
        child->setProgram(QCoreApplication::applicationFilePath());
        child->setArguments({QStringLiteral("child-memory"), work.filePath(name), work.filePath(name + ".json"),
            QString::number(children.empty() ? previews : previewsByFormat)});
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start();
        children.push_back(std::move(child));
    }
    QJsonObject all;
    QJsonObject byFormat;
    bool failed = false;
    for (qsizetype i = 0; i < sets.size(); ++i) {
        QProcess &child = *children[std::size_t(i)];
        child.waitForFinished(600000);
        const QString name = QString(sets[i]).replace(u',', u'-');
        const QJsonObject result = bench::readJson(work.filePath(name + ".json"));
        failed = failed || result.isEmpty();
        if (i == 0) {
            all = result;
        } else {
            byFormat.insert(sets[i], result);
        }
    }
    const QJsonObject result{{QStringLiteral("previews"), previews},
        {QStringLiteral("previews_by_format"), previewsByFormat},
        {QStringLiteral("key_every_ms"), keyEveryMs},
        {QStringLiteral("file_ms"), fileMs},
        {QStringLiteral("formats"), extensions.join(u',')},
        {QStringLiteral("all"), all},
        {QStringLiteral("by_format"), byFormat}};
    return bench::writeJson(outPath, result) && !failed ? 0 : 1;
}
