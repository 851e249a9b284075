#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The desktop trash of a test, never the user's. GIO sends a file whose
// folder is on the volume of $HOME to $XDG_DATA_HOME/Trash, and GLib reads
// both variables once, at their first use in the process.

// Makes folder, a temporary folder, the home and data folder that GLib sees,
// so that the files of a test, in other temporary folders of the same volume,
// go to folder/Trash. Caches and settings stay where they were. Call it before
// GStreamer starts; false when GLib had already read other values.
bool useTrashHome(const QString &folder);

// One file in a trash folder (the one that holds files/ and info/): its name
// in files/, the original path that its info records ("" when the info is
// missing or is not one), and its bytes.
struct TrashEntry
{
    QString name;
    QString originalPath;
    QByteArray content;
};

QList<TrashEntry> trashEntries(const QString &trash);

// Fills a trash folder with count earlier deletions of originalPath, under
// the names a trash gives them: the file's own name, then NAME.2.EXT,
// NAME.3.EXT and on. Returns their contents, or nothing when one could not be
// written.
QList<QByteArray> trashEarlierTakes(const QString &trash, const QString &originalPath, int count);
