#include "standin/demoaccount.h"

#include "standin/demo.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>
#include <set>
#include <vector>

namespace standin {

namespace {

QString ago(qint64 minutes)
{
    return QDateTime::currentDateTimeUtc().addSecs(-minutes * 60).toString(Qt::ISODate);
}

std::string dump(const QJsonValue &v)
{
    return (v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject()))
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

QJsonObject bodyOf(const Request &r)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
}

std::vector<std::string> split(const std::string &path)
{
    std::vector<std::string> out;
    size_t at = 1;
    while (at <= path.size()) {
        const size_t next = path.find('/', at);
        out.push_back(path.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos)
            break;
        at = next + 1;
    }
    return out;
}

} // namespace

struct AccountDemo {
    std::mutex mutex;
    QJsonObject current;
    std::vector<QJsonObject> others;
    std::vector<QJsonObject> memories;
    std::vector<QJsonObject> members;
    QJsonArray connectors;
};

std::shared_ptr<AccountDemo> makeAccountDemo()
{
    auto d = std::make_shared<AccountDemo>();
    d->current = QJsonObject{{"id", "s-demo"},         {"client", "Mac"},      {"device_name", "Dana's workstation"},
                             {"os", "Linux"},          {"browser", "Vantrel"}, {"mac_run", "ask"},
                             {"last_seen_at", ago(0)}, {"current", true}};
    d->others = {
        QJsonObject{{"id", "s-phone"},
                    {"client", "iOS"},
                    {"device_name", "Dana's phone"},
                    {"os", "iOS"},
                    {"last_seen_at", ago(120)}},
        QJsonObject{
            {"id", "s-web"}, {"client", "web"}, {"browser", "Firefox"}, {"os", "Linux"}, {"last_seen_at", ago(3)}},
        QJsonObject{{"id", "s-laptop"},
                    {"client", "Mac"},
                    {"device_name", "Old laptop"},
                    {"mac_run", "never"},
                    {"last_seen_at", ago(60 * 24 * 12)}},
    };
    const auto memory = [&](const char *id, const char *bot, const char *content, qint64 days) {
        d->memories.push_back(
            QJsonObject{{"id", id}, {"bot_name", bot}, {"content", content}, {"learned_at", ago(days * 24 * 60)}});
    };
    memory("m-1", "Atlas", "Prefers short answers with bullet points.", 2);
    memory("m-2", "Atlas", "Runs the autumn launch; Thursday at 10:00 is launch time.", 5);
    memory("m-3", "Quill", "Writes in British English.", 9);
    memory("m-4", "Ledger", "Reports are due on the first Monday of the month.", 30);
    const auto member = [](const char *id, const char *role) {
        const demo::Person &p = demo::person(id);
        QJsonObject m{{"id", p.id}, {"email", p.email}, {"role", role}};
        if (p.name)
            m.insert("name", p.name);
        return m;
    };
    d->members = {member("u-owner", "owner"), member("u-demo", "admin"), member("u-ali", "admin"),
                  member("u-sam", "member"),  member("u-kim", "member"), member("u-ria", "member")};
    d->connectors = QJsonArray{
        QJsonObject{{"id", "c-slack"}, {"name", "Slack"}, {"status", "ok"}, {"last_checked_at", ago(5)}},
        QJsonObject{{"id", "c-drive"},
                    {"name", "Google Drive"},
                    {"status", "error"},
                    {"last_error", "Token expired"},
                    {"last_checked_at", ago(60 * 26)}},
        QJsonObject{{"id", "c-github"}, {"name", "GitHub"}, {"status", "needs_auth"}},
        QJsonObject{{"id", "c-notion"}, {"name", "notion"}, {"status", "syncing"}, {"last_checked_at", ago(90)}},
    };
    return d;
}

void appendRunHistory(QJsonArray &jobs)
{
    const auto run =
        [&](const char *id, const char *bot, const char *command, const char *status, int code, qint64 minutes) {
        QJsonObject job{{"id", id},         {"bot_name", bot}, {"command", command},
                        {"status", status}, {"kind", "run"},   {"created_at", ago(minutes)}};
        if (code >= 0)
            job.insert("exit_code", code);
        jobs.append(job);
    };
    run("run-1", "Forge", "git status --short", "done", 0, 60 * 26);
    run("run-2", "Forge", "make test", "done", 2, 60 * 5);
    run("run-3", "Atlas", "rm -rf ~/Downloads/old-reports", "denied", -1, 90);
    run("run-4", "Scout", "curl -s https://example.com/feed.xml | head", "failed", -1, 30);
    run("run-5", "Forge", "ls -la ~/projects/launch", "done", 0, 4);
}

