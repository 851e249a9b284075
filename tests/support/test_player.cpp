/*
 * Joins the player to engines that its DecoderWatch supplies, and builds the play helpers on one
 * another: make the media, wait for the decoder, set the path, listen.
 */
#include "support/test_player.h"

#include "support/sound_probe.h"

TestPlayer::TestPlayer(DecoderWatch::Options options, QWidget *parent)
    : WatchFirst(std::move(options))
    , MediaPlayer(WatchFirst::watch.engines(), parent)
{
}

void TestPlayer::waitForDecoder()
{
    watch().prepareAndWait();
}

bool TestPlayer::playUntilHeard(SoundProbe &probe, const QString &path, int ms)
{
    // Comes first so that the decoder's start does not use up ms.
    waitForDecoder();
    setUrl(path);
    return probe.heardSoundWithin(ms);
}

bool TestPlayer::playNew(SoundProbe &probe, const QString &format, const QString &path, media_files::Tone tone,
    int ms)
{
    if (!media_files::makeMedia(format, path, tone)) {
        qWarning("%s could not be made", qPrintable(path));
        return false;
    }
    return playUntilHeard(probe, path, ms);
}
