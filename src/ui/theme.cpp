#include "ui/theme.h"

#include "platform/appearance.h"
#include "ui/motion.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace {

struct Rgb {
    int r, g, b;
};

struct Entry {
    Rgb light;
    Rgb dark;
    qreal alpha; // the ink variants are ink at an opacity
};

// Indexed by Theme::Role.
constexpr Entry table[] = {
    {{255, 255, 255}, {19, 18, 17}, 1.0}, // background
    {{20, 19, 17}, {252, 252, 252}, 1.0}, // ink
    {{107, 107, 107}, {133, 133, 133}, 1.0}, // muted
    {{250, 250, 249}, {26, 25, 24}, 1.0}, // card
    {{242, 241, 239}, {32, 31, 29}, 1.0}, // fill
    {{246, 245, 244}, {24, 23, 22}, 1.0}, // sidebar
    {{236, 235, 233}, {38, 37, 35}, 1.0}, // hover
    {{122, 162, 247}, {122, 162, 247}, 1.0}, // accent
    {{240, 101, 90}, {240, 101, 90}, 1.0}, // danger
    {{20, 19, 17}, {252, 252, 252}, 0.06}, // hairline
    {{20, 19, 17}, {252, 252, 252}, 0.1}, // line
};

} // namespace

Theme *Theme::instance()
{
    static Theme theme;
    return &theme;
}

QColor Theme::color(Role role, Side side)
{
    const Entry &e = table[int(role)];
    const Rgb &c = side == Side::Dark ? e.dark : e.light;
    QColor color = QColor::fromRgb(c.r, c.g, c.b);
    color.setAlphaF(float(e.alpha));
    return color;
}

QColor Theme::background() { return color(Role::background); }
QColor Theme::withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

QColor Theme::ink() { return color(Role::ink); }
QColor Theme::muted() { return color(Role::muted); }
QColor Theme::card() { return color(Role::card); }
QColor Theme::fill() { return color(Role::fill); }
QColor Theme::sidebar() { return color(Role::sidebar); }
QColor Theme::hover() { return color(Role::hover); }
QColor Theme::accent() { return color(Role::accent); }
QColor Theme::danger() { return color(Role::danger); }
QColor Theme::hairline() { return color(Role::hairline); }
QColor Theme::line() { return color(Role::line); }

QFont Theme::mono(qreal size, QFont::Weight weight)
{
    static const bool geist = QFontDatabase::families().contains(QStringLiteral("Geist Mono"));
    QFont font;
    if (geist) {
        font = QFont(QStringLiteral("Geist Mono"));
    } else {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setStyleHint(QFont::Monospace);
    }
    font.setFixedPitch(true);
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(weight);
    return font;
}

Theme::Side Theme::side()
{
    return instance()->m_side;
}

QString Theme::preference()
{
    return instance()->m_preference;
}

void Theme::applyAppearance(const QString &theme)
{
    instance()->m_preference = theme;
    instance()->update();
}

void Theme::setDesktop(Appearance *desktop)
{
    if (m_desktop == desktop)
        return;
    if (m_desktop)
        m_desktop->disconnect(this);
    m_desktop = desktop;
    if (desktop) {
        connect(desktop, &Appearance::colorSchemeChanged, this, &Theme::update);
        connect(desktop, &Appearance::reduceMotionChanged, this,
                [](bool on) { Motion::instance()->setReduceMotion(on); });
        connect(desktop, &QObject::destroyed, this, &Theme::update, Qt::QueuedConnection);
        Motion::instance()->setReduceMotion(desktop->reduceMotion());
    }
    update();
}

void Theme::update()
{
    Side side = Side::Light;
    if (m_preference == QLatin1String("dark"))
        side = Side::Dark;
    else if (m_preference == QLatin1String("system") && m_desktop
             && m_desktop->colorScheme() == Appearance::ColorScheme::Dark)
        side = Side::Dark;
    const bool changed = side != m_side;
    m_side = side;
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) && (changed || !m_paletteSet)) {
        m_paletteSet = true;
        QGuiApplication::setPalette(palette(side));
    }
    if (changed)
        emit sideChanged(side);
}

QPalette Theme::palette(Side side)
{
    const QColor bg = color(Role::background, side);
    const QColor ink = color(Role::ink, side);
    const QColor muted = color(Role::muted, side);
    const QColor fill = color(Role::fill, side);
    const QColor card = color(Role::card, side);
    const QColor hover = color(Role::hover, side);
    const QColor accent = color(Role::accent, side);
    const bool dark = side == Side::Dark;

    QPalette p;
    for (const QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = g == QPalette::Disabled;
        p.setColor(g, QPalette::Window, bg);
        p.setColor(g, QPalette::WindowText, off ? muted : ink);
        p.setColor(g, QPalette::Base, bg);
        p.setColor(g, QPalette::AlternateBase, fill);
        p.setColor(g, QPalette::Text, off ? muted : ink);
        p.setColor(g, QPalette::PlaceholderText, muted);
        p.setColor(g, QPalette::Button, fill);
        p.setColor(g, QPalette::ButtonText, off ? muted : ink);
        p.setColor(g, QPalette::BrightText, color(Role::danger, side));
        p.setColor(g, QPalette::ToolTipBase, card);
        p.setColor(g, QPalette::ToolTipText, ink);
        p.setColor(g, QPalette::Highlight, off ? hover : accent);
        p.setColor(g, QPalette::HighlightedText, dark ? QColor(19, 18, 17) : QColor(255, 255, 255));
        p.setColor(g, QPalette::Link, accent);
        p.setColor(g, QPalette::LinkVisited, accent);
        // The bevel shades the style draws frames and scroll bars with.
        p.setColor(g, QPalette::Light, dark ? hover.lighter(130) : QColor(255, 255, 255));
        p.setColor(g, QPalette::Midlight, hover);
        p.setColor(g, QPalette::Mid, dark ? fill.lighter(160) : hover.darker(115));
        p.setColor(g, QPalette::Dark, dark ? QColor(8, 8, 8) : hover.darker(140));
        p.setColor(g, QPalette::Shadow, QColor(0, 0, 0));
    }
    return p;
}