std::optional<Reply> routeAccount(AccountDemo &d, const Request &r)
{
    const std::vector<std::string> s = split(r.path);
    if (s.size() < 2 || s[0] != "api")
        return std::nullopt;
    std::lock_guard lock(d.mutex);

    // ---- Sessions
    if (s[1] == "sessions") {
        if (s.size() == 2 && r.method == "GET") {
            QJsonArray others;
            for (const QJsonObject &o : d.others)
                others.append(o);
            return Reply::json(dump(QJsonObject{{"current", d.current}, {"others", others}}));
        }
        if (s.size() == 2 && r.method == "DELETE") {
            d.others.clear();
            return Reply::json(R"({"ok":true})");
        }
        if (s.size() != 3)
            return std::nullopt;
        QJsonObject *target = d.current.value("id").toString().toStdString() == s[2] ? &d.current : nullptr;
        for (QJsonObject &o : d.others)
            if (o.value("id").toString().toStdString() == s[2])
                target = &o;
        if (!target)
            return Reply::error(404, "No such session.");
        if (r.method == "DELETE") {
            if (target == &d.current)
                return Reply::error(400, "Use sign out to end this session.");
            std::erase_if(d.others,
                          [&](const QJsonObject &o) { return o.value("id").toString().toStdString() == s[2]; });
            return Reply::json(R"({"ok":true})");
        }
        if (r.method == "PATCH") {
            const QJsonObject body = bodyOf(r);
            if (body.value("mac_run").isString()) {
                const QString value = body.value("mac_run").toString();
                if (value != "always" && value != "ask" && value != "never")
                    return Reply::error(400, "mac_run must be always, ask or never");
                target->insert("mac_run", value);
            } else if (body.value("name").isString()) {
                target->insert("device_name", body.value("name").toString());
            } else {
                return Reply::error(400, "name or mac_run is required");
            }
            return Reply::json(R"({"ok":true})");
        }
        return std::nullopt;
    }

    // ---- Memory: the list of everything the bots keep (the bot sheet asks per bot, elsewhere)
    if (s[1] == "memory") {
        if (s.size() == 2 && r.param("scope") == "mine" && r.param("bot_id").empty()) {
            if (r.method == "GET") {
                QJsonArray list;
                for (const QJsonObject &m : d.memories)
                    list.append(m);
                return Reply::json(dump(list));
            }
            if (r.method == "DELETE") {
                d.memories.clear();
                return Reply::text("", 200, "application/json");
            }
        }
        if (s.size() == 3 && r.method == "DELETE") {
            const size_t before = d.memories.size();
            std::erase_if(d.memories,
                          [&](const QJsonObject &m) { return m.value("id").toString().toStdString() == s[2]; });
            if (d.memories.size() == before)
                return Reply::error(404, "That memory is already gone.");
            return Reply::text("", 200, "application/json");
        }
        return std::nullopt;
    }

    // ---- Members
    if (s.size() >= 4 && s[1] == "orgs" && s[2] == "mine" && s[3] == "members") {
        if (s.size() == 4 && r.method == "GET") {
            QJsonArray list;
            for (const QJsonObject &m : d.members)
                list.append(m);
            return Reply::json(dump(list));
        }
        if (s.size() != 5)
            return std::nullopt;
        auto it = std::find_if(d.members.begin(), d.members.end(),
                               [&](const QJsonObject &m) { return m.value("id").toString().toStdString() == s[4]; });
        if (it == d.members.end())
            return Reply::error(404, "No such member.");
        // The demo user is an admin: owners and the user's own row are out of reach.
        if (it->value("role").toString() == "owner")
            return Reply::error(403, "Only an owner can change or remove an owner.");
        if (s[4] == "u-demo")
            return Reply::error(403, "You can't change your own membership.");
        if (r.method == "PUT") {
            const QString role = bodyOf(r).value("role").toString();
            if (role != "member" && role != "admin")
                return Reply::error(400, "role must be member or admin");
            it->insert("role", role);
            return Reply::json(R"({"ok":true})");
        }
        if (r.method == "DELETE") {
            d.members.erase(it);
            return Reply::json(R"({"ok":true})");
        }
        return std::nullopt;
    }

    // ---- Connectors
    if (s.size() == 2 && s[1] == "connectors" && r.method == "GET")
        return Reply::json(dump(d.connectors));
    return std::nullopt;
}

} // namespace standin
