#include "standin/demoquickask.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace standin {

struct QuickAskDemo {
    std::mutex mutex;
    int counter = 0;
    // The messages of each thread made here, oldest first.
    std::map<std::string, std::vector<QJsonObject>> threads;
};

std::shared_ptr<QuickAskDemo> makeQuickAskDemo()
{
    return std::make_shared<QuickAskDemo>();
}

namespace {

std::string dump(const QJsonValue &v)
{
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact).toStdString();
    return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact).toStdString();
}

std::vector<std::string> segments(const std::string &path)
{
    std::vector<std::string> out;
    size_t start = 1;
    while (start <= path.size()) {
        const size_t end = path.find('/', start);
        out.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

void setStored(const std::shared_ptr<QuickAskDemo> &demo, const std::string &thread, const QString &id,
               const QString &content, const char *status)
{
    std::lock_guard lock(demo->mutex);
    for (QJsonObject &m : demo->threads[thread])
        if (m.value("id").toString() == id) {
            m.insert("content", content);
            m.insert("status", status);
        }
}

// The reply's steps, one after another on the server's timer thread.
void streamReply(std::shared_ptr<QuickAskDemo> demo, Server &server, std::string thread, QString id, QStringList parts,
                 int step)
{
    const std::string channel = "thread:" + thread;
    const auto push = [&](const char *event, QJsonObject data) {
        data.insert("message_id", id);
        server.pushEvent(channel, event, dump(data));
    };
    if (step == 0) {
        setStored(demo, thread, id, QString(), "processing");
        push("run.start", {});
    } else if (step <= parts.size()) {
        const QString text = parts.mid(0, step).join(QString());
        setStored(demo, thread, id, text, "processing");
        push("text.delta", {{"text", text}});
    } else {
        setStored(demo, thread, id, parts.join(QString()), "completed");
        push("run.end", {{"status", "completed"}});
        return;
    }
    server.after(demo::quickAskStepMs.load(),
                 [demo, &server, thread, id, parts, step] { streamReply(demo, server, thread, id, parts, step + 1); });
}

} // namespace

std::optional<Reply> routeQuickAsk(const std::shared_ptr<QuickAskDemo> &shared, Server &server, const Request &r)
{
    QuickAskDemo &demoState = *shared;
    const std::vector<std::string> s = segments(r.path);
    if (s.size() < 3 || s[0] != "api")
        return std::nullopt;
    // A new thread with a bot.
    if (r.method == "POST" && s.size() == 4 && s[1] == "bots" && s[3] == "threads" && !s[2].empty()) {
        std::lock_guard lock(demoState.mutex);
        const std::string id = demo::quickAskThreadPrefix + std::to_string(++demoState.counter);
        demoState.threads[id];
        return Reply::json(dump(QJsonObject{{"id", QString::fromStdString(id)},
                                            {"title", "New thread"},
                                            {"created_at", "2026-01-01T10:00:00Z"},
                                            {"created_by", "u-demo"},
                                            {"open", false}}));
    }
    if (s[1] != "threads" || s[2].rfind(demo::quickAskThreadPrefix, 0) != 0)
        return std::nullopt;
    const std::string thread = s[2];
    {
        std::lock_guard lock(demoState.mutex);
        if (!demoState.threads.count(thread))
            return Reply::error(404, "No such thread.");
    }
    if (r.method == "GET" && s.size() == 4 && s[3] == "messages") {
        std::lock_guard lock(demoState.mutex);
        QJsonArray page;
        for (const QJsonObject &m : demoState.threads[thread])
            page.append(m);
        return Reply::json(dump(page)).header("x-has-more", "false");
    }
    if (r.method == "POST" && s.size() == 4 && s[3] == "messages") {
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
        const QJsonValue content = body.value("content");
        if (!content.isString() || content.toString().trimmed().isEmpty())
            return Reply::error(400, "content must be text");
        QJsonObject user{{"role", "user"}, {"content", content}, {"status", "completed"}, {"kind", "text"}};
        if (body.value("client_id").isString())
            user.insert("client_id", body.value("client_id"));
        QJsonObject assistant{{"role", "assistant"}, {"content", ""}, {"status", "pending"}, {"kind", "text"}};
        {
            std::lock_guard lock(demoState.mutex);
            const int n = ++demoState.counter;
            user.insert("id", QStringLiteral("qa-u%1").arg(n));
            assistant.insert("id", QStringLiteral("qa-a%1").arg(n));
            demoState.threads[thread].push_back(user);
            demoState.threads[thread].push_back(assistant);
        }
        const QStringList parts{QStringLiteral("Good question. "), QStringLiteral("In short: **yes**, "),
                                QStringLiteral("and `quick ask` can tell you more in the app.")};
        server.after(demo::quickAskStepMs.load(), [shared, &server, thread, id = assistant.value("id").toString(),
                                                   parts] { streamReply(shared, server, thread, id, parts, 0); });
        return Reply::json(dump(QJsonObject{{"user", user}, {"assistant", assistant}}));
    }
    return std::nullopt;
}

} // namespace standin
