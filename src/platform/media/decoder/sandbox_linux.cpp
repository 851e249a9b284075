#include "platform/media/decoder/sandbox.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/securebits.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

namespace {

// --- Capabilities: none, and no way back to them. -----------------------------

bool capabilitiesGone()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    for (const auto &half : data) {
        if (half.effective != 0 || half.permitted != 0 || half.inheritable != 0) {
            return false;
        }
    }
    for (int capability = 0; ::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) >= 0; ++capability) {
        if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, capability, 0, 0) > 0) {
            return false;
        }
    }
    // The bounding set is emptied only where there was the right to (root):
    // for anyone else it bounds what a program started could gain, and no
    // program can be started.
    return true;
}

// --- Landlock: what may be read, and that nothing may be written. ----------
//
// The kernel's own structures, with the fields of later versions: the size
// given tells the kernel which ones it is to read.
struct RulesetAttributes
{
    std::uint64_t handledFs;
    std::uint64_t handledNet;
    std::uint64_t scoped;
};

struct __attribute__((packed)) PathBeneath
{
    std::uint64_t allowed;
    std::int32_t parent;
};

constexpr std::uint64_t fsExecute = 1ULL << 0;
constexpr std::uint64_t fsReadFile = 1ULL << 2;
constexpr std::uint64_t fsReadDir = 1ULL << 3;
// Every file-system right up to each version of the interface.
constexpr std::uint64_t fsAllV1 = (1ULL << 13) - 1;
constexpr std::uint64_t fsRefer = 1ULL << 13;
constexpr std::uint64_t fsTruncate = 1ULL << 14;
constexpr std::uint64_t fsIoctlDev = 1ULL << 15;
// Connecting to or sending to a Unix socket that has a name in the file system.
constexpr std::uint64_t fsResolveUnix = 1ULL << 16;
constexpr std::uint64_t netBindTcp = 1ULL << 0;
constexpr std::uint64_t netConnectTcp = 1ULL << 1;
constexpr std::uint64_t scopeAbstractUnixSocket = 1ULL << 0;
constexpr std::uint64_t scopeSignal = 1ULL << 1;
constexpr int rulePathBeneath = 1;
constexpr unsigned createRulesetVersion = 1U << 0;
// Every thread of the process at once, not only the caller.
constexpr unsigned restrictSelfAllThreads = 1U << 3;

long landlockVersion()
{
#ifdef SYS_landlock_create_ruleset
    return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, createRulesetVersion);
#else
    return -1;
#endif
}

int threadCount()
{
    DIR *tasks = ::opendir("/proc/self/task");
    if (!tasks) {
        return -1;
    }
    int count = 0;
    while (const dirent *entry = ::readdir(tasks)) {
        count += entry->d_name[0] != '.';
    }
    ::closedir(tasks);
    return count;
}

bool allowBeneath(int ruleset, const char *path, std::uint64_t rights)
{
    const int fd = ::open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT; // nothing there to allow
    }
    const PathBeneath rule{rights, fd};
    const bool added = ::syscall(SYS_landlock_add_rule, ruleset, rulePathBeneath, &rule, 0) == 0;
    ::close(fd);
    return added;
}

