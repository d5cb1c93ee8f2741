#pragma once
// The user's notification switches as every notifying store reads them: "notify.approvals",
// "notify.sound" and the like, quiet hours and muted bots.

#include <QString>
#include <QTime>

#include <optional>

class Preferences;

namespace notifysettings {

// The stored Boolean, or on when the key is missing or holds another type.
bool isOn(const QString &key, const Preferences *preferences = nullptr);

// Whether `now` falls in the quiet hours: never unless "notify.quiet" is on; then from
// "notify.quietFrom" (minutes after midnight, default 1320) to "notify.quietTo" (default 480),
// across midnight when the end comes before the start.
bool isQuietHours(const QTime &now = QTime::currentTime(), const Preferences *preferences = nullptr);

// Whether the bot is among "notify.mutedBots" (ids separated by ","); never for no bot.
bool isMuted(const std::optional<QString> &botId, const Preferences *preferences = nullptr);

} // namespace notifysettings
