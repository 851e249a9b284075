#include "platform/files/file_workers.h"

#include "platform/base/growing_pool.h"
#include "platform/files/file_failures.h"
#include "platform/files/mount_table.h"
#include "platform/files/platform_error.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <map>
#include <shared_mutex>
#include <thread>

namespace FileWorkers {
namespace {
using Detail::Job;
using Stage = Job::Stage;

// Workers a volume may have at once; past that, calls wait for one of them.
// Only calls blocked on a share that does not answer keep that many busy.
constexpr int maxWorkers = 16;
// A worker idle this long ends.
constexpr std::chrono::seconds idleLife{20};
// How long the window's thread waits for a worker to take a call up: only a
// machine too busy to run it keeps it waiting, and the window as much.
constexpr std::chrono::seconds startBound{1};
constexpr std::chrono::microseconds spinTime{200};

class Registry
{
public:
    // The workers of one volume.
    GrowingPool &laneOf(const QString &mountPoint)
    {
        const std::lock_guard lock(m_mutex);
        std::unique_ptr<GrowingPool> &lane = m_lanes[mountPoint];
        if (!lane) {
            lane = std::make_unique<GrowingPool>(maxWorkers, idleLife);
        }
        return *lane;
    }

    // Posts to the window's thread, unless the application has ended.
    template<typename Function>
    void post(QObject *context, Function function)
    {
        const std::shared_lock lock(m_posting);
        if (!m_closed && context) {
            QMetaObject::invokeMethod(context, std::move(function), Qt::QueuedConnection);
        }
    }

    void close()
    {
        const std::unique_lock lock(m_posting);
        m_closed = true;
    }

private:
    std::mutex m_mutex;
    std::map<QString, std::unique_ptr<GrowingPool>> m_lanes;
    std::shared_mutex m_posting;
    bool m_closed = false;
};

Registry &registry()
{
    // Never destroyed: a worker left blocked on a share may wake at the very end.
    static Registry *const instance = [] {
        auto *made = new Registry;
        qAddPostRoutine([] { registry().close(); });
        return made;
    }();
    return *instance;
}

// Posted with the lock on the job held, so that drop() afterwards is seen
// by the delivery.
void postAnswer(const std::shared_ptr<Job> &job)
{
    registry().post(job->answerContext, [job] {
        std::function<void()> then;
        {
            const std::lock_guard lock(job->mutex);
            if (job->dropped) {
                return;
            }
            then = std::exchange(job->onAnswer, nullptr);
        }
        if (then) {
            then();
        }
    });
}

void postProgress(const std::shared_ptr<Job> &job)
{
    job->progressPosted = true;
    job->progressTold = false;
    registry().post(job->progressContext, [job] {
        std::function<void()> then;
        {
            const std::lock_guard lock(job->mutex);
            job->progressPosted = false;
            if (job->dropped) {
                return;
            }
            then = job->onProgress;
        }
        if (then) {
            then();
        }
    });
}

void runJob(const std::shared_ptr<Job> &job)
{
    {
        const std::lock_guard lock(job->mutex);
        if (job->dropped) {
            return;
        }
        job->stage = Stage::Running;
        job->started = Clock::now();
    }
    job->changed.notify_all();
    job->run(Progress(*job));
    {
        const std::lock_guard lock(job->mutex);
        job->stage = Stage::Answered;
        if (!job->dropped && job->onAnswer) {
            postAnswer(job);
        }
    }
    job->changed.notify_all();
}

// What one turn of the window's event loop may spend waiting for answers.
struct Budget
{
    Clock::duration spent{};
    Clock::time_point since;
    bool resetPosted = false;

