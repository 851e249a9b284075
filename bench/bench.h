#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "support/resident_memory.h"

#include <functional>
#include <vector>

class form1;

// What the sub-commands of quivane_bench share: the clock, the statistics,
// the result files and the user's gestures on the main window.
namespace bench {

// CLOCK_MONOTONIC in nanoseconds: the clock the sound probe stamps with, and
// one that a child process reads the same way.
qint64 nowNs();
double msBetween(qint64 fromNs, qint64 toNs);

struct Summary
{
    int count = 0;
    double median = 0;
    double p90 = 0;
    double min = 0;
    double max = 0;
};

// Nearest-rank percentile (0 < q <= 1) of unsorted values; 0 when empty.
double percentile(std::vector<double> values, double q);
Summary summarize(const std::vector<double> &values);
QJsonObject toJson(const Summary &summary, const std::vector<double> &values = {});
Summary summaryFrom(const QJsonObject &object);

bool writeJson(const QString &path, const QJsonObject &object);
// An empty object when the file is missing or unreadable.
QJsonObject readJson(const QString &path);

using ::residentKb;

// The sound formats measured, in the order of their tables.
struct Format
{
    const char *name;
    const char *extension;
};

inline constexpr Format formats[] = {
    {"WAV", "wav"}, {"AIFF", "aiff"}, {"AU", "au"}, {"MP3", "mp3"},
    {"OGG", "ogg"}, {"WMA", "wma"}, {"MID", "mid"},
};

// QUIVANE_BENCH_ROUNDS, or fallback.
int roundsWanted(int fallback);

// One figure measured again and again: the first time (a warm-up, not
// counted), the times it could not be had, and the others.
struct Cell
{
    std::vector<double> values;
    int misses = 0;
    double first = -1;

    // ms < 0: not had.
    void record(double ms, bool measured);
    QJsonObject json() const;
};

// Turns on extra formats as a user does: the "+" button, the boxes by their
// captions ("AIFF", "OGG"...), then "VALIDER". The file list has the focus after.
void turnOnFormats(form1 &window, const QStringList &captions);

// One arrow key in the file list, as from the keyboard.
void pressKey(form1 &window, int key);

// Waits for ms, running a real event loop (QTest::qWait sleeps between its
// rounds of events, which would hold back the player's own events).
void pause(int ms);
// Runs a real event loop until the condition, polled every ms, holds; false
// if timeoutMs passes first.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs);

} // namespace bench

// The sub-commands; each returns the process's exit code.
int runLatency(const QString &outPath);
int runBurst(const QString &outPath);
int runOverview(const QString &outPath);
int runListing(const QString &outPath);
int runCopy(const QString &outPath);
int runStartup(const QString &outPath);
int runMemory(const QString &outPath);
int runMemoryChild(const QString &folder, const QString &outPath, int previews, bool settle);
int runReport(const QString &inFolder, const QString &outFolder);
// The children that the start-up measure spawns.
int runStartupChild(const QString &mode);
