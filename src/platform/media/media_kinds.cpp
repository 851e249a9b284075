/*
 * Tells a media kind from a file's name alone, without opening the file. The path is cut down to
 * its extension, which is then looked up in one fixed table, so a misnamed file gets the kind its
 * name claims.
 */
#include "platform/media/media_kinds.h"

#include <QFileInfo>

#include <array>

namespace {
struct KindOfSuffix
{
    const char *suffix;
    MediaKind kind;
};

// The scan stops at the first match, so a suffix entered twice would keep its upper kind.
constexpr std::array table = {
    KindOfSuffix{"wav", MediaKind::Wav},
    KindOfSuffix{"aiff", MediaKind::Aiff},
    KindOfSuffix{"aif", MediaKind::Aiff},
    KindOfSuffix{"aifc", MediaKind::Aiff},
    KindOfSuffix{"au", MediaKind::Au},
    KindOfSuffix{"snd", MediaKind::Au},
    KindOfSuffix{"mid", MediaKind::Midi},
    KindOfSuffix{"midi", MediaKind::Midi},
    KindOfSuffix{"kar", MediaKind::Midi},
    KindOfSuffix{"rmi", MediaKind::Midi},
    KindOfSuffix{"avi", MediaKind::Video},
    KindOfSuffix{"divx", MediaKind::Video},
    KindOfSuffix{"mpg", MediaKind::Video},
    KindOfSuffix{"mpeg", MediaKind::Video},
    KindOfSuffix{"wmv", MediaKind::Video},
    KindOfSuffix{"asf", MediaKind::Video},
    KindOfSuffix{"mp4", MediaKind::Video},
    KindOfSuffix{"m4v", MediaKind::Video},
    KindOfSuffix{"mov", MediaKind::Video},
    KindOfSuffix{"mkv", MediaKind::Video},
    KindOfSuffix{"webm", MediaKind::Video},
    KindOfSuffix{"ogv", MediaKind::Video},
    KindOfSuffix{"flv", MediaKind::Video},
    KindOfSuffix{"3gp", MediaKind::Video},
    KindOfSuffix{"vob", MediaKind::Video},
    KindOfSuffix{"ts", MediaKind::Video},
    KindOfSuffix{"m2ts", MediaKind::Video},
};
}

namespace MediaKinds {
MediaKind ofSuffix(const QString &suffix)
{
    for (const KindOfSuffix &entry : table) {
        if (suffix.compare(QLatin1String(entry.suffix), Qt::CaseInsensitive) == 0) {
            return entry.kind;
        }
    }
    // An empty suffix, from a name without a dot, ends here too.
    return MediaKind::OtherSound;
}

MediaKind ofPath(const QString &path)
{
    // suffix() is what follows the last dot: "a.mp4.WAV" gives "WAV", hence Wav, not Video.
    return ofSuffix(QFileInfo(path).suffix());
}
}
