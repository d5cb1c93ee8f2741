#include "standin/demousage.h"
#include "standin/demo.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cmath>

namespace standin {

namespace {

std::string dump(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

double cents(double v)
{
    return std::round(v * 100) / 100;
}

QJsonObject line(std::initializer_list<std::pair<QString, QJsonValue>> fields)
{
    QJsonObject o;
    for (const auto &[k, v] : fields)
        o.insert(k, v);
    return o;
}

QJsonArray days(const QDate &from, const QDate &to)
{
    QJsonArray out;
    if (!from.isValid() || !to.isValid() || from > to)
        return out;
    const qint64 count = std::min<qint64>(from.daysTo(to) + 1, 400);
    for (qint64 i = 0; i < count; ++i) {
        const QDate d = from.addDays(i);
        // Weekdays cost more than weekends; the days after today nothing.
        if (d > QDate::currentDate()) {
            out.append(QJsonObject{{"day", d.toString(Qt::ISODate)}, {"platform_usd", 0}, {"byo_usd", 0}});
            continue;
        }
        const bool weekend = d.dayOfWeek() >= 6;
        const double platform = cents((weekend ? 1.2 : 6.5) + (d.day() % 5) * 0.9);
        const double byo = cents((weekend ? 0.4 : 2.1) + (d.day() % 3) * 0.7);
        out.append(QJsonObject{{"day", d.toString(Qt::ISODate)}, {"platform_usd", platform}, {"byo_usd", byo}});
    }
    return out;
}

struct Sums {
    double platform = 0;
    double byo = 0;
};

Sums sums(const QJsonArray &byDay)
{
    Sums out;
    for (const QJsonValue &d : byDay) {
        out.platform += d[QStringLiteral("platform_usd")].toDouble();
        out.byo += d[QStringLiteral("byo_usd")].toDouble();
    }
    return out;
}

QJsonObject summary(const QDate &from, const QDate &to)
{
    const QJsonArray byDay = days(from, to);
    const Sums range = sums(byDay);
    const double spent = cents(range.platform + range.byo);
    // The tiles are the current month's whatever the range: only the days and breakdowns follow it.
    const QDate today = QDate::currentDate();
    const Sums month = sums(days(QDate(today.year(), today.month(), 1), today));
    const double monthSpent = cents(month.platform + month.byo);
    QJsonArray byModel{
        line({{"provider", "anthropic"},
              {"model", "claude-sonnet"},
              {"calls", 1843},
              {"input_tokens", 2410000},
              {"output_tokens", 386000},
              {"cost_usd", cents(spent * 0.46)},
              {"avg_ms", 2380}}),
        line({{"provider", "openai"},
              {"model", "gpt-4.1"},
              {"calls", 962},
              {"input_tokens", 1180000},
              {"output_tokens", 212000},
              {"cost_usd", cents(spent * 0.31)},
              {"avg_ms", 1640}}),
        line({{"provider", "google"},
              {"model", "gemini-2.5-flash"},
              {"calls", 2210},
              {"input_tokens", 880000},
              {"output_tokens", 95000},
              {"cost_usd", cents(spent * 0.15)},
              {"avg_ms", 720}}),
        line({{"provider", "xai"},
              {"model", "grok-3-mini"},
              {"calls", 140},
              {"input_tokens", 61000},
              {"output_tokens", 9800},
              {"cost_usd", cents(spent * 0.08)},
              {"avg_ms", 950.5}}),
    };
    QJsonArray byBot{
        line({{"bot_id", "b-atlas"},
              {"name", "Atlas"},
              {"calls", 2110},
              {"input_tokens", 1900000},
              {"output_tokens", 301000},
              {"cost_usd", cents(spent * 0.38)},
              {"avg_ms", 2100}}),
        line({{"bot_id", "b-scout"},
              {"name", "Scout"},
              {"calls", 1320},
              {"input_tokens", 1400000},
              {"output_tokens", 190000},
              {"cost_usd", cents(spent * 0.27)},
              {"avg_ms", 1820}}),
        line({{"bot_id", "b-quill"},
              {"name", "Quill"},
              {"calls", 980},
              {"input_tokens", 720000},
              {"output_tokens", 160000},
              {"cost_usd", cents(spent * 0.2)},
              {"avg_ms", 1310}}),
        line({{"bot_id", "b-gone"},
              {"calls", 420},
              {"input_tokens", 350000},
              {"output_tokens", 40000},
              {"cost_usd", cents(spent * 0.1)},
              {"avg_ms", 880}}),
        line({{"calls", 325},
              {"input_tokens", 61000},
              {"output_tokens", 11800},
              {"cost_usd", cents(spent * 0.05)},
              {"avg_ms", 640}}),
    };
    QJsonArray byUser{
        line({{"name", demo::person("u-demo").name},
              {"calls", 2480},
              {"input_tokens", 2100000},
              {"output_tokens", 330000},
              {"cost_usd", cents(spent * 0.52)},
              {"avg_ms", 1900}}),
        line({{"name", demo::person("u-sam").name},
              {"calls", 1620},
              {"input_tokens", 1500000},
              {"output_tokens", 250000},
              {"cost_usd", cents(spent * 0.33)},
              {"avg_ms", 1700}}),
        line({{"calls", 1055},
              {"input_tokens", 931000},
              {"output_tokens", 122800},
              {"cost_usd", cents(spent * 0.15)},
              {"avg_ms", 1200}}),
    };
    QJsonArray bySource{
        line({{"source", "chat"},
              {"calls", 2900},
              {"input_tokens", 2600000},
              {"output_tokens", 420000},
              {"cost_usd", cents(spent * 0.55)},
              {"avg_ms", 2000}}),
        line({{"source", "room"},
              {"calls", 1100},
              {"input_tokens", 980000},
              {"output_tokens", 150000},
              {"cost_usd", cents(spent * 0.2)},
              {"avg_ms", 1750}}),
        line({{"source", "routine"},
              {"calls", 640},
              {"input_tokens", 560000},
              {"output_tokens", 80000},
              {"cost_usd", cents(spent * 0.15)},
              {"avg_ms", 1400}}),
        line({{"source", "webhook"},
              {"calls", 310},
              {"input_tokens", 260000},
              {"output_tokens", 40000},
              {"cost_usd", cents(spent * 0.07)},
              {"avg_ms", 990}}),
        line({{"source", "memory"},
              {"calls", 205},
              {"input_tokens", 91000},
              {"output_tokens", 12800},
              {"cost_usd", cents(spent * 0.03)},
              {"avg_ms", 430}}),
    };
    QJsonArray top{
        line({{"title", "Launch checklist"}, {"bot_name", "Atlas"}, {"calls", 214}, {"cost_usd", cents(spent * 0.12)}}),
        line({{"title", "Competitor launches"},
              {"bot_name", "Scout"},
              {"calls", 156},
              {"cost_usd", cents(spent * 0.08)}}),
        line({{"title", "Launch planning"}, {"room_id", "r-launch"}, {"calls", 98}, {"cost_usd", cents(spent * 0.05)}}),
        line(
            {{"title", "Press release draft"}, {"bot_name", "Quill"}, {"calls", 1}, {"cost_usd", cents(spent * 0.02)}}),
    };
    int calls = 0;
    for (const QJsonValue &l : byModel)
        calls += l[QStringLiteral("calls")].toInt();
    return QJsonObject{{"month_to_date_usd", monthSpent},
                       {"projected_month_usd", cents(monthSpent * 1.35)},
                       {"budget_usd", 500},
                       {"included_usd", 200},
                       {"plan", QJsonObject{{"name", "Team"}, {"included_usd", 200}}},
                       {"platform_usd", cents(month.platform)},
                       {"byo_usd", cents(month.byo)},
                       {"calls", calls},
                       {"by_day", byDay},
                       {"by_model", byModel},
                       {"by_bot", byBot},
                       {"by_user", byUser},
                       {"by_source", bySource},
                       {"top_threads", top}};
}

QJsonObject mine()
{
    return QJsonObject{{"month_to_date_usd", 18.42},
                       {"calls", 1234},
                       {"by_bot", QJsonArray{line({{"bot_id", "b-atlas"},
                                                   {"name", "Atlas"},
                                                   {"calls", 812},
                                                   {"input_tokens", 640000},
                                                   {"output_tokens", 98000},
                                                   {"cost_usd", 11.3},
                                                   {"avg_ms", 2100}}),
                                             line({{"bot_id", "b-scout"},
                                                   {"name", "Scout"},
                                                   {"calls", 422},
                                                   {"input_tokens", 310000},
                                                   {"output_tokens", 41000},
                                                   {"cost_usd", 7.12},
                                                   {"avg_ms", 860}})}}};
}

} // namespace

std::optional<Reply> routeUsage(const Request &r)
{
    if (r.method != "GET")
        return std::nullopt;
    if (r.path == "/api/usage/summary") {
        const QDate from = QDate::fromString(QString::fromStdString(r.param("from")), Qt::ISODate);
        const QDate to = QDate::fromString(QString::fromStdString(r.param("to")), Qt::ISODate);
        if (!from.isValid() || !to.isValid())
            return Reply::error(400, "from and to must be dates");
        return Reply::json(dump(summary(from, to)));
    }
    if (r.path == "/api/usage/mine")
        return Reply::json(dump(mine()));
    if (r.path == "/api/usage/export.csv") {
        const QDate from = QDate::fromString(QString::fromStdString(r.param("from")), Qt::ISODate);
        const QDate to = QDate::fromString(QString::fromStdString(r.param("to")), Qt::ISODate);
        if (!from.isValid() || !to.isValid())
            return Reply::error(400, "from and to must be dates");
        std::string csv = "day,platform_usd,byo_usd\r\n";
        for (const QJsonValue &d : days(from, to))
            csv += d[QStringLiteral("day")].toString().toStdString() + ','
                   + QString::number(d[QStringLiteral("platform_usd")].toDouble(), 'f', 2).toStdString() + ','
                   + QString::number(d[QStringLiteral("byo_usd")].toDouble(), 'f', 2).toStdString() + "\r\n";
        return Reply::text(csv, 200, "text/csv; charset=utf-8");
    }
    return std::nullopt;
}

} // namespace standin
