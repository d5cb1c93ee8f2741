// Engine jobs through the store against the stand-in and fake tools: which jobs are taken, what
// the run policy makes of them and the requests each makes, results, the limit on runs at once,
// and the approval notifications of waiting jobs (shell and engine) with their answers.

#include "devicejobs/devicejobstore.h"
#include "platform/notificationsfake.h"
#include "platform/preferences.h"
#include "platform/timescale.h"

#include "support/fakenotificationdaemon.h"

#include "enginefakes.h"
#include "jobfixture.h"

#include <QDBusConnection>
#include <QJsonArray>
#include <QtTest>

using namespace jobfixture;
using namespace enginefakes;
using SReply = standin::Reply;

namespace {

const QString sessionId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

QJsonObject chatJob(const QString &id, const QJsonObject &payload, const QJsonValue &user = QStringLiteral("u1"),
                    const QString &status = QStringLiteral("pending"))
{
    QJsonObject job{{"id", id},       {"kind", "chat"},    {"status", status},  {"command", ""},
                    {"bot_id", "b1"}, {"thread_id", "t1"}, {"payload", payload}};
    if (!user.isUndefined())
        job.insert("user_id", user);
    return job;
}

QJsonObject once(const QString &engine, const QString &prompt = QStringLiteral("Say hi"))
{
    return {{"engine", engine}, {"prompt", prompt}, {"model", ""}, {"system", "Be brief."}};
}

QJsonObject turn(const QString &permission, const QJsonValue &resume = QJsonValue(false))
{
    return {{"engine", "claude"},       {"prompt", "fix"},         {"mode", "session"}, {"cwd", "~"},
            {"permission", permission}, {"session_id", sessionId}, {"resume", resume}};
}

// Holds a fake tool until the test lets it go.
const QByteArray held =
    "while [ ! -f \"$HOME/go\" ]; do sleep 0.02; done\necho '{\"result\":\"done\",\"is_error\":false}'\n";

} // namespace

class TestEngineJobs : public QObject {
    Q_OBJECT
    Stores s;
    FakeNotifications *notes = nullptr;

    void receive(const QJsonObject &job) { s.store->receive(jobEvent(job)); }
    static void settle() { QTest::qWait(150); }

    void release()
    {
        QFile go(s.env.home() + QStringLiteral("/go"));
        QVERIFY(go.open(QIODevice::WriteOnly));
    }

    static QStringList ids(const QList<EngineJob> &jobs)
    {
        QStringList out;
        for (const EngineJob &j : jobs)
            out << j.job.id;
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(s.setUp());
        for (const char *tool : {"claude", "codex", "grok"})
            if (QFileInfo::exists(QStringLiteral("/usr/local/bin/") + QLatin1String(tool))
                || QFileInfo::exists(QStringLiteral("/opt/homebrew/bin/") + QLatin1String(tool)))
                QSKIP("a machine-wide coding-agent tool is installed");
    }

    void init()
    {
        timescale::setFactor(0.01);
        s.init();
        const QString tmp = s.env.root.filePath(QStringLiteral("tmp"));
        QDir().mkpath(tmp);
        qputenv("TMPDIR", tmp.toUtf8());
        for (const char *key : {"notify.approvals", "notify.sound", "notify.quiet", "notify.quietFrom",
                                "notify.quietTo", "notify.mutedBots"})
            Preferences::instance()->remove(QLatin1String(key));
        notes = new FakeNotifications(s.store);
        s.store->setNotifications(notes);
        for (const char *tool : {"claude", "codex", "grok"})
            QVERIFY(install(s.env, QLatin1String(tool), "echo '{\"result\":\"Hi!\",\"is_error\":false}'\n"));
    }

    void cleanup()
    {
        notes = nullptr;
        s.cleanup();
        qunsetenv("TMPDIR");
    }

    // ---- Intake -----------------------------------------------------------------------------------

