#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// What a folder holds, entry by entry, to tell afterwards that no byte of the
// user's files was lost or changed. Keys are paths relative to the folder, as
// raw bytes, so that names that are not UTF-8 stay exact. Values describe the
// entry: a regular file by its size and the SHA-256 of its content (holes read
// as the zeros they stand for, so a sparse file and a full copy of it agree),
// a link by its target, a folder as such. Links are never followed.
using TreeState = QMap<QByteArray, QByteArray>;

TreeState treeState(const QString &folder);

// How after differs from before, one line per entry, sorted: "+ path" added,
// "- path" gone, "~ path" changed. Paths are shown with bytes that are not
// printable UTF-8 written as \xNN.
QStringList treeChanges(const TreeState &before, const TreeState &after);

// The paths in state whose entry has that description; finds a deleted file
// again in the trash.
QList<QByteArray> entriesLike(const TreeState &state, const QByteArray &description);

// A path for messages, as treeChanges shows it.
QString shownPath(const QByteArray &raw);
