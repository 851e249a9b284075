/*
 * Gives a test process its own trash, and reads or fills such a folder. useTrashHome redirects the
 * environment and then asks GLib which folders it settled on. trashEntries pairs what lies in
 * files/ with the records in info/, and trashEarlierTakes writes pairs in the form that
 * trashEntries accepts. Those two work on the path they are given, whether or not the home was
 * redirected.
 */
#include "support/trash_home.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <glib.h>

bool useTrashHome(const QString &folder)
{
    // Where they are by default, so that no plugin registry or font cache is made anew.
    const QByteArray home = qgetenv("HOME");
    // This must come before HOME is replaced below, as the defaults are built from the old value.
    // Folders already set are kept.
    if (!home.isEmpty() && qEnvironmentVariableIsEmpty("XDG_CACHE_HOME")) {
        qputenv("XDG_CACHE_HOME", home + "/.cache");
    }
    if (!home.isEmpty() && qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")) {
        qputenv("XDG_CONFIG_HOME", home + "/.config");
    }
    const QByteArray path = QFile::encodeName(folder);
    qputenv("HOME", path);
    qputenv("XDG_DATA_HOME", path);
    return qstrcmp(g_get_home_dir(), path) == 0 && qstrcmp(g_get_user_data_dir(), path) == 0;
}

namespace {
QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The placeholder cannot pass for an info record, so trashEntries leaves originalPath empty
    // when it cannot read one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeNewFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // NewOnly makes the open fail on a name already taken, so nothing in the trash is overwritten.
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(data) == data.size();
}
}

QList<TrashEntry> trashEntries(const QString &trash)
{
    QList<TrashEntry> entries;
    const QStringList names =
        QDir(trash + QStringLiteral("/files")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        TrashEntry entry{name, QString(), readFile(trash + QStringLiteral("/files/") + name)};
        const QByteArray info = readFile(trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
        const QList<QByteArray> lines = info.split('\n');
        // value() gives an empty array past the end, so a short record fails the test instead of
        // going out of range. 13 and 5 are the lengths of "DeletionDate=" and "Path=".
        if (lines.value(0) == "[Trash Info]" && lines.value(1).startsWith("Path=")
            && lines.value(2).startsWith("DeletionDate=")
            && QDateTime::fromString(QString::fromLatin1(lines.value(2).mid(13)), Qt::ISODate).isValid()) {
            entry.originalPath = QFile::decodeName(QByteArray::fromPercentEncoding(lines[1].mid(5)));
        }
        entries.append(entry);
    }
    return entries;
}

QList<QByteArray> trashEarlierTakes(const QString &trash, const QString &originalPath, int count)
{
    const QString files = trash + QStringLiteral("/files/");
    const QString info = trash + QStringLiteral("/info/");
    if (!QDir().mkpath(files) || !QDir().mkpath(info)) {
        return {};
    }
    // Slashes stay as they are and a space becomes %20, which the decoding in trashEntries undoes.
    const QByteArray record = "[Trash Info]\nPath=" + QFile::encodeName(originalPath).toPercentEncoding("/")
        + "\nDeletionDate=2024-03-01T10:00:00\n";
    const QFileInfo parts(originalPath);
    QList<QByteArray> contents;
    for (int take = 1; take <= count; ++take) {
        // completeBaseName keeps inner dots: the second take of a.b.wav is a.b.2.wav.
        const QString name = take == 1
            ? parts.fileName()
            : QStringLiteral("%1.%2.%3").arg(parts.completeBaseName()).arg(take).arg(parts.suffix());
        const QByteArray content = "earlier take " + QByteArray::number(take);
        if (!writeNewFile(files + name, content)
            || !writeNewFile(info + name + QStringLiteral(".trashinfo"), record)) {
            return {};
        }
        contents.append(content);
    }
    return contents;
}
