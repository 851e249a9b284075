/*
 * Delays other processes' reads of one file by leaving fanotify permission events unanswered until
 * a deadline. The constructor sets up the group and its mark, then hands the descriptor to a
 * Listener, whose thread polls it together with an eventfd that ends the loop. The first read held
 * sets the deadline; once it passes, the thread answers all that wait, and later reads at once.
 * Two atomics let the test's thread see how far this has come.
 */
#include "support/slow_reads.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

struct SlowReads::Listener
{
    Listener(int fanotify, int holdMs)
        : fan(fanotify)
        , stop(::eventfd(0, EFD_CLOEXEC))
        , hold(holdMs)
        , thread([this] { run(); })
    {
    }

    ~Listener()
    {
        // Makes the eventfd readable, which wakes a poll that may have no timeout. The join comes
        // before the closes because the thread uses both descriptors.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stop, &one, sizeof one);
        thread.join();
        // Closing the group lets through whatever it still holds.
        ::close(fan);
        ::close(stop);
    }

    void answer(int fd)
    {
        // The kernel matches an answer to its event by this descriptor, so it is closed only after
        // the write.
        const fanotify_response response{fd, FAN_ALLOW};
        [[maybe_unused]] const ssize_t written = ::write(fan, &response, sizeof response);
        ::close(fd);
    }

    void run()
    {
        using Clock = std::chrono::steady_clock;
        std::vector<int> waiting;
        Clock::time_point releaseAt{};
        bool released = false;
        for (;;) {
            // With nothing held there is no deadline, and poll waits without limit. Below, max()
            // keeps a deadline already past from becoming a negative timeout, which would also be
            // endless.
            int timeout = -1;
            if (!waiting.empty()) {
                timeout = int(std::max<qint64>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       releaseAt - Clock::now())
                                                      .count()));
            }
            pollfd fds[2] = {{fan, POLLIN, 0}, {stop, POLLIN, 0}};
            ::poll(fds, 2, timeout);
            if (!waiting.empty() && Clock::now() >= releaseAt) {
                for (const int fd : waiting) {
                    answer(fd);
                }
                waiting.clear();
                released = true;
                letThrough = true;
            }
            if (fds[1].revents & POLLIN) {
                for (const int fd : waiting) {
                    answer(fd);
                }
                return;
            }
            if (!(fds[0].revents & POLLIN)) {
                continue;
            }
            alignas(fanotify_event_metadata) char buffer[4096];
            ssize_t got = ::read(fan, buffer, sizeof buffer);
            for (auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer); FAN_EVENT_OK(event, got);
                 event = FAN_EVENT_NEXT(event, got)) {
                // A queue overflow event carries no descriptor and wants no answer.
                if (event->fd < 0) {
                    continue;
                }
                if (released || event->pid == ::getpid()) {
                    answer(event->fd);
                    continue;
                }
                // Later reads share the first one's deadline: with a hold of 500 ms, a read that
                // comes 300 ms after the first waits 200 ms.
                if (waiting.empty() && !heldOnce) {
                    releaseAt = Clock::now() + std::chrono::milliseconds(hold);
                }
                heldOnce = true;
                waiting.push_back(event->fd);
            }
        }
    }

    int fan;
    int stop;
    int hold;
    std::atomic_bool heldOnce = false;
    std::atomic_bool letThrough = false;
    // Last, so that the members run() uses are initialized before the thread starts.
    std::thread thread;
};

SlowReads::SlowReads(const QString &path, int holdMs)
{
    const int fan = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    if (fan < 0) {
        m_reason = QStringLiteral("fanotify cannot hold reads here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    if (::fanotify_mark(fan, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, QFile::encodeName(path).constData()) != 0) {
        // Built before close(), which could overwrite errno.
        m_reason = QStringLiteral("fanotify cannot watch %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fan);
        return;
    }
    d = std::make_unique<Listener>(fan, holdMs);
}

SlowReads::~SlowReads() = default;

bool SlowReads::available() const
{
    return d != nullptr;
}

QString SlowReads::unavailableReason() const
{
    return m_reason;
}

bool SlowReads::held() const
{
    return d && d->heldOnce;
}

bool SlowReads::released() const
{
    return d && d->letThrough;
}
