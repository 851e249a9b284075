/*
 * Starts the decoder program with one end of a socket pair and a block of shared memory, sends it
 * fixed-size messages and reads what it makes straight from that block. start() comes first: it
 * maps the memory, spawns the process and starts the reader thread. That thread receives until the
 * socket ends, then collects the process, and posts what it learns to the object's own thread,
 * where m_ready and m_lost are kept. Pictures and overviews are copied out between two looks at a
 * sequence counter, which show whether they were written meanwhile.
 */
#include "platform/media/supervision/decoder_process.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

Q_LOGGING_CATEGORY(lcProcess, "quivane.media.decoder", QtWarningMsg)

// Collects a process that was ended, without anyone waiting on it.
void reapLater(pid_t pid)
{
    // WNOHANG gives 0 while the process still runs; only then is a thread spent on waiting. It is
    // detached and holds just the pid, so it may outlive the object that asked for it.
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    }
}

// This process's descriptors from first on that an exec would keep.
std::vector<int> descriptorsKeptOnExec(int first)
{
    std::vector<int> kept;
    DIR *listed = ::opendir("/proc/self/fd");
    if (!listed) {
        return kept;
    }
    // Listing the directory takes a descriptor too, which shows up in the list and is gone once
    // this returns.
    const int own = ::dirfd(listed);
    while (const dirent *entry = ::readdir(listed)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd < first || fd == own) {
            continue;
        }
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) {
            kept.push_back(fd);
        }
    }
    ::closedir(listed);
    return kept;
}

// Registered so that queued signal connections can carry these types.
const int messageTypeId = qRegisterMetaType<DecoderProtocol::Message>();
const int exitTypeId = qRegisterMetaType<DecoderExit>();

} // namespace

DecoderProcess::DecoderProcess(Options options, QString program, QObject *parent)
    : DecoderChannel(parent)
    , m_options(std::move(options))
    , m_program(std::move(program))
    // Three seconds: a busy machine never starves the output.
    , m_layout(qint64(m_options.rate) * 3, m_options.channels)
{
    Q_UNUSED(messageTypeId);
    Q_UNUSED(exitTypeId);
}

DecoderProcess::~DecoderProcess()
{
    // Set before the socket is shut down, so that the reader, once recv() returns, neither reports
    // a loss nor keeps polling for the process. The memory is unmapped only after the join, since
    // the reader may still be handing m_sound to whenFrames.
    m_stopping = true;
    signal(SIGKILL);
    if (m_socket) {
        ::shutdown(m_socket.get(), SHUT_RDWR);
    }
    if (m_reader.joinable()) {
        m_reader.join();
    }
    // Needs no lock, as the reader thread has ended. After a failed start the pid is still -1 and
    // reapLater() does nothing.
    if (!m_collected) {
        reapLater(pid_t(m_pid));
    }
    if (m_shared) {
        ::munmap(m_shared, m_layout.bytes);
    }
}

QString DecoderProcess::program()
{
    const QString here = QCoreApplication::applicationDirPath();
    for (const QString &place : {QStringLiteral("/quivane-decoder"), QStringLiteral("/../quivane-decoder"),
             QStringLiteral("/../libexec/quivane/quivane-decoder")}) {
        const QFileInfo candidate(here + place);
        if (candidate.isFile() && candidate.isExecutable()) {
            return candidate.canonicalFilePath();
        }
    }
    return {};
}

std::unique_ptr<DecoderChannel> DecoderProcess::make(const Options &options)
{
    return std::make_unique<DecoderProcess>(options);
}

