#pragma once

#include "platform/widgets/media_player.h"
#include "support/decoder_watch.h"
#include "support/media_files.h"

class SoundProbe;

namespace test_player_detail {
// Made before the player, which takes its engine from it.
struct WatchFirst
{
    explicit WatchFirst(DecoderWatch::Options options)
        : watch(std::move(options))
    {
    }
    DecoderWatch watch;
};
} // namespace test_player_detail

// The program's player over a real engine whose decoder processes a
// DecoderWatch sees.
class TestPlayer : private test_player_detail::WatchFirst, public MediaPlayer
{
public:
    explicit TestPlayer(DecoderWatch::Options options = {}, QWidget *parent = nullptr);

    DecoderWatch &watch() { return WatchFirst::watch; }

    // Prepares the engine as the window's first paint does, and waits until
    // its decoder is ready: on a loaded machine under the sanitizers, a
    // process takes a while to start.
    void waitForDecoder();
    // Selects path, once the decoder is ready, and runs the event loop until
    // probe hears it; false if not within ms.
    bool playUntilHeard(SoundProbe &probe, const QString &path, int ms = 3000);
    // Makes path, tone in format (media_files::makeMedia), then plays it as
    // playUntilHeard() does; false if it cannot be made or is not heard.
    bool playNew(SoundProbe &probe, const QString &format, const QString &path, media_files::Tone tone, int ms = 5000);
};
