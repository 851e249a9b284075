#pragma once

#include <QString>
#include <optional>

#include "platform/files/file_failures.h"
#include "platform/files/file_system.h"

// What each platform gives the file services (file_system_posix.cpp). The
// paths handed over are usable ones: not empty, no NUL.
namespace FileSystem::Native {
struct Entry
{
    bool exists = false;
    bool isDir = false;
    bool isFile = false;
    bool hidden = false;
    qint64 size = 0;
};

// What is at the path, links followed.
Entry inspect(const QString &path);
// True when anything has the path, even a dangling link.
bool anyEntryAt(const QString &path);

// Unknown when the folder cannot be reached.
Volume volumeOf(const QString &folder);

struct Failure
{
    FileFailures::Operation operation;
    FileFailures::Cause cause;
};

// Copies as FileSystem::copyFile says; otherwise the step that failed
// (CopyRead, CopyCreate or CopyWrite) and why, nothing of the copy left.
std::optional<Failure> copyFile(const QString &source, const QString &destination, const Volume &volume,
                                CopyControl &control);

// Why one folder level could not be created; nothing when it was.
std::optional<FileFailures::Cause> makeFolder(const QString &path);

// A file that must not be removed without force.
bool isReadOnly(const QString &path);
// True when the entries of the folder may be removed.
bool mayRemoveFrom(const QString &folder);
// Removes the entry for good; false when the system refused.
bool removeEntry(const QString &path);
}
