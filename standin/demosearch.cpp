#include "standin/demosearch.h"

#include "standin/demo.h"
#include "standin/standin.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <httplib.h>

#include <memory>
#include <string>

namespace standin {

namespace {

constexpr int maxHits = 20;
constexpr int snippetContext = 48;

bool signedIn(const Request &r)
{
    // Appended in place: GCC 12 misreads `std::string + "literal"` here as an overflowing copy.
    std::string token(demo::cookieName);
    token.append("=demo-");
    return r.header("cookie").find(token) != std::string::npos;
}

// Reads the demo through its own routes, on one kept-alive connection per search.
class SelfReader {
public:
    SelfReader(Server &server, const std::string &cookie) : m_client(server.origin()), m_cookie(cookie)
    {
        m_client.set_connection_timeout(2);
        m_client.set_read_timeout(5);
        m_client.set_keep_alive(true);
    }

    QJsonArray array(const std::string &path)
    {
        const httplib::Headers headers{{"Cookie", m_cookie}};
        auto res = m_client.Get(path, headers);
        if (!res || res->status != 200)
            return {};
        return QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).array();
    }

private:
    httplib::Client m_client;
    std::string m_cookie;
};

// The message's text on one line, its markdown marks dropped, cut around the match.
QString snippet(const QString &content, const QString &needle)
{
    QString text = content;
    for (const char *mark : {"**", "`", "#"})
        text.remove(QLatin1String(mark));
    text.replace(QLatin1String("\n>"), QLatin1String("\n"));
    if (text.startsWith(u'>'))
        text.remove(0, 1);
    text = text.simplified();
    const qsizetype at = text.indexOf(needle, 0, Qt::CaseInsensitive);
    if (at < 0 || text.size() <= 2 * snippetContext + needle.size())
        return text;
    qsizetype from = std::max<qsizetype>(0, at - snippetContext);
    qsizetype to = std::min<qsizetype>(text.size(), at + needle.size() + snippetContext);
    QString out = text.mid(from, to - from).trimmed();
    if (from > 0)
        out.prepend(QChar(0x2026));
    if (to < text.size())
        out.append(QChar(0x2026));
    return out;
}

std::string segment(const QString &id)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(id)).toStdString();
}

Reply search(Server &server, const Request &r)
{
    if (!signedIn(r))
        return Reply::error(401, "Not signed in.");
    const QString needle = QString::fromStdString(r.param("q")).trimmed();
    if (needle.isEmpty())
        return Reply::json("[]");

    SelfReader reader(server, r.header("cookie"));
    QJsonArray hits;
    const auto add = [&](const QJsonObject &m, QJsonObject where) {
        const QString content = m.value("content").toString();
        if (hits.size() >= maxHits || !content.contains(needle, Qt::CaseInsensitive))
            return;
        where.insert("id", m.value("id").toString());
        where.insert("snippet", snippet(content, needle));
        hits.append(where);
    };

    const QJsonArray bots = reader.array("/api/bots");
    for (const QJsonValue &b : bots) {
        const QJsonObject bot = b.toObject();
        const QString botId = bot.value("id").toString();
        const QString botName = bot.value("name").toString();
        for (const QJsonValue &t : reader.array("/api/bots/" + segment(botId) + "/threads")) {
            const QString thread = t.toObject().value("id").toString();
            for (const QJsonValue &v : reader.array("/api/threads/" + segment(thread) + "/messages?limit=200")) {
                const QJsonObject m = v.toObject();
                const bool mine = m.value("role").toString() == QLatin1String("user");
                add(m, QJsonObject{{"bot_id", botId},
                                   {"bot_name", botName},
                                   {"speaker", mine ? QStringLiteral("Dana Demo") : botName}});
            }
        }
    }
    for (const QJsonValue &v : reader.array("/api/rooms")) {
        const QJsonObject room = v.toObject();
        const QString roomId = room.value("id").toString();
        const QString roomName = room.value("name").toString();
        for (const QJsonValue &mv : reader.array("/api/rooms/" + segment(roomId) + "/messages?limit=200")) {
            const QJsonObject m = mv.toObject();
            QJsonObject where{{"room_id", roomId}, {"room_name", roomName}};
            if (m.contains("speaker"))
                where.insert("speaker", m.value("speaker"));
            add(m, where);
        }
    }
    return Reply::json(QJsonDocument(hits).toJson(QJsonDocument::Compact).toStdString());
}

} // namespace

void installDemoSearch(Server &server)
{
    server.on("GET", "/api/search", Handler([&server](const Request &r) { return search(server, r); }));
}

} // namespace standin
