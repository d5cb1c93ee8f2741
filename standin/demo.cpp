#include "standin/demo.h"

#include "standin/demoaccount.h"
#include "standin/demoquickask.h"
#include "standin/demousage.h"
#include "standin/demosettings.h"
#include "standin/demoinbox.h"
#include "standin/standin.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string_view>

namespace standin {

namespace {

// The session cookie lives a month, so a signed-in client stays signed in across runs.
constexpr const char cookieAttributes[] = "Path=/; HttpOnly; SameSite=Lax; Max-Age=2592000";
constexpr const char tokenPrefix[] = "demo-";

struct DemoState {
    std::mutex mutex;
    // Tokens signed out in this run. Any other well-formed token is accepted, so a client stays
    // signed in when the stand-in restarts (the demo has one user and listens on loopback only).
    std::set<std::string> revoked;
    std::optional<QJsonArray> pinned; // none until a client saves its pins
    // The routines of every bot, switched on and off by clients.
    QJsonArray routines;
    // Bots whose conversations the user reset: their threads are gone.
    std::set<std::string> cleared;
    // Device jobs: every job the demo has asked for, in order, with the status the client left
    // it in; the first registration asks for one.
    std::vector<QJsonObject> jobs;
    // The jobs this device ran, as its recent commands list them: in the order their results came.
    std::vector<QJsonObject> ran;
    bool askedForJob = false;
    // Tool approvals: a second one arrives a little after the first load of the needs, announced
    // on the board; decided ones are gone.
    bool approvalScheduled = false;
    bool approvalArrived = false;
    std::set<std::string> decided;
    // Questions answered or dismissed.
    std::set<std::string> answered;
    std::shared_ptr<SettingsDemo> settings = makeSettingsDemo();
    std::shared_ptr<AccountDemo> account = makeAccountDemo();
    // The inbox reply and its access requests.
    DemoInbox inbox;
    std::shared_ptr<QuickAskDemo> quickAsk = makeQuickAskDemo();
};

std::string dump(const QJsonValue &v)
{
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact).toStdString();
    return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact).toStdString();
}

QJsonObject bodyObject(const Request &r)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
}

QString ago(qint64 minutes)
{
    return QDateTime::currentDateTimeUtc().addSecs(-minutes * 60).toString(Qt::ISODate);
}

std::string newToken()
{
    std::random_device device;
    std::string out = tokenPrefix;
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i)
        out += hex[device() % 16];
    return out;
}

std::optional<std::string> sessionToken(const Request &r)
{
    const std::string header = r.header("cookie");
    const std::string key = std::string(demo::cookieName) + "=";
    size_t at = 0;
    while (at < header.size()) {
        while (at < header.size() && (header[at] == ' ' || header[at] == ';'))
            ++at;
        size_t end = header.find(';', at);
        if (end == std::string::npos)
            end = header.size();
        const std::string pair = header.substr(at, end - at);
        if (pair.rfind(key, 0) == 0)
            return pair.substr(key.size());
        at = end;
    }
    return std::nullopt;
}

bool isDemoEmail(const QJsonValue &value)
{
    return value.toString().trimmed().compare(QLatin1String(demo::email), Qt::CaseInsensitive) == 0;
}

Reply signedInReply(const std::string &token)
{
    return Reply::json(R"({"ok":true})").cookie(demo::cookieName, token, cookieAttributes);
}

// ---- The organisation -----------------------------------------------------------------------

struct DemoBot {
    const char *id, *name, *role, *color, *shape;
    bool primary;
    const char *last;
};

const DemoBot bots[] = {
    {"b-atlas", "Atlas", "Generalist", "bleu", "idle", true, "Here is the plan for Thursday's launch."},
    {"b-quill", "Quill", "Writer", "rose", "egg", false, "Draft two is ready for your notes."},
    {"b-ledger", "Ledger", "Finance", "vert", "hexagon", false, "Q3 spend is 4% under budget."},
    {"b-scout", "Scout", "Research", "ambre", "play", false, "I found three competitor launches this week."},
    {"b-forge", "Forge", "Engineering", "violet", "wink", false, "The nightly build passed."},
    {"b-pixel", "Pixel", "Design", "orange", "wide", false, "New icon set attached."},
    {"b-relay", "Relay", "Support", "turquoise", "egg", false, "Two tickets need a reply today."},
};

