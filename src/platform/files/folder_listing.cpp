#include "platform/files/folder_listing.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/files/file_failures.h"
#include "platform/files/folder_listing_native.h"

namespace FolderListing {
namespace {
std::function<void(const QString &, Kind)> &beforeRead()
{
    static std::function<void(const QString &, Kind)> hook;
    return hook;
}

// A C or POSIX locale would sort by code points: "kick10" before "kick2",
// every capital before "a". French is this program's language, so it stands in.
QLocale sortLocale()
{
    const QLocale locale;
    if (locale.language() == QLocale::C) {
        return QLocale(QLocale::French, QLocale::France);
    }
    return locale;
}

// Names in the order file managers show them, as they come: sorted only once
// a first look at them is wanted, then each new run merged in.
class NaturalNames
{
public:
    NaturalNames()
        : m_collator(sortLocale())
    {
        m_collator.setNumericMode(true);
        m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    }

    void add(QStringList &&names)
    {
        const auto middle = std::ptrdiff_t(m_sorted.size());
        m_sorted.reserve(m_sorted.size() + size_t(names.size()));
        for (QString &name : names) {
            QCollatorSortKey key = m_collator.sortKey(name);
            m_sorted.push_back({std::move(key), std::move(name)});
        }
        std::sort(m_sorted.begin() + middle, m_sorted.end(), before);
        std::inplace_merge(m_sorted.begin(), m_sorted.begin() + middle, m_sorted.end(), before);
    }

    QStringList names() const
    {
        QStringList names;
        names.reserve(qsizetype(m_sorted.size()));
        for (const Keyed &entry : m_sorted) {
            names.append(entry.name);
        }
        return names;
    }

private:
    struct Keyed
    {
        QCollatorSortKey key;
        QString name;
    };

    // Names equal but for case still get one fixed order.
    static bool before(const Keyed &a, const Keyed &b)
    {
        const int order = a.key.compare(b.key);
        return order != 0 ? order < 0 : a.name < b.name;
    }

    QCollator m_collator;
    std::vector<Keyed> m_sorted;
};

void readInto(const QString &folder, Kind kind, const std::function<bool(const QString &)> &keep,
    QStringList *names, const std::function<void()> &batch = {})
{
    if (beforeRead()) {
        beforeRead()(folder, kind);
    }
    if (const auto cause = Native::read(folder, kind, keep, names, batch)) {
        throw FileFailures::error(FileFailures::Operation::ListFolder, *cause, folder);
    }
}
}

QStringList read(const QString &folder, Kind kind, const std::function<bool(const QString &)> &keep)
{
    QStringList names;
    readInto(folder, kind, keep, &names);
    return names;
}

void sortNatural(QStringList &names)
{
    NaturalNames sorted;
    sorted.add(std::move(names));
    names = sorted.names();
}

// How often a reading that lasts shows what it has.
constexpr std::chrono::milliseconds lookInterval{100};

struct Reading::Gathered
{
    mutable std::mutex mutex;
    QStringList soFar;
};

Reading::Reading(const QString &folder, Kind kind, std::function<bool(const QString &)> keep)
    : m_gathered(std::make_shared<Gathered>())
{
    m_call = FileWorkers::ask(folder,
        [folder, kind, keep = std::move(keep), gathered = m_gathered](const FileWorkers::Progress &progress) {
            using Clock = FileWorkers::Clock;
            NaturalNames sorted;
            QStringList names;
            // The first look once the caller may have stopped waiting, then every so often.
            Clock::time_point nextLook = Clock::now() + FileWorkers::answerBound;
            readInto(folder, kind, keep, &names, [&] {
                const Clock::time_point now = Clock::now();
                if (now < nextLook) {
                    return;
                }
                nextLook = now + lookInterval;
                sorted.add(std::exchange(names, {}));
                QStringList look = sorted.names();
                {
                    const std::lock_guard lock(gathered->mutex);
                    gathered->soFar = std::move(look);
                }
                progress.tell();
            });
            sorted.add(std::move(names));
            return sorted.names();
        });
}

QStringList Reading::soFar() const
{
    if (!m_gathered) {
        return {};
    }
    const std::lock_guard lock(m_gathered->mutex);
    return m_gathered->soFar;
}

bool samePath(const QString &a, const QString &b)
{
    return a.compare(b, pathCase()) == 0;
}

void setBeforeReadHook(std::function<void(const QString &, Kind)> hook)
{
    beforeRead() = std::move(hook);
}
}
