#include "support/watchdog.h"

#include <QDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Asked of each thread in turn when the Qt thread stalls: print your stack.
constexpr int stackSignal = SIGUSR2;
std::atomic_int stacksWritten{0};

void writeText(const char *text)
{
    // Nothing to do if stderr is gone.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, std::strlen(text));
}

// Only async-signal-safe calls here (backtrace's loader is warmed up when the
// watchdog starts).
void writeStack(int)
{
    char line[48] = "--- thread ";
    char digits[16];
    int count = 0;
    for (long tid = ::syscall(SYS_gettid); tid > 0 && count < 15; tid /= 10) {
        digits[count++] = char('0' + tid % 10);
    }
    std::size_t at = std::strlen(line);
    while (count > 0) {
        line[at++] = digits[--count];
    }
    line[at++] = '\n';
    line[at] = '\0';
    writeText(line);
    void *frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    stacksWritten.fetch_add(1);
}

bool waitForStacks(int count, int timeoutMs)
{
    const qint64 end = nowMs() + timeoutMs;
    while (stacksWritten.load() < count) {
        if (nowMs() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Under AddressSanitizer (which the suite's second run uses, unwinding the
// stack at every allocation) a state change of the player's pipeline can take
// over a second on its own; a hang still shows, ten times later.
#if defined(__SANITIZE_ADDRESS__)
constexpr int slowBuildFactor = 10;
#else
constexpr int slowBuildFactor = 1;
#endif

int stallLimitMs(int asked)
{
    bool ok = false;
    const int configured = qEnvironmentVariableIntValue("QUIVANE_WATCHDOG_STALL_MS", &ok);
    return ok && configured > 0 ? configured : asked * slowBuildFactor;
}

} // namespace

struct Watchdog::State
{
    int stallMs = defaultStallMs;
    long qtThread = 0;
    long watcherThread = 0;
    QTimer timer;
    std::atomic<qint64> lastBeat{0};
    std::atomic<qint64> longestGap{0};

    std::mutex mutex; // guards what follows
    std::condition_variable wake;
    bool stopping = false;
    std::string test;
    std::string activity;

    struct sigaction previous
    {
    };
    std::thread watcher;

    void beat()
    {
        const qint64 now = nowMs();
        const qint64 gap = now - lastBeat.exchange(now);
        qint64 longest = longestGap.load();
        while (gap > longest && !longestGap.compare_exchange_weak(longest, gap)) {
        }
        std::string name = QTest::currentAppName() ? QTest::currentAppName() : "";
        name = name.substr(name.find_last_of('/') + 1);
        if (const char *function = QTest::currentTestFunction()) {
            name += std::string(" ") + function + "(";
            if (const char *tag = QTest::currentDataTag()) {
                name += tag;
            }
            name += ")";
        }
        const std::lock_guard lock(mutex);
        if (name != test) {
            test = std::move(name);
        }
    }

    void watch()
    {
        watcherThread = ::syscall(SYS_gettid);
        std::unique_lock lock(mutex);
        qint64 lastWake = nowMs();
        while (!stopping) {
            wake.wait_for(lock, std::chrono::milliseconds(beatMs));
            const qint64 now = nowMs();
            // This thread overslept too: the whole process was held (a
            // debugger, such as the one QtTest runs on a crash, or SIGSTOP),
            // which says nothing about the Qt thread. Time it afresh.
            if (now - lastWake > stallMs / 2) {
                lastBeat = now;
            }
            lastWake = now;
            const qint64 silent = now - lastBeat.load();
            if (!stopping && silent >= stallMs) {
                reportStall(silent);
            }
        }
    }

    // Called with the mutex held; never returns.
    [[noreturn]] void reportStall(qint64 silentMs)
    {
        char message[1024];
        std::snprintf(message, sizeof message,
            "\nWATCHDOG: %s: the Qt thread has not answered for %lld ms (limit %d ms)%s%s.\n", test.c_str(),
            static_cast<long long>(silentMs), stallMs, activity.empty() ? "" : ", while: ", activity.c_str());
        writeText(message);
        std::fflush(stdout);

        // The Qt thread first, then the others: a deadlock shows on both sides.
        int asked = 0;
        if (::syscall(SYS_tgkill, ::getpid(), qtThread, stackSignal) == 0) {
            waitForStacks(++asked, 1000);
        }
        const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &task : tasks) {
            const long tid = task.toLong();
            if (tid != qtThread && tid != watcherThread && ::syscall(SYS_tgkill, ::getpid(), tid, stackSignal) == 0) {
                waitForStacks(++asked, 200);
            }
        }
        writeText("WATCHDOG: aborting the test program.\n");
        std::abort();
    }
};

Watchdog::Watchdog(int stallMs)
    : d(std::make_unique<State>())
{
    d->stallMs = stallLimitMs(stallMs);
    d->qtThread = ::syscall(SYS_gettid);
    d->lastBeat = nowMs();

    // backtrace() loads its unwinder at its first call, which must not happen
    // inside the signal handler.
    void *warmUp[4];
    backtrace(warmUp, 4);
    struct sigaction action
    {
    };
    action.sa_handler = &writeStack;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(stackSignal, &action, &d->previous);

    d->beat();
    d->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&d->timer, &QTimer::timeout, [state = d.get()] { state->beat(); });
    d->timer.start(beatMs);
    d->watcher = std::thread([state = d.get()] { state->watch(); });
}

Watchdog::~Watchdog()
{
    d->timer.stop();
    {
        const std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->wake.notify_all();
    d->watcher.join();
    sigaction(stackSignal, &d->previous, nullptr);
}

void Watchdog::setActivity(const QString &activity)
{
    const std::lock_guard lock(d->mutex);
    d->activity = activity.toStdString();
}

qint64 Watchdog::longestGapMs() const
{
    return d->longestGap.load();
}
