#pragma once
// What the Usage & Billing pane shows, free of widgets: the range choices and their dates, the
// query, the view and plan rules, the formatting of amounts, counts and response times, the name
// tables, the tiles, the conversations and the breakdown table. The service prices everything;
// here the figures are only picked, summed, sorted, scaled and formatted (amounts in US dollars).

#include "client/models.h"

#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace usage {

// ---- Ranges

struct RangeChoice {
    const char *tag;
    const char *title;
};
inline constexpr RangeChoice rangeChoices[] = {{"month", "This month"},
                                               {"last", "Last month"},
                                               {"7d", "Last 7 days"},
                                               {"custom", "Custom"}};

// The first and last day of a range choice at `now` (local calendar arithmetic); "custom" gives
// the picked dates as they are, an unknown tag the current month.
std::pair<QDateTime, QDateTime> rangeDates(const QString &range, const QDateTime &customFrom, const QDateTime &customTo,
                                           const QDateTime &now);
// The first instant of the month that holds `now`.
QDateTime monthStart(const QDateTime &now);
// "YYYY-MM-DD" of a date in its own time zone.
QString dayText(const QDateTime &date);
// "from=<day>&to=<day>".
QString query(const std::pair<QDateTime, QDateTime> &dates);
// A day of the service's daily list: its first ten characters as YYYY-MM-DD; invalid otherwise.
QDate parseDay(const QString &text);

// ---- Rules

// The personal view: a reply without a breakdown by model.
bool isPersonal(const std::optional<Usage> &usage);
// Owners and admins see the plan.
bool showsPlan(const std::optional<Me> &me);

// ---- Formatting (in `locale`)

QString money(std::optional<double> usd, const QLocale &locale = {});
// The "Model calls" tile: grouping, fraction digits only when present.
QString plainNumber(std::optional<double> value, const QLocale &locale = {});
// Truncated toward zero, with grouping.
QString wholeCount(std::optional<double> value, const QLocale &locale = {});
// 1.2K, 3.4M; a missing count reads 0.
QString compactCount(std::optional<double> value, const QLocale &locale = {});
// "–", "850 ms" or "2.4 s".
QString avgResponse(std::optional<double> ms);

QString providerName(const std::optional<QString> &provider);
QString sourceName(const std::optional<QString> &source);

QColor usageBlue();
QColor ownKeysGrey();

// ---- Tiles, conversations, plan

struct Tile {
    QString value;
    QString label;
    std::optional<double> progress; // clamped to 0...1
};
QList<Tile> personalTiles(const std::optional<Usage> &usage, const QLocale &locale = {});
QList<Tile> organisationTiles(const std::optional<Usage> &usage, const QLocale &locale = {});

struct Conversation {
    QString title;
    QString detail; // bot name and calls, joined with " · "
    QString cost;
};
QList<Conversation> conversations(const std::optional<Usage> &usage, const QLocale &locale = {});

QString planLine(const std::optional<Usage> &usage, const QLocale &locale = {});

// ---- Daily chart

struct DayPoint {
    QDate date;
    double platform = 0;
    double byo = 0;
};
QList<DayPoint> dayPoints(const std::optional<Usage> &usage);
// Some day cost something.
bool anyCost(const QList<DayPoint> &points);
// The chart's days, from the range's first to its last day; empty when the range runs backwards.
QList<QDate> chartDays(const std::pair<QDateTime, QDateTime> &dates);

// ---- Breakdown

struct BreakdownChoice {
    const char *tag;
    const char *title;
};
inline constexpr BreakdownChoice breakdownChoices[] = {{"model", "Model"},
                                                       {"bot", "Teammate"},
                                                       {"user", "Person"},
                                                       {"source", "Source"}};

QList<Usage::Line> lines(const std::optional<Usage> &usage, const QString &by);
// By cost, the largest first; equal costs keep the reply's order.
QList<Usage::Line> sortedByCost(QList<Usage::Line> lines);
// The sum of the costs, at least 1e-9.
double total(const QList<Usage::Line> &lines);

inline constexpr double shareBarWidth = 56;

struct TableRow {
    QStringList names; // provider and model, or one name
    QString calls;
    QString tokens;
    QString cost;
    double bar = 0; // 0...shareBarWidth
    QString avg;
};
// The name cells of the header, then "Calls", "Tokens in / out", "Cost ↓", "Avg response".
QStringList tableHeader(const QString &kind);
TableRow tableRow(const QString &kind, const Usage::Line &line, double total, const QLocale &locale = {});
// The rows of a breakdown, sorted; what the table shows.
QList<TableRow> table(const QString &kind, const QList<Usage::Line> &lines, const QLocale &locale = {});

} // namespace usage
