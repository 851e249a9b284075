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
    waitForDecoder();
    setUrl(path);
    return probe.heardSoundWithin(ms);
}
