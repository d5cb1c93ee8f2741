#include "client/endpoints.h"

#include "client/origin.h"

#include <QJsonArray>

namespace endpoints {

namespace {
QString under(const char *prefix, const QString &id, const char *suffix = "")
{
    return QLatin1String(prefix) + pathSegment(id) + QLatin1String(suffix);
}

QString page(QString path, int limit, const std::optional<QString> &before)
{
    path += QStringLiteral("?limit=") + QString::number(limit);
    if (before)
        path += QStringLiteral("&before=") + queryValue(*before);
    return path;
}

QString events(const QString &selector, const std::optional<QString> &after)
{
    QString path = QStringLiteral("/api/events?") + selector;
    if (after)
        path += QStringLiteral("&after=") + queryValue(*after);
    return path;
}
} // namespace

QString bot(const QString &botId)
{
    return under("/api/bots/", botId);
}
QString botThreads(const QString &botId)
{
    return under("/api/bots/", botId, "/threads");
}
QString botProfile(const QString &botId)
{
    return under("/api/bots/", botId, "/profile");
}
QString thread(const QString &threadId)
{
    return under("/api/threads/", threadId);
}
QString threadMessages(const QString &threadId)
{
    return under("/api/threads/", threadId, "/messages");
}
QString threadMessagesPage(const QString &threadId, int limit, const std::optional<QString> &before)
{
    return page(threadMessages(threadId), limit, before);
}
QString threadModel(const QString &threadId)
{
    return under("/api/threads/", threadId, "/model");
}
QString messageReactions(const QString &messageId)
{
    return under("/api/messages/", messageId, "/reactions");
}
QString routine(const QString &routineId)
{
    return under("/api/routines/", routineId);
}
QString botMemory(const QString &botId)
{
    return QStringLiteral("/api/memory?scope=mine&bot_id=") + queryValue(botId);
}

QString toolApprovalDecision(const QString &approvalId)
{
    return under("/api/tool-approvals/", approvalId, "/decide");
}
QString accessRequestDecision(const QString &requestId, const QString &decision)
{
    return under("/api/access-requests/", requestId) + u'/' + pathSegment(decision);
}
QString questionAnswer(const QString &questionId)
{
    return under("/api/questions/", questionId, "/answer");
}
QString questionDismiss(const QString &questionId)
{
    return under("/api/questions/", questionId, "/dismiss");
}

QString deviceJobApprove(const QString &jobId)
{
    return under("/api/device-jobs/", jobId, "/approve");
}
QString deviceJobResult(const QString &jobId)
{
    return under("/api/device-jobs/", jobId, "/result");
}
QString deviceJobDeny(const QString &jobId)
{
    return under("/api/device-jobs/", jobId, "/deny");
}

QString room(const QString &roomId)
{
    return under("/api/rooms/", roomId);
}
QString roomMessages(const QString &roomId)
{
    return under("/api/rooms/", roomId, "/messages");
}
QString roomMessagesPage(const QString &roomId, int limit, const std::optional<QString> &before)
{
    return page(roomMessages(roomId), limit, before);
}

QString search(const QString &text)
{
    return QStringLiteral("/api/search?q=") + queryValue(text);
}
QString session(const QString &sessionId)
{
    return under("/api/sessions/", sessionId);
}
QString member(const QString &memberId)
{
    return under("/api/orgs/mine/members/", memberId);
}
QString memory(const QString &memoryId)
{
    return under("/api/memory/", memoryId);
}
QString usageSummary(const QString &from, const QString &to)
{
    return QStringLiteral("/api/usage/summary?from=") + queryValue(from) + QStringLiteral("&to=") + queryValue(to);
}
QString usageExport(const QString &from, const QString &to)
{
    return QStringLiteral("/api/usage/export.csv?from=") + queryValue(from) + QStringLiteral("&to=") + queryValue(to);
}

QString file(const QString &attachmentId)
{
    return under("/api/files/", attachmentId);
}
QString boardEvents(const std::optional<QString> &after)
{
    return events(QStringLiteral("board=1"), after);
}
QString threadEvents(const QString &threadId, const std::optional<QString> &after)
{
    return events(QStringLiteral("thread_id=") + queryValue(threadId), after);
}
QString roomEvents(const QString &roomId, const std::optional<QString> &after)
{
    return events(QStringLiteral("room_id=") + queryValue(roomId), after);
}

} // namespace endpoints

namespace api {

QCoro::Task<Result<Reply<Me>>> me(ApiClient &client)
{
    return client.request<Me>(endpoints::me);
}

QCoro::Task<Result<Reply<OK>>> signInWithPassword(ApiClient &client, QString email, QString password)
{
    return client.request<OK>(endpoints::password, "POST",
                              QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
}

QCoro::Task<Result<Reply<OK>>> requestCode(ApiClient &client, QString email)
{
    return client.request<OK>(endpoints::code, "POST", QJsonObject{{QStringLiteral("email"), email}});
}

QCoro::Task<Result<Reply<OK>>> verifyCode(ApiClient &client, QString email, QString code)
{
    return client.request<OK>(endpoints::verify, "POST",
                              QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("code"), code}});
}

QCoro::Task<Result<Reply<std::optional<OK>>>> logout(ApiClient &client)
{
    return client.request<std::optional<OK>>(endpoints::logout, "POST");
}

QCoro::Task<Result<Reply<std::optional<SessionPrefs>>>> loadPrefs(ApiClient &client)
{
    return client.request<std::optional<SessionPrefs>>(endpoints::prefs);
}

QCoro::Task<Result<Reply<std::optional<SessionPrefs>>>> savePinnedBots(ApiClient &client, QStringList botIds)
{
    return client.request<std::optional<SessionPrefs>>(endpoints::prefs, "PATCH",
                                                       QJsonObject{{QStringLiteral("pinned_bots"),
                                                                    QJsonArray::fromStringList(botIds)}});
}

QCoro::Task<Result<Reply<OK>>> post(ApiClient &client, QString path, std::optional<QMap<QString, QString>> body)
{
    std::optional<QJsonObject> json;
    if (body) {
        json = QJsonObject();
        for (auto it = body->cbegin(); it != body->cend(); ++it)
            json->insert(it.key(), it.value());
    }
    return client.request<OK>(std::move(path), "POST", std::move(json));
}

QCoro::Task<Result<Reply<JSON>>> clearThreads(ApiClient &client, QString botId)
{
    return client.request<JSON>(endpoints::botThreads(botId), "DELETE");
}

QCoro::Task<Result<Reply<JSON>>> inbox(ApiClient &client)
{
    return client.request<JSON>(endpoints::inbox);
}

QCoro::Task<Result<Reply<QList<JSON>>>> pending(ApiClient &client, QString path)
{
    return client.request<QList<JSON>>(std::move(path));
}

QCoro::Task<Result<Reply<std::optional<QList<Bot>>>>> bots(ApiClient &client)
{
    return client.request<std::optional<QList<Bot>>>(endpoints::bots);
}

QCoro::Task<Result<Reply<std::optional<QList<Room>>>>> rooms(ApiClient &client)
{
    return client.request<std::optional<QList<Room>>>(endpoints::rooms);
}

} // namespace api
