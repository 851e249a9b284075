// A folder shown again through FUSE as a network share would show it (type
// fuse.sshfs, attributes with the listing), whose calls answer as slowly as
// it is told: for the tests and benchmarks of slow, waking and dead shares.
//
// Usage: quivane_share_fs BACKING MOUNT_POINT [--cache SECONDS] [--name FSNAME] [--debug]
//   --cache  how long the kernel keeps names and attributes (default 20, as
//            sshfs keeps them); changes made in BACKING behind the share's
//            back may be seen that late, except in listings.
//   --name   the source column of the mount table (default quivane@share:BACKING);
//   --debug  libfuse writes every call it gets to the standard error.
// It mounts, writes "ready" on its standard output and reads commands from
// its standard input, one a line, each answered by one line, "ok ..." or
// "error WHY". KINDS are names of calls (getattr readdir open read write
// create unlink rename mkdir rmdir statfs truncate fsync utimens chmod chown
// access flush release opendir releasedir fsyncdir readlink symlink link
// mknod lseek; a name's lookup is a getattr) or "all"; none means all.
//   delay MS [KINDS]     each call of those kinds takes MS ms more (0: none);
//   wake MS [IDLE_MS]    the disk sleeps: the next call wakes it, which takes
//                        MS ms, and every call meanwhile waits for the same
//                        wake-up; with IDLE_MS, it sleeps again after that
//                        long without a call;
//   hold [KINDS]         calls of those kinds wait until released;
//   hold-for MS [KINDS]  the same for MS ms at most: a share that comes back
//                        by itself (and a bound for a program that waits);
//   release [KINDS]      they no longer wait, and those waiting answer; with
//                        no kinds, a wake-up under way ends too;
//   status               "ok waiting=N asleep=0|1 calls=N KIND=N...": calls
//                        waiting now (held or for the wake-up), and calls
//                        made so far, in all and by kind;
//   quit                 "ok", then every call answers, the share is
//                        unmounted and the server exits 0.
// The end of its standard input, SIGTERM, SIGINT and SIGHUP quit too, and so
// does the death of its parent process; while the parent is being killed
// (a thread of it blocked here keeps it from dying), every call answers.
// A call waits before it reaches the folder: a held unlink has not happened.

#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <fuse.h>

#include <array>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

#define SHARE_KINDS(X)                                                                                                 \
    X(getattr) X(readlink) X(mknod) X(mkdir) X(unlink) X(rmdir) X(symlink) X(rename) X(link) X(chmod) X(chown)       \
    X(truncate) X(open) X(read) X(write) X(statfs) X(flush) X(release) X(fsync) X(opendir) X(readdir)              \
    X(releasedir) X(fsyncdir) X(access) X(create) X(utimens) X(lseek)

enum Kind {
#define SHARE_KIND_ENUM(name) k_##name,
    SHARE_KINDS(SHARE_KIND_ENUM)
#undef SHARE_KIND_ENUM
    kindCount
};

constexpr std::array<const char *, kindCount> kindNames = {
#define SHARE_KIND_NAME(name) #name,
    SHARE_KINDS(SHARE_KIND_NAME)
#undef SHARE_KIND_NAME
};

using Kinds = std::bitset<kindCount>;

// What every call passes through before it reaches the folder: the wake-up,
// the holds and the delays, as the control channel sets them.
class Gate
{
public:
    // A call of that kind; its delay is left out where it is no round trip
    // of its own.
    void pass(Kind kind, bool delayed = true)
    {
        std::unique_lock lock(m_mutex);
        ++m_calls[kind];
        if (m_open) {
            return;
        }
        const Clock::time_point now = Clock::now();
        if (m_idle.count() > 0 && !m_waking && now - m_lastCall >= m_idle) {
            m_asleep = true;
        }
        if (m_asleep && !m_waking) {
            m_waking = true;
            m_wokenAt = now + m_wake;
        }
        if (m_waking) {
            ++m_waiting;
            m_changed.wait_until(lock, m_wokenAt, [&] { return m_open || !m_waking; });
            --m_waiting;
            if (m_waking) {
                m_waking = false;
                m_asleep = false;
                m_changed.notify_all();
            }
        }
        if (Clock::now() < m_heldUntil[kind]) {
            ++m_waiting;
            while (!m_open && Clock::now() < m_heldUntil[kind]) {
                if (m_heldUntil[kind] == untilReleased) {
                    m_changed.wait(lock);
                } else {
                    m_changed.wait_until(lock, m_heldUntil[kind]);
                }
            }
            --m_waiting;
        }
        const std::chrono::milliseconds delay = m_delays[kind];
        if (delayed && delay.count() > 0) {
            m_changed.wait_for(lock, delay, [&] { return m_open; });
        }
        m_lastCall = Clock::now();
    }

