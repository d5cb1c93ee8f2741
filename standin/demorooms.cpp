#include "standin/demorooms.h"

#include "standin/demo.h"
#include "standin/standin.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace standin {

namespace {

constexpr int pageLimit = 50;
constexpr int deltaMs = 45;

struct Line {
    const char *who; // a bot id ("b-…") or a user id ("u-…")
    const char *text;
};


// Each room's conversation, newest last. The launch room also carries a long history of daily
// syncs, so that it pages back.
const std::map<std::string, std::vector<Line>> &scripts()
{
    static const std::map<std::string, std::vector<Line>> list = {
        {"r-launch",
         {{"u-sam", "Morning all. Where do we stand on Thursday?"},
          {"b-atlas",
           "Three things are left:\n\n1. **Press list** sign-off\n2. Final landing page copy\n3. The status page note"},
          {"b-scout", "The press list is final: 42 outlets, 9 with embargoed briefings."},
          {"b-quill", "(pass)"},
          {"u-ria", "Great. @Quill can you tighten the landing page hero?"},
          {"b-quill", "Here's a tighter hero:\n\n> **A calmer dashboard.** See what needs you, and nothing else."},
          {"b-quill", "I kept the subline to one sentence so it fits on mobile."},
          {"u-demo", "Love it. Ship that one."},
          {"b-atlas", "Done. I've updated the launch doc and pinged design for the final render."},
          {"u-sam", "What about the status page?"},
          {"b-atlas",
           "Drafted:\n\n> We're launching on Thursday at 10:00. Expect a short read-only window around 09:45."},
          {"b-scout", "Scout: the press list is final."}}},
        {"r-ops",
         {{"u-sam", "Can we move the deploy window?"},
          {"b-forge", "Yes: the deploy window moved to 14:00. CI is green on `main`."},
          {"b-ledger", "Budget impact is nil; the extra runner hours are within the month's cap."},
          {"u-ria", "Thanks both."},
          {"b-forge", "Forge: deploy window moved to 14:00."}}},
        {"r-design",
         {{"u-ria", "Crit time. What's new?"},
          {"b-pixel", "Version 3 of the landing page: rounder cards, calmer colours, one accent."},
          {"b-quill", "The headline now reads as one thought. I'd drop the second button."},
          {"u-demo", "Agreed, one button."},
          {"b-pixel", "Pixel: v3 of the landing page."}}},
    };
    return list;
}

std::string dump(const QJsonValue &v)
{
    return (v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject()))
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

bool signedIn(const Request &r)
{
    return r.header("cookie").find(std::string(demo::cookieName) + "=demo-") != std::string::npos;
}

QString stamp(int minutesAgo)
{
    return QDateTime::currentDateTimeUtc().addSecs(-60 * qint64(minutesAgo)).toString(Qt::ISODate);
}

struct Room {
    QJsonObject record;
    std::vector<QJsonObject> messages;
};

struct State {
    std::mutex mutex;
    bool loaded = false;
    std::map<std::string, Room> rooms;
    // The organisation's bots by id.
    std::map<QString, QJsonObject> bots;
    int counter = 0;
};

std::string selfGet(Server &server, const std::string &path, const std::string &cookie)
{
    httplib::Client client(server.origin());
    client.set_connection_timeout(2);
    client.set_read_timeout(5);
    httplib::Headers headers{{"Cookie", cookie}};
    auto res = client.Get(path, headers);
    if (!res || res->status != 200)
        return {};
    return res->body;
}

QJsonObject message(const QString &id, const Line &line, const std::map<QString, QJsonObject> &bots, int minutesAgo)
{
    const QString who = QString::fromLatin1(line.who);
    QJsonObject m{{"id", id},
                  {"content", QString::fromUtf8(line.text)},
                  {"status", "completed"},
                  {"kind", "text"},
                  {"created_at", stamp(minutesAgo)}};
    if (who.startsWith(QLatin1String("b-"))) {
        m.insert("role", "assistant");
        m.insert("bot_id", who);
        const auto it = bots.find(who);
        if (it != bots.end())
            m.insert("speaker", it->second.value("name"));
    } else {
        m.insert("role", "user");
        m.insert("user_id", who);
        for (const demo::Person &p : demo::people)
            if (p.name && who == QLatin1String(p.id))
                m.insert("speaker", p.name);
    }
    return m;
}

// The rooms and bots as the demo serves them, then each room's conversation.
void ensureLoaded(const std::shared_ptr<State> &state, Server &server, const std::string &cookie)
{
    {
        std::lock_guard lock(state->mutex);
        if (state->loaded)
            return;
    }
    const QJsonArray rooms =
        QJsonDocument::fromJson(QByteArray::fromStdString(selfGet(server, "/api/rooms", cookie))).array();
    const QJsonArray bots =
        QJsonDocument::fromJson(QByteArray::fromStdString(selfGet(server, "/api/bots", cookie))).array();
    if (rooms.isEmpty() || bots.isEmpty())
        return;
    std::lock_guard lock(state->mutex);
    if (state->loaded)
        return;
    for (const QJsonValue &b : bots)
        state->bots[b.toObject().value("id").toString()] = b.toObject();
    for (const QJsonValue &v : rooms) {
        const QJsonObject record = v.toObject();
        const std::string id = record.value("id").toString().toStdString();
        Room room;
        room.record = record;
        const auto script = scripts().find(id);
        std::vector<Line> lines;
        if (id == "r-launch") {
            // A fortnight of daily syncs before today's conversation.
            static const char *const days[] = {"Daily sync: copy review is on track.",
                                               "Daily sync: press list at 30 outlets.",
                                               "Daily sync: pricing page approved.",
                                               "Daily sync: beta feedback summarised."};
            static const char *const who[] = {"b-atlas", "u-sam", "b-scout", "u-ria", "b-quill"};
            for (int i = 0; i < 60; ++i)
                lines.push_back({who[i % 5], days[i % 4]});
        }
        if (script != scripts().end())
            lines.insert(lines.end(), script->second.begin(), script->second.end());
        int n = 0;
        const int count = int(lines.size());
        for (const Line &line : lines) {
            const QString mid = QStringLiteral("%1-h%2").arg(QString::fromStdString(id)).arg(n);
            room.messages.push_back(message(mid, line, state->bots, (count - n) * 9));
            ++n;
        }
        state->rooms[id] = std::move(room);
    }
    state->loaded = true;
}

Reply page(const Room &room, const Request &r)
{
    const auto &all = room.messages;
    size_t end = all.size();
    const std::string before = r.param("before");
    if (!before.empty()) {
        end = 0;
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].value("id").toString().toStdString() == before) {
                end = i;
                break;
            }
    }
    int limit = pageLimit;
    try {
        if (!r.param("limit").empty())
            limit = std::clamp(std::stoi(r.param("limit")), 1, 200);
    } catch (...) {
    }
    const size_t start = end > size_t(limit) ? end - size_t(limit) : 0;
    QJsonArray out;
    for (size_t i = start; i < end; ++i)
        out.append(all[i]);
    return Reply::json(dump(out)).header("x-has-more", start > 0 ? "true" : "false");
}

