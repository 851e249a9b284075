#pragma once

#include <QString>

// The desktop's trash, where a deleted file can be restored from.
namespace Trash {
// Moves a file into the trash that the desktop's file managers use for it; a
// link goes as a link. False, and the file left in place, where no trash
// takes it.
bool moveToTrash(const QString &path);
}