    void setDelay(const Kinds &kinds, int ms)
    {
        const std::lock_guard lock(m_mutex);
        for (int k = 0; k < kindCount; ++k) {
            if (kinds[k]) {
                m_delays[k] = std::chrono::milliseconds(ms);
            }
        }
    }

    void sleep(int wakeMs, int idleMs)
    {
        const std::lock_guard lock(m_mutex);
        m_wake = std::chrono::milliseconds(wakeMs);
        m_idle = std::chrono::milliseconds(idleMs);
        m_asleep = true;
        m_lastCall = Clock::now();
    }

    // Until released, or for ms only when ms >= 0.
    void hold(const Kinds &kinds, int ms)
    {
        const std::lock_guard lock(m_mutex);
        const Clock::time_point until = ms < 0 ? untilReleased : Clock::now() + std::chrono::milliseconds(ms);
        for (int k = 0; k < kindCount; ++k) {
            if (kinds[k]) {
                m_heldUntil[k] = until;
            }
        }
        m_changed.notify_all();
    }

    void release(const Kinds &kinds, bool everything)
    {
        const std::lock_guard lock(m_mutex);
        for (int k = 0; k < kindCount; ++k) {
            if (kinds[k]) {
                m_heldUntil[k] = {};
            }
        }
        if (everything) {
            m_waking = false;
            m_asleep = false;
            m_idle = {};
        }
        m_changed.notify_all();
    }

    // From now on every call answers at once.
    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