bool DecoderProcess::start()
{
    const QString path = m_program.isEmpty() ? program() : m_program;
    if (path.isEmpty()) {
        qCWarning(lcProcess) << "no decoder program beside" << QCoreApplication::applicationDirPath();
        return false;
    }
    // The descriptor is needed only until start() returns: the mapping keeps the memory alive
    // here, and the process gets a descriptor of its own.
    UniqueFd memory(::memfd_create("quivane-decoder", MFD_CLOEXEC));
    if (!memory || ::ftruncate(memory.get(), off_t(m_layout.bytes)) != 0) {
        return false;
    }
    m_shared = ::mmap(nullptr, m_layout.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, memory.get(), 0);
    if (m_shared == MAP_FAILED) {
        // MAP_FAILED is not null, while the destructor and the methods that read the memory test
        // for null.
        m_shared = nullptr;
        return false;
    }
    // The ring and the picture headers are constructed before the spawn, so that the process never
    // meets them half made.
    m_sound = RingSource(FrameRing::create(static_cast<char *>(m_shared) + m_layout.ringOffset, m_layout.ringFrames,
                             m_options.channels),
        m_options.rate);
    for (int slot = 0; slot < DecoderProtocol::pictureSlots; ++slot) {
        new (DecoderProtocol::pictureSlot(m_shared, m_layout, slot)) DecoderProtocol::PictureSlot;
    }

    int pair[2];
    // Sequenced packets keep each message whole and, unlike plain datagrams, let recv() report
    // that the other end has closed.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return false;
    }
    m_socket.reset(pair[0]);
    // Closed here when start() returns: were it kept, the socket would not end with the process,
    // and the reader would go on waiting.
    UniqueFd theirs(pair[1]);
    // What it writes goes to the log; without a pipe, nowhere.
    UniqueFd output = m_log.open();
    // Above the descriptors they are given as: one given first must not
    // take the place of another before that one is given.
    for (UniqueFd *given : {&theirs, &memory, &output}) {
        if (*given && given->get() <= DecoderProtocol::sharedMemoryFd) {
            // The copy takes the first free number above sharedMemoryFd and is closed on exec as
            // well; what the process keeps are the duplicates made by adddup2 below, which do not
            // carry that flag.
            given->reset(::fcntl(given->get(), F_DUPFD_CLOEXEC, DecoderProtocol::sharedMemoryFd + 1));
        }
    }

    // These run in the child, in the order they are added, before the exec.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output) {
        posix_spawn_file_actions_adddup2(&actions, output.get(), 1);
        posix_spawn_file_actions_adddup2(&actions, output.get(), 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), DecoderProtocol::socketFd);
    posix_spawn_file_actions_adddup2(&actions, memory.get(), DecoderProtocol::sharedMemoryFd);
    // None of the window's other descriptors: those not closed on exec are
    // closed before it. The others go at the exec itself, once this thread
    // runs again: the close of a file on a FUSE share waits for the share,
    // and the window must not (the process may, until the share answers).
    for (const int fd : descriptorsKeptOnExec(DecoderProtocol::sharedMemoryFd + 1)) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A blocked signal stays blocked and an ignored one stays ignored across an exec, so the
    // process is given an empty mask and default handling, whatever this one has set.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A group of its own: a Ctrl+C meant for the window is the window's to handle.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
        POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    const QByteArray file = QFile::encodeName(path);
    const QByteArray rate = QByteArray::number(m_options.rate);
    const QByteArray channels = QByteArray::number(m_options.channels);
    // Taken from the layout and not worked out from the rate again, so that both sides can count
    // on the same ring size.
    const QByteArray frames = QByteArray::number(m_layout.ringFrames);
    char serve[] = "--serve";
    // posix_spawn sets no SCHED_IDLE: the process does, before its first thread.
    char idle[] = "--idle";
    // The pointers lead into the byte arrays above, which must live until posix_spawn() returns.
    // Without --idle, the first of the two nulls already ends the list.
    char *argv[] = {const_cast<char *>(file.constData()), serve, const_cast<char *>(rate.constData()),
        const_cast<char *>(channels.constData()), const_cast<char *>(frames.constData()), m_options.idle ? idle : nullptr,
        nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, file.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn() returns the error number itself. On failure m_pid stays -1, which signal(),
    // activity() and residentBytes() take as no process.
    if (failed != 0) {
        qCWarning(lcProcess) << "cannot start" << path << ":" << std::strerror(failed);
        return false;
    }
    // Set before the reader thread starts, because collect() and signal() use it there.
    m_pid = pid;
    m_log.follow(m_pid);
    m_reader = std::thread([this] { readMessages(); });
    return true;
}

