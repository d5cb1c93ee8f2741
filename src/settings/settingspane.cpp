#include "settings/settingspane.h"

namespace settingspane {

const QList<SettingsPane> &all()
{
    static const QList<SettingsPane> panes{SettingsPane::general, SettingsPane::notifications, SettingsPane::devices,
                                           SettingsPane::thisMac, SettingsPane::memory,        SettingsPane::connectors,
                                           SettingsPane::usage,   SettingsPane::updates,       SettingsPane::members};
    return panes;
}

QString title(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::general:
        return QStringLiteral("General");
    case SettingsPane::notifications:
        return QStringLiteral("Notifications");
    case SettingsPane::devices:
        return QStringLiteral("Devices");
    case SettingsPane::thisMac:
        return QStringLiteral("This Computer");
    case SettingsPane::memory:
        return QStringLiteral("Memory");
    case SettingsPane::connectors:
        return QStringLiteral("Connectors");
    case SettingsPane::usage:
        return QStringLiteral("Usage & Billing");
    case SettingsPane::updates:
        return QStringLiteral("Updates");
    case SettingsPane::members:
        return QStringLiteral("Members");
    }
    return {};
}

std::optional<SettingsPane> fromTitle(const QString &text)
{
    for (SettingsPane pane : all())
        if (title(pane) == text)
            return pane;
    return std::nullopt;
}

QColor tint(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::general:
        return QColor(142, 142, 147); // gray
    case SettingsPane::notifications:
        return QColor(255, 59, 48); // red
    case SettingsPane::devices:
        return QColor(48, 176, 199); // teal
    case SettingsPane::thisMac:
        return QColor(88, 86, 214); // indigo
    case SettingsPane::memory:
        return QColor(255, 45, 85); // pink
    case SettingsPane::connectors:
        return QColor(175, 82, 222); // purple
    case SettingsPane::usage:
        return QColor(52, 199, 89); // green
    case SettingsPane::updates:
        return QColor(0, 122, 255); // blue
    case SettingsPane::members:
        return QColor(255, 149, 0); // orange
    }
    return {};
}

QList<SettingsPane> visible(const std::optional<Me> &me)
{
    const std::optional<QString> role = me && me->org ? me->org->role : std::nullopt;
    const bool manager = role && (*role == QLatin1String("owner") || *role == QLatin1String("admin"));
    QList<SettingsPane> out;
    for (SettingsPane pane : all())
        if (pane != SettingsPane::members || manager)
            out.append(pane);
    return out;
}

} // namespace settingspane
