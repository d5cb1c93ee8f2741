#include "settings/accountrecords.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <cmath>

namespace {

QString plural(qint64 n, const char *unit)
{
    return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(unit)).arg(n == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

QString initialOf(const QString &text)
{
    if (text.isEmpty())
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return text.left(end > 0 ? end : 1).toUpper();
}

// ---- Time stamps

namespace accounttime {

std::optional<QDateTime> parseStamp(const std::optional<QString> &stamp)
{
    if (!stamp)
        return std::nullopt;
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}$"));
    const QString head = stamp->left(19);
    if (!shape.match(head).hasMatch())
        return std::nullopt;
    QDateTime date = QDateTime::fromString(head + u'Z', Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

QString relative(const QDateTime &date, const QDateTime &now)
{
    const qint64 seconds = date.secsTo(now); // positive: in the past
    const bool past = seconds >= 0;
    const qint64 s = std::llabs(seconds);
    const auto phrase = [past](const QString &amount) {
        return past ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
    };
    if (s < 60)
        return QStringLiteral("now");
    if (s < 3600)
        return phrase(plural(s / 60, "minute"));
    if (s < 86400)
        return phrase(plural(s / 3600, "hour"));
    const qint64 days = s / 86400;
    if (days == 1)
        return past ? QStringLiteral("yesterday") : QStringLiteral("tomorrow");
    if (days < 7)
        return phrase(plural(days, "day"));
    if (days < 30) {
        const qint64 weeks = days / 7;
        return weeks == 1 ? (past ? QStringLiteral("last week") : QStringLiteral("next week"))
                          : phrase(plural(weeks, "week"));
    }
    if (days < 365) {
        const qint64 months = days / 30;
        return months == 1 ? (past ? QStringLiteral("last month") : QStringLiteral("next month"))
                           : phrase(plural(months, "month"));
    }
    const qint64 years = days / 365;
    return years == 1 ? (past ? QStringLiteral("last year") : QStringLiteral("next year"))
                      : phrase(plural(years, "year"));
}

} // namespace accounttime

// ---- Devices

namespace devicerules {

Kind kind(const std::optional<QString> &client)
{
    if (client == QStringLiteral("Mac"))
        return {QStringLiteral("Computer"), QStringLiteral("desktopcomputer")};
    if (client == QStringLiteral("iOS"))
        return {QStringLiteral("iOS"), QStringLiteral("iphone")};
    return {QStringLiteral("Browser"), QStringLiteral("globe")};
}

QString displayName(const Device &d)
{
    if (d.deviceName)
        return *d.deviceName;
    return d.browser.value_or(QStringLiteral("Unknown")) + QStringLiteral(" on ")
           + d.os.value_or(QStringLiteral("Unknown"));
}

QString title(const Device &d)
{
    return displayName(d) + (d.current.value_or(false) ? QStringLiteral(" (this computer)") : QString());
}

bool isOnline(const Device &d, const QDateTime &now)
{
    if (d.current.value_or(false))
        return true;
    const std::optional<QDateTime> seen = accounttime::parseStamp(d.lastSeenAt);
    return seen && double(now.msecsTo(*seen)) / 1000.0 > -600.0;
}

QString status(const Device &d, const QDateTime &now)
{
    const QString label = kind(d.client).label;
    if (isOnline(d, now))
        return label + QStringLiteral(" · Online now");
    const std::optional<QDateTime> seen = accounttime::parseStamp(d.lastSeenAt);
    return label + QStringLiteral(" · Last active ")
           + (seen ? accounttime::relative(*seen, now) : QStringLiteral("a while ago"));
}

QList<Device> ordered(const DeviceSessions &sessions)
{
    QList<Device> out;
    if (sessions.current)
        out.append(*sessions.current);
    out.append(sessions.others);
    return out;
}

} // namespace devicerules

// ---- Memory

namespace memoryrules {

QString detail(const MemoryRow &row, const QLocale &locale)
{
    QStringList parts;
    if (row.botName)
        parts.append(*row.botName);
    if (const std::optional<QDateTime> learned = accounttime::parseStamp(row.learnedAt))
        parts.append(locale.toString(learned->toLocalTime().date(), QLocale::ShortFormat));
    return parts.join(QStringLiteral(" · "));
}

} // namespace memoryrules

// ---- Members

namespace memberrules {

Controls controls(const OrgMember &member, const std::optional<Me> &me)
{
    Controls c;
    c.own = me && me->user && me->user->id == member.id;
    const bool viewerIsOwner = me && me->org && me->org->role == QStringLiteral("owner");
    c.locked = c.own || (member.role == QLatin1String("owner") && !viewerIsOwner);
    c.picker = !c.locked && member.role != QLatin1String("owner");
    c.remove = !c.locked;
    return c;
}

QString capitalized(const QString &role)
{
    QString out = role.toLower();
    bool start = true;
    for (QChar &c : out) {
        if (start && c.isLetter())
            c = c.toUpper();
        start = c.isSpace();
    }
    return out;
}

QString initial(const OrgMember &member)
{
    return initialOf(member.name.value_or(member.email));
}

QString label(const OrgMember &member, const std::optional<Me> &me)
{
    return member.name.value_or(QString()) + (controls(member, me).own ? QStringLiteral(" (you)") : QString());
}

} // namespace memberrules

// ---- Connectors

namespace connectorrules {

Pill pill(const QString &status, const std::optional<QString> &error)
{
    Pill p{Tone::secondary, QStringLiteral("New"), {}};
    if (status == QLatin1String("ok"))
        p = {Tone::green, QStringLiteral("Ok"), {}};
    else if (status == QLatin1String("error"))
        p = {Tone::red, error.value_or(QStringLiteral("Error")), {}};
    else if (status == QLatin1String("needs_auth"))
        p = {Tone::orange, QStringLiteral("Needs auth"), {}};
    p.help = error.value_or(p.label);
    return p;
}

} // namespace connectorrules

// ---- Recent commands

namespace runrules {

Status status(const RecentRun &run)
{
    if (run.status == QLatin1String("done")) {
        const qint64 code = run.exitCode.value_or(0);
        return {QStringLiteral("Exit %1").arg(code), run.exitCode == qint64(0) ? Tone::green : Tone::red};
    }
    if (run.status == QLatin1String("denied"))
        return {QStringLiteral("Denied"), Tone::normal};
    if (run.status == QLatin1String("failed"))
        return {QStringLiteral("Expired"), Tone::normal};
    return {QStringLiteral("Waiting"), Tone::normal};
}

QList<RecentRun> recent(const QList<RecentRun> &reply)
{
    QList<RecentRun> runs;
    for (const RecentRun &r : reply)
        if (r.kind == QStringLiteral("run"))
            runs.append(r);
    if (runs.size() > 20)
        runs = runs.mid(runs.size() - 20);
    std::reverse(runs.begin(), runs.end());
    return runs;
}

QString detail(const RecentRun &run, const QDateTime &now)
{
    QStringList parts;
    if (run.botName)
        parts.append(*run.botName);
    if (const std::optional<QDateTime> created = accounttime::parseStamp(run.createdAt))
        parts.append(accounttime::relative(*created, now));
    return parts.join(QStringLiteral(" · "));
}

QString engineTitle(const QString &engine)
{
    if (engine == QLatin1String("claude"))
        return QStringLiteral("Claude Code");
    if (engine == QLatin1String("codex"))
        return QStringLiteral("Codex");
    if (engine == QLatin1String("grok"))
        return QStringLiteral("Grok");
    return engine;
}

} // namespace runrules