    Clock::duration left()
    {
        const Clock::time_point now = Clock::now();
        // Without an event loop to say a turn is over (a test's own
        // steps), a turn ends this long after its first wait.
        if (spent != Clock::duration{} && now - since > 4 * answerBound) {
            spent = {};
        }
        if (spent == Clock::duration{}) {
            since = now;
            if (!resetPosted && QCoreApplication::instance()
                && QThread::currentThread() == QCoreApplication::instance()->thread()) {
                resetPosted = true;
                QMetaObject::invokeMethod(QCoreApplication::instance(), [this] {
                    spent = {};
                    resetPosted = false;
                }, Qt::QueuedConnection);
            }
        }
        return spent < answerBound ? answerBound - spent : Clock::duration{};
    }
};

Budget &budget()
{
    static thread_local Budget each;
    return each;
}
}

void Progress::tell() const
{
    const std::lock_guard lock(m_job.mutex);
    if (m_job.dropped || m_job.progressPosted) {
        return;
    }
    if (!m_job.onProgress) {
        m_job.progressTold = true;
        return;
    }
    postProgress(m_job.shared_from_this());
}

void throwSilent(const QString &what)
{
    throw SilentShare(FileFailures::silentShare(what));
}

namespace Detail {
void submit(const QString &path, const std::shared_ptr<Job> &job)
{
    GrowingPool &lane = registry().laneOf(MountTable::mountPointOf(path));
    job->asked = Clock::now();
    const bool assured = lane.run([job] { runJob(job); });
    const std::lock_guard lock(job->mutex);
    job->assured = assured;
}

bool wait(Job &job)
{
    std::unique_lock lock(job.mutex);
    // Most calls of a healthy disk answer within microseconds: looked for
    // a little before sleeping, the answer is taken up as soon as it is in.
    const Clock::time_point spinEnd = Clock::now() + spinTime;
    while (job.stage != Stage::Answered && Clock::now() < spinEnd) {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    }
    if (job.stage == Stage::Answered) {
        return true;
    }
    if (job.assured) {
        job.changed.wait_for(lock, startBound, [&] { return job.stage != Stage::Queued; });
    }
    if (job.stage == Stage::Queued) {
        return false;
    }
    Budget &turn = budget();
    const Clock::time_point from = Clock::now();
    const Clock::time_point until = std::min(job.started + answerBound, from + turn.left());
    job.changed.wait_until(lock, until, [&] { return job.stage == Stage::Answered; });
    turn.spent += Clock::now() - from;
    return job.stage == Stage::Answered;
}

bool waitFor(Job &job, std::chrono::milliseconds bound)
{
    std::unique_lock lock(job.mutex);
    return job.changed.wait_for(lock, bound, [&] { return job.stage == Stage::Answered; });
}

bool isAnswered(Job &job)
{
    const std::lock_guard lock(job.mutex);
    return job.stage == Stage::Answered;
}

void drop(Job &job)
{
    const std::lock_guard lock(job.mutex);
    job.dropped = true;
    job.onAnswer = nullptr;
    job.onProgress = nullptr;
}

void whenAnswered(const std::shared_ptr<Job> &job, QObject *context, std::function<void()> then)
{
    const std::lock_guard lock(job->mutex);
    job->answerContext = context;
    job->onAnswer = std::move(then);
    if (job->stage == Stage::Answered) {
        postAnswer(job);
    }
}

void whenProgressed(const std::shared_ptr<Job> &job, QObject *context, std::function<void()> then)
{
    const std::lock_guard lock(job->mutex);
    job->progressContext = context;
    job->onProgress = std::move(then);
    if (job->progressTold && !job->progressPosted) {
        postProgress(job);
    }
}

void whenSilent(const std::shared_ptr<Job> &job, QObject *context, std::function<void()> then)
{
    const auto left = std::max<Clock::duration>(Clock::duration{}, job->asked + silenceBound - Clock::now());
    const std::weak_ptr<Job> watched = job;
    QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(left), context,
        [watched, then = std::move(then)] {
            const std::shared_ptr<Job> still = watched.lock();
            if (!still) {
                return;
            }
            {
                const std::lock_guard lock(still->mutex);
                if (still->dropped || still->stage == Stage::Answered) {
                    return;
                }
            }
            then();
        });
}
}
}