    // Jobs that are not the signed-in user's own, or whose payload is incomplete, are dropped
    // without a request.
    void dropped_data()
    {
        QTest::addColumn<QJsonObject>("job");
        QTest::newRow("another user's") << chatJob("e", once("claude"), "u2");
        QTest::newRow("no user") << chatJob("e", once("claude"), QJsonValue::Undefined);
        QTest::newRow("user not a string") << chatJob("e", once("claude"), 1);
        QTest::newRow("unknown engine") << chatJob("e", once("gemini"));
        QTest::newRow("no prompt") << chatJob("e", QJsonObject{{"engine", "grok"}, {"model", ""}, {"system", ""}});
        QTest::newRow("no model") << chatJob("e", QJsonObject{{"engine", "grok"}, {"prompt", "p"}, {"system", ""}});
        QTest::newRow("no system") << chatJob("e", QJsonObject{{"engine", "grok"}, {"prompt", "p"}, {"model", ""}});
        QJsonObject codexSession = turn("edits");
        codexSession.insert("engine", "codex");
        QTest::newRow("a codex session") << chatJob("e", codexSession);
        QJsonObject noId = turn("edits");
        noId.remove("session_id");
        QTest::newRow("a session without id") << chatJob("e", noId);
        QTest::newRow("not pending") << chatJob("e", once("claude"), "u1", "approved");
    }

    void dropped()
    {
        QFETCH(QJsonObject, job);
        s.policy(QStringLiteral("always"));
        receive(job);
        settle();
        QCOMPARE(s.paths(), QStringList());
        QVERIFY(s.store->engineJobs()->waiting().isEmpty());
        QVERIFY(notes->posts().isEmpty());
    }

    // ---- Policy -----------------------------------------------------------------------------------

    // The run policy decides engine jobs as it decides shell jobs; full permissions always wait for
    // the user. Each row: the requests after delivery, then after the user's approval (if it waited).
    void policy_data()
    {
        QTest::addColumn<QString>("policy"); // "" for a failed read
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<bool>("waits");
        const QString read = QStringLiteral("GET /api/sessions");
        const QString accept = QStringLiteral("POST /api/device-jobs/e1/approve");
        const QString result = QStringLiteral("POST /api/device-jobs/e1/result");
        const QString decline = QStringLiteral("POST /api/device-jobs/e1/deny");
        QTest::newRow("never") << "never" << once("claude") << QStringList{read, decline} << false;
        QTest::newRow("never, full session") << "never" << turn("full") << QStringList{read, decline} << false;
        QTest::newRow("always") << "always" << once("codex") << QStringList{read, accept, result} << false;
        QTest::newRow("always, edits session")
            << "always" << turn("edits") << QStringList{read, accept, result} << false;
        QTest::newRow("always, full session") << "always" << turn("full") << QStringList{read} << true;
        QTest::newRow("ask") << "ask" << once("grok") << QStringList{read} << true;
        QTest::newRow("ask, full session") << "ask" << turn("full") << QStringList{read} << true;
        QTest::newRow("unknown policy") << "sometimes" << once("grok") << QStringList{read} << true;
        QTest::newRow("unreadable") << "" << once("claude") << QStringList{read} << true;
    }

