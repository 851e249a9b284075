#include "platform/media/supervision/decoder_log.h"

#include <QByteArray>
#include <QLoggingCategory>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcDecoderLog, "quivane.media.decoder.log", QtWarningMsg)

// A room of its own for a burst (a sanitizer's report), beyond a pipe's 64 KB.
constexpr int pipeBytes = 1 << 20;
// Longer lines are cut: they come from a process that may be a damaged file's.
constexpr qsizetype longestLine = 2000;

void write(qint64 pid, QByteArray line)
{
    // The decoder names itself; the log says which one.
    static const QByteArray itself = QByteArrayLiteral("quivane-decoder: ");
    if (line.startsWith(itself)) {
        line.remove(0, itself.size());
    }
    line.truncate(longestLine);
    // No terminal's escape sequences from there.
    for (char &c : line) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
            c = '?';
        }
    }
    qCWarning(lcDecoderLog).noquote().nospace() << "quivane-decoder[" << pid << "]: " << QString::fromUtf8(line);
}

} // namespace

DecoderLog::~DecoderLog()
{
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t told = ::write(m_stop.get(), &one, sizeof one);
        m_thread.join();
    }
}

UniqueFd DecoderLog::open()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return {};
    }
    m_read.reset(ends[0]);
    UniqueFd write(ends[1]);
    ::fcntl(write.get(), F_SETPIPE_SZ, pipeBytes);
    m_stop.reset(::eventfd(0, EFD_CLOEXEC));
    if (!m_stop) {
        m_read.reset();
        return {};
    }
    return write;
}

void DecoderLog::follow(qint64 pid)
{
    if (m_read && !m_thread.joinable()) {
        m_thread = std::thread([this, pid] { relay(pid); });
    }
}

void DecoderLog::relay(qint64 pid)
{
    QByteArray pending;
    char buffer[8192];
    for (;;) {
        pollfd waits[2] = {{m_read.get(), POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // What was written before it went is still told.
        const ssize_t got = ::read(m_read.get(), buffer, sizeof buffer);
        if (got > 0) {
            pending.append(buffer, got);
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                write(pid, pending.left(end));
                pending.remove(0, end + 1);
            }
            if (pending.size() > longestLine) {
                write(pid, std::exchange(pending, {}));
            }
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR) && !(waits[1].revents & POLLIN)) {
            continue;
        }
        break;
    }
    if (!pending.isEmpty()) {
        write(pid, pending);
    }
}
