#include "platform/files/drives.h"

#include <QDir>
#include <QStorageInfo>
#include <algorithm>
#include <optional>

#include "platform/files/drives_native.h"
#include "platform/files/file_workers.h"
#include "platform/files/folder_listing.h"
#include "platform/files/mount_table.h"

#include <map>
#include <mutex>

namespace Drives {
namespace {
// True when path is mountPoint or lies inside it, whole components compared.
bool liesOn(const QString &path, const QString &mountPoint)
{
    const Qt::CaseSensitivity pathCase = FolderListing::pathCase();
    // A root such as "/" already ends at a component boundary; the test below would look for a
    // second slash and reject "/home".
    if (mountPoint.endsWith(QLatin1Char('/'))) {
        return path.startsWith(mountPoint, pathCase);
    }
    // The slash test keeps "/media/usbstick" off "/media/usb": the character at index 10 is "s".
    return FolderListing::samePath(path, mountPoint)
        || (path.startsWith(mountPoint, pathCase) && path.at(mountPoint.size()) == QLatin1Char('/'));
}

// Of the drives that match, the one with the longest mount point.
template<typename Matches>
bool longestMatch(const QList<Drive> &drives, Matches matches, Drive *found)
{
    const Drive *best = nullptr;
    for (const Drive &drive : drives) {
        // For "/home/al" both "/" and "/home" match, and the longer one wins; on a tie the earlier
        // drive stays.
        if (matches(drive) && (!best || drive.mountPoint.size() > best->mountPoint.size())) {
            best = &drive;
        }
    }
    // Without a match the caller's drive is left untouched.
    if (best && found) {
        *found = *best;
    }
    return best != nullptr;
}

thread_local Scan *currentScan = nullptr;
thread_local std::optional<QList<Drive>> scanned;

// What a volume answered: whether it can be used, and its own label.
struct Answer
{
    bool usable = true;
    QString label;
};

// How long a volume's answer holds before it is asked again (a share that
// went away, a medium changed), when no question to it is pending.
constexpr std::chrono::seconds answerLife{2};

// The questions to the volumes and their answers, by mount (a volume mounted
// again is asked anew).
class Answers
{
public:
    // What is known of the volume now; asks it when its answer is missing or old.
    std::optional<Answer> of(const MountTable::Mount &mount)
    {
        const std::lock_guard lock(m_mutex);
        const QString key = keyOf(mount);
        Asked &asked = m_asked[key];
        takeAnswer(asked);
        const bool old = !asked.answer || FileWorkers::Clock::now() - asked.at > answerLife;
        if (old && !asked.call.isValid()) {
            ask(key, mount, asked);
        }
        return asked.answer;
    }

private:
    struct Asked
    {
        FileWorkers::Call<Answer> call;
        std::optional<Answer> answer;
        FileWorkers::Clock::time_point at;
        // What the lists showed of it before the answer: its answer, or the mount table's name.
        Answer shown;
    };

    static QString keyOf(const MountTable::Mount &mount)
    {
        return mount.mountPoint + QChar(0) + QString::number(mount.device) + QChar(0) + mount.source;
    }

    static void takeAnswer(Asked &asked)
    {
        if (!asked.call.isAnswered()) {
            return;
        }
        try {
            asked.answer = asked.call.take();
        } catch (const std::exception &) {
            asked.answer = Answer{false, {}};
        }
        asked.at = FileWorkers::Clock::now();
        asked.call.drop();
    }

    void ask(const QString &key, const MountTable::Mount &mount, Asked &asked)
    {
        const QString mountPoint = mount.mountPoint;
        asked.shown = asked.answer.value_or(Answer{true, Native::labelOf({}, mount.source, mountPoint)});
        asked.call = FileWorkers::ask(mountPoint, [mountPoint] {
            // A statfs of the volume, and its label among the system's.
            const QStorageInfo volume(mountPoint);
            return Answer{volume.isValid() && volume.isReady(),
                Native::labelOf(volume.name(), QString::fromLocal8Bit(volume.device()), mountPoint)};
        });
        asked.call.whenAnswered(&watch(), [this, key] {
            bool changed = false;
            {
                const std::lock_guard lock(m_mutex);
                Asked &answered = m_asked[key];
                takeAnswer(answered);
                changed = answered.answer && (answered.answer->usable != answered.shown.usable
                    || answered.answer->label != answered.shown.label);
            }
            if (changed) {
                emit watch().changed();
            }
        });
    }

    std::mutex m_mutex;
    std::map<QString, Asked> m_asked;
};

Answers &answers()
{
    static Answers each;
    return each;
}

QList<Drive> readVolumes()
{
    QList<Drive> drives;
    for (const MountTable::Mount &mount : MountTable::mounts()) {
        if (!isUserVolume(mount.type, mount.mountPoint)) {
            continue;
        }
        const std::optional<Answer> answer = answers().of(mount);
        if (answer && !answer->usable) {
            continue;
        }
        // A later mount on the same place hides the earlier one.
        drives.removeIf([&](const Drive &drive) { return FolderListing::samePath(drive.mountPoint, mount.mountPoint); });
        drives.append({mount.mountPoint, answer ? answer->label : Native::labelOf({}, mount.source, mount.mountPoint)});
    }
    std::sort(drives.begin(), drives.end(), [](const Drive &a, const Drive &b) {
        return a.mountPoint.compare(b.mountPoint, FolderListing::pathCase()) < 0;
    });
    return drives;
}
}

Watch &watch()
{
    static Watch *const each = new Watch;
    return *each;
}

Scan::Scan()
    : m_outer(currentScan)
{
    currentScan = this;
}

Scan::~Scan()
{
    currentScan = m_outer;
    // An inner scan leaves the reading for the outer one, so scans must end in reverse order of
    // their start.
    if (!m_outer) {
        scanned.reset();
    }
}

QList<Drive> list()
{
    if (!currentScan) {
        return readVolumes();
    }
    // The optional tells "not read yet" from a reading that found no drives.
    if (!scanned) {
        scanned = readVolumes();
    }
    return *scanned;
}

bool forPath(const QString &pathOrValue, Drive *drive)
{
    const QList<Drive> drives = list();
    // A drive value names the volume mounted at its mount point part; a
    // volume no longer mounted matches nothing.
    if (isDriveValue(pathOrValue)) {
        return longestMatch(drives, [&](const Drive &each) { return Native::names(pathOrValue, each); }, drive);
    }
    const QString path = normalizeFolderPath(pathOrValue);
    return longestMatch(drives, [&](const Drive &each) { return liesOn(path, each.mountPoint); }, drive);
}

QString currentFolder(const Drive &drive)
{
    const QString working = normalizeFolderPath(QDir::currentPath());
    Drive holder;
    // Asks for the closest drive, since a folder on "/home" also lies under "/" but is not the
    // current folder of "/".
    if (forPath(working, &holder) && FolderListing::samePath(holder.mountPoint, drive.mountPoint)) {
        return working;
    }
    return drive.mountPoint;
}

Drive startupDrive()
{
    Drive drive;
    if (forPath(QDir::currentPath(), &drive)) {
        return drive;
    }
    const QString root = normalizeFolderPath(QDir::rootPath());
    return {root, Native::labelOf({}, {}, root)};
}

QString normalizeFolderPath(const QString &path)
{
    const QString text = QDir::fromNativeSeparators(path);
    // cleanPath keeps the root's "/" and drops every other trailing one.
    return QDir::cleanPath(QDir::current().absoluteFilePath(text));
}
}
