#pragma once
// Every call the client makes to the service. Paths with variable parts are built here and only
// here, so every id goes through pathSegment() and every query value through queryValue().

#include "client/apiclient.h"
#include "client/models.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace endpoints {

// Sign-in and session
inline const QString me = QStringLiteral("/auth/me");
inline const QString password = QStringLiteral("/auth/password");
inline const QString code = QStringLiteral("/auth/code");
inline const QString verify = QStringLiteral("/auth/verify");
inline const QString logout = QStringLiteral("/auth/logout");
inline const QString prefs = QStringLiteral("/api/me/prefs");
inline const QString inbox = QStringLiteral("/api/inbox");
inline const QString pendingApprovals = QStringLiteral("/api/tool-approvals?status=pending");
inline const QString pendingQuestions = QStringLiteral("/api/questions?status=pending");
inline const QString pendingSecrets = QStringLiteral("/api/secret-requests?status=pending");
inline const QString bots = QStringLiteral("/api/bots");
inline const QString rooms = QStringLiteral("/api/rooms");
inline const QString team = QStringLiteral("/api/team");
inline const QString models = QStringLiteral("/api/models");
inline const QString routines = QStringLiteral("/api/routines");
inline const QString sessions = QStringLiteral("/api/sessions");
inline const QString devices = QStringLiteral("/api/devices");
inline const QString deviceJobs = QStringLiteral("/api/device-jobs");
inline const QString uploads = QStringLiteral("/api/uploads");
inline const QString members = QStringLiteral("/api/orgs/mine/members");
inline const QString myMemory = QStringLiteral("/api/memory?scope=mine");
inline const QString myUsage = QStringLiteral("/api/usage/mine");
inline const QString connectors = QStringLiteral("/api/connectors");
inline const QString notificationSettings = QStringLiteral("/api/notifications/settings");
inline const QString notificationTest = QStringLiteral("/api/notifications/test");

// Bots and threads
QString bot(const QString &botId);
QString botThreads(const QString &botId); // GET list, POST create, DELETE clear
QString botProfile(const QString &botId);
QString thread(const QString &threadId);
QString threadMessages(const QString &threadId); // POST a message
// A page of messages, the newest `limit`, or those before a message id.
QString threadMessagesPage(const QString &threadId, int limit, const std::optional<QString> &before = std::nullopt);
QString threadModel(const QString &threadId);
QString messageReactions(const QString &messageId);
QString routine(const QString &routineId);
QString botMemory(const QString &botId);

// Needs
QString toolApprovalDecision(const QString &approvalId);
QString accessRequestDecision(const QString &requestId, const QString &decision); // "approve" or "deny"
QString questionAnswer(const QString &questionId);
QString questionDismiss(const QString &questionId);

// Device jobs
QString deviceJobApprove(const QString &jobId);
QString deviceJobResult(const QString &jobId);
QString deviceJobDeny(const QString &jobId);

// Rooms
QString room(const QString &roomId);
QString roomMessages(const QString &roomId);
QString roomMessagesPage(const QString &roomId, int limit, const std::optional<QString> &before = std::nullopt);

// Search, settings
QString search(const QString &text);
QString session(const QString &sessionId);
QString member(const QString &memberId);
QString memory(const QString &memoryId);
QString usageSummary(const QString &from, const QString &to);
QString usageExport(const QString &from, const QString &to);

// Transfers outside the request operation
QString file(const QString &attachmentId);
QString boardEvents(const std::optional<QString> &after = std::nullopt);
QString threadEvents(const QString &threadId, const std::optional<QString> &after = std::nullopt);
QString roomEvents(const QString &roomId, const std::optional<QString> &after = std::nullopt);

} // namespace endpoints

// Typed calls for the records this library knows; callers elsewhere use ApiClient::request with
// their own reply types and the paths above.
namespace api {

QCoro::Task<Result<Reply<Me>>> me(ApiClient &client);
QCoro::Task<Result<Reply<OK>>> signInWithPassword(ApiClient &client, QString email, QString password);
QCoro::Task<Result<Reply<OK>>> requestCode(ApiClient &client, QString email);
QCoro::Task<Result<Reply<OK>>> verifyCode(ApiClient &client, QString email, QString code);
QCoro::Task<Result<Reply<std::optional<OK>>>> logout(ApiClient &client);
QCoro::Task<Result<Reply<std::optional<SessionPrefs>>>> loadPrefs(ApiClient &client);
QCoro::Task<Result<Reply<std::optional<SessionPrefs>>>> savePinnedBots(ApiClient &client, QStringList botIds);
QCoro::Task<Result<Reply<OK>>> post(ApiClient &client, QString path, std::optional<QMap<QString, QString>> body);
QCoro::Task<Result<Reply<JSON>>> clearThreads(ApiClient &client, QString botId);
QCoro::Task<Result<Reply<JSON>>> inbox(ApiClient &client);
QCoro::Task<Result<Reply<QList<JSON>>>> pending(ApiClient &client, QString path);
QCoro::Task<Result<Reply<std::optional<QList<Bot>>>>> bots(ApiClient &client);
QCoro::Task<Result<Reply<std::optional<QList<Room>>>>> rooms(ApiClient &client);

} // namespace api