bool restrictFiles(std::string &missing)
{
#ifdef SYS_landlock_create_ruleset
    const long version = landlockVersion();
    if (version < 1) {
        missing = "no Landlock in this kernel: files are kept out by the system call filter alone";
        return false;
    }
    unsigned flags = 0;
    if (version >= 8) {
        flags |= restrictSelfAllThreads;
    } else if (threadCount() != 1) {
        missing = "a thread started before the file rules, which reach only the thread that sets them";
        return false;
    }
    RulesetAttributes attributes{fsAllV1, 0, 0};
    std::size_t size = sizeof attributes.handledFs;
    if (version >= 2) {
        attributes.handledFs |= fsRefer;
    }
    if (version >= 3) {
        attributes.handledFs |= fsTruncate;
    }
    if (version >= 4) {
        attributes.handledNet = netBindTcp | netConnectTcp;
        size = offsetof(RulesetAttributes, scoped);
    }
    if (version >= 5) {
        attributes.handledFs |= fsIoctlDev;
    }
    if (version >= 6) {
        // Abstract sockets (the X server's, D-Bus's) and signals: none outside the process.
        attributes.scoped = scopeAbstractUnixSocket | scopeSignal;
        size = sizeof attributes;
    }
    if (version >= 9) {
        // And none of the named ones either (the sound server's, the X server's).
        attributes.handledFs |= fsResolveUnix;
    }
    const int ruleset = int(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
    if (ruleset < 0) {
        missing = "Landlock refused the rules";
        return false;
    }
    // The libraries and data of the system: plugins loaded later, the sound font.
    const std::uint64_t readAndRun = fsReadFile | fsReadDir | fsExecute;
    bool ok = true;
    for (const char *place : {"/usr", "/lib", "/lib64", "/lib32"}) {
        ok = allowBeneath(ruleset, place, readAndRun) && ok;
    }
    ok = allowBeneath(ruleset, "/etc/ld.so.cache", fsReadFile) && ok;
    ok = ok && ::syscall(SYS_landlock_restrict_self, ruleset, flags) == 0;
    ::close(ruleset);
    if (!ok) {
        missing = "Landlock could not be set up";
    }
    return ok;
#else
    missing = "built without Landlock";
    return false;
#endif
}

// --- seccomp: the system calls that decoding needs, and no other. -------------

#if defined(__x86_64__)
constexpr std::uint32_t thisArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t thisArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t thisArch = 0;
#endif

// A call that nothing here foresaw: it says why the file did not decode,
// on standard error, and fails as on a kernel that lacks it, so that a
// library falls back on what it did before. A thread's own scheduling set
// by its id is done here (see sched_setattr below).
void refusedCall(int, siginfo_t *info, void *context)
{
    const int saved = errno;
    auto *state = static_cast<ucontext_t *>(context);
    // The call's first arguments, and where its result goes.
#if defined(__x86_64__)
    auto &registers = state->uc_mcontext.gregs;
    const long arguments[] = {long(registers[REG_RDI]), long(registers[REG_RSI]), long(registers[REG_RDX])};
    const auto answer = [&](long value) { registers[REG_RAX] = greg_t(value); };
#elif defined(__aarch64__)
    auto &registers = state->uc_mcontext.regs;
    const long arguments[] = {long(registers[0]), long(registers[1]), long(registers[2])};
    const auto answer = [&](long value) { registers[0] = std::uint64_t(value); };
#else
    const long arguments[] = {0, 0, 0};
    const auto answer = [state](long) { (void)state; };
#endif
    if (info->si_syscall == SYS_sched_setattr) {
        // A thread setting its own scheduling by its id: done as by 0.
        const long done = arguments[0] == ::syscall(SYS_gettid)
            ? ::syscall(SYS_sched_setattr, 0, arguments[1], arguments[2])
            : (errno = EPERM, -1);
        answer(done < 0 ? -errno : done);
        errno = saved;
        return;
    }
    char line[64] = "quivane-decoder: system call ";
    std::size_t length = sizeof "quivane-decoder: system call " - 1;
    char digits[12];
    int count = 0;
    for (unsigned number = unsigned(info->si_syscall); count == 0 || number != 0; number /= 10) {
        digits[count++] = char('0' + number % 10);
    }
    while (count > 0) {
        line[length++] = digits[--count];
    }
    for (const char c : " refused\n") {
        if (c != '\0') {
            line[length++] = c;
        }
    }
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, length);
    errno = saved;
    answer(-ENOSYS);
}

// A filter written call by call. Between the calls the accumulator holds
// the call's number: a step that loads an argument is always followed by a
// decision, so the calls after it still see the number.
class Filter
{
public:
    Filter()
    {
        // Another ABI's calls (32-bit ones on a 64-bit kernel) would not be
        // named by the numbers below: they are not allowed at all.
        loadWord(offsetof(seccomp_data, arch));
        jump(BPF_JEQ, thisArch, 1, 0);
        ret(SECCOMP_RET_KILL_PROCESS);
        loadWord(offsetof(seccomp_data, nr));
#if defined(__x86_64__)
        // The x32 ABI shares the architecture's tag, its numbers marked by a bit.
        jump(BPF_JSET, 0x40000000u, 0, 1);
        ret(SECCOMP_RET_KILL_PROCESS);
#endif
    }

