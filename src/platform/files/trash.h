#pragma once

#include <QString>

// The desktop's trash, where a deleted file can be restored from.
namespace Trash {
// Why no trash took a file.
enum class Refusal {
    None,             // it went to a trash
    NameTooLong,      // no record of its name fits beside it
    NoTrashOnVolume,  // a RAM disk or a volume of the system: the desktop keeps no trash there
    MountedElsewhere, // a folder shown at another place than its volume's: its trash is out of reach
    NotWritable,      // the trash, or where it would be made, is another user's or may not be written
    Full,             // no room left on the volume for it
    Other,
};

// Moves a file into the trash that the desktop's file managers use for it; a
// link goes as a link. Where no trash takes it, the file is left in place
// and the result says why.
Refusal moveToTrash(const QString &path);
}
