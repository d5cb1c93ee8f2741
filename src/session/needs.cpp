#include "session/needs.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A JSON number as a whole count, cut toward zero and held inside 64 bits.
std::optional<qint64> countOf(const std::optional<JSON> &v)
{
    if (!v || !v->isNumber())
        return std::nullopt;
    const double d = std::trunc(v->toNumber());
    if (std::isnan(d))
        return 0;
    constexpr double limit = 9.2e18;
    return qint64(std::clamp(d, -limit, limit));
}

std::optional<JSON> key(const std::optional<JSON> &v, const char *name)
{
    if (!v)
        return std::nullopt;
    return v->subscript(QLatin1String(name));
}

qint64 add(qint64 a, qint64 b)
{
    qint64 out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return out;
}

} // namespace

qint64 needsCount(const SessionNeeds &needs)
{
    const std::optional<JSON> counts = needs.inbox.subscript(QStringLiteral("counts"));
    const std::optional<JSON> countsObject = counts && counts->isObject() ? counts : std::nullopt;

    qint64 mentions = 0;
    if (auto n = countOf(key(countsObject, "thread_mentions")))
        mentions = *n;
    else if (auto list = needs.inbox.subscript(QStringLiteral("thread_mentions")); list && list->isArray())
        mentions = list->toArray().size();

    if (countsObject) {
        if (auto badge = countOf(key(countsObject, "badge")))
            return add(*badge, mentions);
    }
    qint64 base = 0;
    if (countsObject)
        base = add(countOf(key(countsObject, "total")).value_or(0),
                   -countOf(key(countsObject, "tool_approvals")).value_or(0));
    qint64 total = add(base, needs.approvals.size());
    total = add(total, needs.questions.size());
    total = add(total, needs.secrets.size());
    return add(total, mentions);
}

QList<JSON> mentionsIn(const JSON &inbox)
{
    QList<JSON> out;
    for (const char *name : {"mentions", "thread_mentions"}) {
        if (auto list = inbox.subscript(QLatin1String(name)); list && list->isArray()) {
            for (const QJsonValue &v : list->toArray())
                out << JSON(v);
        }
    }
    const auto createdAt = [](const JSON &item) {
        const auto v = item.subscript(QStringLiteral("created_at"));
        return v && v->isString() ? v->toString() : QString();
    };
    std::stable_sort(out.begin(), out.end(), [&](const JSON &a, const JSON &b) { return createdAt(a) > createdAt(b); });
    return out;
}
