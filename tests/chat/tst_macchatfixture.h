#pragma once
// What the chat window's tests share: a private home, the stand-in with a small scripted
// organisation (two bots, a thread each) and shrunk delays; a gate (support/answergate.h) holds a
// reply back until the test lets it go.

#include "chat/chatconversation.h"
#include "client/origin.h"
#include "platform/timescale.h"
#include "session/directory.h"
#include "session/session.h"
#include "standin/standin.h"
#include "support/answergate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <string>

namespace chatfixture {

using SReply = standin::Reply;

inline std::string dump(const QJsonValue &v)
{
    return (v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject()))
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

inline QJsonObject botJson(const QString &id, const QString &name, const QString &color = QStringLiteral("vert"),
                           const QString &shape = QStringLiteral("egg"),
                           const QString &visibility = QStringLiteral("org"))
{
    return {{"id", id},       {"name", name},   {"role", "Helper"},        {"pinned", false},
            {"color", color}, {"shape", shape}, {"visibility", visibility}};
}

inline QJsonObject threadJson(const QString &id, const QString &title = QStringLiteral("A thread"),
                              const QJsonValue &createdBy = QJsonValue(), bool open = false)
{
    QJsonObject o{{"id", id}, {"title", title}, {"created_at", "2025-01-01T10:00:00Z"}, {"open", open}};
    if (!createdBy.isUndefined() && !createdBy.isNull())
        o.insert("created_by", createdBy);
    return o;
}

inline QJsonObject userMsg(const QString &id, const QString &content, const QString &clientId = {})
{
    QJsonObject o{{"id", id},           {"role", "user"},        {"user_id", "u1"},
                  {"content", content}, {"status", "completed"}, {"kind", "text"}};
    if (!clientId.isEmpty())
        o.insert("client_id", clientId);
    return o;
}

inline QJsonObject botMsg(const QString &id, const QString &content,
                          const QString &status = QStringLiteral("completed"))
{
    return {{"id", id},           {"role", "assistant"}, {"bot_id", "b1"},
            {"content", content}, {"status", status},    {"kind", "text"}};
}

inline QJsonArray page(const QStringList &ids)
{
    QJsonArray out;
    for (const QString &id : ids)
        out.append(id.startsWith(u'u') ? userMsg(id, QStringLiteral("text of ") + id)
                                       : botMsg(id, QStringLiteral("text of ") + id));
    return out;
}

inline SReply pageReply(const QJsonArray &messages, const char *hasMore = "false")
{
    SReply r = SReply::json(dump(messages));
    if (hasMore)
        r.header("x-has-more", hasMore);
    return r;
}

using testsupport::AnswerGate;
using testsupport::closedGate;
using testsupport::heldBy;

class Service {
public:
    standin::Server server;
    QTemporaryDir home;
    int sessions = 0;

    // Call from initTestCase, before anything reads the origin.
    bool start()
    {
        if (!home.isValid())
            return false;
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        if (!server.start(0))
            return false;
        qputenv("VANTREL_ORIGIN", QByteArray::fromStdString(server.origin()));
        timescale::setFactor(0.001);
        return true;
    }

    // Two bots, b1 with thread t1 holding u1, a1; b2 with thread t2; a team of two; no models.
    void script()
    {
        server.clearScripts();
        server.clearRequests();
        server.clearHistory();
        server.on(
            "GET", "/api/team",
            SReply::json(
                R"([{"id":"u1","name":"Ada","email":"ada@x.test"},{"id":"u2","name":"Sam","email":"sam@x.test"}])"));
        server.on("GET", "/api/bots/b1/threads", SReply::json(dump(QJsonArray{threadJson("t1", "First", "u1")})));
        server.on("GET", "/api/bots/b2/threads", SReply::json(dump(QJsonArray{threadJson("t2", "Second", "u1")})));
        server.on("GET", "/api/threads/t1", SReply::json(dump(threadJson("t1", "First", "u1"))));
        server.on("GET", "/api/threads/t2", SReply::json(dump(threadJson("t2", "Second", "u1"))));
        server.on("GET", "/api/threads/t1/messages", pageReply(page({"u1", "a1"})));
        server.on("GET", "/api/threads/t2/messages", pageReply(page({"u20", "a20"})));
        server.on("GET", "/api/models", SReply::json("[]"));
    }

    // A fresh store, signed in as u1 (Ada), knowing both bots.
    Session *newSession()
    {
        auto *s = new Session(home.filePath(QStringLiteral("cookies-%1").arg(++sessions)));
        Me me;
        me.user = Me::User{QStringLiteral("u1"), QStringLiteral("ada@x.test"), QStringLiteral("Ada")};
        s->setMe(me);
        QList<Bot> bots;
        for (const auto &b : {botJson("b1", "Atlas"), botJson("b2", "Quill", "rose", "wink")})
            bots.append(*decodeValue<Bot>(b, KeyStyle::SnakeCase));
        s->directory()->setBots(bots);
        return s;
    }

    int count(const std::string &method, const std::string &pathOrTarget) const
    {
        return int(server.requests(method, pathOrTarget).size());
    }
    QJsonObject lastBody(const std::string &method, const std::string &path) const
    {
        const auto seen = server.requests(method, path);
        if (seen.empty())
            return {};
        return QJsonDocument::fromJson(QByteArray::fromStdString(seen.back().body)).object();
    }
};

inline QStringList ids(const QList<Message> &messages)
{
    QStringList out;
    for (const Message &m : messages)
        out << m.id;
    return out;
}

} // namespace chatfixture
