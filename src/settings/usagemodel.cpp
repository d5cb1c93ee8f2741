#include "settings/usagemodel.h"

#include <QHash>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <limits>

namespace usage {

namespace {

// A count as the integer it is truncated to, kept inside what an integer can hold.
qint64 truncated(double value)
{
    if (!std::isfinite(value))
        return 0;
    const double t = std::trunc(value);
    constexpr double top = 9.2e18;
    return qint64(std::clamp(t, -top, top));
}

QString nameFrom(const QHash<QString, QString> &table, const std::optional<QString> &key)
{
    const QString k = key.value_or(QString());
    return table.value(k, k);
}

} // namespace

// ---- Ranges

QDateTime monthStart(const QDateTime &now)
{
    const QDate day = now.date();
    return QDateTime(QDate(day.year(), day.month(), 1), QTime(0, 0), now.timeZone());
}

std::pair<QDateTime, QDateTime> rangeDates(const QString &range, const QDateTime &customFrom, const QDateTime &customTo,
                                           const QDateTime &now)
{
    const QDateTime start = monthStart(now);
    if (range == QLatin1String("last"))
        return {start.addMonths(-1), start.addDays(-1)};
    if (range == QLatin1String("7d"))
        return {now.addDays(-6), now};
    if (range == QLatin1String("custom"))
        return {customFrom, customTo};
    return {start, start.addMonths(1).addDays(-1)};
}

QString dayText(const QDateTime &date)
{
    return date.date().toString(Qt::ISODate);
}

QString query(const std::pair<QDateTime, QDateTime> &dates)
{
    return QStringLiteral("from=") + dayText(dates.first) + QStringLiteral("&to=") + dayText(dates.second);
}

QDate parseDay(const QString &text)
{
    const QString head = text.left(10);
    // Only the full form: four-digit year, two-digit month and day.
    if (head.size() != 10 || head[4] != u'-' || head[7] != u'-')
        return {};
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!head[i].isDigit() || head[i].unicode() > 127)
            return {};
    return QDate::fromString(head, Qt::ISODate);
}

// ---- Rules

bool isPersonal(const std::optional<Usage> &usage)
{
    return usage && !usage->byModel;
}

bool showsPlan(const std::optional<Me> &me)
{
    const QString role = me && me->org ? me->org->role.value_or(QString()) : QString();
    return role == QLatin1String("owner") || role == QLatin1String("admin");
}

// ---- Formatting

QString money(std::optional<double> usd, const QLocale &given)
{
    // The bare C locale (no LANG set) writes dollars as a US one does.
    const QLocale locale = given.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : given;
    double v = usd.value_or(0);
    if (!std::isfinite(v))
        v = 0;
    // The locale's own sign where its currency is the dollar, else one that says which dollar.
    const QString symbol = locale.currencySymbol(QLocale::CurrencyIsoCode) == QLatin1String("USD")
                               ? locale.currencySymbol(QLocale::CurrencySymbol)
                               : QStringLiteral("US$");
    // A minus sign, not the accounting parentheses some locales use.
    if (v < 0 && std::round(v * 100) != 0)
        return locale.negativeSign() + locale.toCurrencyString(-v, symbol, 2);
    return locale.toCurrencyString(std::abs(v) < 0.005 ? 0.0 : v, symbol, 2);
}

QString plainNumber(std::optional<double> value, const QLocale &locale)
{
    double v = value.value_or(0);
    if (!std::isfinite(v))
        v = 0;
    // At most three fraction digits, none when the number is whole.
    v = std::round(v * 1000) / 1000;
    if (v == std::trunc(v) && std::abs(v) < 9e18)
        return locale.toString(qint64(v));
    return locale.toString(v, 'f', QLocale::FloatingPointShortest);
}

QString wholeCount(std::optional<double> value, const QLocale &locale)
{
    return locale.toString(truncated(value.value_or(0)));
}

QString compactCount(std::optional<double> value, const QLocale &locale)
{
    double v = value.value_or(0);
    if (!std::isfinite(v))
        v = 0;
    static const char *const units[] = {"", "K", "M", "B", "T"};
    const bool negative = v < 0;
    double a = std::abs(v);
    size_t unit = 0;
    while (a >= 1000 && unit + 1 < std::size(units)) {
        a /= 1000;
        ++unit;
    }
    // One decimal below ten (1.2K), whole numbers above (12K, 123K); 999.96K is 1M.
    double shown = a < 10 ? std::round(a * 10) / 10 : std::round(a);
    if (shown >= 1000 && unit + 1 < std::size(units)) {
        shown = 1;
        ++unit;
    }
    QString text = shown == std::trunc(shown) ? locale.toString(qint64(shown)) : locale.toString(shown, 'f', 1);
    if (negative && shown != 0)
        text.prepend(locale.negativeSign());
    return text + QLatin1String(units[unit]);
}

