// Memory after start-up and after 1,000 previews: the arrow keys through a
// folder of short files, back to the top at the end of the list, as a user
// auditioning a folder again and again. The program is the window's process
// and the decoder processes it starts: each is measured (RSS, PSS, USS) and
// the figures summed. One run hears every audio format; one more for each
// format alone tells where the memory goes. Each run is a child process that
// only starts the window: the files are made beforehand, here, so that no
// encoder is loaded into the measured process.

#include "bench.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include "main_window/form1.h"
#include "platform/widgets/file_list.h"
#include "platform/widgets/media_player.h"
#include "support/decoder_watch.h"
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
// Time for the program to settle with nothing playing: a grown decoder
// process replaced, the overviews' process ended.
const int settleMs = DecoderLimits{}.idleEndMs + 2000;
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

// Kilobytes resident, proportional share and private, of one process or summed.
struct Figures
{
    qint64 rssKb = 0;
    qint64 pssKb = 0;
    qint64 ussKb = 0;
    int processes = 0;

    void add(const ProcessMemory &memory)
    {
        rssKb += memory.rssKb;
        pssKb += memory.pssKb;
        ussKb += memory.ussKb;
        ++processes;
    }
    QJsonObject toJson() const
    {
        return {{QStringLiteral("rss_kb"), rssKb}, {QStringLiteral("pss_kb"), pssKb},
            {QStringLiteral("uss_kb"), ussKb}, {QStringLiteral("processes"), processes}};
    }
};

QString roleOf(qint64 pid, const DecoderWatch &watch)
{
    if (pid == QCoreApplication::applicationPid()) {
        return QStringLiteral("window");
    }
    if (pid == watch.decoderPid()) {
        return QStringLiteral("active decoder");
    }
    if (pid == watch.sparePid()) {
        return QStringLiteral("spare decoder");
    }
    return pid == watch.overviewPid() ? QStringLiteral("overview decoder") : QStringLiteral("decoder");
}

// Every process of the program now: the window's and those it started, each
// and summed, the window's apart from the others'.
QJsonObject programMemory(const DecoderWatch &watch)
{
    QList<qint64> pids{QCoreApplication::applicationPid()};
    pids += descendantProcesses(pids.first());
    QJsonArray processes;
    Figures windowFigures;
    Figures decoders;
    Figures total;
    for (const qint64 pid : pids) {
        const ProcessMemory memory = processMemory(pid);
        if (memory.rssKb < 0) {
            continue; // gone meanwhile
        }
        const QString role = roleOf(pid, watch);
        (role == u"window" ? windowFigures : decoders).add(memory);
        total.add(memory);
        Figures one;
        one.add(memory);
        QJsonObject process = one.toJson();
        process.insert(QStringLiteral("pid"), pid);
        process.insert(QStringLiteral("role"), role);
        process.insert(QStringLiteral("gst_plugins"), QJsonArray::fromStringList(mappedGstPlugins(pid)));
        processes.append(process);
    }
    return {{QStringLiteral("window"), windowFigures.toJson()}, {QStringLiteral("decoders"), decoders.toJson()},
        {QStringLiteral("total"), total.toJson()}, {QStringLiteral("processes"), processes}};
}

qint64 totalKb(const QJsonObject &program, const char *figure)
{
    return program.value(QStringLiteral("total")).toObject().value(QLatin1String(figure)).toInteger();
}

} // namespace

