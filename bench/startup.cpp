// Start-up: from starting a process to its window's question on screen, for
// the real main window and for a bare Qt window with a message box. Both are
// this same executable in a child mode, so both load the same libraries; the
// child stamps the first paint of the question with the monotonic clock, which
// the parent reads the same way.

#include "bench.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include "app/startup.h"
#include "main_window/form1.h"
#include "support/media_files.h"

#include <cstdio>
#include <map>
#include <unistd.h>

namespace {

// Run 0 is thrown away as a warm-up and runs 1 to 15 are measured, so 16 processes start in each
// mode.
constexpr int warmRuns = 1;
constexpr int measuredRuns = 15;
// QuestionShown recognises the question by this exact title. If the real window's question is
// titled differently, its child never reports "shown".
const QString questionTitle = QStringLiteral("Définir un répertoire de destination");
const QString childForm1 = QStringLiteral("child-form1");
const QString childMinimal = QStringLiteral("child-minimal");

// With stdout a pipe, stdio holds these lines in its buffer, so they reach the parent only at the
// flush in QuestionShown.
void stamp(const char *phase)
{
    std::printf("%s %lld\n", phase, static_cast<long long>(bench::nowNs()));
}

// Writes "shown NS RSS_KB" at the question's first paint and ends the process
// there: what comes after is not start-up.
class QuestionShown : public QObject
{
public:
    using QObject::QObject;

protected:
    // Installed on the application, it sees an event before its target does, so the time is taken
    // just before the paint is handled. The paint may be for a label or button inside the box,
    // hence the climb to window().
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            QWidget *window = static_cast<QWidget *>(watched)->window();
            if (qobject_cast<QMessageBox *>(window) && window->windowTitle() == questionTitle) {
                std::printf("shown %lld %lld\n", static_cast<long long>(bench::nowNs()),
                    static_cast<long long>(bench::residentKb()));
                // _exit does not flush stdio, so without this the earlier stamps would be lost
                // along with this line.
                std::fflush(stdout);
                ::_exit(0);
            }
        }
        return false;
    }
};

// The phases a child stamps on its way, in order.
const char *const phaseNames[] = {"entry", "application", "window", "shown"};

// What one child reported, in milliseconds since just before it was started. A negative shownMs
// means the question was never seen.
struct Spawned
{
    double shownMs = -1;
    // When the parent had read the line: shownMs plus the trip through the pipe.
    double lineMs = -1;
    qint64 residentKb = -1;
    std::map<QString, double> phaseMs;
};

Spawned spawn(const QString &mode, const QString &folder)
{
    Spawned result;
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({mode});
    child.setWorkingDirectory(folder);
    // Taken before start(), so that creating the process counts as start-up.
    const qint64 start = bench::nowNs();
    child.start();
    QByteArray output;
    // The 20 s limit applies to each wait for output, not to the whole run.
    while (!output.contains("shown ") && child.waitForReadyRead(20000)) {
        output += child.readAllStandardOutput();
    }
    // The word "shown" can arrive ahead of its numbers, so reading goes on to the end of the line.
    while (!output.endsWith('\n') && child.waitForReadyRead(1000)) {
        output += child.readAllStandardOutput();
    }
    // Read before waiting for the exit, which would otherwise be counted in lineMs.
    const qint64 arrived = bench::nowNs();
    child.waitForFinished(10000);
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        // The output ends in a newline, so the split leaves an empty last piece, which is dropped
        // here.
        if (fields.size() < 2) {
            continue;
        }
        const double ms = bench::msBetween(start, fields[1].toLongLong());
        result.phaseMs[QString::fromLatin1(fields[0])] = ms;
        if (fields[0] == "shown" && fields.size() == 3) {
            result.shownMs = ms;
            result.lineMs = bench::msBetween(start, arrived);
            result.residentKb = fields[2].toLongLong();
        }
    }
    if (result.shownMs < 0) {
        QTextStream(stderr) << "startup: " << mode << " gave no start time: "
                            << child.readAllStandardError() << "\n";
    }
    return result;
}

