#pragma once

#include <memory>
#include <utility>

#include <unistd.h>

// Owns one file descriptor and closes it when it goes: the one holder of a
// descriptor in every wing and in the decoder process. Close is what closes
// it: at once, or handed to a thread of its own (AsideFd).
template<typename Close>
class BasicUniqueFd
{
public:
    BasicUniqueFd() = default;
    explicit BasicUniqueFd(int fd)
        : m_fd(fd)
    {
    }
    ~BasicUniqueFd() { reset(); }

    BasicUniqueFd(BasicUniqueFd &&other) noexcept
        : m_fd(other.release())
    {
    }
    BasicUniqueFd &operator=(BasicUniqueFd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    BasicUniqueFd(const BasicUniqueFd &) = delete;
    BasicUniqueFd &operator=(const BasicUniqueFd &) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1)
    {
        if (m_fd >= 0 && m_fd != fd) {
            Close()(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

struct CloseNow
{
    void operator()(int fd) const { ::close(fd); }
};
using UniqueFd = BasicUniqueFd<CloseNow>;

// Closes a descriptor on a thread of its own: the close of a file on a
// network share waits for the share (FUSE's flush, NFS's close of the file),
// which may never answer.
void closeAside(int fd);

struct CloseAside
{
    void operator()(int fd) const { closeAside(fd); }
};
// For a file that may lie on a share, owned by a thread that must not wait.
using AsideFd = BasicUniqueFd<CloseAside>;

// Lets go of a file now: closed aside, and waited for as long as a healthy
// disk takes (20 ms at most, counted from the start), so that its name may
// be removed or reused once wait() returns; a share that does not answer is
// not waited for. Several may be let go of at once.
class LettingGo
{
public:
    explicit LettingGo(AsideFd &fd);
    void wait();

private:
    struct Closing;
    std::shared_ptr<Closing> m_closing;
};
inline void letGo(AsideFd &fd)
{
    LettingGo(fd).wait();
}