    void policy()
    {
        QFETCH(QString, policy);
        QFETCH(QJsonObject, payload);
        QFETCH(QStringList, requests);
        QFETCH(bool, waits);
        if (policy.isEmpty())
            s.server.on("GET", "/api/sessions", SReply::error(500, "down"));
        else
            s.policy(policy);
        receive(chatJob("e1", payload));
        QTRY_COMPARE(s.paths(), requests);
        settle();
        QCOMPARE(s.paths(), requests);
        QCOMPARE(ids(s.store->engineJobs()->waiting()), waits ? QStringList{"e1"} : QStringList{});
        if (!waits) {
            if (requests.last().endsWith(u"result")) {
                QCOMPARE(s.result("e1").value("exit_code"), QJsonValue(0));
                QVERIFY(s.result("e1").value("stdout").toString().contains(u"Hi!"));
            }
            return;
        }
        // The user's yes: accepted, run, reported, and full permissions passed only now.
        s.store->approve(JobKind::engine, QStringLiteral("e1"));
        QTRY_COMPARE(s.count("POST", "/api/device-jobs/e1/result"), 1);
        QCOMPARE(s.paths(),
                 requests + QStringList({"POST /api/device-jobs/e1/approve", "POST /api/device-jobs/e1/result"}));
        QCOMPARE(s.result("e1").value("exit_code"), QJsonValue(0));
        QVERIFY(s.store->engineJobs()->waiting().isEmpty());
        const QString engine = payload.value("engine").toString();
        QCOMPARE(recordedArgs(s.env, engine).contains(QStringLiteral("--dangerously-skip-permissions")),
                 payload.value("permission").toString() == u"full");
    }

    // Declining a waiting job tells the service and runs nothing; a later delivery starts nothing.
    void denyWaiting()
    {
        receive(chatJob("e1", turn("full")));
        QTRY_COMPARE(ids(s.store->engineJobs()->waiting()), QStringList{"e1"});
        s.store->deny(JobKind::engine, QStringLiteral("e1"));
        QTRY_COMPARE(s.count("POST", "/api/device-jobs/e1/deny"), 1);
        receive(chatJob("e1", turn("full")));
        settle();
        QVERIFY(s.store->engineJobs()->waiting().isEmpty());
        QCOMPARE(s.count("GET", "/api/sessions"), 1);
        QCOMPARE(recorded(s.env, QStringLiteral("claude"), QStringLiteral("argv")), QByteArray());
    }

    // A job delivered again while it is decided, runs, or after it ended (by event or by the list)
    // runs once.
    void deliveredAgainRunsOnce()
    {
        s.policy(QStringLiteral("always"));
        QVERIFY(install(s.env, QStringLiteral("claude"), held));
        const QJsonObject job = chatJob("e1", once("claude"));
        receive(job);
        receive(job); // while the policy is read
        QTRY_COMPARE(s.store->engineJobs()->runningCount(), 1);
        receive(job);
        s.server.on("GET", "/api/device-jobs", SReply::json(QJsonDocument(QJsonArray{job}).toJson().toStdString()));
        QCoro::waitFor(s.store->refresh());
        release();
        QTRY_COMPARE(s.count("POST", "/api/device-jobs/e1/result"), 1);
        receive(job);
        QCoro::waitFor(s.store->refresh());
        settle();
        QCOMPARE(s.count("GET", "/api/sessions"), 1);
        QCOMPARE(s.count("POST", "/api/device-jobs/e1/approve"), 1);
        QCOMPARE(s.count("POST", "/api/device-jobs/e1/result"), 1);
    }

    // A failed accept runs nothing and reports nothing.
    void failedAccept()
    {
        s.policy(QStringLiteral("always"));
        s.server.on("POST", "/api/device-jobs/e1/approve", SReply::error(409, "taken"));
        receive(chatJob("e1", once("claude")));
        QTRY_COMPARE(s.count("POST", "/api/device-jobs/e1/approve"), 1);
        settle();
        QCOMPARE(s.count("POST", "/api/device-jobs/e1/result"), 0);
        QCOMPARE(recorded(s.env, QStringLiteral("claude"), QStringLiteral("argv")), QByteArray());
    }

