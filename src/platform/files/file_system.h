#pragma once

// The files wing: the program's dealings with the user's files and drives,
// below any widget: copy, delete to the desktop's trash, create and list
// folders, find the mounted drives. Its interface uses Qt Core's types alone.

#include <QString>

#include <atomic>
#include <functional>

// File services, each a plain call made for one operation. Failures that a
// caller traps arrive as PlatformError.
namespace FileSystem {
// The mounted volume a folder is on: equal only for the very same volume, so
// that a medium pulled out, or another one mounted in its place, is told apart.
struct Volume
{
    quint64 device = 0;
    quint64 id = 0;
    bool known = false;

    friend bool operator==(const Volume &, const Volume &) = default;
};
// Unknown when the folder cannot be reached.
Volume volumeOf(const QString &folder);

// Copies source to destination, never replacing anything: the copy is written
// with no name (or a hidden one where the file system has no unnamed files),
// size-checked and flushed, and only then takes its name; a copy cut short,
// even by a kill, leaves nothing under it.
// When volume is known, the destination's folder must still be on it. On any
// failure no partial destination is left behind and PlatformError is thrown
// with a French text for the status line.
void copyFile(const QString &source, const QString &destination, const Volume &volume = {});

// What a copy made on another thread reads and reports as it goes.
struct CopyControl
{
    // Bytes copied so far, of total (the source's length once it is open).
    std::atomic<qint64> done = 0;
    std::atomic<qint64> total = 0;
    // Set from outside: the copy stops, leaving no partial file, and throws.
    std::atomic<bool> cancelled = false;
    // Called on the copying thread after each piece (tests slow the copy with it).
    std::function<void()> eachPiece;
};
// The same, told and telling through control.
void copyFile(const QString &source, const QString &destination, const Volume &volume, CopyControl &control);

// Where moveToTrash left a file.
struct Trashing
{
    bool trashed = false;
    // When no trash took it: why, in plain French, for the question whether
    // to delete it for good.
    QString refusal;
};

// Moves a file to the desktop's trash. A link goes as a link, what it points
// to stays. With force false a file the user may not write is not moved; a
// folder or anything but a file never is: those refusals, and every other
// failure, throw PlatformError. Where no trash takes the file, it is left as
// it was and the result says why.
[[nodiscard]] Trashing moveToTrash(const QString &path, bool force);

// Removes a file for good, after the same checks as moveToTrash. Every
// failure throws PlatformError.
void deleteForGood(const QString &path, bool force);

// The folder path of an existing folder, normalized. Throws when it is not one.
QString getFolder(const QString &path);
// True when a folder exists at the path; never throws.
bool folderExists(const QString &path);
// Creates one folder level. Throws PlatformError on any failure.
void createFolder(const QString &path);

// Length of a file in bytes. Throws PlatformError when it cannot be had.
qint64 fileLen(const QString &path);

// Attribute mask 0 asks for ordinary files only. Returns the file name when a
// matching file exists at the path, "" otherwise.
QString dir(const QString &path, int attributes = 0);

// True when anything (file, hidden file, folder, link, even dangling) has that
// path. Used to refuse a copy that would replace an entry.
bool entryExists(const QString &path);
}
