#include "support/signedinfixture.h"

#include "client/apiclient.h"
#include "client/decode.h"
#include "client/origin.h"
#include "platform/cookiejar.h"
#include "session/account.h"
#include "session/directory.h"
#include "standin/demo.h"
#include "support/testsupport.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QNetworkCookie>
#include <QtTest>

namespace testsupport {

std::string dump(const QJsonValue &value)
{
    return (value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject()))
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

QJsonObject bodyOf(const standin::Request &request)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
}

QJsonObject botJson(const QString &id, const QString &name, const QString &color, const QString &shape,
                    const QString &visibility)
{
    return {{"id", id},       {"name", name},   {"role", "Helper"},        {"pinned", false},
            {"color", color}, {"shape", shape}, {"visibility", visibility}};
}

QJsonObject roomJson(const QString &id, const QString &name, const QStringList &members, const QString &createdBy)
{
    QJsonArray bots;
    for (const QString &m : members)
        bots.append(QJsonObject{{"id", m}, {"name", m}});
    return {{"id", id}, {"name", name}, {"description", "Be kind."}, {"created_by", createdBy}, {"bots", bots}};
}

QJsonObject threadJson(const QString &id, const QString &title, const QJsonValue &createdBy, bool open)
{
    QJsonObject o{{"id", id}, {"title", title}, {"created_at", "2025-01-01T10:00:00Z"}, {"open", open}};
    if (!createdBy.isUndefined() && !createdBy.isNull())
        o.insert("created_by", createdBy);
    return o;
}

QJsonObject userMsg(const QString &id, const QString &content, const QString &clientId)
{
    QJsonObject o{{"id", id},           {"role", "user"},        {"user_id", "u1"},
                  {"content", content}, {"status", "completed"}, {"kind", "text"}};
    if (!clientId.isEmpty())
        o.insert("client_id", clientId);
    return o;
}

QJsonObject botMsg(const QString &id, const QString &content, const QString &status)
{
    return {{"id", id},           {"role", "assistant"}, {"bot_id", "b1"},
            {"content", content}, {"status", status},    {"kind", "text"}};
}

QJsonArray page(const QStringList &ids)
{
    QJsonArray out;
    for (const QString &id : ids)
        out.append(id.startsWith(u'u') ? userMsg(id, QStringLiteral("text of ") + id)
                                       : botMsg(id, QStringLiteral("text of ") + id));
    return out;
}

standin::Reply pageReply(const QJsonArray &messages, const char *hasMore)
{
    standin::Reply r = standin::Reply::json(dump(messages));
    if (hasMore)
        r.header("x-has-more", hasMore);
    return r;
}

QStringList ids(const QList<Message> &messages)
{
    QStringList out;
    for (const Message &m : messages)
        out << m.id;
    return out;
}

bool SignedInFixture::start()
{
    return home.isValid() && isolateWithStandIn(home, server);
}

void SignedInFixture::resetToDemo()
{
    server.clearScripts();
    standin::installDemo(server);
    server.clearRequests();
}

void SignedInFixture::clear()
{
    server.clearScripts();
    server.clearRequests();
    server.clearHistory();
}

Session *SignedInFixture::newSession(const QString &name)
{
    const QString file = name.isEmpty() ? QString::number(++m_sessions) : name;
    return new Session(home.filePath(QStringLiteral("cookies-") + file));
}

Session *SignedInFixture::newSignedIn(const QList<QJsonObject> &bots)
{
    Session *s = newSession();
    Me me;
    me.user = Me::User{QStringLiteral("u1"), QStringLiteral("ada@x.test"), QStringLiteral("Ada")};
    s->account()->setMe(me);
    QList<Bot> known;
    for (const QJsonObject &b : bots)
        known.append(*decodeValue<Bot>(b, KeyStyle::SnakeCase));
    s->directory()->setBots(known);
    return s;
}

Session *SignedInFixture::newBootedAs(const char *me, const QString &name)
{
    server.on("GET", "/auth/me", standin::Reply::json(me));
    server.on("GET", "/api/bots", standin::Reply::json("[]"));
    server.on("GET", "/api/me/prefs", standin::Reply::json("{}"));
    Session *s = newSession(name);
    QCoro::waitFor(s->account()->boot());
    // The ready phase loads the bots; that request is not the tests' business.
    (void)QTest::qWaitFor([this] { return !server.requests("GET", "/api/bots").empty(); });
    return s;
}

void SignedInFixture::giveDemoCookie(Session *session)
{
    QNetworkCookie cookie(standin::demo::cookieName, "demo-test");
    session->cookieJar()->setCookiesFromUrl({cookie}, serviceOrigin());
}

bool SignedInFixture::signInToDemo()
{
    owned.reset(newSession(QStringLiteral("demo")));
    session = owned.get();
    giveDemoCookie(session);
    QCoro::waitFor(session->account()->boot());
    return session->phase() == Session::Phase::ready && settle();
}

bool SignedInFixture::settle() const
{
    return QTest::qWaitFor([this] { return session->api()->inFlight() == 0; }, 20000);
}

int SignedInFixture::count(const std::string &method, const std::string &pathOrTarget) const
{
    return int(server.requests(method, pathOrTarget).size());
}

QJsonObject SignedInFixture::lastBody(const std::string &method, const std::string &path) const
{
    const auto seen = server.requests(method, path);
    return seen.empty() ? QJsonObject() : bodyOf(seen.back());
}

QStringList SignedInFixture::targets() const
{
    QStringList out;
    for (const standin::Request &r : server.requests())
        out << QString::fromStdString(r.method + " " + r.target);
    return out;
}

QStringList SignedInFixture::paths() const
{
    QStringList out;
    for (const standin::Request &r : server.requests())
        out << QString::fromStdString(r.method + " " + r.path);
    return out;
}

} // namespace testsupport