QString avgResponse(std::optional<double> ms)
{
    if (!ms || !std::isfinite(*ms))
        return QStringLiteral("\u2013");
    if (*ms >= 1000)
        return QString::asprintf("%.1f s", *ms / 1000);
    return QString::number(truncated(*ms)) + QStringLiteral(" ms");
}

QString providerName(const std::optional<QString> &provider)
{
    static const QHash<QString, QString> names = {{QStringLiteral("google"), QStringLiteral("Google Gemini")},
                                                  {QStringLiteral("openai"), QStringLiteral("OpenAI")},
                                                  {QStringLiteral("xai"), QStringLiteral("xAI Grok")},
                                                  {QStringLiteral("anthropic"), QStringLiteral("Anthropic")},
                                                  {QStringLiteral("custom"), QStringLiteral("Custom")}};
    return nameFrom(names, provider);
}

QString sourceName(const std::optional<QString> &source)
{
    static const QHash<QString, QString> names = {{QStringLiteral("chat"), QStringLiteral("Chats")},
                                                  {QStringLiteral("room"), QStringLiteral("Rooms")},
                                                  {QStringLiteral("routine"), QStringLiteral("Automations")},
                                                  {QStringLiteral("webhook"), QStringLiteral("Webhooks")},
                                                  {QStringLiteral("checkin"), QStringLiteral("Check-ins")},
                                                  {QStringLiteral("handoff"), QStringLiteral("Handoffs")},
                                                  {QStringLiteral("memory"), QStringLiteral("Memory")},
                                                  {QStringLiteral("routing"), QStringLiteral("Routing")},
                                                  {QStringLiteral("other"), QStringLiteral("Other")}};
    return nameFrom(names, source);
}

QColor usageBlue()
{
    return QColor(36, 131, 255);
}
QColor ownKeysGrey()
{
    return QColor(143, 141, 138);
}

// ---- Tiles, conversations, plan

namespace {

std::optional<double> fraction(double part, double whole)
{
    const double f = part / whole;
    return std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : 0.0;
}

} // namespace

QList<Tile> personalTiles(const std::optional<Usage> &usage, const QLocale &locale)
{
    return {Tile{money(usage ? usage->monthToDateUsd : 0, locale), QStringLiteral("This month"), std::nullopt},
            Tile{plainNumber(usage ? usage->calls : std::nullopt, locale), QStringLiteral("Model calls"),
                 std::nullopt}};
}

QList<Tile> organisationTiles(const std::optional<Usage> &usage, const QLocale &locale)
{
    const double spent = usage ? usage->monthToDateUsd : 0;
    const double budget = usage ? usage->budgetUsd.value_or(0) : 0;
    const double included = usage ? usage->includedUsd.value_or(0) : 0;
    const double platform = usage ? usage->platformUsd.value_or(0) : 0;
    QList<Tile> tiles;
    if (budget > 0)
        tiles << Tile{money(spent, locale),
                      QStringLiteral("This month \u00b7 of ") + money(budget, locale) + QStringLiteral(" budget"),
                      fraction(spent, budget)};
    else
        tiles << Tile{money(spent, locale), QStringLiteral("This month"), std::nullopt};
    tiles << Tile{money(usage ? usage->projectedMonthUsd : std::nullopt, locale), QStringLiteral("Projected"),
                  std::nullopt};
    if (included > 0)
        tiles << Tile{money(platform, locale),
                      QStringLiteral("Vantrel Bot tokens \u00b7 of ") + money(included, locale),
                      fraction(platform, included)};
    else
        tiles << Tile{money(platform, locale), QStringLiteral("Vantrel Bot tokens"), std::nullopt};
    tiles << Tile{money(usage ? usage->byoUsd : std::nullopt, locale), QStringLiteral("Your keys"), std::nullopt};
    return tiles;
}

QList<Conversation> conversations(const std::optional<Usage> &usage, const QLocale &locale)
{
    QList<Conversation> out;
    if (!usage || !usage->topThreads)
        return out;
    for (const Usage::Top &top : *usage->topThreads) {
        Conversation c;
        c.title = top.title ? *top.title : top.roomId ? QStringLiteral("Room") : QStringLiteral("Untitled");
        const qint64 n = truncated(top.calls.value_or(0));
        QStringList parts;
        if (top.botName)
            parts << *top.botName;
        parts << locale.toString(n) + (n == 1 ? QStringLiteral(" call") : QStringLiteral(" calls"));
        c.detail = parts.join(QStringLiteral(" \u00b7 "));
        c.cost = money(top.costUsd, locale);
        out << c;
    }
    return out;
}

