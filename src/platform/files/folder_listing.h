#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// One pass over a folder's entries, shared by the directory and file lists.
namespace FolderListing {
enum class Kind { Files, Folders };

// The names of the entries of one kind in a folder. Links count as what they
// point to, so a dangling link is neither; hidden entries are left out. keep,
// when given, sees each name before the file system is asked anything more
// about it. Throws PlatformError with a French text when the folder cannot be
// listed.
QStringList read(const QString &folder, Kind kind, const std::function<bool(const QString &)> &keep = {});

// True when the folder exists and its entries may be listed.
bool canList(const QString &folder);

// Sorts as file managers do: by the user's language, case aside, numbers by
// their value (kick2 before kick10).
void sortNatural(QStringList &names);

// Whether two normalized folder paths name the same folder.
bool samePath(const QString &a, const QString &b);
// How this system's paths compare: case counts on POSIX.
Qt::CaseSensitivity pathCase();

// For tests: runs at the start of every read(), so that a test can change the
// file system between two reads of one opening. Empty: none.
void setBeforeReadHook(std::function<void(const QString &folder, Kind kind)> hook);
}
