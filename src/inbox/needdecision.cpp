#include "inbox/needdecision.h"

#include "client/endpoints.h"
#include "client/origin.h"
#include "session/session.h"

#include <QPointer>

NeedDecision NeedDecision::tool(const QString &needId, const QString &decision)
{
    return {Kind::toolApproval, needId, decision};
}

NeedDecision NeedDecision::access(const QString &needId, bool approve)
{
    return {Kind::accessRequest, needId, approve ? QStringLiteral("approve") : QStringLiteral("deny")};
}

NeedDecision NeedDecision::answer(const QString &needId, const QString &text)
{
    return {Kind::answer, needId, text};
}

NeedDecision NeedDecision::dismissal(const QString &needId)
{
    return {Kind::dismiss, needId, {}};
}

std::optional<QString> NeedDecision::path() const
{
    QString path;
    switch (kind) {
    case Kind::toolApproval:
        path = endpoints::toolApprovalDecision(needId);
        break;
    case Kind::accessRequest:
        path = endpoints::accessRequestDecision(needId, value);
        break;
    case Kind::answer:
        path = endpoints::questionAnswer(needId);
        break;
    case Kind::dismiss:
        path = endpoints::questionDismiss(needId);
        break;
    }
    // The catalogue marks an id that is no path segment of its own; no such request is made.
    if (path.contains(QLatin1String(refusedSegment)))
        return std::nullopt;
    return path;
}

std::optional<QMap<QString, QString>> NeedDecision::body() const
{
    switch (kind) {
    case Kind::toolApproval:
        return QMap<QString, QString>{{QStringLiteral("decision"), value}};
    case Kind::answer:
        return QMap<QString, QString>{{QStringLiteral("answer"), value}};
    case Kind::accessRequest:
    case Kind::dismiss:
        break;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<Error>> decideNeed(Session *session, NeedDecision decision,
                                             std::function<void(const std::optional<Error> &)> posted)
{
    const std::optional<QString> path = decision.path();
    if (!path || !session)
        co_return std::nullopt;
    QPointer<Session> alive(session);
    std::optional<QMap<QString, QString>> body = decision.body();
    const std::optional<Error> error = co_await session->post(*path, std::move(body));
    if (posted)
        posted(error);
    if (alive)
        co_await alive->loadNeeds();
    co_return error;
}
