#pragma once
// The desktop's appearance settings: its light/dark preference and whether it asks for reduced
// motion. The Linux backend reads them from the desktop portal's Settings interface and follows
// their changes; where the session bus or the portal is missing it keeps the defaults (no
// preference, full motion) and says nothing. Nothing here ever waits on the bus.

#include <QDBusConnection>
#include <QObject>
#include <QVariant>

#include <optional>

class QDBusVariant;
class QDBusPendingCallWatcher;

class Appearance : public QObject {
    Q_OBJECT
public:
    // The values of the portal's "color-scheme" setting.
    enum class ColorScheme { NoPreference = 0, Dark = 1, Light = 2 };
    Q_ENUM(ColorScheme)

    using QObject::QObject;

    virtual ColorScheme colorScheme() const = 0;
    virtual bool reduceMotion() const = 0;
    // Begins reading and following the settings; returns at once.
    virtual void start() = 0;

    // The backend for this desktop, not yet started.
    static Appearance *create(QObject *parent = nullptr);

signals:
    void colorSchemeChanged(Appearance::ColorScheme scheme);
    void reduceMotionChanged(bool on);
};

class PortalAppearance : public Appearance {
    Q_OBJECT
public:
    // On the session bus, which start() asks for without waiting on it.
    explicit PortalAppearance(QObject *parent = nullptr);
    PortalAppearance(const QDBusConnection &bus, QObject *parent = nullptr);

    ColorScheme colorScheme() const override { return m_scheme; }
    bool reduceMotion() const override;
    void start() override;

    // True once the portal answered the first read, or failed to.
    bool hasRead() const { return m_read; }

    // Takes one setting as the portal reports it; settings it does not know are ignored.
    void applySetting(const QString &group, const QString &key, const QVariant &value);

    static constexpr const char *service = "org.freedesktop.portal.Desktop";
    static constexpr const char *path = "/org/freedesktop/portal/desktop";
    static constexpr const char *interface = "org.freedesktop.portal.Settings";

    // The portal may wrap a value in one or more variants.
    static QVariant unwrap(const QVariant &value);
    static ColorScheme colorSchemeFrom(const QVariant &value);

private slots:
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void listen(QDBusConnection bus);
    void onReadAll(QDBusPendingCallWatcher *watcher);
    void setScheme(ColorScheme scheme);
    void updateMotion(bool before);

    std::optional<QDBusConnection> m_bus;
    bool m_started = false;
    bool m_read = false;
    ColorScheme m_scheme = ColorScheme::NoPreference;
    // Reduced motion comes from whichever of these the desktop offers; any one asking for it wins.
    std::optional<bool> m_reducedMotion; // org.freedesktop.appearance reduced-motion
    std::optional<bool> m_animationsOff; // org.gnome.desktop.interface enable-animations
    std::optional<bool> m_zeroDuration;  // org.kde.kdeglobals.KDE AnimationDurationFactor
};