void DecoderProcess::readMessages()
{
    // The reader thread: frames for a waiting output are told at once, from
    // here; the rest goes to the Qt thread.
    for (;;) {
        DecoderProtocol::Message message{};
        const ssize_t got = ::recv(m_socket.get(), &message, sizeof message, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Only a message of the full size is used. 0 means that the other end has closed and a
        // negative value is an error: both end the loop.
        if (got != ssize_t(sizeof message)) {
            if (got > 0) {
                continue; // not one of ours
            }
            break;
        }
        // m_lost is not looked at on this path: it belongs to the other thread.
        if (message.type == DecoderProtocol::Type::Frames) {
            if (m_options.whenFrames) {
                m_options.whenFrames(m_sound);
            }
            continue;
        }
        // The message is copied into the call, as the loop's own is gone by the time it runs.
        // m_lost is tested on delivery, so messages still queued when kill() is called are
        // dropped.
        QMetaObject::invokeMethod(this, [this, message] {
            if (message.type == DecoderProtocol::Type::Ready) {
                // Set before the signal goes out, so that whoever receives Ready already finds
                // isReady() true.
                m_ready = true;
                m_sandboxed = message.value != 0;
            }
            if (!m_lost) {
                emit this->message(message);
            }
        }, Qt::QueuedConnection);
    }
    // The destructor is at work: it collects the process itself, and nobody is left to tell.
    if (m_stopping) {
        return;
    }
    const DecoderExit exit = collect();
    // Queued behind the messages posted above, so what the process said before it died arrives
    // before lost().
    QMetaObject::invokeMethod(this, [this, exit] { markLost(exit); }, Qt::QueuedConnection);
}

DecoderExit DecoderProcess::collect()
{
    // Its socket closes as it dies: it is collected within moments. One that
    // closed its socket and lives on is ended.
    using namespace std::chrono;
    const auto closedAt = steady_clock::now();
    // True once the 200 ms are over. The process is then killed from here and reported as
    // Unreachable, whatever status it leaves.
    bool ended = false;
    // Polling rather than a blocking wait lets the destructor's join go through within a few
    // milliseconds.
    while (!m_stopping) {
        int status = 0;
        pid_t got = 0;
        {
            // Collecting and noting it are one step to signal(), which must not use the number
            // once waitpid() has given it back.
            const std::lock_guard lock(m_collecting);
            got = ::waitpid(pid_t(m_pid), &status, WNOHANG);
            m_collected = got == pid_t(m_pid);
        }
        if (got == pid_t(m_pid)) {
            if (ended) {
                break;
            }
            // A crash by SIGSEGV gives Signalled with 11, the same process ended through kill()
            // gives Ended with 9, and an exit with status 3 gives Exited with 3.
            if (WIFSIGNALED(status)) {
                return {m_killedHere ? DecoderExit::Kind::Ended : DecoderExit::Kind::Signalled, WTERMSIG(status)};
            }
            return {DecoderExit::Kind::Exited, WIFEXITED(status) ? WEXITSTATUS(status) : 0};
        }
        if (got < 0) {
            break;
        }
        if (!ended && steady_clock::now() - closedAt > milliseconds(200)) {
            ended = true;
            // signal() takes m_collecting itself, so the guard above must be released by now: the
            // mutex is not recursive.
            signal(SIGKILL);
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    return {DecoderExit::Kind::Unreachable, 0};
}

void DecoderProcess::signal(int number)
{
    // Held across the test and the kill, so that the reader thread cannot collect the process
    // between them.
    const std::lock_guard lock(m_collecting);
    if (m_pid > 0 && !m_collected) {
        ::kill(pid_t(m_pid), number);
    }
}

void DecoderProcess::markLost(DecoderExit exit)
{
    // After kill() or a failed send() the loss is already on its way; what the reader finds later
    // is dropped, so the first reason stands.
    if (m_lost) {
        return;
    }
    m_lost = true;
    emit lost(exit);
}

void DecoderProcess::send(const DecoderProtocol::Message &message, int fd)
{
    if (m_lost || !m_socket) {
        return;
    }
    iovec data{const_cast<DecoderProtocol::Message *>(&message), sizeof message};
    // CMSG_SPACE counts the padding after the descriptor, whereas cmsg_len below takes CMSG_LEN,
    // which does not.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    // The process receives a duplicate; fd itself is not closed here and stays the caller's.
    // Without one, the control fields remain empty.
    if (fd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr *part = CMSG_FIRSTHDR(&header);
        part->cmsg_level = SOL_SOCKET;
        part->cmsg_type = SCM_RIGHTS;
        part->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(part), &fd, sizeof fd);
    }
    ssize_t sent = -1;
    do {
        // MSG_DONTWAIT makes a full socket fail instead of holding up this thread, and
        // MSG_NOSIGNAL makes a closed one return an error instead of raising SIGPIPE.
        sent = ::sendmsg(m_socket.get(), &header, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != ssize_t(sizeof message)) {
        // Its socket is full: it has not read its requests for a long while.
        // Told later, so that whoever sent this finds things as they were;
        // left alive till then, so that what it is doing can still be read.
        qCInfo(lcProcess) << "decoder does not take its requests";
        // Set now and not on delivery, so that further requests return at the top meanwhile.
        m_lost = true;
        QMetaObject::invokeMethod(this, [this] { emit lost({DecoderExit::Kind::Unreachable, 0}); },
            Qt::QueuedConnection);
    }
}

void DecoderProcess::kill()
{
    // Set before the signal: the reader may collect the process right after it, and tells Ended
    // from Signalled by this flag.
    m_killedHere = true;
    signal(SIGKILL);
    // Posted from here without waiting for the reader, so lost() follows even when no process was
    // started.
    if (!m_lost) {
        m_lost = true;
        QMetaObject::invokeMethod(this, [this] { emit lost({DecoderExit::Kind::Ended, SIGKILL}); },
            Qt::QueuedConnection);
    }
}

DecoderChannel::Activity DecoderProcess::activity() const
{
    {
        const std::lock_guard lock(m_collecting);
        if (m_pid <= 0 || m_collected) {
            return Activity::Running;
        }
    }
    // The third field of its stat, after the name in parentheses: T when
    // stopped by a signal, t when a debugger holds it.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.read(512);
        // The name may hold parentheses of its own, so the last one counts: in "812 (a)b) T 1" it
        // is at 8, and the state at 10.
        const qsizetype name = line.lastIndexOf(')');
        if (name >= 0 && name + 2 < line.size() && (line.at(name + 2) == 'T' || line.at(name + 2) == 't')) {
            return Activity::Stopped;
        }
    }
    // Looked at after the stat, so a process stopped in the middle of a read counts as Stopped.
    // Relaxed is enough, as no other data is read on the strength of this value.
    if (m_shared && DecoderProtocol::status(m_shared, m_layout)->reading.load(std::memory_order_relaxed) > 0) {
        return Activity::Reading;
    }
    return Activity::Running;
}

qint64 DecoderProcess::residentBytes() const
{
    if (m_pid <= 0) {
        return -1;
    }
    QFile statm(QStringLiteral("/proc/%1/statm").arg(m_pid));
    if (!statm.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field is the resident size in pages: 6400 pages of 4096 bytes make 26214400.
    return fields.size() > 1 ? fields.at(1).toLongLong() * ::sysconf(_SC_PAGESIZE) : -1;
}

QImage DecoderProcess::picture(int slot, std::uint32_t ticket, qint64 *ptsMs) const
{
    if (!m_shared || slot < 0 || slot >= DecoderProtocol::pictureSlots) {
        return {};
    }
    const DecoderProtocol::PictureSlot *header = DecoderProtocol::pictureSlot(m_shared, m_layout, slot);
    // An odd value marks a write in progress. Even, and the same after the copy, it shows that the
    // picture was not touched meanwhile.
    const std::uint32_t before = header->sequence.load(std::memory_order_acquire);
    // Read once into locals, so that the values checked below are the ones used, even if the
    // process changes the header in between.
    const int width = header->width;
    const int height = header->height;
    const int stride = header->stride;
    const qint64 pts = header->ptsMs;
    // A pixel takes 4 bytes: 640 by 360 with a stride of 2560 needs 921600. The product is taken
    // in std::size_t, as it may not fit an int.
    if ((before & 1) || header->ticket != ticket || width <= 0 || height <= 0 || stride < width * 4
        || std::size_t(stride) * std::size_t(height) > DecoderProtocol::pictureBytes) {
        return {};
    }
    // The inner image only points into the shared memory; copy() gives the result pixels of its
    // own before the slot is filled again.
    QImage image = QImage(DecoderProtocol::pictureData(m_shared, m_layout, slot), width, height, stride,
        QImage::Format_RGB32)
                       .copy();
    // Written over while it was copied: a newer picture follows anyway.
    if (header->sequence.load(std::memory_order_acquire) != before) {
        return {};
    }
    if (ptsMs) {
        *ptsMs = pts;
    }
    return image;
}

bool DecoderProcess::readOverview(std::uint32_t ticket, WaveOverview &overview) const
{
    static_assert(WaveOverview::maxBins == DecoderProtocol::overviewBins);
    if (!m_shared) {
        return false;
    }
    const DecoderProtocol::OverviewRegion *region = DecoderProtocol::overviewRegion(m_shared, m_layout);
    const std::uint32_t before = region->sequence.load(std::memory_order_acquire);
    const int channels = region->channels;
    const int bins = region->bins;
    // The counts are held to the region's bounds before they size the copy below; 0 bins pass and
    // give an empty list of peaks.
    if ((before & 1) || region->ticket != ticket || channels < 1 || channels > DecoderProtocol::overviewChannels
        || bins < 0 || bins > DecoderProtocol::overviewBins || region->binFrames <= 0 || region->rate <= 0) {
        return false;
    }
    // Filled aside and moved over only once the counter has confirmed it, so on false the caller's
    // overview is unchanged.
    WaveOverview read;
    read.rate = region->rate;
    read.channels = channels;
    read.binFrames = region->binFrames;
    read.complete = region->complete != 0;
    read.loudness = region->loudness;
    // Two values for each bin and channel: 100 bins of 2 channels are 400 values.
    read.peaks = QList<std::int16_t>(region->peaks, region->peaks + qsizetype(bins) * channels * 2);
    // Keeps the plain reads above from moving past the second look at the counter, which would
    // then prove nothing.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (region->sequence.load(std::memory_order_relaxed) != before) {
        return false;
    }
    overview = std::move(read);
    return true;
}
