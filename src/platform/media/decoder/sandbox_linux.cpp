#include "platform/media/decoder/sandbox.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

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
constexpr std::uint64_t netBindTcp = 1ULL << 0;
constexpr std::uint64_t netConnectTcp = 1ULL << 1;
constexpr std::uint64_t scopeAbstractUnixSocket = 1ULL << 0;
constexpr std::uint64_t scopeSignal = 1ULL << 1;
constexpr int rulePathBeneath = 1;
constexpr unsigned createRulesetVersion = 1U << 0;

long landlockVersion()
{
#ifdef SYS_landlock_create_ruleset
    return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, createRulesetVersion);
#else
    return -1;
#endif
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
        attributes.scoped = scopeAbstractUnixSocket | scopeSignal;
        size = sizeof attributes;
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
    ok = ok && ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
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

// --- seccomp: no sockets, no programs, no other process. ---------------------

#if defined(__x86_64__)
constexpr std::uint32_t thisArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t thisArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t thisArch = 0;
#endif

// A filter written as a list of steps whose jumps are counted once it is whole.
class Filter
{
public:
    void load(std::uint32_t offset) { m_code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    void refuse() { m_code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA))); }
    void refuseWith(int error) { m_code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (std::uint32_t(error) & SECCOMP_RET_DATA))); }
    void allow() { m_code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)); }
    void kill() { m_code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS)); }
    // If the loaded word equals value skip the next `skip` steps, else go on.
    void skipIfEqual(std::uint32_t value, std::uint8_t skip) { m_code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, skip, 0)); }
    // If the loaded word equals value go on, else skip the next `skip` steps.
    void ifEqual(std::uint32_t value, std::uint8_t skip) { m_code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, skip)); }
    // If any of the bits is set go on, else skip the next `skip` steps.
    void ifAnyBit(std::uint32_t bits, std::uint8_t skip) { m_code.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, 0, skip)); }

    // The system call's number, then: refused outright.
    void refuseCall(long number)
    {
        load(offsetof(seccomp_data, nr));
        ifEqual(std::uint32_t(number), 1);
        refuse();
    }

    // Refused when argument argument has any of the bits.
    void refuseCallWithBits(long number, int argument, std::uint32_t bits)
    {
        load(offsetof(seccomp_data, nr));
        ifEqual(std::uint32_t(number), 3);
        load(argOffset(argument));
        ifAnyBit(bits, 1);
        refuse();
    }

    // Allowed only when argument argument is value (or, with orZero, 0).
    void callOnlyWith(long number, int argument, std::uint32_t value, bool orZero)
    {
        load(offsetof(seccomp_data, nr));
        ifEqual(std::uint32_t(number), orZero ? 6 : 4);
        load(argOffset(argument));
        ifEqual(value, 1);
        allow();
        if (orZero) {
            ifEqual(0, 1);
            allow();
        }
        refuse();
    }

    // Allowed only when argument argument has the bit.
    void callOnlyWithBit(long number, int argument, std::uint32_t bit)
    {
        load(offsetof(seccomp_data, nr));
        ifEqual(std::uint32_t(number), 4);
        load(argOffset(argument));
        ifAnyBit(bit, 1);
        allow();
        refuse();
    }

    bool install()
    {
        sock_fprog program{static_cast<unsigned short>(m_code.size()), m_code.data()};
        return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
    }

private:
    static std::uint32_t argOffset(int argument)
    {
        // The low half of the 64-bit argument, on these little-endian machines.
        return std::uint32_t(offsetof(seccomp_data, args) + sizeof(std::uint64_t) * std::size_t(argument));
    }

    std::vector<sock_filter> m_code;
};