QString replyFor(const QString &botName, const QString &prompt)
{
    QString topic = prompt.simplified();
    topic.remove(QLatin1Char('*'));
    topic.remove(QLatin1Char('`'));
    if (topic.size() > 48)
        topic = topic.left(47) + QChar(0x2026);
    return QStringLiteral("On **%1**: I've read the room and I'm on it.\n\n"
                          "- What I'll check first: this week's notes\n"
                          "- When you'll hear back: before the end of the day\n\n"
                          "%2 will post an update here.")
        .arg(topic, botName);
}

// Streams a bot's reply on the room's channel and stores each step.
void streamReply(const std::shared_ptr<State> &state, Server &server, const std::string &roomId,
                 const QString &messageId, const QString &text)
{
    const std::string channel = "room:" + roomId;
    const auto store = [&](const QString &content, const char *status) {
        std::lock_guard lock(state->mutex);
        for (QJsonObject &m : state->rooms[roomId].messages)
            if (m.value("id").toString() == messageId) {
                m.insert("content", content);
                m.insert("status", status);
            }
    };
    const auto push = [&](const char *event, QJsonObject data) {
        data.insert("message_id", messageId);
        server.pushEvent(channel, event, dump(data));
    };
    const auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    pause(400);
    store(QString(), "processing");
    push("run.start", {});
    pause(600);
    QStringList words = text.split(QLatin1Char(' '));
    QString sofar;
    for (qsizetype i = 0; i < words.size(); ++i) {
        sofar += (i ? QStringLiteral(" ") : QString()) + words.at(i);
        if (i % 3 != 2 && i + 1 < words.size())
            continue;
        store(sofar, "processing");
        push("text.delta", {{"text", sofar}});
        pause(deltaMs);
    }
    store(text, "completed");
    push("run.end", {{"status", "completed"}});
}

