#pragma once
// The panes of the settings window, their titles, symbols and tints, and which a user sees.

#include "client/models.h"

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

enum class SettingsPane { general, notifications, devices, thisMac, memory, connectors, usage, updates, members };

namespace settingspane {

// Every pane in the window's order.
const QList<SettingsPane> &all();
// "General", "Notifications", "Devices", "This Computer", "Memory", "Connectors", "Usage & Billing",
// "Updates", "Members".
QString title(SettingsPane pane);
// The pane of exactly that title, none for any other text.
std::optional<SettingsPane> fromTitle(const QString &title);
QColor tint(SettingsPane pane);
// Members only for a signed-in user whose organisation's role is exactly "owner" or "admin".
QList<SettingsPane> visible(const std::optional<Me> &me);

} // namespace settingspane