    std::string status()
    {
        const std::lock_guard lock(m_mutex);
        std::ostringstream out;
        long total = 0;
        for (long count : m_calls) {
            total += count;
        }
        const bool idle = m_idle.count() > 0 && Clock::now() - m_lastCall >= m_idle;
        out << "waiting=" << m_waiting << " asleep=" << (m_asleep || m_waking || idle ? 1 : 0) << " calls=" << total;
        for (int k = 0; k < kindCount; ++k) {
            if (m_calls[k] > 0) {
                out << ' ' << kindNames[k] << '=' << m_calls[k];
            }
        }
        return out.str();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::array<std::chrono::milliseconds, kindCount> m_delays{};
    std::array<long, kindCount> m_calls{};
    static constexpr Clock::time_point untilReleased = Clock::time_point::max();
    // Calls of a kind wait until then: the past for none.
    std::array<Clock::time_point, kindCount> m_heldUntil{};
    std::chrono::milliseconds m_wake{};
    std::chrono::milliseconds m_idle{};
    Clock::time_point m_lastCall = Clock::now();
    Clock::time_point m_wokenAt;
    bool m_asleep = false;
    bool m_waking = false;
    bool m_open = false;
    int m_waiting = 0;
};

Gate gate;
int backingFolder = -1;
double cacheSeconds = 20;

// The path below the backing folder: "." for the root.
const char *relative(const char *path)
{
    return path[1] == '\0' ? "." : path + 1;
}

int failure()
{
    return -errno;
}

int share_getattr(const char *path, struct stat *st, fuse_file_info *fi)
{
    gate.pass(k_getattr);
    const int result = fi ? ::fstat(int(fi->fh), st)
                          : ::fstatat(backingFolder, relative(path), st, AT_SYMLINK_NOFOLLOW);
    return result == 0 ? 0 : failure();
}

int share_readlink(const char *path, char *buffer, size_t size)
{
    gate.pass(k_readlink);
    const ssize_t length = ::readlinkat(backingFolder, relative(path), buffer, size - 1);
    if (length < 0) {
        return failure();
    }
    buffer[length] = '\0';
    return 0;
}

int share_mknod(const char *path, mode_t mode, dev_t device)
{
    gate.pass(k_mknod);
    return ::mknodat(backingFolder, relative(path), mode, device) == 0 ? 0 : failure();
}

int share_mkdir(const char *path, mode_t mode)
{
    gate.pass(k_mkdir);
    return ::mkdirat(backingFolder, relative(path), mode) == 0 ? 0 : failure();
}

int share_unlink(const char *path)
{
    gate.pass(k_unlink);
    return ::unlinkat(backingFolder, relative(path), 0) == 0 ? 0 : failure();
}

int share_rmdir(const char *path)
{
    gate.pass(k_rmdir);
    return ::unlinkat(backingFolder, relative(path), AT_REMOVEDIR) == 0 ? 0 : failure();
}

int share_symlink(const char *target, const char *path)
{
    gate.pass(k_symlink);
    return ::symlinkat(target, backingFolder, relative(path)) == 0 ? 0 : failure();
}

int share_rename(const char *from, const char *to, unsigned int flags)
{
    gate.pass(k_rename);
    return ::renameat2(backingFolder, relative(from), backingFolder, relative(to), flags) == 0 ? 0 : failure();
}

int share_link(const char *from, const char *to)
{
    gate.pass(k_link);
    return ::linkat(backingFolder, relative(from), backingFolder, relative(to), 0) == 0 ? 0 : failure();
}

int share_chmod(const char *path, mode_t mode, fuse_file_info *fi)
{
    gate.pass(k_chmod);
    const int result = fi ? ::fchmod(int(fi->fh), mode) : ::fchmodat(backingFolder, relative(path), mode, 0);
    return result == 0 ? 0 : failure();
}

int share_chown(const char *path, uid_t user, gid_t group, fuse_file_info *fi)
{
    gate.pass(k_chown);
    const int result = fi ? ::fchown(int(fi->fh), user, group)
                          : ::fchownat(backingFolder, relative(path), user, group, AT_SYMLINK_NOFOLLOW);
    return result == 0 ? 0 : failure();
}

int share_truncate(const char *path, off_t size, fuse_file_info *fi)
{
    gate.pass(k_truncate);
    if (fi) {
        return ::ftruncate(int(fi->fh), size) == 0 ? 0 : failure();
    }
    const int fd = ::openat(backingFolder, relative(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return failure();
    }
    const int result = ::ftruncate(fd, size) == 0 ? 0 : failure();
    ::close(fd);
    return result;
}

int share_open(const char *path, fuse_file_info *fi)
{
    gate.pass(k_open);
    const int fd = ::openat(backingFolder, relative(path), fi->flags | O_CLOEXEC);
    if (fd < 0) {
        return failure();
    }
    fi->fh = uint64_t(fd);
    return 0;
}

int share_create(const char *path, mode_t mode, fuse_file_info *fi)
{
    gate.pass(k_create);
    const int fd = ::openat(backingFolder, relative(path), fi->flags | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) {
        return failure();
    }
    fi->fh = uint64_t(fd);
    return 0;
}

int share_read(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *fi)
{
    gate.pass(k_read);
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(int(fi->fh), buffer + done, size - done, offset + off_t(done));
        if (got < 0) {
            return failure();
        }
        if (got == 0) {
            break;
        }
        done += size_t(got);
    }
    return int(done);
}

int share_write(const char *, const char *buffer, size_t size, off_t offset, fuse_file_info *fi)
{
    gate.pass(k_write);
    size_t done = 0;
    while (done < size) {
        const ssize_t put = ::pwrite(int(fi->fh), buffer + done, size - done, offset + off_t(done));
        if (put < 0) {
            return failure();
        }
        done += size_t(put);
    }
    return int(done);
}

int share_statfs(const char *, struct statvfs *st)
{
    gate.pass(k_statfs);
    return ::fstatvfs(backingFolder, st) == 0 ? 0 : failure();
}

int share_flush(const char *, fuse_file_info *fi)
{
    gate.pass(k_flush);
    // What a close of this descriptor would report, while it stays open.
    const int copy = ::dup(int(fi->fh));
    if (copy < 0) {
        return failure();
    }
    return ::close(copy) == 0 ? 0 : failure();
}

int share_release(const char *, fuse_file_info *fi)
{
    gate.pass(k_release);
    ::close(int(fi->fh));
    return 0;
}

int share_fsync(const char *, int dataOnly, fuse_file_info *fi)
{
    gate.pass(k_fsync);
    const int result = dataOnly ? ::fdatasync(int(fi->fh)) : ::fsync(int(fi->fh));
    return result == 0 ? 0 : failure();
}

// A folder opened for listing, and what its last listing found.
struct Folder
{
    struct Entry
    {
        std::string name;
        struct stat st;
    };
    DIR *dir = nullptr;
    std::vector<Entry> entries;
};

Folder *folderOf(const fuse_file_info *fi)
{
    return reinterpret_cast<Folder *>(uintptr_t(fi->fh));
}

int share_opendir(const char *path, fuse_file_info *fi)
{
    gate.pass(k_opendir);
    const int fd = ::openat(backingFolder, relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return failure();
    }
    auto folder = std::make_unique<Folder>();
    folder->dir = ::fdopendir(fd);
    if (!folder->dir) {
        const int result = failure();
        ::close(fd);
        return result;
    }
    fi->fh = reinterpret_cast<uintptr_t>(folder.release());
    return 0;
}

// The whole folder in one round trip, every entry with its attributes, as
// sshfs gives them; the kernel then takes it piece by piece (the offsets are
// places in it), each piece a call that only a hold or a wake-up keeps waiting.
int share_readdir(const char *, void *buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info *fi,
                  fuse_readdir_flags)
{
    Folder *folder = folderOf(fi);
    if (offset == 0) {
        gate.pass(k_readdir);
        folder->entries.clear();
        ::rewinddir(folder->dir);
        errno = 0;
        while (const dirent *entry = ::readdir(folder->dir)) {
            Folder::Entry found{entry->d_name, {}};
            if (::fstatat(::dirfd(folder->dir), entry->d_name, &found.st, AT_SYMLINK_NOFOLLOW) == 0) {
                folder->entries.push_back(std::move(found));
            }
            errno = 0;
        }
        if (errno != 0) {
            return failure();
        }
    } else {
        gate.pass(k_readdir, false);
    }
    for (auto i = std::size_t(offset); i < folder->entries.size(); ++i) {
        const Folder::Entry &entry = folder->entries[i];
        if (fill(buffer, entry.name.c_str(), &entry.st, off_t(i + 1), FUSE_FILL_DIR_PLUS) != 0) {
            break; // the kernel's buffer is full: the rest with the next call
        }
    }
    return 0;
}

int share_releasedir(const char *, fuse_file_info *fi)
{
    gate.pass(k_releasedir);
    const std::unique_ptr<Folder> folder(folderOf(fi));
    ::closedir(folder->dir);
    return 0;
}

int share_fsyncdir(const char *, int, fuse_file_info *fi)
{
    gate.pass(k_fsyncdir);
    return ::fsync(::dirfd(folderOf(fi)->dir)) == 0 ? 0 : failure();
}

int share_access(const char *path, int mask)
{
    gate.pass(k_access);
    return ::faccessat(backingFolder, relative(path), mask, 0) == 0 ? 0 : failure();
}

int share_utimens(const char *path, const struct timespec times[2], fuse_file_info *fi)
{
    gate.pass(k_utimens);
    const int result = fi ? ::futimens(int(fi->fh), times)
                          : ::utimensat(backingFolder, relative(path), times, AT_SYMLINK_NOFOLLOW);
    return result == 0 ? 0 : failure();
}

off_t share_lseek(const char *, off_t offset, int whence, fuse_file_info *fi)
{
    gate.pass(k_lseek);
    const off_t at = ::lseek(int(fi->fh), offset, whence);
    return at < 0 ? failure() : at;
}

void *share_init(fuse_conn_info *connection, fuse_config *config)
{
    config->entry_timeout = cacheSeconds;
    config->attr_timeout = cacheSeconds;
    config->negative_timeout = 0;
    // A file deleted while open is gone from the folder at once, not renamed
    // to a hidden name; its calls go through the descriptor we keep.
    config->hard_remove = 1;
    config->nullpath_ok = 1;
    // Every listing brings the attributes, never only the names.
    connection->want |= FUSE_CAP_READDIRPLUS;
    connection->want &= ~unsigned(FUSE_CAP_READDIRPLUS_AUTO);
    return nullptr;
}

fuse_operations operations()
{
    fuse_operations ops{};
    ops.getattr = share_getattr;
    ops.readlink = share_readlink;
    ops.mknod = share_mknod;
    ops.mkdir = share_mkdir;
    ops.unlink = share_unlink;
    ops.rmdir = share_rmdir;
    ops.symlink = share_symlink;
    ops.rename = share_rename;
    ops.link = share_link;
    ops.chmod = share_chmod;
    ops.chown = share_chown;
    ops.truncate = share_truncate;
    ops.open = share_open;
    ops.read = share_read;
    ops.write = share_write;
    ops.statfs = share_statfs;
    ops.flush = share_flush;
    ops.release = share_release;
    ops.fsync = share_fsync;
    ops.opendir = share_opendir;
    ops.readdir = share_readdir;
    ops.releasedir = share_releasedir;
    ops.fsyncdir = share_fsyncdir;
    ops.access = share_access;
    ops.create = share_create;
    ops.utimens = share_utimens;
    ops.lseek = share_lseek;
    ops.init = share_init;
    return ops;
}

// --- The control channel.

void say(const std::string &line)
{
    const std::string text = line + '\n';
    if (::write(STDOUT_FILENO, text.data(), text.size()) != ssize_t(text.size())) {
        // No one reads the answers any more: the end comes with the input's.
    }
}

bool parseKinds(const std::vector<std::string> &words, std::size_t from, Kinds *kinds, std::string *error)
{
    kinds->reset();
    if (words.size() <= from) {
        kinds->set();
        return true;
    }
    for (std::size_t i = from; i < words.size(); ++i) {
        if (words[i] == "all") {
            kinds->set();
            continue;
        }
        bool known = false;
        for (int k = 0; k < kindCount; ++k) {
            if (words[i] == kindNames[k]) {
                kinds->set(std::size_t(k));
                known = true;
            }
        }
        if (!known) {
            *error = "no such call: " + words[i];
            return false;
        }
    }
    return true;
}

bool parseMs(const std::string &word, int *ms)
{
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || errno != 0 || value < 0 || value > 24L * 3600 * 1000) {
        return false;
    }
    *ms = int(value);
    return true;
}