// The results of one mode over its measured runs. The caller must leave out failed runs, whose -1
// would distort the medians.
struct Mode
{
    std::vector<double> shown;
    std::vector<double> line;
    std::vector<double> resident;
    std::map<QString, std::vector<double>> phases;

    void add(const Spawned &spawned)
    {
        shown.push_back(spawned.shownMs);
        line.push_back(spawned.lineMs);
        resident.push_back(double(spawned.residentKb));
        for (const auto &[phase, ms] : spawned.phaseMs) {
            phases[phase].push_back(ms);
        }
    }

    QJsonObject json() const
    {
        QJsonObject object = bench::toJson(bench::summarize(shown), shown);
        object.insert(QStringLiteral("line"), bench::toJson(bench::summarize(line)));
        object.insert(QStringLiteral("resident_kb"), bench::summarize(resident).median);
        QJsonObject medians;
        for (const char *phase : phaseNames) {
            const auto found = phases.find(QString::fromLatin1(phase));
            // A phase that no child stamped is left out rather than reported as 0.
            if (found != phases.end()) {
                medians.insert(QString::fromLatin1(phase), bench::summarize(found->second).median);
            }
        }
        object.insert(QStringLiteral("phases"), medians);
        return object;
    }
};

} // namespace

int runStartupChild(const QString &mode)
{
    stamp("entry");
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "quivane";
    static char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QuestionShown shown;
    app.installEventFilter(&shown);
    // Fires from whichever event loop is running, the message box's included. Exit code 3 comes
    // without a flush, so the parent sees no stamps and counts a failure.
    QTimer::singleShot(20000, [] { ::_exit(3); });
    if (mode == childForm1) {
        // What src/app/main.cpp does.
        Startup::prepareApplication(app);
        stamp("application");
        form1 window(Startup::mediaEngines());
        stamp("window");
        window.load();
    } else if (mode == childMinimal) {
        stamp("application");
        QWidget window;
        window.resize(633, 585);
        window.setWindowTitle(QStringLiteral("Quivane"));
        stamp("window");
        window.show();
        // Blocks in its own event loop, where the first paint ends the process, so app.exec() is
        // not needed.
        QMessageBox::question(nullptr, questionTitle, QStringLiteral("Voulez-vous en définir un maintenant ?"));
    }
    // Reached only when the question closed without being recognised, or when the mode is unknown.
    return 2;
}

int runStartup(const QString &outPath)
{
    QTemporaryDir work;
    // The window opens its working folder: a few samples, as a user would have.
    for (int i = 0; i < 20; ++i) {
        media_files::writeWav(work.filePath(QStringLiteral("kick%1.wav").arg(i)), {100, 440, 0.5});
    }
    Mode app, bare;
    int failures = 0;
    for (int run = 0; run < warmRuns + measuredRuns; ++run) {
        const bool measured = run >= warmRuns;
        // Which goes first alternates, so that neither always finds the cache warmer.
        for (const QString &mode : run % 2 ? QStringList{childForm1, childMinimal} : QStringList{childMinimal, childForm1}) {
            const Spawned spawned = spawn(mode, work.path());
            // Checked before the warm-up test, so a failed warm-up also counts as a failure.
            if (spawned.shownMs < 0) {
                ++failures;
                continue;
            }
            if (!measured) {
                continue;
            }
            (mode == childForm1 ? app : bare).add(spawned);
        }
    }
    // The ratio compares medians: 300 ms against 120 ms gives 2.5. It is 0 when the bare window
    // has no usable median.
    const double appMedian = bench::summarize(app.shown).median;
    const double bareMedian = bench::summarize(bare.shown).median;
    const QJsonObject result{{QStringLiteral("runs"), measuredRuns},
        {QStringLiteral("failures"), failures},
        {QStringLiteral("app"), app.json()},
        {QStringLiteral("minimal"), bare.json()},
        {QStringLiteral("ratio"), bareMedian > 0 ? appMedian / bareMedian : 0}};
    // The result is written even after failures, which only change the exit code.
    return bench::writeJson(outPath, result) && failures == 0 ? 0 : 1;
}