QJsonObject botJson(const DemoBot &b, int index)
{
    return QJsonObject{
        {"id", b.id},
        {"name", b.name},
        {"role", b.role},
        {"pinned", false},
        {"color", b.color},
        {"shape", b.shape},
        {"created_by", "u-demo"},
        {"conversations", "private"},
        {"visibility", "org"},
        {"is_primary", b.primary},
        {"last_message", QJsonObject{{"content", b.last}, {"created_at", ago(7 + index * 23)}}},
    };
}

const DemoBot *findBot(const std::string &id)
{
    for (const DemoBot &b : bots)
        if (id == b.id)
            return &b;
    return nullptr;
}

struct DemoRoom {
    const char *id, *name, *description;
    std::vector<const char *> members;
    const char *last;
    bool unread;
};

const std::vector<DemoRoom> &rooms()
{
    static const std::vector<DemoRoom> list = {
        {"r-launch",
         "Launch planning",
         "Everything for the autumn launch",
         {"b-atlas", "b-quill", "b-scout"},
         "Scout: the press list is final.",
         true},
        {"r-ops",
         "Ops",
         "Builds, budgets and on-call",
         {"b-forge", "b-ledger"},
         "Forge: deploy window moved to 14:00.",
         false},
        {"r-design",
         "Design crit",
         "Weekly design review",
         {"b-pixel", "b-quill"},
         "Pixel: v3 of the landing page.",
         false},
    };
    return list;
}

QJsonObject roomJson(const DemoRoom &room, int index)
{
    QJsonArray members;
    for (const char *id : room.members)
        if (const DemoBot *b = findBot(id))
            members.append(QJsonObject{{"id", b->id}, {"name", b->name}});
    return QJsonObject{
        {"id", room.id},
        {"name", room.name},
        {"description", room.description},
        {"created_by", "u-demo"},
        {"bots", members},
        {"last_activity_at", ago(12 + index * 40)},
        {"last_message", QJsonObject{{"content", room.last}, {"created_at", ago(12 + index * 40)}}},
        {"unread", room.unread},
    };
}

const DemoRoom *findRoom(const std::string &id)
{
    for (const DemoRoom &r : rooms())
        if (id == r.id)
            return &r;
    return nullptr;
}

struct DemoThread {
    const char *id, *bot, *title;
    std::vector<std::pair<const char *, const char *>> messages; // role, content
};

const std::vector<DemoThread> &threads()
{
    static const std::vector<DemoThread> list = {
        {"t-atlas-launch",
         "b-atlas",
         "Launch checklist",
         {{"user", "What is left before Thursday's launch?"},
          {"assistant",
           "Three things:\n\n1. **Press list** sign-off (Scout has it)\n2. Final copy for the landing page\n3. The "
           "status page update\n\nWant me to draft the status page note?"},
          {"user", "Yes please, keep it short."},
          {"assistant",
           "> We're launching on Thursday at 10:00. Expect a short read-only window around 09:45.\n\nShall I "
           "schedule it?"}}},
        {"t-atlas-week",
         "b-atlas",
         "This week",
         {{"user", "Summarise my week."}, {"assistant", "You closed 12 tasks and have 3 open reviews."}}},
        {"t-quill-post",
         "b-quill",
         "Blog post draft",
         {{"user", "Draft a post announcing the new dashboard."},
          {"assistant",
           "# A calmer dashboard\n\nToday we're shipping a dashboard that shows what needs you, and nothing else."}}},
        {"t-ledger-q3",
         "b-ledger",
         "Q3 budget",
         {{"user", "How are we tracking on Q3?"},
          {"assistant", "Spend is **4% under** budget; travel is the largest saving."}}},
        {"t-scout-comp",
         "b-scout",
         "Competitor scan",
         {{"user", "Any competitor launches?"}, {"assistant", "Three this week. The biggest is a pricing change."}}},
        {"t-forge-ci",
         "b-forge",
         "Flaky tests",
         {{"user", "Why did CI fail yesterday?"}, {"assistant", "A timing test in `sync_test`; I've proposed a fix."}}},
        {"t-pixel-icons",
         "b-pixel",
         "Icon refresh",
         {{"user", "Can we get rounder icons?"}, {"assistant", "New set attached: 24 icons at 2 px stroke."}}},
        {"t-relay-tickets",
         "b-relay",
         "Open tickets",
         {{"user", "What's urgent?"}, {"assistant", "Two customers are waiting on refunds."}}},
    };
    return list;
}

