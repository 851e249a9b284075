/*
 * Gives a test its own trash and, at each open(), new temporary folders with a main window started
 * on them; the trash is redirected first, through useOwnTrash().
 */
#include "support/window_with_trash.h"

#include "main_window/form1.h"
#include "platform/widgets/controls.h"
#include "support/main_window_fixture.h"
#include "support/trash_home.h"

#include <QDir>

bool WindowWithTrash::useOwnTrash()
{
    return trashHome.isValid() && useTrashHome(trashHome.path());
}

QString WindowWithTrash::trashFiles() const
{
    return trashHome.filePath(QStringLiteral("Trash/files"));
}

bool WindowWithTrash::emptyTrash()
{
    // removeRecursively() also succeeds on a folder that does not exist, so this works before
    // anything was deleted.
    return QDir(trashHome.filePath(QStringLiteral("Trash"))).removeRecursively() && QDir().mkpath(trashFiles());
}

bool WindowWithTrash::open(const std::function<bool(const QString &source)> &fill, bool chooseDestination,
    const QString &startIn)
{
    // The old window goes first, because replacing the pointers below deletes the folders it was
    // started on; a failed open() thus leaves window null.
    window.reset();
    source = std::make_unique<QTemporaryDir>();
    destination = std::make_unique<QTemporaryDir>();
    if (!source->isValid() || !destination->isValid() || !fill(source->path())) {
        return false;
    }
    window = startMainWindow(startIn.isEmpty() ? source->path() : source->filePath(startIn));
    if (chooseDestination) {
        window->Label1->setCaption(destination->path());
    }
    return true;
}

void WindowWithTrash::close()
{
    window.reset();
    // The next open() deletes the source folder, which must not be the current one then.
    QDir::setCurrent(QDir::tempPath());
}
