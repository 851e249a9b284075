#pragma once

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class form1;

// What the workflow tests start from: a trash of the test's own, never the
// user's, and the real main window started in a source folder of the test's
// own, with a destination folder beside it.
struct WindowWithTrash
{
    // From initTestCase on, before GStreamer starts: what the window deletes
    // goes to trashHome's Trash (see useTrashHome()).
    bool useOwnTrash();
    // Where the deleted files lie, and an empty trash again.
    QString trashFiles() const;
    bool emptyTrash();

    // Fresh source and destination folders, the source filled by fill, and
    // the window started in the source (or its folder startIn), the start-up
    // question answered No; the destination chosen when told.
    bool open(const std::function<bool(const QString &source)> &fill, bool chooseDestination,
        const QString &startIn = {});
    // The window gone, and the current folder one that stays.
    void close();

    QTemporaryDir trashHome;
    std::unique_ptr<QTemporaryDir> source;
    std::unique_ptr<QTemporaryDir> destination;
    std::unique_ptr<form1> window;
};
