#include "platform/notifysettings.h"

#include "platform/preferences.h"

#include <cmath>

namespace notifysettings {
namespace {

const Preferences &prefs(const Preferences *preferences)
{
    return preferences ? *preferences : *Preferences::instance();
}

// Minutes after midnight from a stored whole number; anything else takes the default.
int minutesOf(const Preferences &p, const QString &key, int fallback)
{
    const std::optional<double> value = p.numberValue(key);
    if (!value || !std::isfinite(*value) || *value < 0 || *value > 24 * 60 || *value != std::floor(*value))
        return fallback;
    return int(*value);
}

} // namespace

bool isOn(const QString &key, const Preferences *preferences)
{
    return prefs(preferences).boolValue(key).value_or(true);
}

bool isQuietHours(const QTime &now, const Preferences *preferences)
{
    const Preferences &p = prefs(preferences);
    if (!p.boolValue(QStringLiteral("notify.quiet")).value_or(false))
        return false;
    const int minute = now.hour() * 60 + now.minute();
    const int from = minutesOf(p, QStringLiteral("notify.quietFrom"), 1320);
    const int to = minutesOf(p, QStringLiteral("notify.quietTo"), 480);
    if (to < from)
        return minute >= from || minute < to;
    return from <= minute && minute < to;
}

bool isMuted(const std::optional<QString> &botId, const Preferences *preferences)
{
    if (!botId)
        return false;
    const std::optional<QString> muted = prefs(preferences).stringValue(QStringLiteral("notify.mutedBots"));
    return muted && muted->split(u',', Qt::SkipEmptyParts).contains(*botId);
}

} // namespace notifysettings