// Carries out one command; false for quit.
bool obey(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    if (words.empty()) {
        return true;
    }
    const std::string &command = words[0];
    Kinds kinds;
    std::string error;
    int ms = 0;
    int idleMs = 0;
    if (command == "quit") {
        say("ok");
        return false;
    }
    if (command == "status") {
        say("ok " + gate.status());
    } else if (command == "delay") {
        if (words.size() < 2 || !parseMs(words[1], &ms)) {
            say("error usage: delay MS [KINDS]");
        } else if (!parseKinds(words, 2, &kinds, &error)) {
            say("error " + error);
        } else {
            gate.setDelay(kinds, ms);
            say("ok");
        }
    } else if (command == "wake") {
        if (words.size() < 2 || words.size() > 3 || !parseMs(words[1], &ms)
            || (words.size() == 3 && !parseMs(words[2], &idleMs))) {
            say("error usage: wake MS [IDLE_MS]");
        } else {
            gate.sleep(ms, idleMs);
            say("ok");
        }
    } else if (command == "hold-for") {
        if (words.size() < 2 || !parseMs(words[1], &ms)) {
            say("error usage: hold-for MS [KINDS]");
        } else if (!parseKinds(words, 2, &kinds, &error)) {
            say("error " + error);
        } else {
            gate.hold(kinds, ms);
            say("ok");
        }
    } else if (command == "hold" || command == "release") {
        if (!parseKinds(words, 1, &kinds, &error)) {
            say("error " + error);
        } else if (command == "hold") {
            gate.hold(kinds, -1);
            say("ok");
        } else {
            gate.release(kinds, words.size() == 1);
            say("ok");
        }
    } else {
        say("error no such command: " + command);
    }
    return true;
}