    void allow(long call)
    {
        jump(BPF_JEQ, std::uint32_t(call), 0, 1);
        ret(SECCOMP_RET_ALLOW);
    }

    // Refused on purpose: no line on standard error.
    void refuse(long call, int error = EPERM)
    {
        jump(BPF_JEQ, std::uint32_t(call), 0, 1);
        ret(fail(error));
    }

    // Allowed when the argument, masked, is one of the values; else error.
    void allowWhen(long call, int argument, std::initializer_list<std::uint32_t> values, int error = EPERM,
        std::uint32_t mask = ~0u)
    {
        const bool masked = mask != ~0u;
        const auto steps = std::uint8_t(1 + (masked ? 1 : 0) + 2 * values.size() + 1);
        jump(BPF_JEQ, std::uint32_t(call), 0, steps);
        load(argument);
        if (masked) {
            m_code.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, mask));
        }
        for (const std::uint32_t value : values) {
            jump(BPF_JEQ, value, 0, 1);
            ret(SECCOMP_RET_ALLOW);
        }
        ret(fail(error));
    }

    // One test of an argument: its low half, masked, equals value.
    struct Match
    {
        int argument;
        std::uint32_t mask;
        std::uint32_t value;
    };

    // Allowed when every match holds; else error (< 0: SIGSYS).
    void allowWhenAll(long call, std::initializer_list<Match> matches, int error = EPERM)
    {
        const auto size = [](const Match &match) { return match.mask == ~0u ? 2 : 3; };
        int steps = 1;
        for (const Match &match : matches) {
            steps += size(match);
        }
        jump(BPF_JEQ, std::uint32_t(call), 0, std::uint8_t(steps + 1));
        for (const Match &match : matches) {
            steps -= size(match);
            load(match.argument);
            if (match.mask != ~0u) {
                m_code.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, match.mask));
            }
            jump(BPF_JEQ, match.value, 0, std::uint8_t(steps));
        }
        ret(SECCOMP_RET_ALLOW);
        ret(fail(error));
    }

    // Every thread of the process, those already started too.
    bool install()
    {
        ret(SECCOMP_RET_TRAP);
        sock_fprog program{static_cast<unsigned short>(m_code.size()), m_code.data()};
        if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0) {
            return true;
        }
        // A kernel older than 3.17: the caller's thread, and those it starts.
        return errno == ENOSYS && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
    }

private:
    // error < 0: SIGSYS, for refusedCall() to decide.
    static std::uint32_t fail(int error)
    {
        return error < 0 ? SECCOMP_RET_TRAP : SECCOMP_RET_ERRNO | (std::uint32_t(error) & SECCOMP_RET_DATA);
    }
    void ret(std::uint32_t action) { m_code.push_back(BPF_STMT(BPF_RET | BPF_K, action)); }
    void jump(std::uint16_t test, std::uint32_t value, std::uint8_t ifTrue, std::uint8_t ifFalse)
    {
        m_code.push_back(BPF_JUMP(BPF_JMP | test | BPF_K, value, ifTrue, ifFalse));
    }
    void loadWord(std::size_t offset) { m_code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, std::uint32_t(offset))); }
    void load(int argument)
    {
        // The low half of the 64-bit argument, on these little-endian machines;
        // every argument checked is an int.
        loadWord(offsetof(seccomp_data, args) + sizeof(std::uint64_t) * std::size_t(argument));
    }

    std::vector<sock_filter> m_code;
};

