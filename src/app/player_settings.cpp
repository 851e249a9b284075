/*
 * Restores the player's equalized choice, off when none is stored, and writes each later toggle
 * back.
 */
#include "app/player_settings.h"

#include <QSettings>

#include "platform/widgets/media_player.h"

namespace {
const QString equalizedKey = QStringLiteral("player/equalized");

QSettings settings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("quivane"), QStringLiteral("quivane"));
}
}

namespace PlayerSettings {
void keep(MediaPlayer &player)
{
    // Set before the connection below, so restoring the choice does not store it again.
    player.setEqualized(settings().value(equalizedKey, false).toBool());
    QObject::connect(&player, &MediaPlayer::equalizedToggled, &player,
                     [](bool on) { settings().setValue(equalizedKey, on); });
}
}