    // What the runs report: errors with exit code 1, a resume given as text counts as a new
    // session, and long answers are cut on a whole character.
    void results_data()
    {
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QByteArray>("act");
        QTest::addColumn<QJsonObject>("result");
        QJsonObject badId = turn("edits");
        badId.insert("session_id", "not-a-uuid");
        QTest::newRow("invalid session id")
            << badId << QByteArray()
            << QJsonObject{{"stdout", ""},
                           {"stderr", "This Claude Code session's settings are invalid."},
                           {"exit_code", 1}};
        QTest::newRow("tool error") << once("codex") << QByteArray("echo 'Not signed in' >&2; exit 1")
                                    << QJsonObject{{"stdout", ""}, {"stderr", "Not signed in"}, {"exit_code", 1}};
        QTest::newRow("long answer") << once("grok")
                                     << QByteArray("printf 'a'; head -c 70000 /dev/zero | sed 's/\\x0/é/g'")
                                     << QJsonObject{{"stdout", QString(u'a') + QString(32767, QChar(0xE9))},
                                                    {"stderr", ""},
                                                    {"exit_code", 0}};
    }

    void results()
    {
        QFETCH(QJsonObject, payload);
        QFETCH(QByteArray, act);
        QFETCH(QJsonObject, result);
        s.policy(QStringLiteral("always"));
        const QString engine = payload.value("engine").toString();
        if (!act.isEmpty())
            QVERIFY(install(s.env, engine, act));
        receive(chatJob("e1", payload));
        QTRY_COMPARE(s.count("POST", "/api/device-jobs/e1/result"), 1);
        QCOMPARE(s.result("e1"), result);
    }

    void resumeMustBeABoolean()
    {
        s.policy(QStringLiteral("always"));
        receive(chatJob("e1", turn("edits", "true")));
        QTRY_COMPARE(s.count("POST", "/api/device-jobs/e1/result"), 1);
        QVERIFY(recordedArgs(s.env, QStringLiteral("claude")).contains(QStringLiteral("--session-id")));
        receive(chatJob("e2", turn("edits", true)));
        QTRY_COMPARE(s.count("POST", "/api/device-jobs/e2/result"), 1);
        QVERIFY(recordedArgs(s.env, QStringLiteral("claude")).contains(QStringLiteral("--resume")));
    }

    // Two runs at once; the third waits for a place.
    void atMostTwoRuns()
    {
        s.policy(QStringLiteral("always"));
        QVERIFY(install(s.env, QStringLiteral("grok"), held));
        for (const char *id : {"e1", "e2", "e3"})
            receive(chatJob(QLatin1String(id), once("grok")));
        QTRY_COMPARE(s.count("POST", "/api/device-jobs/e3/approve"), 1);
        QTRY_COMPARE(s.store->engineJobs()->runningCount(), 2);
        // The third waits for a slot once its own policy read is in, which a busy machine can delay.
        QTRY_COMPARE_WITH_TIMEOUT(s.store->engineJobs()->queuedCount(), 1, 10000);
        QCOMPARE(s.store->engineJobs()->runningCount(), 2);
        release();
        for (const char *id : {"e1", "e2", "e3"})
            QTRY_COMPARE(s.count("POST", "/api/device-jobs/" + std::string(id) + "/result"), 1);
        QCOMPARE(s.store->engineJobs()->runningCount(), 0);
    }

    // Signing out ends the runs and reports nothing.
    void signOutEndsRuns()
    {
        s.policy(QStringLiteral("always"));
        QVERIFY(install(s.env, QStringLiteral("codex"), "sleep 1000.95\n"));
        receive(chatJob("e1", once("codex")));
        QTRY_VERIFY(!processesWith("1000.95").isEmpty());
        s.session->account()->resetLocal();
        QTRY_VERIFY(processesWith("1000.95").isEmpty());
        settle();
        QCOMPARE(s.count("POST", "/api/device-jobs/e1/result"), 0);
    }

    // ---- Notifications ----------------------------------------------------------------------------