const DemoThread *findThread(const std::string &id)
{
    for (const DemoThread &t : threads())
        if (id == t.id)
            return &t;
    return nullptr;
}

QJsonObject threadJson(const DemoThread &t, int index)
{
    return QJsonObject{
        {"id", t.id},
        {"title", t.title},
        {"created_at", ago(600 + index * 90)},
        {"created_by", "u-demo"},
        {"open", true},
        {"owner_name", "Dana Demo"},
        {"can_open", true},
        {"last_activity_at", ago(7 + index * 30)},
    };
}

QJsonArray threadMessages(const DemoThread &t)
{
    QJsonArray out;
    int n = 0;
    const int count = int(t.messages.size());
    for (const auto &[role, content] : t.messages) {
        const bool user = std::string(role) == "user";
        QJsonObject m{
            {"id", QStringLiteral("%1-m%2").arg(QLatin1String(t.id)).arg(n)},
            {"role", role},
            {"content", content},
            {"status", "done"},
            {"kind", "text"},
            {"created_at", ago((count - n) * 3)},
        };
        if (user)
            m.insert("user_id", "u-demo");
        else
            m.insert("bot_id", t.bot);
        out.append(m);
        ++n;
    }
    return out;
}

QJsonArray roomMessages(const DemoRoom &room)
{
    QJsonArray out;
    out.append(
        QJsonObject{{"id", QStringLiteral("%1-m0").arg(QLatin1String(room.id))},
                    {"role", "user"},
                    {"user_id", "u-demo"},
                    {"speaker", "Dana Demo"},
                    {"content", QStringLiteral("Where are we on %1?").arg(QString::fromLatin1(room.name).toLower())},
                    {"status", "done"},
                    {"kind", "text"},
                    {"created_at", ago(30)}});
    int n = 1;
    for (const char *id : room.members) {
        const DemoBot *b = findBot(id);
        if (!b)
            continue;
        out.append(QJsonObject{{"id", QStringLiteral("%1-m%2").arg(QLatin1String(room.id)).arg(n)},
                               {"role", "assistant"},
                               {"bot_id", b->id},
                               {"speaker", b->name},
                               {"content", b->last},
                               {"status", "done"},
                               {"kind", "text"},
                               {"created_at", ago(30 - n * 4)}});
        ++n;
    }
    return out;
}

QJsonObject meJson()
{
    return QJsonObject{
        {"user", QJsonObject{{"id", "u-demo"}, {"email", demo::email}, {"name", "Dana Demo"}}},
        {"org", QJsonObject{{"id", "o-demo"}, {"name", "Demo Co"}, {"role", "admin"}}},
        {"permissions", QJsonObject{{"approve_any", true}, {"edit_any", true}}},
    };
}

QJsonArray approvalsJson(bool arrived, const std::set<std::string> &decided)
{
    QJsonArray all{QJsonObject{{"approval_id", "approval-1"},
                               {"bot_id", "b-forge"},
                               {"bot_name", "Forge"},
                               {"thread_id", "t-forge-ci"},
                               {"tool", "github.merge_pull_request"},
                               {"summary", "Merge the fix for the flaky sync test"},
                               {"created_at", ago(4)}},
                   // The demo thread's own request, decided from its card in the chat.
                   QJsonObject{{"approval_id", demo::launchApproval},
                               {"bot_id", "b-atlas"},
                               {"bot_name", "Atlas"},
                               {"thread_id", "t-atlas-launch"},
                               {"connector_name", "Status page"},
                               {"tool", "schedule_maintenance"},
                               {"args", QJsonObject{{"title", "Launch: short read-only window"},
                                                    {"starts_at", "Thursday 09:45"},
                                                    {"minutes", 15},
                                                    {"api_key", "[redacted]"}}},
                               {"summary", "Post the launch window on the status page"},
                               {"created_at", ago(2)}}};
    if (arrived)
        all.append(QJsonObject{{"approval_id", demo::laterApproval},
                               {"bot_id", "b-atlas"},
                               {"bot_name", "Atlas"},
                               {"thread_id", "t-atlas-launch"},
                               {"tool", "calendar.create_event"},
                               {"summary", "Book the launch review for Thursday"},
                               {"requested_for", "u-demo"},
                               {"created_at", ago(0)}});
    QJsonArray out;
    for (const QJsonValue &a : all)
        if (!decided.count(a.toObject().value("approval_id").toString().toStdString()))
            out.append(a);
    return out;
}