Reply post(const std::shared_ptr<State> &state, Server &server, const std::string &roomId, const Request &r)
{
    if (!signedIn(r))
        return Reply::error(401, "unauthorized");
    ensureLoaded(state, server, r.header("cookie"));
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
    const QJsonValue content = body.value("content");
    if (!content.isString())
        return Reply::error(400, "content must be text");
    const QString text = content.toString();
    const QString lowered = text.toLower();

    QJsonObject user;
    QJsonObject pending;
    QString replyText;
    bool joined = false;
    {
        std::lock_guard lock(state->mutex);
        const auto it = state->rooms.find(roomId);
        if (it == state->rooms.end())
            return Reply::error(404, "No such room.");
        Room &room = it->second;
        const int n = ++state->counter;
        user = QJsonObject{{"id", QStringLiteral("rm-u%1").arg(n)},
                           {"role", "user"},
                           {"user_id", "u-demo"},
                           {"speaker", "Dana Demo"},
                           {"content", text},
                           {"status", "completed"},
                           {"kind", "text"},
                           {"created_at", stamp(0)}};
        room.messages.push_back(user);

        // Bots named with "@" join; the first bot named, else the first member, answers.
        QJsonArray members = room.record.value("bots").toArray();
        const auto isMember = [&](const QString &id) {
            return std::any_of(members.begin(), members.end(),
                               [&](const QJsonValue &m) { return m.toObject().value("id").toString() == id; });
        };
        QString answering;
        for (const auto &[id, bot] : state->bots) {
            const QString name = bot.value("name").toString();
            if (name.isEmpty() || !lowered.contains(QLatin1Char('@') + name.toLower()))
                continue;
            if (!isMember(id) && bot.value("visibility").toString(QStringLiteral("org")) == QLatin1String("org")) {
                members.append(QJsonObject{{"id", id}, {"name", name}});
                joined = true;
            }
            if (answering.isEmpty())
                answering = id;
        }
        room.record.insert("bots", members);
        if (answering.isEmpty() && !members.isEmpty())
            answering = members.first().toObject().value("id").toString();
        if (!answering.isEmpty()) {
            pending = QJsonObject{{"id", QStringLiteral("rm-a%1").arg(n)},
                                  {"role", "assistant"},
                                  {"bot_id", answering},
                                  {"speaker", state->bots[answering].value("name")},
                                  {"content", ""},
                                  {"status", "pending"},
                                  {"kind", "text"},
                                  {"created_at", stamp(0)}};
            room.messages.push_back(pending);
            replyText = replyFor(state->bots[answering].value("name").toString(), text);
        }
    }
    if (joined)
        server.pushEvent("room:" + roomId, "changed",
                         dump(QJsonObject{{"what", "room"}, {"id", QString::fromStdString(roomId)}}));
    QJsonArray replies;
    if (!pending.isEmpty()) {
        replies.append(pending);
        server.after(0, [state, &server, roomId, id = pending.value("id").toString(), replyText] {
            streamReply(state, server, roomId, id, replyText);
        });
    }
    return Reply::json(dump(QJsonObject{{"message", user}, {"replies", replies}}));
}

// A teammate who keeps writing in the launch room, so that a room is live while someone reads
// its history. Nothing is written before the rooms are first read.
void teammateWrites(const std::shared_ptr<State> &state, Server &server, int everyMs, int left)
{
    if (left <= 0)
        return;
    server.after(everyMs, [state, &server, everyMs, left] {
        static const char *const lines[] = {"Quick one: is the press kit final?",
                                            "The embargo lifts at 10:00 sharp, right?",
                                            "I've shared the launch checklist in the drive.",
                                            "Status page note looks good to me.",
                                            "Can someone double-check the pricing link?",
                                            "Support is briefed for Thursday."};
        QJsonObject m;
        {
            std::lock_guard lock(state->mutex);
            const auto it = state->rooms.find("r-launch");
            if (state->loaded && it != state->rooms.end()) {
                const int n = ++state->counter;
                m = message(QStringLiteral("rm-t%1").arg(n), Line{"u-sam", lines[n % std::size(lines)]}, state->bots,
                            0);
                it->second.messages.push_back(m);
            }
        }
        if (!m.isEmpty())
            server.pushEvent("room:r-launch", "message.new", dump(m));
        teammateWrites(state, server, everyMs, left - 1);
    });
}

} // namespace

void installDemoRooms(Server &server, int teammateEveryMs)
{
    auto state = std::make_shared<State>();
    if (teammateEveryMs > 0)
        teammateWrites(state, server, teammateEveryMs, 60);
    for (const auto &entry : scripts()) {
        const std::string id = entry.first;
        server.on("GET", "/api/rooms/" + id, Handler([state, &server, id](const Request &r) {
                      if (!signedIn(r))
                          return Reply::error(401, "unauthorized");
                      ensureLoaded(state, server, r.header("cookie"));
                      std::lock_guard lock(state->mutex);
                      const auto it = state->rooms.find(id);
                      return it == state->rooms.end() ? Reply::error(404, "No such room.")
                                                      : Reply::json(dump(it->second.record));
                  }));
        server.on("GET", "/api/rooms/" + id + "/messages", Handler([state, &server, id](const Request &r) {
                      if (!signedIn(r))
                          return Reply::error(401, "unauthorized");
                      ensureLoaded(state, server, r.header("cookie"));
                      std::lock_guard lock(state->mutex);
                      const auto it = state->rooms.find(id);
                      return it == state->rooms.end() ? Reply::error(404, "No such room.") : page(it->second, r);
                  }));
        server.on("POST", "/api/rooms/" + id + "/messages",
                  Handler([state, &server, id](const Request &r) { return post(state, server, id, r); }));
    }
}

} // namespace standin
