#pragma once

class MediaPlayer;

// The player's choices kept from one run to the next, in the user's
// settings (QSettings: ~/.config/quivane/quivane.conf on Linux). Only
// "Volume égalisé" so far.
namespace PlayerSettings {
// Gives the player what was chosen last time, and keeps what is chosen from now on.
void keep(MediaPlayer &player);
}