QJsonArray questionsJson(const std::set<std::string> &answered)
{
    const QJsonArray all{QJsonObject{{"question_id", "question-1"},
                                     {"bot_id", "b-ledger"},
                                     {"bot_name", "Ledger"},
                                     {"thread_id", "t-ledger-q3"},
                                     {"question", "Should the report cover Q3 only, or Q3 and Q4 forecast?"},
                                     {"options", QJsonArray{"Q3 only", "Q3 and Q4 forecast"}},
                                     {"created_at", ago(20)}},
                         QJsonObject{{"question_id", demo::launchQuestion},
                                     {"bot_id", "b-atlas"},
                                     {"bot_name", "Atlas"},
                                     {"thread_id", "t-atlas-launch"},
                                     {"question", "When should the status note go out?"},
                                     {"options", QJsonArray{"Wednesday evening", "Thursday morning"}},
                                     {"requested_for", "u-demo"},
                                     {"created_at", ago(1)}}};
    QJsonArray out;
    for (const QJsonValue &q : all)
        if (!answered.count(q.toObject().value("question_id").toString().toStdString()))
            out.append(q);
    return out;
}

QJsonArray teamJson()
{
    QJsonArray out;
    for (const char *id : {"u-demo", "u-sam", "u-ria"}) {
        const demo::Person &p = demo::person(id);
        out.append(QJsonObject{{"id", p.id}, {"name", p.name}, {"email", p.email}});
    }
    return out;
}

// ---- What the information sheet shows ------------------------------------------------------

struct DemoProfile {
    const char *bot, *instructions, *model;
    int replies, toolCalls;
    std::vector<std::pair<const char *, int>> connectors; // name, tools; the first ones granted
    int granted;
};

const std::vector<DemoProfile> &profiles()
{
    static const std::vector<DemoProfile> list = {
        {"b-atlas",
         "I'm the team's generalist. I keep track of launches, summarise threads and draft short status notes. Ask me "
         "anything; I'll hand off to a specialist when one knows better.",
         "orbit-large",
         128,
         342,
         {{"Calendar", 4}, {"Docs", 12}, {"Issue tracker", 1}},
         2},
        {"b-quill",
         "I write and edit: posts, release notes and replies, in the house style.",
         "orbit-small",
         41,
         3,
         {{"Docs", 12}},
         1},
        {"b-ledger",
         "I watch budgets and spend, and prepare the month-end report.",
         "quanta-pro",
         17,
         56,
         {{"Spreadsheets", 7}, {"Bank feed", 2}},
         1},
        {"b-scout", "I research competitors and markets and keep a weekly scan.", "orbit-large", 9, 88, {}, 0},
        {"b-forge",
         "I look after builds, tests and deploys.",
         "quanta-pro",
         63,
         410,
         {{"Issue tracker", 1}, {"CI", 5}},
         2},
    };
    return list;
}

QJsonObject profileJson(const DemoBot &b, int index)
{
    const DemoProfile *profile = nullptr;
    for (const DemoProfile &p : profiles())
        if (std::string(p.bot) == b.id)
            profile = &p;
    QJsonObject bot{{"id", b.id},
                    {"name", b.name},
                    {"created_at",
                     QStringLiteral("2025-0%1-1%2T09:30:00.000000+00:00").arg(index % 9 + 1).arg(index % 9)},
                    {"created_by_name", "Dana Demo"},
                    {"conversations", b.primary ? "open" : "private"}};
    if (!profile)
        return QJsonObject{{"bot", bot}};
    bot.insert("instructions", profile->instructions);
    bot.insert("model", profile->model);
    QJsonArray connectors;
    int n = 0;
    for (const auto &[name, tools] : profile->connectors)
        connectors.append(QJsonObject{{"name", name}, {"tool_count", tools}, {"granted", n++ < profile->granted}});
    return QJsonObject{{"bot", bot},
                       {"stats_7d", QJsonObject{{"replies", profile->replies}, {"tool_calls", profile->toolCalls}}},
                       {"connectors", connectors}};
}