// Whether the process is being killed: a fatal signal is pending on one of
// its threads (SIGKILL, which the kernel also sends to every thread of a
// process that exits or dumps core).
bool isDying(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = ::opendir(tasks.c_str());
    if (!dir) {
        return false;
    }
    bool dying = false;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        FILE *status = std::fopen((tasks + '/' + entry->d_name + "/status").c_str(), "re");
        if (!status) {
            continue;
        }
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned long long pending = 0;
            if (std::sscanf(line, "SigPnd: %llx", &pending) == 1 || std::sscanf(line, "ShdPnd: %llx", &pending) == 1) {
                dying = dying || (pending & (1ULL << (SIGKILL - 1))) != 0;
            }
        }
        std::fclose(status);
    }
    ::closedir(dir);
    return dying;
}

// Reads commands until quit, the end of the input, a signal to end, or the
// parent's end; polls the parent every 100 ms.
void control(int signals, pid_t parent)
{
    std::string pending;
    for (;;) {
        pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
        const int ready = ::poll(watched, 2, 100);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (::getppid() != parent || isDying(parent)) {
            return;
        }
        if (watched[1].revents & POLLIN) {
            return;
        }
        if (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char chunk[512];
            const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0) {
                return;
            }
            pending.append(chunk, std::size_t(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!obey(line)) {
                    return;
                }
            }
        }
    }
}