bool filterCalls(std::string &missing)
{
    if (thisArch == 0) {
        missing = missing.empty() ? "no system call filter for this processor" : missing;
        return false;
    }
    Filter filter;
    // Another ABI's calls (32-bit ones on a 64-bit kernel) would not be named
    // by the numbers below: they are not allowed at all.
    filter.load(offsetof(seccomp_data, arch));
    filter.skipIfEqual(thisArch, 1);
    filter.kill();
#if defined(__x86_64__)
    // The x32 ABI shares the architecture's tag, its numbers marked by a bit.
    filter.load(offsetof(seccomp_data, nr));
    filter.ifAnyBit(0x40000000u, 1);
    filter.kill();
#endif
    // socketpair() stays: GStreamer's buses wake their readers through one,
    // and a pair joins the process to nothing but itself.
    std::vector<long> refused;
#ifdef SYS_socket
    refused.push_back(SYS_socket);
#endif
#ifdef SYS_connect
    refused.push_back(SYS_connect);
#endif
#ifdef SYS_bind
    refused.push_back(SYS_bind);
#endif
#ifdef SYS_listen
    refused.push_back(SYS_listen);
#endif
#ifdef SYS_accept
    refused.push_back(SYS_accept);
#endif
#ifdef SYS_accept4
    refused.push_back(SYS_accept4);
#endif
#ifdef SYS_execve
    refused.push_back(SYS_execve);
#endif
#ifdef SYS_execveat
    refused.push_back(SYS_execveat);
#endif
#ifdef SYS_ptrace
    refused.push_back(SYS_ptrace);
#endif
#ifdef SYS_process_vm_readv
    refused.push_back(SYS_process_vm_readv);
#endif
#ifdef SYS_process_vm_writev
    refused.push_back(SYS_process_vm_writev);
#endif
#ifdef SYS_tkill
    refused.push_back(SYS_tkill);
#endif
#ifdef SYS_unlinkat
    refused.push_back(SYS_unlinkat);
#endif
#ifdef SYS_renameat
    refused.push_back(SYS_renameat);
#endif
#ifdef SYS_renameat2
    refused.push_back(SYS_renameat2);
#endif
#ifdef SYS_mkdirat
    refused.push_back(SYS_mkdirat);
#endif
#ifdef SYS_linkat
    refused.push_back(SYS_linkat);
#endif
#ifdef SYS_symlinkat
    refused.push_back(SYS_symlinkat);
#endif
#ifdef SYS_mknodat
    refused.push_back(SYS_mknodat);
#endif
#ifdef SYS_fchmodat
    refused.push_back(SYS_fchmodat);
#endif
#ifdef SYS_fchmodat2
    refused.push_back(SYS_fchmodat2);
#endif
#ifdef SYS_truncate
    refused.push_back(SYS_truncate);
#endif
#ifdef SYS_fork
    refused.push_back(SYS_fork);
#endif
#ifdef SYS_vfork
    refused.push_back(SYS_vfork);
#endif
#ifdef SYS_unlink
    refused.push_back(SYS_unlink);
#endif
#ifdef SYS_rename
    refused.push_back(SYS_rename);
#endif
#ifdef SYS_mkdir
    refused.push_back(SYS_mkdir);
#endif
#ifdef SYS_rmdir
    refused.push_back(SYS_rmdir);
#endif
#ifdef SYS_link
    refused.push_back(SYS_link);
#endif
#ifdef SYS_symlink
    refused.push_back(SYS_symlink);
#endif
#ifdef SYS_mknod
    refused.push_back(SYS_mknod);
#endif
#ifdef SYS_chmod
    refused.push_back(SYS_chmod);
#endif
#ifdef SYS_creat
    refused.push_back(SYS_creat);
#endif
    for (const long call : refused) {
        filter.refuseCall(call);
    }
    // Files open for reading only.
    const std::uint32_t writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
    filter.refuseCallWithBits(SYS_openat, 2, writing);
#ifdef SYS_open
    filter.refuseCallWithBits(SYS_open, 1, writing);
#endif
    // Threads, not processes: clone3 says ENOSYS so that the C library falls back on clone.
    filter.load(offsetof(seccomp_data, nr));
    filter.ifEqual(std::uint32_t(SYS_clone3), 1);
    filter.refuseWith(ENOSYS);
    filter.callOnlyWithBit(SYS_clone, 0, CLONE_THREAD);
    // Signals to itself only.
    const auto self = std::uint32_t(::getpid());
    filter.callOnlyWith(SYS_kill, 0, self, false);
    filter.callOnlyWith(SYS_tgkill, 0, self, false);
    filter.allow();
    // No new privileges was set before, in apply(): without it, install() fails.
    if (!filter.install()) {
        missing = missing.empty() ? "the system call filter could not be set up" : missing;
        return false;
    }
    return true;
}

} // namespace

namespace Sandbox {
Result apply()
{
    Result result;
    // No new privileges for what follows: both need it.
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    const bool files = restrictFiles(result.missing);
    const bool calls = filterCalls(result.missing);
    result.full = files && calls;
    return result;
}
}
