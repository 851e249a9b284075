#pragma once

#include <QString>

#include "platform/files/platform_error.h"
#include "platform/files/trash.h"

// The texts of the file services' failures, all in one place: the platform
// code says what it was doing and why that failed, and the text the user
// reads on the status line comes from here.
namespace FileFailures {
// What was being done.
enum class Operation {
    CopyRead,     // opening the file to copy
    CopyCreate,   // creating the copy in its folder
    CopyWrite,    // writing the copy and making sure of it
    Delete,
    FindFolder,   // taking a folder by its path
    CreateFolder,
    FileLength,
    ListFolder,
    OpenDrive,
};

// Why it failed, as far as the user needs to know; each platform sorts its
// own error codes into these.
enum class Cause {
    Missing,         // nothing there, or something gone on the way
    Exists,          // the path is taken
    Full,            // no room left on the volume
    Refused,         // not allowed, or a medium that cannot be written
    BadName,         // a name the file system does not take
    NotFolder,       // something other than a folder where one was asked for
    IsFolder,        // a folder where a file was asked for
    NotRegularFile,  // a device, pipe or socket where a file was asked for
    ReadOnly,        // a file the user may not write
    FolderProtected, // a folder whose entries the user may not change
    StillThere,      // removed as far as the system said, yet still there
    OtherVolume,     // the folder is no longer on the volume chosen for it
    NotReady,        // a drive that cannot be opened now
    Other,
};

// The failure as the exception the callers trap, with its French text. path
// is what the texts that name one show: the folder listed, the destination's
// folder of a copy, the drive value or path asked for.
PlatformError error(Operation operation, Cause cause, const QString &path = {});

// Why no trash took a file, in plain French, for the question whether to
// delete it for good.
QString trashRefusal(Trash::Refusal refusal);
}
