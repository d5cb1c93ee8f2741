#pragma once
// What the room tests share: a private home, the stand-in with a small scripted organisation
// (bots Atlas, a member of both rooms, and Nova, which may be added; rooms r1 and r2), shrunk
// and shrunk delays; a gate (support/answergate.h) holds a reply back until the test lets it go.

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

#include <string>

namespace roomfixture {

using SReply = standin::Reply;

inline std::string dump(const QJsonValue &v)
{
    return (v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject()))
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

inline QJsonObject botJson(const QString &id, const QString &name, const QString &color = QStringLiteral("vert"))
{
    return {{"id", id},       {"name", name},   {"role", "Helper"},   {"pinned", false},
            {"color", color}, {"shape", "egg"}, {"visibility", "org"}};
}

inline QJsonObject roomJson(const QString &id, const QString &name, const QStringList &members,
                            const QString &createdBy = QStringLiteral("u1"))
{
    QJsonArray bots;
    for (const QString &m : members)
        bots.append(QJsonObject{{"id", m}, {"name", m}});
    return {{"id", id}, {"name", name}, {"description", "Be kind."}, {"created_by", createdBy}, {"bots", bots}};
}

inline QJsonObject userMsg(const QString &id, const QString &content)
{
    return {{"id", id},           {"role", "user"},        {"user_id", "u1"},
            {"content", content}, {"status", "completed"}, {"kind", "text"}};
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

    void script()
    {
        server.clearScripts();
        server.clearRequests();
        server.clearHistory();
        server.on("GET", "/api/bots",
                  SReply::json(dump(QJsonArray{botJson("b1", "Atlas"), botJson("b2", "Nova", "rose")})));
        server.on("GET", "/api/rooms/r1", SReply::json(dump(roomJson("r1", "Launch", {"b1"}))));
        server.on("GET", "/api/rooms/r2", SReply::json(dump(roomJson("r2", "Ops", {"b1"}))));
        server.on("GET", "/api/rooms/r1/messages", pageReply(page({"u1", "a1"})));
        server.on("GET", "/api/rooms/r2/messages", pageReply(page({"u20", "a20"})));
    }

    // A fresh store, signed in as u1 (Ada), knowing Atlas only.
    Session *newSession()
    {
        auto *s = new Session(home.filePath(QStringLiteral("cookies-%1").arg(++sessions)));
        Me me;
        me.user = Me::User{QStringLiteral("u1"), QStringLiteral("ada@x.test"), QStringLiteral("Ada")};
        s->setMe(me);
        s->directory()->setBots({*decodeValue<Bot>(botJson("b1", "Atlas"), KeyStyle::SnakeCase)});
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
    // The targets of the requests seen, in order, without the event streams.
    QStringList targets() const
    {
        QStringList out;
        for (const auto &r : server.requests())
            out << QString::fromStdString(r.method + " " + r.target);
        return out;
    }
};

inline QStringList ids(const QList<Message> &messages)
{
    QStringList out;
    for (const Message &m : messages)
        out << m.id;
    return out;
}

} // namespace roomfixture
