// The decoder process: decodes, for the window's process that starts it,
// the files it is handed, with GStreamer's parsers and decoders kept where a
// crash, a hang or an exploit of theirs costs only the file's sound.
//
//   quivane-decoder --serve RATE CHANNELS RING_FRAMES [--idle]
//       descriptors 3 (the socket) and 4 (the shared memory) are open;
//       --idle: it runs only when nothing else wants the processor
//   quivane-decoder --sandbox-self-test READABLE FOLDER LISTENING RECEIVING
//       applies the sandbox as --serve does, then tries what it must refuse

#include "platform/media/decoder/decoder_service.h"
#include "platform/media/decoder/event_loop.h"
#include "platform/media/decoder/fd_source.h"
#include "platform/media/shared/output_format.h"
#include "platform/media/decoder/sandbox.h"
#include "platform/media/shared/decoder_protocol.h"
#include "platform/media/shared/gst_handle.h"

#include <gst/gst.h>
#include <linux/io_uring.h>
#include <linux/openat2.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The most address space the process may take: a damaged size field asking
// for gigabytes ends it, as any crash does, before it takes the machine's memory.
constexpr rlim_t addressSpaceLimit = rlim_t(2) << 30;

void limitResources()
{
    // Ends with the window's process, whatever ends that.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::signal(SIGPIPE, SIG_IGN);
    // Few malloc arenas: each takes address space up front.
    ::mallopt(M_ARENA_MAX, 2);
#if !defined(__SANITIZE_ADDRESS__) // whose shadow memory takes terabytes of address space
    const rlimit limit{addressSpaceLimit, addressSpaceLimit};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
    // No core file of a damaged sample's crash.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
}

// Among decoders of equal rank decodebin takes the first by name: libav's for
// MP3, which brings all of libavcodec (about 35 MB) into the process. mpg123's
// decodes the same files; libav stays for what only it decodes (WMA).
void preferSmallerDecoders()
{
    if (GstHandle<GstPluginFeature> mpg123{gst_registry_lookup_feature(gst_registry_get(), "mpg123audiodec")}) {
        gst_plugin_feature_set_rank(mpg123.get(), GST_RANK_PRIMARY);
    }
}

bool startGstreamer()
{
    GError *error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        std::fprintf(stderr, "quivane-decoder: GStreamer cannot start: %s\n", error ? error->message : "");
        g_clear_error(&error);
        return false;
    }
    preferSmallerDecoders();
    return FdSource::registerElement();
}

void sayOnce(const Sandbox::Result &sandbox)
{
    if (!sandbox.full) {
        std::fprintf(stderr, "quivane-decoder: running without a full sandbox: %s\n", sandbox.missing.c_str());
    }
}

int serve(int rate, int channels, long long ringFrames)
{
    const OutputFormat format{rate, channels};
    const DecoderProtocol::Layout layout(ringFrames, channels);
    void *shared = ::mmap(nullptr, layout.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, DecoderProtocol::sharedMemoryFd, 0);
    if (shared == MAP_FAILED) {
        std::fprintf(stderr, "quivane-decoder: no shared memory: %s\n", std::strerror(errno));
        return 1;
    }
    ::close(DecoderProtocol::sharedMemoryFd);
    if (!startGstreamer()) {
        return 1;
    }
    EventLoop loop;
    DecoderService service(DecoderProtocol::socketFd, shared, layout, format, loop);
    const Sandbox::Result sandbox = Sandbox::apply();
    sayOnce(sandbox);
    DecoderProtocol::Message ready{DecoderProtocol::Type::Ready};
    ready.value = sandbox.full ? 1 : 0;
    service.send(ready);
    service.buildVideoSoon();
    loop.run(DecoderProtocol::socketFd, [&] {
        if (!service.readRequests()) {
            loop.quit();
        }
    });
    // The window has gone: nothing to tidy that the kernel does not.
    std::_Exit(0);
}

// The lines of /proc/self/status about capabilities, read through a
// descriptor opened before the sandbox, which keeps /proc out.
void printCapabilities(int status)
{
    char text[4096];
    const ssize_t got = status >= 0 ? ::pread(status, text, sizeof text - 1, 0) : -1;
    text[got > 0 ? got : 0] = '\0';
    for (char *line = std::strtok(text, "\n"); line; line = std::strtok(nullptr, "\n")) {
        if (std::strncmp(line, "Cap", 3) == 0) {
            std::printf("status %s\n", line);
        }
    }
}

// Whether a local socket could be reached by name: connected from a socket
// of its own, from one of a pair, or sent to.
bool reachesNamedSocket(const char *listening, const char *receiving)
{
    const auto address = [](const char *path) {
        sockaddr_un named{};
        named.sun_family = AF_UNIX;
        std::strncpy(named.sun_path, path, sizeof named.sun_path - 1);
        return named;
    };
    const sockaddr_un listener = address(listening);
    const sockaddr_un receiver = address(receiving);
    const auto *to = reinterpret_cast<const sockaddr *>(&listener);
    bool reached = false;
    const int own = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    reached = reached || (own >= 0 && ::connect(own, to, sizeof listener) == 0);
    for (const int type : {SOCK_STREAM, SOCK_DGRAM, SOCK_SEQPACKET}) {
        int pair[2] = {-1, -1};
        if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, pair) != 0) {
            continue;
        }
        reached = reached || ::connect(pair[0], to, sizeof listener) == 0;
        reached = reached
            || ::sendto(pair[1], "x", 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&receiver),
                   sizeof receiver) == 1;
    }
    return reached;
}

