#pragma once

#include <QString>

// What a file is, by its name: the one table that the file list's filter,
// the engine's choice between sound and picture, and the choice of a sound
// decoder all read.
enum class MediaKind {
    Wav,
    Aiff,
    Au,
    Midi,
    // Any other sound: decoded by whatever GStreamer finds for it.
    OtherSound,
    // A file with a picture.
    Video,
};

namespace MediaKinds {
// By the extension, case aside; a name no table entry knows is OtherSound.
MediaKind ofPath(const QString &path);
// By an extension without its dot ("wav", "AVI").
MediaKind ofSuffix(const QString &suffix);
inline bool isVideo(MediaKind kind)
{
    return kind == MediaKind::Video;
}
}
