#pragma once
// The client's colours, its monospaced font and its light/dark switch.
//
// Colours come in two sides, light and dark; the static accessors answer for the side in effect,
// so a view that reads them while painting follows a switch on its next repaint (a switch also
// sets the application palette, which repaints every widget). The side follows the "theme"
// preference: "system" follows the desktop's colour scheme, "dark" is dark, anything else light.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QPointer>

#include "platform/appearance.h"

class Theme : public QObject {
    Q_OBJECT
public:
    enum class Side { Light, Dark };
    Q_ENUM(Side)

    enum class Role { background, ink, muted, card, fill, sidebar, hover, accent, danger, hairline, line };
    Q_ENUM(Role)

    static Theme *instance();

    // The colour with its opacity scaled by `alpha`.
    static QColor withAlpha(QColor color, qreal alpha);
    // `from` moved towards `to` by `fraction` (0 gives `from`, 1 gives `to`) in the Oklab colour
    // space, where equal steps look equally large; opacity mixes linearly.
    static QColor mixOklab(const QColor &from, const QColor &to, double fraction);

    static QColor background();
    static QColor ink();
    static QColor muted();
    static QColor card();
    static QColor fill();
    static QColor sidebar();
    static QColor hover();
    static QColor accent();
    static QColor danger();
    static QColor hairline();
    static QColor line();

    // A colour as it resolves on one side.
    static QColor color(Role role, Side side);
    static QColor color(Role role) { return color(role, side()); }

    // Geist Mono when it is installed, else the system's fixed-pitch font; size in logical pixels
    // (the size does not follow the desktop's text scale).
    static QFont mono(qreal size, QFont::Weight weight = QFont::Normal);

    // Turns the "theme" preference into the side in effect and applies it at once.
    static void applyAppearance(const QString &theme);

    static Side side();
    static QString preference();
    // The application palette for one side, made from the colours above.
    static QPalette palette(Side side);

    // Follows the desktop's colour scheme (under "system") and hands its reduce-motion setting to
    // the process-wide Motion switch. The theme does not own the source.
    void setDesktop(Appearance *desktop);
    Appearance *desktop() const { return m_desktop; }

public slots:
    void setThemePreference(const QString &theme) { applyAppearance(theme); }

signals:
    void sideChanged(Theme::Side side);

private:
    explicit Theme(QObject *parent = nullptr) : QObject(parent) {}
    void update();

    QString m_preference = QStringLiteral("system");
    Side m_side = Side::Light;
    bool m_paletteSet = false;
    QPointer<Appearance> m_desktop;
};