bool filterCalls(std::string &missing)
{
    if (thisArch == 0) {
        missing = missing.empty() ? "no system call filter for this processor" : missing;
        return false;
    }
    struct sigaction onRefused{};
    onRefused.sa_sigaction = refusedCall;
    onRefused.sa_flags = SA_SIGINFO;
    sigemptyset(&onRefused.sa_mask);
    if (::sigaction(SIGSYS, &onRefused, nullptr) != 0) {
        missing = missing.empty() ? "no handler for refused system calls" : missing;
        return false;
    }

    // Measured with strace -f on the decoder processes of the sound, bad
    // media and fuzz tests (every format, the synthesizer, overviews, video
    // and pictures), in the normal and the sanitizer builds, once the filter
    // is in place. Whatever a process does before, loading its plugins, is
    // not here.
    Filter filter;

    // Memory: the allocators, threads' stacks, libraries loaded later (mapped
    // to run), ORC's compiled code (written, then run).
    for (const long call : {SYS_futex, SYS_mprotect, SYS_mmap, SYS_munmap, SYS_brk, SYS_madvise, SYS_mremap}) {
        filter.allow(call);
    }
    // The synthesizer's libraries: libgcrypt's locked memory and libnuma's
    // look at the calling thread's memory policy, when they load.
    for (const long call : {SYS_mlock, SYS_munlock, SYS_get_mempolicy, SYS_set_mempolicy}) {
        filter.allow(call);
    }

    // Reading: the files handed over, libraries and the sound font (Landlock
    // says which), the folders where plugins and fonts are looked for.
    for (const long call : {SYS_pread64, SYS_read, SYS_lseek, SYS_newfstatat, SYS_close, SYS_getdents64}) {
        filter.allow(call);
    }
    // Open for reading only (ORC tries to write its code to a file first).
    const std::uint32_t writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
    filter.allowWhenAll(SYS_openat, {{2, writing, 0}});
#if defined(SYS_open)
    // The sanitizers' runtime opens with the older call (/proc/self/maps, for a report).
    filter.allowWhenAll(SYS_open, {{1, writing, 0}});
#endif
    // Whether a file is there: GStreamer and fluidsynth look for fonts,
    // libselinux for its configuration; ORC sets the mode of files it will not make.
#if defined(SYS_access)
    filter.allow(SYS_access);
#endif
    filter.allow(SYS_faccessat);
    filter.allow(SYS_statfs);
    filter.allow(SYS_umask);

    // The window's requests, the answers, the frames' wake-ups: on the
    // descriptors it was given.
    for (const long call : {SYS_recvmsg, SYS_sendto, SYS_write, SYS_ppoll}) {
        filter.allow(call);
    }
#if defined(SYS_poll)
    filter.allow(SYS_poll);
#endif
    // GStreamer's buses and polls wake their readers through a pair of
    // connected sockets, made as pipelines are: a pair joins the process to
    // nothing but itself. Stream ones only, which send nowhere else: a
    // datagram socket could be sent from to any socket by its name.
    const std::uint32_t socketFlags = SOCK_CLOEXEC | SOCK_NONBLOCK;
    filter.allowWhenAll(SYS_socketpair, {{0, ~0u, AF_UNIX}, {1, ~socketFlags, SOCK_STREAM}});
    // The sanitizers find out whether memory can be read by writing it to a pipe.
    filter.allow(SYS_pipe2);
    // GLib asks whether standard error is a terminal or the journal's socket.
    filter.allowWhen(SYS_ioctl, 1, {TCGETS}, ENOTTY);
    filter.allow(SYS_getpeername);

    // Threads: made, named, synchronised, ended. Threads, not processes.
    // clone3 says ENOSYS so that the C library falls back on clone.
    filter.allowWhenAll(SYS_clone, {{0, CLONE_THREAD, CLONE_THREAD}});
    filter.refuse(SYS_clone3, ENOSYS);
    for (const long call : {SYS_set_robust_list, SYS_rseq, SYS_gettid, SYS_sched_yield, SYS_sched_getaffinity,
             SYS_exit, SYS_exit_group}) {
        filter.allow(call);
    }
    // Thread names; the bounding set read by a library that looks at capabilities.
    filter.allowWhen(SYS_prctl, 0, {PR_SET_NAME, PR_GET_NAME, PR_CAPBSET_READ});
    // GLib's thread pools give each thread they start the scheduling of the
    // thread that made the pool (SCHED_IDLE in the overviews' process), by
    // its thread id. The filter cannot tell the caller's id from another
    // process's: it lets 0 (the caller) through, and refusedCall() turns the
    // caller's own id into 0. (Without sched_getattr GLib would start every
    // thread from a thread of its own, a hand-over more for each.)
    filter.allow(SYS_sched_getattr);
    filter.allowWhenAll(SYS_sched_setattr, {{0, ~0u, 0}}, -1);

    // Signals: handlers (ours, GStreamer's, the sanitizers'), masks, and
    // returning from them; raise() and abort() to itself only.
    // A sleep cut by a stop (SIGSTOP, then SIGCONT) goes on through
    // restart_syscall: refused, the event loop's poll would fail and end the process.
    for (const long call : {SYS_rt_sigaction, SYS_rt_sigprocmask, SYS_rt_sigreturn, SYS_sigaltstack,
             SYS_restart_syscall}) {
        filter.allow(call);
    }
    const auto self = std::uint32_t(::getpid());
    filter.allowWhenAll(SYS_kill, {{0, ~0u, self}});
    filter.allowWhenAll(SYS_tgkill, {{0, ~0u, self}});

    // Time (where the vDSO cannot answer), sleeping, randomness, who it is
    // and how much memory there is: asked by GLib, ORC and fluidsynth.
    for (const long call : {SYS_clock_gettime, SYS_clock_getres, SYS_clock_nanosleep, SYS_nanosleep,
             SYS_gettimeofday, SYS_getrandom, SYS_getpid, SYS_getppid, SYS_getuid, SYS_geteuid, SYS_getgid,
             SYS_getegid, SYS_sysinfo}) {
        filter.allow(call);
    }

    // Refused on purpose, without a line: ways out of the process.
    // Sockets of its own, to the network or to the X server and the sound server.
    for (const long call : {SYS_socket, SYS_connect, SYS_bind, SYS_listen, SYS_accept, SYS_accept4}) {
        filter.refuse(call);
    }
    // io_uring makes and connects sockets, opens files, behind the filter's back.
    for (const long call : {SYS_io_uring_setup, SYS_io_uring_enter, SYS_io_uring_register}) {
        filter.refuse(call);
    }
    // Other processes: their memory, their descriptors, their signals; programs.
    for (const long call : {SYS_pidfd_open, SYS_pidfd_getfd, SYS_pidfd_send_signal, SYS_process_vm_readv,
             SYS_process_vm_writev, SYS_process_madvise, SYS_ptrace, SYS_kcmp, SYS_tkill, SYS_execve,
             SYS_execveat}) {
        filter.refuse(call);
    }
#if defined(SYS_fork)
    filter.refuse(SYS_fork);
    filter.refuse(SYS_vfork);
#endif
    // The kernel's other doors: keys, BPF, performance counters, page faults
    // handled in user space, name spaces and mounts.
    for (const long call : {SYS_add_key, SYS_request_key, SYS_keyctl, SYS_bpf, SYS_perf_event_open,
             SYS_userfaultfd, SYS_unshare, SYS_setns, SYS_mount, SYS_umount2, SYS_pivot_root, SYS_chroot,
             SYS_open_tree, SYS_move_mount, SYS_fsopen, SYS_fsconfig, SYS_fsmount, SYS_fspick, SYS_mount_setattr,
             SYS_open_by_handle_at, SYS_name_to_handle_at}) {
        filter.refuse(call);
    }
    // Opening with openat2 escapes the check on openat's flags: ENOSYS, so
    // that a library opens with openat.
    filter.refuse(SYS_openat2, ENOSYS);

    // Anything else raises SIGSYS: refusedCall().
    if (!filter.install()) {
        missing = missing.empty() ? "the system call filter could not be set up" : missing;
        return false;
    }
    return true;
}

} // namespace

namespace Sandbox {
void dropCapabilities()
{
    // Root gains no capability back through a program or a change of user,
    // and keeps none: these need a capability (CAP_SETPCAP), so they come
    // first; for anyone else they fail, with nothing to drop.
    ::prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP
            | SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED | SECBIT_NO_CAP_AMBIENT_RAISE
            | SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED, 0, 0, 0);
    for (int capability = 0; ::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) >= 0; ++capability) {
        ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    }
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    ::syscall(SYS_capset, &header, none);
}

Result apply()
{
    Result result;
    if (!capabilitiesGone()) {
        result.missing = "capabilities remain";
    }
    // No new privileges for what follows: both need it.
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    const bool files = restrictFiles(result.missing);
    const bool calls = filterCalls(result.missing);
    result.full = result.missing.empty() && files && calls;
    return result;
}
}