    // A job that waits is announced only while the app is not active and the switches allow.
    void announced_data()
    {
        QTest::addColumn<QJsonObject>("prefs");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("posted");
        QTest::addColumn<bool>("sound");
        QTest::newRow("in the background") << QJsonObject{} << false << true << true;
        QTest::newRow("active") << QJsonObject{} << true << false << true;
        QTest::newRow("approvals off") << QJsonObject{{"notify.approvals", false}} << false << false << true;
        QTest::newRow("approvals not a Boolean") << QJsonObject{{"notify.approvals", 0}} << false << true << true;
        QTest::newRow("quiet hours") << QJsonObject{{"notify.quiet", true},
                                                    {"notify.quietFrom", 0},
                                                    {"notify.quietTo", 1440}}
                                     << false << false << true;
        QTest::newRow("quiet hours off") << QJsonObject{{"notify.quiet", false},
                                                        {"notify.quietFrom", 0},
                                                        {"notify.quietTo", 1440}}
                                         << false << true << true;
        QTest::newRow("muted bot") << QJsonObject{{"notify.mutedBots", "b0,b1"}} << false << false << true;
        QTest::newRow("another bot muted") << QJsonObject{{"notify.mutedBots", "b10"}} << false << true << true;
        QTest::newRow("silent") << QJsonObject{{"notify.sound", false}} << false << true << false;
    }

    void announced()
    {
        QFETCH(QJsonObject, prefs);
        QFETCH(bool, active);
        QFETCH(bool, posted);
        QFETCH(bool, sound);
        for (auto it = prefs.begin(); it != prefs.end(); ++it)
            Preferences::instance()->setValue(it.key(), it.value());
        notes->setAppActive(active);
        QJsonObject shell = shellJob("w", "make <all> & echo");
        shell.insert("cwd", "~/src");
        shell.insert("bot_name", "Forge");
        receive(shell);
        QTRY_COMPARE(s.count("GET", "/api/sessions"), 1);
        settle();
        if (!posted) {
            QVERIFY(notes->posts().isEmpty());
            return;
        }
        QTRY_COMPARE(notes->posts().size(), 1);
        const NotificationRequest w = *notes->shown("macrun-w");
        QCOMPARE(w.title, QStringLiteral("Forge wants to run a command"));
        QCOMPARE(w.body, QStringLiteral("make <all> & echo\nin ") + s.env.home() + QStringLiteral("/src"));
        QCOMPARE(w.category, QStringLiteral("MACRUN"));
        QCOMPARE(w.itemId, std::optional<QString>(QStringLiteral("w")));
        QCOMPARE(w.sound, sound);
        QVERIFY(w.persistent);

        // A coding-agent job alone has its own notification too.
        s.store->deny(JobKind::shell, QStringLiteral("w"));
        QVERIFY(notes->shownIdentifiers().isEmpty());
        receive(chatJob("e1", turn("full")));
        QTRY_VERIFY(notes->shown("macrun-chat/e1"));
        const NotificationRequest e = *notes->shown("macrun-chat/e1");
        QCOMPARE(e.title, QStringLiteral("A bot wants to run Claude Code"));
        QCOMPARE(e.body, QStringLiteral("Claude Code session \u00b7 permission full \u00b7 in ~\nfix"));
        QCOMPARE(e.itemId, std::optional<QString>(QStringLiteral("e1")));
        QVERIFY(e.persistent);
    }

    // The approvals' category and its actions.
    void category()
    {
        const std::optional<NotificationCategory> c = notes->category(QStringLiteral("MACRUN"));
        QVERIFY(c);
        QCOMPARE(c->actions.size(), 3);
        QCOMPARE(c->actions.at(0).id, QStringLiteral("approve"));
        QCOMPARE(c->actions.at(0).title, QStringLiteral("Approve"));
        QVERIFY(!c->actions.at(0).destructive);
        QCOMPARE(c->actions.at(1).id, QStringLiteral("show"));
        QCOMPARE(c->actions.at(1).title, QStringLiteral("Show"));
        QVERIFY(!c->actions.at(1).destructive);
        QCOMPARE(c->actions.at(2).id, QStringLiteral("deny"));
        QCOMPARE(c->actions.at(2).title, QStringLiteral("Deny"));
        QVERIFY(c->actions.at(2).destructive);
    }

