/*
 * Gets the calling thread scheduled SCHED_FIFO while the D-Bus calls run elsewhere. The caller's
 * kernel thread id goes to a helper thread, which tries RealtimeKit first and the direct system
 * call second. Both act on that id, not on the thread they run in. One helper slot, guarded by a
 * mutex, serves the whole process.
 */
#include "platform/media/output/realtime.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QVariant>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace {

Q_LOGGING_CATEGORY(lcRealtime, "quivane.media.realtime", QtWarningMsg)

// Below the sound server's own threads, above everything at normal priority.
constexpr int wantedPriority = 5;
constexpr int busTimeoutMs = 2000;

const QString service = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString path = QStringLiteral("/org/freedesktop/RealtimeKit1");

// A failed or empty reply gives an invalid QVariant, which converts to 0; askRealtimeKit() takes
// that as a refusal.
QVariant property(QDBusConnection &bus, const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << service << name;
    const QDBusMessage reply = bus.call(get, QDBus::Block, busTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

// RealtimeKit gives real time only to a process whose CPU time in real time
// is bounded (RLIMIT_RTTIME), at most by what it allows.
bool boundRealtimeCpu(qint64 maxUs)
{
    rlimit limit{};
    // A finite hard limit within maxUs is kept, since raising one needs privilege: with maxUs
    // 200000, 150000 stays, while 500000 or no limit becomes 200000. This binds the whole process.
    if (getrlimit(RLIMIT_RTTIME, &limit) == 0 && limit.rlim_max != RLIM_INFINITY && qint64(limit.rlim_max) <= maxUs) {
        return true;
    }
    limit.rlim_cur = limit.rlim_max = rlim_t(maxUs);
    return setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

bool askRealtimeKit(pid_t thread)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        return false;
    }
    const int maxPriority = property(bus, QStringLiteral("MaxRealtimePriority")).toInt();
    const qint64 maxUs = property(bus, QStringLiteral("RTTimeUSecMax")).toLongLong();
    if (maxPriority <= 0 || maxUs <= 0 || !boundRealtimeCpu(maxUs)) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service,
        QStringLiteral("MakeThreadRealtimeWithPID"));
    // The integer widths form the D-Bus signature and must match the method's. A maximum of 3 asks
    // for 3, one of 20 for 5.
    call << quint64(getpid()) << quint64(thread) << quint32(std::min(wantedPriority, maxPriority));
    const QDBusMessage reply = bus.call(call, QDBus::Block, busTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCInfo(lcRealtime) << "RealtimeKit refused:" << reply.errorMessage();
        return false;
    }
    return true;
}

// Where the process may (root, or a real-time rlimit), without anyone's help.
bool setItself(pid_t thread)
{
    sched_param parameter{};
    parameter.sched_priority = wantedPriority;
    return sched_setscheduler(thread, SCHED_FIFO | SCHED_RESET_ON_FORK, &parameter) == 0;
}

std::mutex helperMutex;
std::thread helper;

struct JoinAtExit
{
    // Destroying a joinable std::thread terminates the program. Declared after helper, this object
    // is destroyed before it.
    ~JoinAtExit()
    {
        const std::lock_guard lock(helperMutex);
        if (helper.joinable()) {
            helper.join();
        }
    }
} joinAtExit;

} // namespace

void requestRealtime(const char *what)
{
    if (isRealtime()) {
        return;
    }
    // Must be read here: inside the lambda it would name the helper.
    const auto thread = pid_t(syscall(SYS_gettid));
    const std::lock_guard lock(helperMutex);
    // Assigning over a joinable thread would terminate too.
    if (helper.joinable()) {
        helper.join();
    }
    // Only the pointer is captured, so the text must outlive the helper, as a literal does.
    helper = std::thread([thread, what] {
        if (askRealtimeKit(thread) || setItself(thread)) {
            qCInfo(lcRealtime) << what << "runs in real time";
        } else {
            qCInfo(lcRealtime) << what << "runs at normal priority: real time was refused";
        }
    });
}

bool isRealtime()
{
    // The kernel reports the reset flag along with the policy, so it is masked off before
    // comparing.
    return (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_FIFO;
}