std::string escapedOption(const std::string &value)
{
    std::string escaped;
    for (char c : value) {
        if (c == ',' || c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

int usage()
{
    std::fputs("usage: quivane_share_fs BACKING MOUNT_POINT [--cache SECONDS] [--name FSNAME] [--debug]\n", stderr);
    return 2;
}

void wakeUp(int)
{
}

} // namespace

int main(int argc, char *argv[])
{
    std::vector<std::string> positional;
    std::string name;
    bool debug = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--cache" && i + 1 < argc) {
            cacheSeconds = std::atof(argv[++i]);
        } else if (argument == "--name" && i + 1 < argc) {
            name = argv[++i];
        } else if (argument == "--debug") {
            debug = true;
        } else if (argument.rfind("--", 0) == 0) {
            return usage();
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.size() != 2) {
        return usage();
    }
    char *resolved = ::realpath(positional[0].c_str(), nullptr);
    if (!resolved) {
        std::fprintf(stderr, "quivane_share_fs: %s: %s\n", positional[0].c_str(), std::strerror(errno));
        return 1;
    }
    const std::string backingPath = resolved;
    std::free(resolved);
    backingFolder = ::open(backingPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (backingFolder < 0) {
        std::fprintf(stderr, "quivane_share_fs: %s: %s\n", backingPath.c_str(), std::strerror(errno));
        return 1;
    }
    if (name.empty()) {
        name = "quivane@share:" + backingPath;
    }
    const pid_t parent = ::getppid();

    // The ends asked by signal come to the control thread; SIGUSR2 only
    // interrupts the main thread's wait in the loop.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    const int signals = ::signalfd(-1, &ending, SFD_CLOEXEC);
    struct sigaction interrupt{};
    interrupt.sa_handler = wakeUp;
    ::sigaction(SIGUSR2, &interrupt, nullptr);

    // Options as sshfs's own mount shows them; as root, other users (a test's
    // unprivileged user) may use it too, under the files' own permissions.
    std::string options = "subtype=sshfs,fsname=" + escapedOption(name) + ",default_permissions";
    if (::geteuid() == 0) {
        options += ",allow_other";
    } else {
        options += ",auto_unmount";
    }
    std::vector<std::string> arguments{argv[0], "-o", options};
    if (debug) {
        arguments.push_back("-d");
    }
    std::vector<char *> pointers;
    for (std::string &argument : arguments) {
        pointers.push_back(argument.data());
    }
    fuse_args args = FUSE_ARGS_INIT(int(pointers.size()), pointers.data());
    const fuse_operations ops = operations();
    fuse *share = fuse_new(&args, &ops, sizeof ops, nullptr);
    fuse_opt_free_args(&args);
    if (!share) {
        return 1;
    }
    if (fuse_mount(share, positional[1].c_str()) != 0) {
        fuse_destroy(share);
        return 1;
    }
    say("ready");

    const pthread_t mainThread = ::pthread_self();
    std::atomic_bool ended = false;
    std::atomic_bool loopDone = false;
    std::thread controller([&] {
        control(signals, parent);
        // Every waiting call answers, then the loop ends. Its wait is woken
        // until it has ended: a signal just before it began to wait is lost.
        gate.open();
        ended = true;
        fuse_exit(share);
        while (!loopDone) {
            ::pthread_kill(mainThread, SIGUSR2);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    fuse_loop_config *loop = fuse_loop_cfg_create();
    // A held call keeps its thread: enough of them that the others go on.
    fuse_loop_cfg_set_max_threads(loop, 1024);
    fuse_loop_cfg_set_idle_threads(loop, 8);
    const int result = fuse_loop_mt(share, loop);
    loopDone = true;
    fuse_loop_cfg_destroy(loop);
    fuse_unmount(share);
    fuse_destroy(share);
    if (!ended) {
        // The kernel ended the session (an unmount from outside): the
        // control thread has nothing left to wait for.
        gate.open();
        ::_exit(result == 0 ? 0 : 1);
    }
    controller.join();
    ::close(backingFolder);
    return result == 0 ? 0 : 1;
}