// Labels only: the models carry no choice flags, so the chat offers no model menu.
QJsonArray modelsJson()
{
    return QJsonArray{
        QJsonObject{{"id", "orbit-large"}, {"label", "Orbit Large"}, {"provider", "custom"}},
        QJsonObject{{"id", "orbit-small"}, {"label", "Orbit Small"}, {"provider", "custom"}},
        QJsonObject{{"id", "quanta-pro"}, {"label", "Quanta Pro"}, {"provider", "custom"}},
    };
}

QJsonArray routinesJson()
{
    return QJsonArray{
        QJsonObject{{"id", "rt-atlas-brief"},
                    {"bot_id", "b-atlas"},
                    {"name", "Morning briefing"},
                    {"trigger", "schedule"},
                    {"schedule", "0 9 * * 1-5"},
                    {"enabled", true}},
        QJsonObject{{"id", "rt-atlas-deploy"},
                    {"bot_id", "b-atlas"},
                    {"name", "Deploy notes"},
                    {"trigger", "webhook"},
                    {"enabled", false}},
        QJsonObject{{"id", "rt-ledger-close"},
                    {"bot_id", "b-ledger"},
                    {"name", "Month-end report"},
                    {"trigger", "schedule"},
                    {"schedule", "0 8 1 * *"},
                    {"timezone", "UTC"},
                    {"enabled", true}},
        QJsonObject{{"id", "rt-scout-scan"},
                    {"bot_id", "b-scout"},
                    {"name", "Competitor scan"},
                    {"trigger", "schedule"},
                    {"schedule", "30 7 * * 1"},
                    {"enabled", true}},
    };
}

QJsonArray memoryJson(const std::string &bot)
{
    QJsonArray out;
    int n = 0;
    const auto add = [&](const char *content) {
        out.append(QJsonObject{{"id", QStringLiteral("mem-%1-%2").arg(QString::fromStdString(bot)).arg(n++)},
                               {"bot_id", QString::fromStdString(bot)},
                               {"content", content},
                               {"created_at", ago(60 * 24 * (n + 1))}});
    };
    if (bot == "b-atlas") {
        add("Prefers short answers with bullet points.");
        add("Runs the autumn launch; Thursday at 10:00 is launch time.");
        add("Signs off status notes as Dana.");
    } else if (bot == "b-ledger") {
        add("Reports in euros, rounded to the nearest thousand.");
    }
    return out;
}

// "/a/b/c" split at "/", empty pieces dropped.
std::vector<std::string> segments(const std::string &path)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        if (end > at)
            out.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// ---- Device jobs -------------------------------------------------------------------------------

// The job the demo's bot asks this machine to run, under the device's "ask" policy.
QJsonObject demoJob()
{
    return QJsonObject{
        {"id", demo::echoJob},
        {"thread_id", "t-forge-ci"},
        {"bot_id", "b-forge"},
        {"bot_name", "Forge"},
        {"command", "echo \"Hello from Forge on $(uname -n)\""},
        {"status", "pending"},
        {"kind", "shell"},
        {"user_id", "u-demo"},
        {"created_at", ago(0)},
    };
}

QJsonObject demoFailingJob()
{
    return QJsonObject{
        {"id", demo::failingJob}, {"bot_id", "b-forge"},
        {"bot_name", "Forge"},    {"command", "sleep 4; ls /var/cache/forge-ci"},
        {"cwd", "/tmp"},          {"status", "pending"},
        {"kind", "shell"},        {"user_id", "u-demo"},
        {"created_at", ago(0)},
    };
}

bool isOpenJob(const QJsonObject &job)
{
    const QString status = job.value("status").toString();
    return status == u"pending" || status == u"approved";
}

// POST /api/devices: the registration. The first one of a run asks for the demo jobs, on the board
// and in the job list.
Reply registerDevice(const std::shared_ptr<DemoState> &state, Server &server, const Request &r)
{
    const QJsonObject body = bodyObject(r);
    if (!body.value("platform").isString() || !body.value("engines").isArray())
        return Reply::error(400, "platform and engines are required");
    QList<QJsonObject> asked;
    {
        std::lock_guard lock(state->mutex);
        if (!state->askedForJob) {
            state->askedForJob = true;
            asked = {demoJob(), demoFailingJob()};
            for (const QJsonObject &job : asked)
                state->jobs.push_back(job);
        }
    }
    for (const QJsonObject &job : asked)
        server.pushEvent("board", "device_job", dump(QJsonObject{{"data", job}}));
    return Reply::json(R"({"ok":true})");
}

