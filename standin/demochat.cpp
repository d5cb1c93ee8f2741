#include "standin/demochat.h"

#include "standin/demo.h"
#include "standin/demofiles.h"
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
#include <random>
#include <thread>
#include <vector>

namespace standin {

namespace {

// The demo organisation's bots and threads (standin/demo.cpp), whose messages the demo chat
// answers; threads it creates itself come on top.
const std::vector<std::pair<std::string, std::string>> &demoThreads()
{
    static const std::vector<std::pair<std::string, std::string>> list = {
        {"t-atlas-launch", "b-atlas"}, {"t-atlas-week", "b-atlas"},    {"t-quill-post", "b-quill"},
        {"t-ledger-q3", "b-ledger"},   {"t-scout-comp", "b-scout"},    {"t-forge-ci", "b-forge"},
        {"t-pixel-icons", "b-pixel"},  {"t-relay-tickets", "b-relay"},
    };
    return list;
}

const std::vector<std::string> &demoBots()
{
    static const std::vector<std::string> list = {"b-atlas", "b-quill", "b-ledger", "b-scout",
                                                  "b-forge", "b-pixel", "b-relay"};
    return list;
}

constexpr int pageLimit = 50;
// The demo thread whose bot reply carries pictures.
constexpr char iconThread[] = "t-pixel-icons";
// Bounds of one streamed reply.
constexpr int maxDeltas = 40;
constexpr int deltaMs = 35;
constexpr int toolMs = 250;

std::string dump(const QJsonValue &v)
{
    return (v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject()))
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

QJsonObject bodyObject(const Request &r)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
}

QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

bool signedIn(const Request &r)
{
    return r.header("cookie").find(std::string(demo::cookieName) + "=demo-") != std::string::npos;
}

// The one reply the demo bots write, about what the user asked.
QString replyFor(const QString &prompt)
{
    QString topic = prompt.simplified();
    topic.remove(QLatin1Char('*'));
    topic.remove(QLatin1Char('`'));
    if (topic.size() > 48)
        topic = topic.left(47) + QChar(0x2026);
    if (topic.isEmpty())
        topic = QStringLiteral("your question");
    return QStringLiteral("Here's a quick take on **%1**:\n\n"
                          "1. **What I checked**: this thread and this week's notes\n"
                          "2. **What stands out**: nothing is blocked, one item needs an owner\n"
                          "3. **Next step**: a short update for the team\n\n"
                          "```\nstatus: on track\nopen items: 1\n```\n\n"
                          "Want me to draft the update?\n\n"
                          "```options\nYes, draft it\nNot now\n```")
        .arg(topic);
}

// The reply cut at word ends into at most maxDeltas growing prefixes.
std::vector<QString> growing(const QString &text)
{
    std::vector<qsizetype> cuts;
    for (qsizetype i = 1; i < text.size(); ++i)
        if (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\n'))
            cuts.push_back(i);
    std::vector<QString> out;
    const size_t step = std::max<size_t>(1, (cuts.size() + maxDeltas - 2) / (maxDeltas - 1));
    for (size_t i = step - 1; i < cuts.size(); i += step)
        out.push_back(text.left(cuts[i]));
    out.push_back(text);
    return out;
}

struct Run {
    std::string thread;
    std::string bot;
    QString messageId;
    QString prompt;
};

struct State {
    std::mutex mutex;
    std::string token;
    int counter = 0;
    // Thread id to its bot, for every thread the demo chat answers.
    std::map<std::string, std::string> botOf;
    // Threads the demo chat serves the pages of: what the demo had, then what was posted.
    std::map<std::string, std::vector<QJsonObject>> messages;
    std::map<std::string, QJsonObject> created;
    std::map<std::string, Run> runs;
    // Uploads and the demo's pictures.
    std::shared_ptr<DemoFiles> files;
};

// One request to this same server, from the handler thread that needs it.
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

void registerThread(const std::shared_ptr<State> &state, Server &server, const std::string &thread);

// Sets or clears the demo user's reaction on a stored message; the reply is its reactions.
Reply react(const std::shared_ptr<State> &state, const std::string &thread, const QString &messageId, const Request &r)
{
    if (!signedIn(r))
        return Reply::error(401, "unauthorized");
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
    const QString emoji = body.value("emoji").toString();
    const QJsonValue on = body.value("on");
    if (emoji.isEmpty() || emoji.size() > 32 || !on.isBool())
        return Reply::error(400, "bad reaction");
    std::lock_guard lock(state->mutex);
    for (QJsonObject &m : state->messages[thread]) {
        if (m.value("id").toString() != messageId)
            continue;
        QJsonObject reactions = m.value("reactions").toObject();
        QJsonArray users = reactions.value(emoji).toArray();
        for (qsizetype i = users.size() - 1; i >= 0; --i)
            if (users.at(i).toString() == u"u-demo")
                users.removeAt(i);
        if (on.toBool())
            users.append("u-demo");
        if (users.isEmpty())
            reactions.remove(emoji);
        else
            reactions.insert(emoji, users);
        m.insert("reactions", reactions);
        return Reply::json(dump(reactions));
    }
    return Reply::error(404, "not found");
}

void registerReactions(const std::shared_ptr<State> &state, Server &server, const std::string &thread,
                       const QString &messageId)
{
    server.on("PUT", "/api/messages/" + messageId.toStdString() + "/reactions",
              Handler([state, thread, messageId](const Request &r) { return react(state, thread, messageId, r); }));
}

// One page of a thread's stored messages, newest last, before the message "before" names.
Reply pageOf(const std::shared_ptr<State> &state, const std::string &thread, const Request &r)
{
    std::lock_guard lock(state->mutex);
    const auto &all = state->messages[thread];
    size_t end = all.size();
    const std::string before = r.param("before");
    if (!before.empty()) {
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
    QJsonArray page;
    for (size_t i = start; i < end; ++i)
        page.append(all[i]);
    return Reply::json(dump(page)).header("x-has-more", start > 0 ? "true" : "false");
}

// The thread's stored messages, loaded from the demo the first time it is touched.
void ensureMessages(const std::shared_ptr<State> &state, Server &server, const std::string &thread,
                    const std::string &cookie)
{
    {
        std::lock_guard lock(state->mutex);
        if (state->messages.count(thread))
            return;
    }
    std::vector<QJsonObject> base;
    bool created = false;
    {
        std::lock_guard lock(state->mutex);
        created = state->created.count(thread) > 0;
    }
    if (!created) {
        const std::string body = selfGet(server,
                                         "/api/threads/" + thread + "/messages?limit=" + std::to_string(pageLimit),
                                         cookie);
        for (const QJsonValue &v : QJsonDocument::fromJson(QByteArray::fromStdString(body)).array())
            base.push_back(v.toObject());
    }
    std::vector<QString> ids;
    for (const QJsonObject &m : base)
        ids.push_back(m.value("id").toString());
    bool fresh = false;
    {
        std::lock_guard lock(state->mutex);
        fresh = state->messages.emplace(thread, std::move(base)).second;
    }
    if (fresh)
        for (const QString &id : ids)
            registerReactions(state, server, thread, id);
    if (fresh)
        server.on("GET", "/api/threads/" + thread + "/messages", Handler([state, thread](const Request &r) {
                      if (!signedIn(r))
                          return Reply::error(401, "unauthorized");
                      return pageOf(state, thread, r);
                  }));
}

// The pictures of the icon thread's bot reply, attached once the thread is first read.
void seedIcons(const std::shared_ptr<State> &state, Server &server, const std::string &cookie)
{
    {
        std::lock_guard lock(state->mutex);
        if (state->messages.count(iconThread))
            return;
    }
    // The trailing slash reaches the demo's own page rather than this thread's script.
    const std::string path = std::string("/api/threads/") + iconThread
                             + "/messages/?limit=" + std::to_string(pageLimit);
    const std::string body = selfGet(server, path, cookie);
    std::vector<QJsonObject> base;
    for (const QJsonValue &v : QJsonDocument::fromJson(QByteArray::fromStdString(body)).array())
        base.push_back(v.toObject());
    QJsonArray pictures;
    for (const char *id : {"f-demo-icons-light", "f-demo-icons-dark"})
        if (const auto a = state->files->attachment(id))
            pictures.append(*a);
    for (auto it = base.rbegin(); it != base.rend(); ++it) {
        if (it->value("role").toString() == QLatin1String("assistant")) {
            it->insert("attachments", pictures);
            break;
        }
    }
    std::lock_guard lock(state->mutex);
    state->messages.emplace(iconThread, std::move(base));
}

QJsonObject threadJson(const std::shared_ptr<State> &state, Server &server, const std::string &thread,
                       const std::string &cookie)
{
    {
        std::lock_guard lock(state->mutex);
        if (const auto it = state->created.find(thread); it != state->created.end())
            return it->second;
    }
    const std::string body = selfGet(server, "/api/threads/" + thread, cookie);
    QJsonObject t = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
    if (t.isEmpty())
        t = QJsonObject{{"id", QString::fromStdString(thread)}, {"title", "Chat"}, {"created_at", now()}};
    return t;
}

Reply postMessage(const std::shared_ptr<State> &state, Server &server, const Request &r)
{
    if (!signedIn(r))
        return Reply::error(401, "unauthorized");
    const std::string thread = r.path.substr(13, r.path.size() - 13 - 9);
    const std::string cookie = r.header("cookie");
    const QJsonObject body = bodyObject(r);
    const QJsonValue content = body.value("content");
    if (!content.isString())
        return Reply::error(400, "content must be text");
    ensureMessages(state, server, thread, cookie);
    const QJsonObject threadObject = threadJson(state, server, thread, cookie);

    std::lock_guard lock(state->mutex);
    const int n = ++state->counter;
    auto &list = state->messages[thread];
    QJsonObject user{{"id", QStringLiteral("dc-u%1").arg(n)},
                     {"role", "user"},
                     {"user_id", "u-demo"},
                     {"speaker", "Dana Demo"},
                     {"content", content.toString()},
                     {"status", "completed"},
                     {"kind", "text"},
                     {"created_at", now()}};
    if (body.value("client_id").isString())
        user.insert("client_id", body.value("client_id"));
    // Attached files the demo keeps come back on the message; unknown ids are left out.
    QJsonArray attached;
    for (const QJsonValue &id : body.value("attachment_ids").toArray())
        if (id.isString())
            if (const auto a = state->files->attachment(id.toString().toStdString()))
                attached.append(*a);
    if (!attached.isEmpty())
        user.insert("attachments", attached);
    for (const char *key : {"quote", "reply_to"}) {
        const QString quoted = body.value(QLatin1String(key)).toString();
        if (quoted.isEmpty())
            continue;
        for (const QJsonObject &m : list)
            if (m.value("id").toString() == quoted)
                user.insert("reply_to_preview", QJsonObject{{"id", quoted},
                                                            {"content", m.value("content").toString().left(200)},
                                                            {"role", m.value("role")}});
    }
    const std::string bot = state->botOf[thread];
    const QString assistantId = QStringLiteral("dc-a%1").arg(n);
    QJsonObject assistant{{"id", assistantId},  {"role", "assistant"}, {"bot_id", QString::fromStdString(bot)},
                          {"content", ""},      {"status", "pending"}, {"kind", "text"},
                          {"created_at", now()}};
    list.push_back(user);
    list.push_back(assistant);
    registerReactions(state, server, thread, user.value("id").toString());
    registerReactions(state, server, thread, assistantId);
    state->runs[assistantId.toStdString()] = Run{thread, bot, assistantId, content.toString()};

    // The reply streams from a request of its own, on a connection thread of the server, so a
    // stopping server waits for it rather than outliving it.
    const std::string path = "/__demo/run?token=" + state->token + "&message=" + assistantId.toStdString();
    std::thread([origin = server.origin(), path] {
        httplib::Client client(origin);
        client.set_connection_timeout(2);
        client.set_read_timeout(30);
        client.Get(path);
    }).detach();

    return Reply::json(dump(QJsonObject{{"thread", threadObject}, {"user", user}, {"assistant", assistant}}));
}

Reply streamRun(const std::shared_ptr<State> &state, Server &server, const Request &r)
{
    Run run;
    {
        std::lock_guard lock(state->mutex);
        if (r.param("token") != state->token)
            return Reply::error(404, "not found");
        const auto it = state->runs.find(r.param("message"));
        if (it == state->runs.end())
            return Reply::error(404, "not found");
        run = it->second;
        state->runs.erase(it);
    }
    const std::string channel = "thread:" + run.thread;
    const QString id = run.messageId;
    const auto setStored = [&](const QString &text, const char *status) {
        std::lock_guard lock(state->mutex);
        for (QJsonObject &m : state->messages[run.thread])
            if (m.value("id").toString() == id) {
                m.insert("content", text);
                m.insert("status", status);
            }
    };
    const auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    const auto push = [&](const char *event, QJsonObject data) {
        data.insert("message_id", id);
        server.pushEvent(channel, event, dump(data));
    };

    pause(150);
    setStored(QString(), "processing");
    push("run.start", {});
    pause(toolMs);
    push("tool.start", {{"tool", "web_search"}});
    pause(toolMs * 2);
    push("tool.end", {{"tool", "web_search"}});
    const QString text = replyFor(run.prompt);
    for (const QString &part : growing(text)) {
        setStored(part, "processing");
        push("text.delta", {{"text", part}});
        pause(deltaMs);
    }
    setStored(text, "completed");
    push("run.end", {{"status", "completed"}});
    return Reply::json("{}");
}

void registerThread(const std::shared_ptr<State> &state, Server &server, const std::string &thread)
{
    server.on("POST", "/api/threads/" + thread + "/messages",
              Handler([state, &server](const Request &r) { return postMessage(state, server, r); }));
}

Reply createThread(const std::shared_ptr<State> &state, Server &server, const Request &r)
{
    if (!signedIn(r))
        return Reply::error(401, "unauthorized");
    const std::string bot = r.path.substr(10, r.path.size() - 10 - 8);
    QJsonObject t;
    std::string id;
    {
        std::lock_guard lock(state->mutex);
        id = "t-demo-" + std::to_string(++state->counter);
        t = QJsonObject{{"id", QString::fromStdString(id)}, {"title", "New thread"}, {"created_at", now()},
                        {"created_by", "u-demo"},           {"open", false},         {"owner_name", "Dana Demo"},
                        {"last_activity_at", now()}};
        state->created[id] = t;
        state->botOf[id] = bot;
        state->messages[id];
    }
    server.on("GET", "/api/threads/" + id, Handler([t](const Request &req) {
                  return signedIn(req) ? Reply::json(dump(t)) : Reply::error(401, "unauthorized");
              }));
    server.on("GET", "/api/threads/" + id + "/messages", Handler([state, id](const Request &req) {
                  if (!signedIn(req))
                      return Reply::error(401, "unauthorized");
                  std::lock_guard lock(state->mutex);
                  QJsonArray page;
                  for (const QJsonObject &m : state->messages[id])
                      page.append(m);
                  return Reply::json(dump(page)).header("x-has-more", "false");
              }));
    registerThread(state, server, id);
    return Reply::json(dump(t));
}

std::string newToken()
{
    std::random_device device;
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 24; ++i)
        out += hex[device() % 16];
    return out;
}

} // namespace

void installDemoChat(Server &server)
{
    auto state = std::make_shared<State>();
    state->token = newToken();
    state->files = DemoFiles::install(server, &signedIn);
    const std::string iconPage = std::string("/api/threads/") + iconThread + "/messages";
    server.on("GET", iconPage, Handler([state, &server](const Request &r) {
                  if (!signedIn(r))
                      return Reply::error(401, "unauthorized");
                  seedIcons(state, server, r.header("cookie"));
                  return pageOf(state, iconThread, r);
              }));
    for (const auto &[thread, bot] : demoThreads()) {
        state->botOf[thread] = bot;
        registerThread(state, server, thread);
        // The demo's own messages ("<thread>-m<n>") take reactions too, once the thread is ours.
        for (int n = 0; n < 64; ++n) {
            const QString id = QStringLiteral("%1-m%2").arg(QString::fromStdString(thread)).arg(n);
            server.on("PUT", "/api/messages/" + id.toStdString() + "/reactions",
                      Handler([state, &server, thread = std::string(thread), id](const Request &r) {
                          if (!signedIn(r))
                              return Reply::error(401, "unauthorized");
                          ensureMessages(state, server, thread, r.header("cookie"));
                          return react(state, thread, id, r);
                      }));
        }
    }
    for (const std::string &bot : demoBots())
        server.on("POST", "/api/bots/" + bot + "/threads",
                  Handler([state, &server](const Request &r) { return createThread(state, server, r); }));
    server.on("GET", "/__demo/run",
              Handler([state, &server](const Request &r) { return streamRun(state, server, r); }));
}

} // namespace standin
