#include "ui/theme.h"

#include "platform/appearance.h"
#include "ui/motion.h"

#include <algorithm>
#include <cmath>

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
    {{255, 255, 255}, {19, 18, 17}, 1.0},    // background
    {{20, 19, 17}, {252, 252, 252}, 1.0},    // ink
    {{107, 107, 107}, {133, 133, 133}, 1.0}, // muted
    {{250, 250, 249}, {26, 25, 24}, 1.0},    // card
    {{242, 241, 239}, {32, 31, 29}, 1.0},    // fill
    {{246, 245, 244}, {24, 23, 22}, 1.0},    // sidebar
    {{236, 235, 233}, {38, 37, 35}, 1.0},    // hover
    {{122, 162, 247}, {122, 162, 247}, 1.0}, // accent
    {{240, 101, 90}, {240, 101, 90}, 1.0},   // danger
    {{20, 19, 17}, {252, 252, 252}, 0.06},   // hairline
    {{20, 19, 17}, {252, 252, 252}, 0.1},    // line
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

QColor Theme::background()
{
    return color(Role::background);
}
QColor Theme::withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

namespace {

struct Lab {
    double l, a, b;
};

double toLinear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double toGamma(double c)
{
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

Lab toOklab(const QColor &color)
{
    const double r = toLinear(color.redF()), g = toLinear(color.greenF()), b = toLinear(color.blueF());
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

QColor fromOklab(const Lab &lab, double alpha)
{
    const double l = std::pow(lab.l + 0.3963377774 * lab.a + 0.2158037573 * lab.b, 3);
    const double m = std::pow(lab.l - 0.1055613458 * lab.a - 0.0638541728 * lab.b, 3);
    const double s = std::pow(lab.l - 0.0894841775 * lab.a - 1.2914855480 * lab.b, 3);
    const auto channel = [](double linear) { return float(std::clamp(toGamma(linear), 0.0, 1.0)); };
    return QColor::fromRgbF(channel(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s),
                            channel(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s),
                            channel(-0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s), float(alpha));
}

} // namespace

QColor Theme::mixOklab(const QColor &from, const QColor &to, double fraction)
{
    const Lab a = toOklab(from), b = toOklab(to);
    const double t = fraction;
    return fromOklab({a.l + (b.l - a.l) * t, a.a + (b.a - a.a) * t, a.b + (b.b - a.b) * t},
                     std::clamp(from.alphaF() + (to.alphaF() - from.alphaF()) * t, 0.0, 1.0));
}

QColor Theme::ink()
{
    return color(Role::ink);
}
QColor Theme::muted()
{
    return color(Role::muted);
}
QColor Theme::card()
{
    return color(Role::card);
}
QColor Theme::fill()
{
    return color(Role::fill);
}
QColor Theme::sidebar()
{
    return color(Role::sidebar);
}
QColor Theme::hover()
{
    return color(Role::hover);
}
QColor Theme::accent()
{
    return color(Role::accent);
}
QColor Theme::danger()
{
    return color(Role::danger);
}
QColor Theme::hairline()
{
    return color(Role::hairline);
}
QColor Theme::line()
{
    return color(Role::line);
}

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
