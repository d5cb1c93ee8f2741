// The vocabulary behind a bot's colour and shape names: the palette, the pale test, the blink
// schedule, and the cycle and still times of the mascot's names.

#include "mascot/botcharacter.h"

#include <QHash>

#include <cstdint>

namespace {

const QHash<QString, unsigned> &paletteMap()
{
    static const QHash<QString, unsigned> map = [] {
        QHash<QString, unsigned> m;
        for (const BotCharacter::PaletteEntry &e : BotCharacter::botPalette())
            m.insert(QString::fromLatin1(e.name), e.rgb);
        return m;
    }();
    return map;
}

QString canonical(const QString &named)
{
    return named == QLatin1String("blue") ? QStringLiteral("bleu") : named;
}

constexpr unsigned kCreme = 0xF1EFE9;

// Mulberry32: small, fast, and the same sequence everywhere, so every mascot shares one film.
class Mulberry32 {
public:
    explicit Mulberry32(std::uint32_t seed) : m_state(seed) {}
    double next()
    {
        m_state += 0x6D2B79F5u;
        std::uint32_t x = m_state;
        x = (x ^ (x >> 15)) * (x | 1u);
        x ^= x + (x ^ (x >> 7)) * (x | 61u);
        return double(x ^ (x >> 14)) / 4294967296.0;
    }

private:
    std::uint32_t m_state;
};

} // namespace

const std::vector<BotCharacter::PaletteEntry> &BotCharacter::botPalette()
{
    static const std::vector<PaletteEntry> palette = {
        {"encre", 0x0A0A0C},  {"brun", 0x8B5E3C}, {"rouge", 0xE8483F},     {"orange", 0xF08A24},
        {"ambre", 0xF0B429},  {"vert", 0x3ECF8E}, {"turquoise", 0x2FBFA0}, {"bleu", 0x3B93F0},
        {"violet", 0x8B5CF6}, {"rose", 0xE152B0}, {"gris", 0xA3A3A3},      {"creme", kCreme},
    };
    return palette;
}

QColor BotCharacter::color(const QString &named)
{
    const unsigned rgb = paletteMap().value(canonical(named), kCreme);
    return QColor::fromRgb(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
}

bool BotCharacter::isPale(const QString &named)
{
    const auto &map = paletteMap();
    const auto it = map.constFind(canonical(named));
    return it == map.constEnd() || it.value() == kCreme;
}

QColor BotCharacter::displayColor(const QString &named, bool dark)
{
    if (named == QLatin1String("encre") && dark)
        return QColor::fromRgb(74, 74, 82);
    if (!dark && isPale(named))
        return QColor::fromRgb(230, 228, 224);
    return color(named);
}

const std::vector<double> &BotCharacter::blinkTimes()
{
    static const std::vector<double> times = [] {
        std::vector<double> out;
        Mulberry32 rng(0x5EED);
        double t = 1.4;
        while (t < 900) {
            out.push_back(t);
            const double u1 = rng.next();
            const double u2 = rng.next();
            t += 1.9 + 2.7 * u1;
            if (u2 < 0.18) { // a double blink
                out.push_back(t);
                t += 0.24;
            }
        }
        return out;
    }();
    return times;
}

double BotCharacter::cycleSeconds(const QString &name)
{
    static const QHash<QString, double> cycles = {
        {QStringLiteral("thinking"), 2.6}, {QStringLiteral("alert"), 2.4}, {QStringLiteral("notify"), 2.2},
        {QStringLiteral("sleep"), 2.4},    {QStringLiteral("play"), 2.0},  {QStringLiteral("orbit"), 3.4},
        {QStringLiteral("burst"), 2.6},    {QStringLiteral("comet"), 2.4}, {QStringLiteral("swirl"), 1.3},
    };
    return cycles.value(name, 1e9);
}

double BotCharacter::stillTimes(const QString &name)
{
    static const QHash<QString, double> times = {
        {QStringLiteral("thinking"), 1.1}, {QStringLiteral("alert"), 0.75}, {QStringLiteral("notify"), 0.9},
        {QStringLiteral("sleep"), 0.45},   {QStringLiteral("orbit"), 1.2},  {QStringLiteral("burst"), 2.5},
        {QStringLiteral("comet"), 2.4},
    };
    return times.value(name, 1.0);
}