// POST /api/device-jobs/<id>/<action>: "approve", "deny" or "result".
Reply decideJob(const std::shared_ptr<DemoState> &state, const std::string &id, const std::string &action,
                const Request &r)
{
    std::lock_guard lock(state->mutex);
    const auto it = std::find_if(state->jobs.begin(), state->jobs.end(), [&](const QJsonObject &job) {
        return job.value("id").toString().toStdString() == id;
    });
    if (it == state->jobs.end())
        return Reply::error(404, "No such job.");
    if (action == "approve") {
        (*it)["status"] = "approved";
    } else if (action == "deny") {
        (*it)["status"] = "denied";
    } else if (action == "result") {
        const QJsonObject body = bodyObject(r);
        if (!body.value("exit_code").isDouble())
            return Reply::error(400, "exit_code is required");
        (*it)["status"] = "done";
        (*it)["stdout"] = body.value("stdout").toString();
        (*it)["stderr"] = body.value("stderr").toString();
        (*it)["exit_code"] = body.value("exit_code");
        const QJsonObject run{{"id", it->value("id")},
                              {"command", it->value("command")},
                              {"status", "done"},
                              {"exit_code", body.value("exit_code")},
                              {"kind", "run"},
                              {"bot_name", it->value("bot_name")},
                              {"created_at", it->value("created_at")}};
        std::erase_if(state->ran, [&](const QJsonObject &earlier) { return earlier.value("id") == run.value("id"); });
        state->ran.push_back(run);
    } else {
        return Reply::error(404, "not found");
    }
    return Reply::json(R"({"ok":true})");
}