    // The answers: approve runs the job as the card would, deny declines it, a click on the body
    // changes nothing, and a full-permission session is not approved from its notification (its
    // card approves it). A notification goes as soon as its job no longer waits.
    void answers()
    {
        receive(shellJob("a", "echo approved"));
        QTRY_VERIFY(notes->shown("macrun-a"));
        QVERIFY(notes->answer("macrun-a", "default"));
        settle();
        QVERIFY(notes->shown("macrun-a"));
        QVERIFY(s.job("a") && !s.job("a")->started);
        QVERIFY(notes->answer("macrun-a", "approve"));
        QTRY_VERIFY(s.job("a") && s.job("a")->status == u"done");
        QCOMPARE(s.job("a")->output, QStringLiteral("approved\n"));
        QVERIFY(!notes->shown("macrun-a"));

        receive(shellJob("d", "echo denied"));
        QTRY_VERIFY(notes->shown("macrun-d"));
        QVERIFY(notes->answer("macrun-d", "deny"));
        QVERIFY(!s.job("d"));
        QTRY_COMPARE(s.count("POST", "/api/device-jobs/d/deny"), 1);

        receive(chatJob("e1", turn("full")));
        QTRY_VERIFY(notes->shown("macrun-chat/e1"));
        QVERIFY(notes->answer("macrun-chat/e1", "default"));
        settle();
        QCOMPARE(s.count("POST", "/api/device-jobs/e1/approve"), 0);
        QVERIFY(notes->answer("macrun-chat/e1", "approve"));
        settle();
        QCOMPARE(s.count("POST", "/api/device-jobs/e1/approve"), 0);
        s.store->approve(JobKind::engine, QStringLiteral("e1"));
        QTRY_COMPARE(s.count("POST", "/api/device-jobs/e1/result"), 1);
        QVERIFY(
            recordedArgs(s.env, QStringLiteral("claude")).contains(QStringLiteral("--dangerously-skip-permissions")));
        QCOMPARE(notes->shownIdentifiers(), QStringList());
        QCOMPARE(notes->withdrawals(), (QStringList{"macrun-a", "macrun-d", "macrun-chat/e1"}));
    }

    // Jobs that wait together share one notification that counts them, whatever their kind; as
    // they are settled (the card, the service, sign-out) the count follows, and the last one left
    // gets its own notification back.
    void waitingJobsShareOneNotification()
    {
        receive(shellJob("card", "true"));
        receive(shellJob("gone", "true"));
        receive(chatJob("e1", once("grok")));
        receive(chatJob("e2", once("grok")));
        QTRY_VERIFY(notes->shown("macrun/waiting")
                    && notes->shown("macrun/waiting")->title == u"4 commands wait on this computer");
        QCOMPARE(notes->shownIdentifiers(), QStringList{"macrun/waiting"});
        const NotificationRequest count = *notes->shown("macrun/waiting");
        QVERIFY(count.persistent);
        // Nothing decides four jobs at once.
        QVERIFY(!notes->category(count.category));
        QVERIFY(notes->answer("macrun/waiting", "approve"));
        QVERIFY(notes->answer("macrun/waiting", "deny"));
        QCOMPARE(s.store->waitingJobs().size(), 2);
        QCOMPARE(s.store->engineJobs()->waiting().size(), 2);

        s.store->approve(JobKind::shell, QStringLiteral("card"));
        QTRY_COMPARE(notes->shown("macrun/waiting")->title, QStringLiteral("3 commands wait on this computer"));
        receive(shellJob("gone", "true", "cancelled"));
        QCOMPARE(notes->shown("macrun/waiting")->title, QStringLiteral("2 commands wait on this computer"));
        receive(chatJob("e1", once("grok"), "u1", "cancelled"));
        QCOMPARE(notes->shownIdentifiers(), QStringList{"macrun-chat/e2"});
        s.session->account()->resetLocal();
        QCOMPARE(notes->shownIdentifiers(), QStringList());
    }

