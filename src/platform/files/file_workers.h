#pragma once

// The window never waits long on a file system: a call that may reach a
// network share runs on a worker thread of the volume it is on, and the
// window's thread waits for its answer a short while at most, then goes on
// and takes the answer up when it comes.
//
// Each mounted volume has workers of its own, started as calls come: a call
// goes to an idle worker of its volume or to a new one, so a worker blocked
// on a share that does not answer holds up no other call, not even one of
// that volume. Such a worker is left to itself, never waited for, not even
// at the program's end (a thread blocked on a silent FUSE share cannot be
// ended until the share answers). A worker long idle ends.

#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace FileWorkers {
using Clock = std::chrono::steady_clock;

// How long the window's thread waits for answers, counted from when a worker
// takes the call up, and over all the calls of one event: a healthy disk
// answers well within it, and a window that waits that long still answers
// the user in time.
inline constexpr std::chrono::milliseconds answerBound{40};
// A call not answered after this long, counted from when it was asked, is
// told to the user as a share that does not answer.
inline constexpr std::chrono::milliseconds silenceBound{2000};

class Progress;

namespace Detail {
class Job : public std::enable_shared_from_this<Job>
{
public:
    virtual ~Job() = default;
    // On a worker: makes the call and keeps its answer or failure.
    virtual void run(const Progress &progress) = 0;

    enum class Stage { Queued, Running, Answered };

    std::mutex mutex;
    std::condition_variable changed;
    Stage stage = Stage::Queued;
    // A worker was woken or started for it.
    bool assured = false;
    bool dropped = false;
    Clock::time_point asked;
    Clock::time_point started;

    QObject *answerContext = nullptr;
    std::function<void()> onAnswer;
    QObject *progressContext = nullptr;
    std::function<void()> onProgress;
    bool progressTold = false;
    bool progressPosted = false;
};

void submit(const QString &path, const std::shared_ptr<Job> &job);
bool wait(Job &job);
bool waitFor(Job &job, std::chrono::milliseconds bound);
bool isAnswered(Job &job);
void drop(Job &job);
void whenAnswered(const std::shared_ptr<Job> &job, QObject *context, std::function<void()> then);
void whenProgressed(const std::shared_ptr<Job> &job, QObject *context, std::function<void()> then);
void whenSilent(const std::shared_ptr<Job> &job, QObject *context, std::function<void()> then);
}

// Given to a call that tells as it goes: tell() has the window's thread run
// what whenProgressed() gave, soon, once for any number of tells meanwhile.
class Progress
{
public:
    explicit Progress(Detail::Job &job)
        : m_job(job)
    {
    }
    void tell() const;

private:
    Detail::Job &m_job;
};

// One call made on a worker, and its answer. Dropped (its answer no longer
// wanted, and not made at all if no worker has taken it up yet) when it goes.
template<typename T>
class Call
{
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State : Detail::Job
    {
        std::function<Value(const Progress &)> work;
        std::optional<Value> value;
        std::exception_ptr failure;

        void run(const Progress &progress) override
        {
            try {
                value.emplace(work(progress));
            } catch (...) {
                failure = std::current_exception();
            }
            work = nullptr;
        }
    };

public:
    Call() = default;
    Call(Call &&other) noexcept = default;
    Call &operator=(Call &&other) noexcept
    {
        if (this != &other) {
            drop();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;
    ~Call() { drop(); }

    // Asks for work(progress) on a worker of the volume path lies on.
    static Call start(const QString &path, std::function<Value(const Progress &)> work)
    {
        Call call;
        call.m_state = std::make_shared<State>();
        call.m_state->work = std::move(work);
        Detail::submit(path, call.m_state);
        return call;
    }

    bool isValid() const { return m_state != nullptr; }
    // Waits for the answer within the bound; true when it has come.
    bool wait() { return m_state && Detail::wait(*m_state); }
    // Waits for the answer this long at most, whatever the bound (for the
    // program's end, not for the user's steps).
    bool waitFor(std::chrono::milliseconds bound) { return m_state && Detail::waitFor(*m_state, bound); }
    bool isAnswered() const { return m_state && Detail::isAnswered(*m_state); }
    // The answer, or the call's failure thrown again; only once answered.
    Value take()
    {
        if (m_state->failure) {
            std::rethrow_exception(m_state->failure);
        }
        return std::move(*m_state->value);
    }
    // What to run on context's thread when the answer comes (soon, if it
    // has): once, unless the call is dropped first.
    void whenAnswered(QObject *context, std::function<void()> then)
    {
        Detail::whenAnswered(m_state, context, std::move(then));
    }
    void whenProgressed(QObject *context, std::function<void()> then)
    {
        Detail::whenProgressed(m_state, context, std::move(then));
    }
    // What to run on context's thread if no answer has come silenceBound
    // after the call was asked.
    void whenSilent(QObject *context, std::function<void()> then)
    {
        Detail::whenSilent(m_state, context, std::move(then));
    }
    void drop()
    {
        if (m_state) {
            Detail::drop(*m_state);
            m_state.reset();
        }
    }

private:
    std::shared_ptr<State> m_state;
};

// Asks for work() or work(const Progress &) on a worker of path's volume.
template<typename Work>
auto ask(const QString &path, Work work)
{
    if constexpr (std::is_invocable_v<Work &, const Progress &>) {
        using T = std::invoke_result_t<Work &, const Progress &>;
        if constexpr (std::is_void_v<T>) {
            return Call<void>::start(path, [work = std::move(work)](const Progress &progress) mutable {
                work(progress);
                return std::monostate{};
            });
        } else {
            return Call<T>::start(path, std::move(work));
        }
    } else {
        using T = std::invoke_result_t<Work &>;
        if constexpr (std::is_void_v<T>) {
            return Call<void>::start(path, [work = std::move(work)](const Progress &) mutable {
                work();
                return std::monostate{};
            });
        } else {
            return Call<T>::start(path, [work = std::move(work)](const Progress &) mutable { return work(); });
        }
    }
}

// Throws SilentShare, whose text names what (a file or folder).
[[noreturn]] void throwSilent(const QString &what);

// Asks, waits within the bound and gives the answer; throws SilentShare
// naming path when it has not come by then (the call goes on, its answer
// unheard). The call's own failures are thrown as they are.
template<typename Work>
auto answer(const QString &path, Work work)
{
    auto call = ask(path, std::move(work));
    if (!call.wait()) {
        throwSilent(path);
    }
    if constexpr (std::is_void_v<decltype(work())>) {
        call.take();
    } else {
        return call.take();
    }
}
}