QString planLine(const std::optional<Usage> &usage, const QLocale &locale)
{
    const std::optional<Usage::Plan> plan = usage ? usage->plan : std::nullopt;
    QString line = QStringLiteral("Current plan: ")
                   + (plan && plan->name ? *plan->name : QStringLiteral("Vantrel Bot"));
    std::optional<double> allowance = plan ? plan->includedUsd : std::nullopt;
    if (!allowance && usage)
        allowance = usage->includedUsd;
    if (allowance)
        line += QStringLiteral(" \u00b7 ") + money(allowance, locale) + QStringLiteral(" included / month");
    return line;
}

// ---- Daily chart

QList<DayPoint> dayPoints(const std::optional<Usage> &usage)
{
    QList<DayPoint> points;
    if (!usage || !usage->byDay)
        return points;
    points.reserve(usage->byDay->size());
    for (const Usage::Day &day : *usage->byDay) {
        const QDate date = parseDay(day.day);
        if (date.isValid())
            points << DayPoint{date, day.platformUsd.value_or(0), day.byoUsd.value_or(0)};
    }
    return points;
}

bool anyCost(const QList<DayPoint> &points)
{
    return std::any_of(points.begin(), points.end(), [](const DayPoint &p) { return p.platform + p.byo != 0; });
}

QList<QDate> chartDays(const std::pair<QDateTime, QDateTime> &dates)
{
    QList<QDate> days;
    const QDate first = dates.first.date();
    const QDate last = dates.second.date();
    if (!first.isValid() || !last.isValid() || first > last)
        return days;
    // A range longer than a few years is drawn by its last years only.
    const qint64 count = std::min<qint64>(first.daysTo(last) + 1, 3 * 366);
    days.reserve(int(count));
    for (QDate d = last.addDays(-(count - 1)); d <= last; d = d.addDays(1))
        days << d;
    return days;
}

// ---- Breakdown

QList<Usage::Line> lines(const std::optional<Usage> &usage, const QString &by)
{
    if (!usage)
        return {};
    const std::optional<QList<Usage::Line>> *list = nullptr;
    if (by == QLatin1String("model"))
        list = &usage->byModel;
    else if (by == QLatin1String("bot"))
        list = &usage->byBot;
    else if (by == QLatin1String("user"))
        list = &usage->byUser;
    else if (by == QLatin1String("source"))
        list = &usage->bySource;
    return list && *list ? **list : QList<Usage::Line>();
}

QList<Usage::Line> sortedByCost(QList<Usage::Line> lines)
{
    std::stable_sort(lines.begin(), lines.end(), [](const Usage::Line &a, const Usage::Line &b) {
        return a.costUsd.value_or(0) > b.costUsd.value_or(0);
    });
    return lines;
}

double total(const QList<Usage::Line> &lines)
{
    double sum = 0;
    for (const Usage::Line &line : lines)
        sum += line.costUsd.value_or(0);
    return std::max(sum, 1e-9);
}

QStringList tableHeader(const QString &kind)
{
    QStringList header;
    if (kind == QLatin1String("model"))
        header << QStringLiteral("Provider") << QStringLiteral("Model");
    else if (kind == QLatin1String("bot"))
        header << QStringLiteral("Teammate");
    else if (kind == QLatin1String("user"))
        header << QStringLiteral("Person");
    else if (kind == QLatin1String("source"))
        header << QStringLiteral("Source");
    else
        header << QString();
    return header << QStringLiteral("Calls") << QStringLiteral("Tokens in / out") << QStringLiteral("Cost \u2193")
                  << QStringLiteral("Avg response");
}

TableRow tableRow(const QString &kind, const Usage::Line &line, double total, const QLocale &locale)
{
    TableRow row;
    if (kind == QLatin1String("model"))
        row.names << providerName(line.provider) << line.model.value_or(QString());
    else if (kind == QLatin1String("bot"))
        row.names << (line.name    ? *line.name
                      : line.botId ? QStringLiteral("Deleted teammate")
                                   : QStringLiteral("No teammate"));
    else if (kind == QLatin1String("user"))
        row.names << line.name.value_or(QStringLiteral("Unknown"));
    else
        row.names << sourceName(line.source);
    row.calls = wholeCount(line.calls, locale);
    row.tokens = compactCount(line.inputTokens, locale) + QStringLiteral(" / ")
                 + compactCount(line.outputTokens, locale);
    row.cost = money(line.costUsd, locale);
    // Refunds (negative costs) and totals that negative lines shrink stay inside the bar.
    const double width = line.costUsd.value_or(0) * shareBarWidth / total;
    row.bar = std::isfinite(width) ? std::clamp(width, 0.0, shareBarWidth) : 0;
    row.avg = avgResponse(line.avgMs);
    return row;
}

QList<TableRow> table(const QString &kind, const QList<Usage::Line> &lines, const QLocale &locale)
{
    const QList<Usage::Line> sorted = sortedByCost(lines);
    const double sum = total(sorted);
    QList<TableRow> rows;
    rows.reserve(sorted.size());
    for (const Usage::Line &line : sorted)
        rows << tableRow(kind, line, sum, locale);
    return rows;
}

} // namespace usage