    // No notification daemon on the bus: nothing waits on it, the job waits for the user.
    void noDaemonBlocksNothing()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus");
        s.store->setNotifications(new FreedesktopNotifications(QDBusConnection::sessionBus(), s.store));
        receive(shellJob("a", "echo approved"));
        QTRY_COMPARE(s.count("GET", "/api/sessions"), 1);
        settle();
        s.store->approve(JobKind::shell, QStringLiteral("a"));
        QTRY_VERIFY(s.job("a") && s.job("a")->status == u"done");
    }

    // The same over the session bus with a daemon: the notification goes out with its actions and
    // stays until answered, its actions decide the job, a forged answer decides nothing, and a
    // settled job's notification is closed.
    void overTheBus()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus");
        FakeNotificationDaemon daemon(QStringLiteral("enginejobs-daemon"));
        if (!daemon.isRunning())
            QSKIP("a notification daemon already runs on this bus");
        auto *bus = new FreedesktopNotifications(QDBusConnection::sessionBus(), s.store);
        s.store->setNotifications(bus);
        receive(chatJob("e1", turn("full")));
        QTRY_COMPARE(daemon.calls.size(), 1);
        QTRY_VERIFY(bus->daemonId(QStringLiteral("macrun-chat/e1")) != 0);
        const uint e = daemon.ids.at(0);
        QCOMPARE(daemon.calls.at(0).summary, QStringLiteral("A bot wants to run Claude Code"));
        QCOMPARE(daemon.calls.at(0).actions, (QStringList{"show", "Show", "deny", "Deny"}));
        QCOMPARE(daemon.calls.at(0).timeout, 0);

        FakeNotificationDaemon forger(QStringLiteral("enginejobs-forger"));
        sendNotificationSignal(forger.bus(), QStringLiteral("ActionInvoked"),
                               {QVariant::fromValue(e), QStringLiteral("approve")});
        daemon.invoke(e, QStringLiteral("default"));
        // Nor does an action the notification did not offer, even from the daemon.
        daemon.invoke(e, QStringLiteral("approve"));
        settle();
        QCOMPARE(ids(s.store->engineJobs()->waiting()), QStringList{"e1"});

        // A second job: one notification counts both, without actions.
        receive(shellJob("a", "echo approved"));
        QTRY_VERIFY(daemon.closed.contains(e));
        QTRY_COMPARE(daemon.calls.size(), 2);
        QCOMPARE(daemon.calls.at(1).summary, QStringLiteral("2 commands wait on this computer"));
        QCOMPARE(daemon.calls.at(1).actions, QStringList());
        QCOMPARE(daemon.calls.at(1).timeout, 0);
        const uint count = daemon.ids.at(1);

        // The session declined on its card: the shell job is left with its own notification.
        s.store->deny(JobKind::engine, QStringLiteral("e1"));
        QTRY_VERIFY(daemon.closed.contains(count));
        QTRY_COMPARE(daemon.calls.size(), 3);
        QCOMPARE(daemon.calls.at(2).body.section(u'\n', 0, 0), QStringLiteral("echo approved"));
        QTRY_VERIFY(bus->daemonId(QStringLiteral("macrun-a")) != 0);
        const uint a = daemon.ids.at(2);
        daemon.invoke(a, QStringLiteral("approve"));
        QTRY_VERIFY(s.job("a") && s.job("a")->status == u"done");
        QTRY_VERIFY(daemon.closed.contains(a));
        QCOMPARE(recorded(s.env, QStringLiteral("claude"), QStringLiteral("argv")), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestEngineJobs)
#include "tst_enginejobs.moc"