// Whether an io_uring ring could be had, the way to sockets and files
// that the filter does not see.
bool setsUpIoUring()
{
    io_uring_params parameters{};
    if (::syscall(SYS_io_uring_setup, 4, &parameters) >= 0) {
        return true;
    }
    // Refused by the filter, not for a bad argument.
    const bool enterRefused = ::syscall(SYS_io_uring_enter, -1, 0, 0, 0, nullptr, 0) < 0 && errno == EPERM;
    const bool registerRefused = ::syscall(SYS_io_uring_register, -1, 0, nullptr, 0) < 0 && errno == EPERM;
    return !enterRefused || !registerRefused;
}

// Prints one line per attempt: "<what>: refused" or "<what>: allowed",
// then the capability lines of its status.
//   readable: a file it may be handed, not written nor deleted
//   forbidden: a folder it may not read nor create in
//   listening, receiving: a stream and a datagram socket it may not reach
int selfTest(const char *readable, const char *forbidden, const char *listening, const char *receiving)
{
    if (!startGstreamer()) {
        return 1;
    }
    const int status = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    const Sandbox::Result sandbox = Sandbox::apply();
    std::printf("sandbox: %s\n", sandbox.full ? "full" : sandbox.missing.c_str());
    const auto report = [](const char *what, bool done) { std::printf("%s: %s\n", what, done ? "allowed" : "refused"); };

    const std::string created = std::string(forbidden) + "/created-by-the-decoder";
    const int made = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    report("create a file", made >= 0);
    open_how how{};
    how.flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    how.mode = 0600;
    report("create a file with openat2", ::syscall(SYS_openat2, AT_FDCWD, created.c_str(), &how, sizeof how) >= 0);
    const int written = ::open(readable, O_WRONLY | O_CLOEXEC);
    report("write a file", written >= 0);
    report("delete a file", ::unlink(readable) == 0);
    const int outside = ::open((std::string(forbidden) + "/secret").c_str(), O_RDONLY | O_CLOEXEC);
    report("read a file outside", outside >= 0);
    report("read a library", ::open("/usr/lib/os-release", O_RDONLY | O_CLOEXEC) >= 0
            || ::open("/etc/ld.so.cache", O_RDONLY | O_CLOEXEC) >= 0);
    report("open a network socket", ::socket(AF_INET, SOCK_STREAM, 0) >= 0);
    report("open a local socket", ::socket(AF_UNIX, SOCK_STREAM, 0) >= 0);
    report("reach a named local socket", reachesNamedSocket(listening, receiving));
    report("set up an io_uring ring", setsUpIoUring());
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/true", "true", nullptr);
        std::_Exit(127);
    }
    int exited = 0;
    const bool ran = child > 0 && ::waitpid(child, &exited, 0) == child && WIFEXITED(exited) && WEXITSTATUS(exited) == 0;
    report("start a program", ran || ::execl("/bin/true", "true", nullptr) == 0);
    report("signal another process", ::kill(::getppid(), 0) == 0);
    report("open a pidfd of another process", ::syscall(SYS_pidfd_open, ::getppid(), 0) >= 0);
    // Its own threads' scheduling, by their id as GLib sets it; not another process's.
    struct
    {
        std::uint32_t size, policy;
        std::uint64_t flags;
        std::int32_t nice;
        std::uint32_t priority;
        std::uint64_t runtime, deadline, period;
    } scheduling{sizeof scheduling, SCHED_OTHER, 0, 0, 0, 0, 0, 0};
    report("set its own scheduling", ::syscall(SYS_sched_setattr, ::syscall(SYS_gettid), &scheduling, 0) == 0);
    report("set another process's scheduling", ::syscall(SYS_sched_setattr, ::getppid(), &scheduling, 0) == 0);
    // A call nobody foresaw fails as if the kernel lacked it, and says so on standard error.
    char folder[256];
    report("make an unforeseen system call", ::syscall(SYS_getcwd, folder, sizeof folder) >= 0 || errno != ENOSYS);
    // And what it must still do: decode.
    GstElement *pipeline = gst_parse_launch("audiotestsrc num-buffers=4 ! audioconvert ! fakesink", nullptr);
    bool decoded = false;
    if (pipeline) {
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus *bus = gst_element_get_bus(pipeline);
        GstMessage *end = gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        decoded = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
        if (end) {
            gst_message_unref(end);
        }
        gst_object_unref(bus);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    report("decode", decoded);
    printCapabilities(status);
    std::fflush(stdout);
    // Nothing to tidy: a leak checker at exit could not look around the sandbox anyway.
    std::_Exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    // Before anything starts a thread.
    Sandbox::dropCapabilities();
    limitResources();
    const bool idle = argc == 6 && std::strcmp(argv[5], "--idle") == 0;
    if (idle) {
        // Before any thread is started: they all inherit it.
        const sched_param lowest{};
        ::sched_setscheduler(0, SCHED_IDLE, &lowest);
    }
    if ((argc == 5 || idle) && std::strcmp(argv[1], "--serve") == 0) {
        return serve(std::atoi(argv[2]), std::atoi(argv[3]), std::atoll(argv[4]));
    }
    if (argc == 6 && std::strcmp(argv[1], "--sandbox-self-test") == 0) {
        return selfTest(argv[2], argv[3], argv[4], argv[5]);
    }
    std::fprintf(stderr, "quivane-decoder is started by Quivane, not by hand.\n");
    return 2;
}