// settle: let the program settle after the first round and after the
// previews, and measure it then instead.
int runMemoryChild(const QString &folder, const QString &outPath, int previews, bool settle)
{
    DecoderWatch watch;
    std::unique_ptr<form1> window = startMainWindow(folder, watch);
    bench::turnOnFormats(*window, {QStringLiteral("AIFF"), QStringLiteral("AU"), QStringLiteral("OGG"),
                                      QStringLiteral("MID")});
    FileList *list = window->File1;
    const qint64 count = list->listCount();
    // The program as it stands once started: its spare decoder up too.
    bench::waitUntil([&] { return watch.sparePid() > 0; }, 10000);
    bench::pause(500);
    const QJsonObject afterStart = programMemory(watch);

    QJsonArray timeline;
    QJsonObject afterFirstRound;
    for (int i = 1; i <= previews; ++i) {
        bench::pressKey(*window, list->listIndex() + 1 >= count ? Qt::Key_Home : Qt::Key_Down);
        bench::pause(keyEveryMs);
        if (i == count) {
            if (settle) {
                // On the same file as at the end.
                bench::pressKey(*window, Qt::Key_Home);
                bench::pause(settleMs);
            }
            afterFirstRound = programMemory(watch);
        }
        if (i % sampleEvery == 0) {
            const QJsonObject now = programMemory(watch);
            timeline.append(QJsonArray{i, totalKb(now, "rss_kb"), totalKb(now, "uss_kb")});
        }
    }
    // The same state to compare with: one short file of the first kind loaded
    // and played out, nothing else.
    bench::pressKey(*window, Qt::Key_Home);
    bench::pause(settle ? settleMs : 500);
    const QJsonObject afterPreviews = programMemory(watch);
    // What the window's allocator keeps of freed memory, as against memory still in use.
    malloc_trim(0);
    const QJsonObject result{{QStringLiteral("files"), count},
        {QStringLiteral("previews"), previews},
        {QStringLiteral("window_after_trim_kb"), bench::residentKb()},
        {QStringLiteral("first_file"), list->list(0)},
        {QStringLiteral("after_start"), afterStart},
        {QStringLiteral("after_first_round"), afterFirstRound},
        {QStringLiteral("after_previews"), afterPreviews},
        {QStringLiteral("timeline"), timeline}};
    return bench::writeJson(outPath, result) ? 0 : 1;
}

int runMemory(const QString &outPath)
{
    QTextStream err(stderr);
    QTemporaryDir work;
    QStringList sets{extensions.join(u',')};
    sets += extensions;
    for (const QString &set : sets) {
        const QString folder = work.filePath(QString(set).replace(u',', u'-'));
        if (!makeFolder(folder, set.split(u','))) {
            err << "memory: cannot make the files of " << set << "\n";
            return 1;
        }
    }
    bool failed = false;
    // One after the other: pages that two runs' processes both map would
    // count as shared, and change each one's PSS and USS.
    const auto runSet = [&](const QString &set, int count, bool settle) {
        const QString name = QString(set).replace(u',', u'-');
        const QString out = work.filePath(name + (settle ? QStringLiteral("-settled.json") : QStringLiteral(".json")));
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QStringLiteral("child-memory"), work.filePath(name), out,
            QString::number(count),
            settle ? QStringLiteral("settle") : QStringLiteral("at-once")});
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start();
        child.waitForFinished(600000);
        const QJsonObject result = bench::readJson(out);
        failed = failed || result.isEmpty();
        return result;
    };
    QJsonObject all;
    QJsonObject byFormat;
    QJsonObject allSettled;
    QJsonObject byFormatSettled;
    for (const bool settle : {false, true}) {
        for (const QString &set : sets) {
            const bool isAll = set == sets.first();
            const QJsonObject result = runSet(set, isAll ? previews : previewsByFormat, settle);
            if (isAll) {
                (settle ? allSettled : all) = result;
            } else {
                (settle ? byFormatSettled : byFormat).insert(set, result);
            }
        }
    }
    const QJsonObject result{{QStringLiteral("previews"), previews},
        {QStringLiteral("previews_by_format"), previewsByFormat},
        {QStringLiteral("key_every_ms"), keyEveryMs},
        {QStringLiteral("file_ms"), fileMs},
        {QStringLiteral("formats"), extensions.join(u',')},
        {QStringLiteral("settle_ms"), settleMs},
        {QStringLiteral("all"), all},
        {QStringLiteral("by_format"), byFormat},
        {QStringLiteral("all_settled"), allSettled},
        {QStringLiteral("by_format_settled"), byFormatSettled}};
    return bench::writeJson(outPath, result) && !failed ? 0 : 1;
}