Reply route(const std::shared_ptr<DemoState> &state, Server &server, const Request &r)
{
    const std::string &m = r.method;
    const std::string &p = r.path;

    // ---- Sign-in
    if (m == "POST" && p == "/auth/password") {
        const QJsonObject body = bodyObject(r);
        if (isDemoEmail(body.value("email")) && body.value("password").toString() == QLatin1String(demo::password))
            return signedInReply(newToken());
        return Reply::error(401, "Wrong email or password.");
    }
    if (m == "POST" && p == "/auth/code") {
        const QString email = bodyObject(r).value("email").toString().trimmed();
        if (!email.contains(u'@'))
            return Reply::error(400, "Enter a valid email address.");
        return Reply::json(R"({"ok":true})");
    }
    if (m == "POST" && p == "/auth/verify") {
        const QJsonObject body = bodyObject(r);
        if (isDemoEmail(body.value("email")) && body.value("code").toString() == QLatin1String(demo::code))
            return signedInReply(newToken());
        return Reply::error(400, "That code didn't work. Check it and try again.");
    }

    const std::optional<std::string> token = sessionToken(r);
    bool signedIn = false;
    if (token && token->rfind(tokenPrefix, 0) == 0) {
        std::lock_guard lock(state->mutex);
        signedIn = !state->revoked.count(*token);
    }

    if (m == "POST" && p == "/auth/logout") {
        if (token) {
            std::lock_guard lock(state->mutex);
            state->revoked.insert(*token);
        }
        return Reply::json(R"({"ok":true})").cookie(demo::cookieName, "", "Path=/; HttpOnly; Max-Age=0");
    }
    if (std::optional<Reply> reply = routeSettings(*state->settings, r, signedIn))
        return *reply;
    if (!signedIn)
        return Reply::error(401, "unauthorized");

    if (m == "GET" && p == "/auth/me")
        return Reply::json(dump(meJson()));

    // ---- Preferences
    if (p == "/api/me/prefs") {
        if (m == "PATCH") {
            const QJsonValue pins = bodyObject(r).value("pinned_bots");
            if (!pins.isArray())
                return Reply::error(400, "pinned_bots must be a list");
            {
                std::lock_guard lock(state->mutex);
                state->pinned = pins.toArray();
            }
            const std::string prefs = dump(QJsonObject{{"pinned_bots", pins}});
            server.pushEvent("board", "prefs", R"({"data":)" + prefs + "}");
            return Reply::json(prefs);
        }
        if (m == "GET") {
            std::lock_guard lock(state->mutex);
            return Reply::json(state->pinned ? dump(QJsonObject{{"pinned_bots", *state->pinned}}) : "{}");
        }
    }

    const std::vector<std::string> s = segments(p);

    // ---- Routine switch and reset
    if (m == "PUT" && s.size() == 3 && s[0] == "api" && s[1] == "routines") {
        const QJsonValue enabled = bodyObject(r).value("enabled");
        if (!enabled.isBool())
            return Reply::error(400, "enabled must be true or false");
        std::lock_guard lock(state->mutex);
        for (qsizetype i = 0; i < state->routines.size(); ++i) {
            QJsonObject routine = state->routines.at(i).toObject();
            if (routine.value("id").toString().toStdString() != s[2])
                continue;
            routine.insert("enabled", enabled);
            state->routines.replace(i, routine);
            return Reply::json(dump(routine));
        }
        return Reply::error(404, "No such automation.");
    }
    if (m == "DELETE" && s.size() == 4 && s[0] == "api" && s[1] == "bots" && s[3] == "threads") {
        if (!findBot(s[2]))
            return Reply::error(404, "No such bot.");
        std::lock_guard lock(state->mutex);
        state->cleared.insert(s[2]);
        return Reply::json(R"({"ok":true})");
    }
    // ---- Decisions on tool approvals
    if (m == "POST" && s.size() == 4 && s[0] == "api" && s[1] == "tool-approvals" && s[3] == "decide") {
        const QString decision = bodyObject(r).value("decision").toString();
        if (decision != u"allow" && decision != u"always" && decision != u"deny")
            return Reply::error(400, "decision must be allow, always or deny");
        std::lock_guard lock(state->mutex);
        const bool known = s[2] == "approval-1" || s[2] == demo::launchApproval
                           || (s[2] == demo::laterApproval && state->approvalArrived);
        if (!known || !state->decided.insert(s[2]).second)
            return Reply::error(404, "No such approval.");
        server.pushEvent("board", "inbox", "{}");
        return Reply::json(R"({"ok":true})");
    }
    if (std::optional<Reply> decided = state->inbox.route(server, r))
        return *decided;
    // ---- Answers to questions, and their dismissal
    if (m == "POST" && s.size() == 4 && s[0] == "api" && s[1] == "questions"
        && (s[3] == "answer" || s[3] == "dismiss")) {
        if (s[3] == "answer") {
            const QJsonValue answer = bodyObject(r).value("answer");
            if (!answer.isString() || answer.toString().trimmed().isEmpty())
                return Reply::error(400, "answer must be a text");
        }
        std::lock_guard lock(state->mutex);
        const bool known = s[2] == "question-1" || s[2] == demo::launchQuestion;
        if (!known || !state->answered.insert(s[2]).second)
            return Reply::error(404, "No such question.");
        server.pushEvent("board", "inbox", "{}");
        return Reply::json(R"({"ok":true})");
    }
    // ---- Device jobs
    if (m == "POST" && p == "/api/devices")
        return registerDevice(state, server, r);
    if (m == "POST" && p.rfind("/api/device-jobs/", 0) == 0) {
        if (s.size() == 4)
            return decideJob(state, s[2], s[3], r);
        return Reply::error(404, "not found");
    }
    if (m == "GET" && p == "/api/device-jobs") {
        std::lock_guard lock(state->mutex);
        QJsonArray open;
        for (const QJsonObject &job : state->jobs)
            if (isOpenJob(job))
                open.append(job);
        appendRunHistory(open);
        for (const QJsonObject &run : state->ran)
            open.append(run);
        return Reply::json(dump(open));
    }
    if (std::optional<Reply> reply = routeAccount(*state->account, r))
        return *reply;
    if (std::optional<Reply> reply = routeQuickAsk(state->quickAsk, server, r))
        return *reply;
    if (std::optional<Reply> reply = routeUsage(r))
        return *reply;

    if (m != "GET")
        return Reply::error(404, "not found");

    // ---- Needs
    if (p == "/api/inbox") {
        std::lock_guard lock(state->mutex);
        const int pending = int(approvalsJson(state->approvalArrived, state->decided).size());
        return Reply::json(dump(state->inbox.json(pending)));
    }
    if (p == "/api/tool-approvals" && r.param("status") == "pending") {
        std::lock_guard lock(state->mutex);
        if (!state->approvalScheduled) {
            state->approvalScheduled = true;
            server.after(demo::laterApprovalMs.load(), [state, &server] {
                {
                    std::lock_guard later(state->mutex);
                    state->approvalArrived = true;
                }
                server.pushEvent("board", "inbox", "{}");
            });
        }
        return Reply::json(dump(approvalsJson(state->approvalArrived, state->decided)));
    }
    if (p == "/api/questions" && r.param("status") == "pending") {
        std::lock_guard lock(state->mutex);
        return Reply::json(dump(questionsJson(state->answered)));
    }
    if (p == "/api/secret-requests" && r.param("status") == "pending")
        return Reply::json("[]");

    // ---- Organisation
    if (p == "/api/team")
        return Reply::json(dump(teamJson()));
    if (p == "/api/models")
        return Reply::json(dump(modelsJson()));
    if (p == "/api/routines") {
        std::lock_guard lock(state->mutex);
        return Reply::json(dump(state->routines));
    }
    if (p == "/api/memory" && r.param("scope") == "mine")
        return Reply::json(dump(memoryJson(r.param("bot_id"))));
    if (p == "/api/device-jobs")
        return Reply::json("[]");

    if (s.size() < 2 || s[0] != "api")
        return Reply::error(404, "not found");

    if (s[1] == "bots") {
        if (s.size() == 2) {
            QJsonArray list;
            int i = 0;
            for (const DemoBot &b : bots)
                list.append(botJson(b, i++));
            return Reply::json(dump(list));
        }
        const DemoBot *bot = findBot(s[2]);
        if (!bot)
            return Reply::error(404, "No such bot.");
        if (s.size() == 3)
            return Reply::json(dump(botJson(*bot, 0)));
        if (s.size() == 4 && s[3] == "profile") {
            return Reply::json(dump(profileJson(*bot, int(bot - bots))));
        }
        if (s.size() == 4 && s[3] == "threads") {
            QJsonArray list;
            {
                std::lock_guard lock(state->mutex);
                if (state->cleared.count(bot->id))
                    return Reply::json("[]");
            }
            int i = 0;
            for (const DemoThread &t : threads())
                if (std::string(t.bot) == bot->id)
                    list.append(threadJson(t, i++));
            return Reply::json(dump(list));
        }
    }
    if (s[1] == "threads" && s.size() >= 3) {
        const DemoThread *thread = findThread(s[2]);
        if (!thread)
            return Reply::error(404, "No such thread.");
        if (s.size() == 3)
            return Reply::json(dump(threadJson(*thread, 0)));
        if (s.size() == 4 && s[3] == "messages")
            return Reply::json(dump(threadMessages(*thread))).header("x-has-more", "false");
    }
    if (s[1] == "rooms") {
        if (s.size() == 2) {
            QJsonArray list;
            int i = 0;
            for (const DemoRoom &room : rooms())
                list.append(roomJson(room, i++));
            return Reply::json(dump(list));
        }
        const DemoRoom *room = findRoom(s[2]);
        if (!room)
            return Reply::error(404, "No such room.");
        if (s.size() == 3)
            return Reply::json(dump(roomJson(*room, 0)));
        if (s.size() == 4 && s[3] == "messages")
            return Reply::json(dump(roomMessages(*room))).header("x-has-more", "false");
    }
    return Reply::error(404, "not found");
}

} // namespace

const demo::Person &demo::person(const char *id)
{
    for (const Person &p : people)
        if (std::string_view(p.id) == id)
            return p;
    Q_ASSERT_X(false, "demo::person", id);
    return people[0];
}

void installDemo(Server &server)
{
    auto state = std::make_shared<DemoState>();
    state->routines = routinesJson();
    // Everything goes through the fallback, so a test's own scripts take precedence. The board
    // stream ("/api/events?board=1") is the server's own.
    server.fallback([state, &server](const Request &r) {
        // With its charset named, JSON goes out uncompressed: compressing small replies on
        // loopback only adds latency (brotli takes milliseconds a reply).
        Reply reply = route(state, server, r);
        if (reply.contentType == "application/json")
            reply.contentType = "application/json; charset=utf-8";
        return reply;
    });
}

} // namespace standin
