#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "support/resident_memory.h"
#include "support/sound_probe.h"

#include <functional>
#include <random>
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

// How long the action took, in ms.
double timedMs(const std::function<void()> &action);

// The event loop's pulse: a precise 1 ms timer; each gap between two beats,
// less the 1 ms, is a stall of the loop.
class Heartbeat
{
public:
    Heartbeat();
    void start();
    void stop();
    const std::vector<double> &gaps() const { return m_gaps; }

private:
    QTimer m_timer;
    qint64 m_last = 0;
    std::vector<double> m_gaps;
};

// Silence before each measured sound, and how long a sound is waited for.
inline constexpr int quietMs = 30;
inline constexpr int soundTimeoutMs = 3000;

// Selections heard through the probe's sink, each from its t0 to the first
// loud block.
struct Run
{
    SoundProbe &probe;
    // What hears every road, when not the probe's recorder (on PipeWire, a
    // native one): the stamp of the first loud block at or after t0, or -1.
    std::function<qint64(qint64 t0)> firstLoudAfter;
    std::mt19937 jitter{20240611};

    // Quiet first, then a few ms of random wait, so that the start does not
    // lock onto the sink's period.
    void quietStart();
    // t0, marked in GStreamer's log.
    qint64 mark(const char *road, const QString &name);
    // Ms from t0 to the first loud block, or -1.
    double heardAfter(qint64 t0);
};

// Turns on the marks in GStreamer's own log (GST_DEBUG=quivane-bench:4,...),
// so that the engine's steps can be read against the moment of each
// selection. After gst_init().
void initMarks();

// A folder of count empty files, every'th one (the first among them) a WAV.
bool makeListingFolder(const QString &folder, int count, int every);
// Every entry's name, and nothing more; -1 when the folder cannot be read.
qint64 bareRead(const QString &folder);

// A large folder opened in the window as listing.cpp measures it: a bare
// read, then File1 and Dir1, each set from an empty folder to the large one
// and timed until the file list shows the wanted number of files, run after
// run, interleaved; the warm-up runs do not count.
struct ListingRuns
{
    std::vector<double> bare;
    std::vector<double> fileList;
    std::vector<double> dirList;
    qint64 bareCount = 0;
    qint64 listed = 0;
    int measured = 0;
    bool failed = false;
    QString error;

    QJsonObject json() const;
};
ListingRuns measureListing(form1 &window, const QString &empty, const QString &big, qint64 wanted, int warmRuns,
                           int measuredRuns);

} // namespace bench

// The sub-commands; each returns the process's exit code.
int runLatency(const QString &outPath);
int runBurst(const QString &outPath);
int runOverview(const QString &outPath);
int runListing(const QString &outPath);
int runShare(const QString &outPath);
int runCopy(const QString &outPath);
int runStartup(const QString &outPath);
int runMemory(const QString &outPath);
int runMemoryChild(const QString &folder, const QString &outPath, int previews, bool settle);
int runReport(const QString &inFolder, const QString &outFolder);
// The children that the start-up measure spawns.
int runStartupChild(const QString &mode);
