#pragma once
// Deciding a need: the one way a tool approval, an access request or a question is answered,
// from a card in a chat or from a notification's buttons. The request's path comes from the
// endpoint catalogue, so a need's id is always one encoded path segment; an id that cannot name
// a need (empty, "." or "..") sends nothing at all.

#include "client/apiclient.h"

#include <QMap>
#include <QString>

#include <functional>
#include <optional>

#include <QCoroTask>

class Session;

struct NeedDecision {
    enum class Kind { toolApproval, accessRequest, answer, dismiss };

    Kind kind = Kind::toolApproval;
    QString needId;
    // The tool decision ("allow", "always", "deny"), the access decision ("approve", "deny") or
    // the answer's text.
    QString value;

    static NeedDecision tool(const QString &needId, const QString &decision);
    static NeedDecision access(const QString &needId, bool approve);
    static NeedDecision answer(const QString &needId, const QString &text);
    static NeedDecision dismissal(const QString &needId);

    // The request: none when the id cannot name a need.
    std::optional<QString> path() const;
    std::optional<QMap<QString, QString>> body() const;
};

// Posts the decision, then reloads the needs once, whether or not the service took it; gives
// the post's failure, to `posted` as soon as the post ends (before the reload) and as the result.
// Without an addressable id nothing is posted or reloaded and the answer is none: there is
// nothing to report either.
QCoro::Task<std::optional<Error>> decideNeed(Session *session, NeedDecision decision,
                                             std::function<void(const std::optional<Error> &)> posted = {});
