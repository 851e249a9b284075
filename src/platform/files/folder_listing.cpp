/*
 * Lists one kind of entry in a folder and, as a separate step, sorts names. read() runs the hook,
 * has Native::read() fill the list and turns a returned cause into an exception. It does not sort,
 * so a caller who needs an order passes the result to sortNatural(). The hook is the only state
 * kept between calls.
 */
#include "platform/files/folder_listing.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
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
}

QStringList read(const QString &folder, Kind kind, const std::function<bool(const QString &)> &keep)
{
    if (beforeRead()) {
        beforeRead()(folder, kind);
    }
    QStringList names;
    // An empty folder gives no cause, so it returns an empty list rather than throwing.
    if (const auto cause = Native::read(folder, kind, keep, &names)) {
        throw FileFailures::error(FileFailures::Operation::ListFolder, *cause, folder);
    }
    return names;
}

void sortNatural(QStringList &names)
{
    QCollator collator(sortLocale());
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);

    struct Keyed
    {
        QCollatorSortKey key;
        QString name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(names.size()));
    for (QString &name : names) {
        // Must come before the move below, which takes the name's text.
        QCollatorSortKey key = collator.sortKey(name);
        keyed.push_back({std::move(key), std::move(name)});
    }
    // Names equal but for case still get one fixed order.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        // "Kick2" and "kick2" compare as 0 here, so the plain string comparison puts "Kick2"
        // first.
        const int order = a.key.compare(b.key);
        return order != 0 ? order < 0 : a.name < b.name;
    });
    // Drops the moved-from strings before the sorted ones are appended.
    names.clear();
    for (Keyed &entry : keyed) {
        names.append(std::move(entry.name));
    }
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
