#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "platform/files/file_workers.h"

// One pass over a folder's entries, shared by the directory and file lists.
namespace FolderListing {
enum class Kind { Files, Folders };

// The names of the entries of one kind in a folder. Links count as what they
// point to, so a dangling link is neither; hidden entries are left out. keep,
// when given, sees each name before the file system is asked anything more
// about it. Throws PlatformError with a French text when the folder cannot be
// listed.
QStringList read(const QString &folder, Kind kind, const std::function<bool(const QString &)> &keep = {});

// A reading of a folder made on a worker of its volume (FileWorkers), so that
// a share that answers late or never holds up no caller: the names read()
// gives, sorted naturally, and while it lasts the names read so far.
class Reading
{
public:
    Reading() = default;
    Reading(const QString &folder, Kind kind, std::function<bool(const QString &)> keep = {});

    bool isValid() const { return m_call.isValid(); }
    // Waits for the whole reading within the workers' bound; true when it is over.
    bool wait() { return m_call.wait(); }
    bool isOver() const { return m_call.isAnswered(); }
    // Once over: every name; throws PlatformError when the folder could not be listed.
    QStringList take() { return m_call.take(); }
    // The names read so far, sorted, as whenGrown() last told.
    QStringList soFar() const;

    // What to run on context's thread when more names have come (once for
    // many), when the reading is over, and when the folder's share has not
    // answered for a while (FileWorkers).
    void whenGrown(QObject *context, std::function<void()> then) { m_call.whenProgressed(context, std::move(then)); }
    void whenOver(QObject *context, std::function<void()> then) { m_call.whenAnswered(context, std::move(then)); }
    void whenSilent(QObject *context, std::function<void()> then) { m_call.whenSilent(context, std::move(then)); }

private:
    struct Gathered;
    std::shared_ptr<Gathered> m_gathered;
    FileWorkers::Call<QStringList> m_call;
};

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
