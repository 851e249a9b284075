#pragma once

#include <QString>

#include <memory>

// Makes a file as slow to read as a share that wakes up: every read of it by
// another process waits in the kernel, from the first one on, until holdMs
// have passed; then they all go through, and those after them at once. This
// process reads it at once. Through fanotify's permission events, which need
// CAP_SYS_ADMIN: available() is false without it.
class SlowReads
{
public:
    SlowReads(const QString &path, int holdMs);
    ~SlowReads();
    SlowReads(const SlowReads &) = delete;
    SlowReads &operator=(const SlowReads &) = delete;

    bool available() const;
    QString unavailableReason() const;
    // Whether a read by another process has been held yet; whether those held have gone through.
    bool held() const;
    bool released() const;

private:
    struct Listener;
    std::unique_ptr<Listener> d;
    QString m_reason;
};
