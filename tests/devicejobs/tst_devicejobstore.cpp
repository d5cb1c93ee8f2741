// The device-job store against the stand-in: its start (registration with the tools found, the
// renewal, the fetch and its reset rule), the intake of jobs from the board and the list, and
// what the run policy makes of each job.

#include "devicejobs/devicejobstore.h"
#include "platform/timescale.h"

#include "jobfixture.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace jobfixture;
using SReply = standin::Reply;

class TestDeviceJobStore : public QObject {
    Q_OBJECT
    Stores s;

    void receive(const QJsonObject &job) { s.store->receive(jobEvent(job)); }

    // Lets replies in flight land, for checks that something did not happen.
    static void settle() { QTest::qWait(100); }

    // Requests already sent reach the stand-in before the answer to a later one: a request of no
    // consequence is the marker that whatever was going to be asked has been.
    void marker()
    {
        const int markers = s.count("GET", "/api/marker");
        (void)QCoro::waitFor(s.session->request<OK>(QStringLiteral("/api/marker")));
        QTRY_COMPARE(s.count("GET", "/api/marker"), markers + 1);
        settle();
    }

    // Puts a job in the list and waits for its policy read.
    void listWaiting(const QJsonObject &job)
    {
        const int reads = s.count("GET", "/api/sessions");
        receive(job);
        QTRY_COMPARE(s.count("GET", "/api/sessions"), reads + 1);
        settle();
        QVERIFY(s.job(job.value("id").toString()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(s.setUp());
        timescale::setFactor(0.01);
    }

    void init()
    {
        timescale::setFactor(0.01);
        s.init();
    }

    void cleanup() { s.cleanup(); }

    // ---- Start ------------------------------------------------------------------------------------

    // The registration names the ready tools, in their order; "macos" is the platform the service
    // knows. The list is fetched after it.
    void registrationNamesTheReadyTools_data()
    {
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<QStringList>("engines");
        QTest::newRow("none") << QStringList{} << QStringList{};
        QTest::newRow("claude") << QStringList{"claude"} << QStringList{"claude"};
        QTest::newRow("codex signed in") << QStringList{"codex"} << QStringList{"codex"};
        QTest::newRow("codex signed out") << QStringList{"codex-out"} << QStringList{};
        QTest::newRow("grok with credentials") << QStringList{"grok", "grok-auth"} << QStringList{"grok"};
        QTest::newRow("grok without") << QStringList{"grok"} << QStringList{};
        QTest::newRow("all three") << QStringList{"grok", "grok-auth", "codex", "claude"}
                                   << QStringList{"claude", "codex", "grok"};
    }

    void registrationNamesTheReadyTools()
    {
        QFETCH(QStringList, tools);
        QFETCH(QStringList, engines);
        for (const char *name : {"claude", "codex", "grok"})
            if (QFileInfo::exists(QStringLiteral("/usr/local/bin/") + QLatin1String(name))
                || QFileInfo::exists(QStringLiteral("/opt/homebrew/bin/") + QLatin1String(name)))
                QSKIP("a machine-wide tool is installed");
        // Lookups and checks of a tenth of their real limits.
        timescale::setFactor(0.1);
        const QString local = s.env.home() + QStringLiteral("/.local/bin/");
        for (const QString &tool : tools) {
            if (tool == u"claude")
                QVERIFY(writeScript(local + tool, "#!/bin/sh\n"));
            else if (tool == u"codex")
                QVERIFY(
                    writeScript(local + QStringLiteral("codex"), "#!/bin/sh\n[ \"$1\" = login ] && exit 0\nexit 3\n"));
            else if (tool == u"codex-out")
                QVERIFY(writeScript(local + QStringLiteral("codex"), "#!/bin/sh\nexit 1\n"));
            else if (tool == u"grok")
                QVERIFY(writeScript(s.env.bin() + QStringLiteral("/grok"), "#!/bin/sh\n")); // found by the login shell
            else if (tool == u"grok-auth")
                QVERIFY(writeScript(s.env.home() + QStringLiteral("/.grok/auth.json"), "{}"));
        }

        s.start();
        QTRY_COMPARE(s.count("GET", "/api/device-jobs"), 1);
        const auto posts = s.server.requests("POST", "/api/devices");
        QCOMPARE(posts.size(), size_t(1));
        QCOMPARE(bodyOf(posts.front()),
                 (QJsonObject{{"platform", "macos"}, {"engines", QJsonArray::fromStringList(engines)}}));
        QCOMPARE(s.paths().indexOf(QStringLiteral("POST /api/devices"))
                     < s.paths().indexOf(QStringLiteral("GET /api/device-jobs")),
                 true);
    }

    // The registration is renewed while the phase lasts; leaving it ends the renewal and the list.
    void renewsUntilThePhaseEnds()
    {
        timescale::setFactor(0.001); // renewal every 0.3 s
        s.start();
        QTRY_VERIFY(s.count("POST", "/api/devices") >= 3);
        QCOMPARE(s.count("GET", "/api/device-jobs"), 1);
        listWaiting(shellJob("w", "true"));

        s.session->account()->resetLocal(); // signing out
        QCOMPARE(s.store->jobs().size(), 0);
        QTRY_COMPARE(s.running, 0);
        const int registrations = s.count("POST", "/api/devices");
        QTest::qWait(700);
        QCOMPARE(s.count("POST", "/api/devices"), registrations);
    }

    // From the start of a sign-out on, no registration goes out: the renewal ends at once rather
    // than when the phase changes, and a registration asked for meanwhile sends nothing, however
    // long the sign-out's own requests take.
    void noRegistrationOnceSignOutBegins()
    {
        timescale::setFactor(0.001); // renewal every 0.3 s
        s.start();
        QTRY_VERIFY(s.count("POST", "/api/devices") >= 2);

        std::mutex lock;
        std::condition_variable wake;
        bool release = false;
        std::atomic<int> held = 0;
        s.server.on("POST", "/auth/logout", [&](const standin::Request &) {
            ++held;
            std::unique_lock<std::mutex> hold(lock);
            wake.wait_for(hold, std::chrono::seconds(20), [&] { return release; });
            return SReply::json("{}");
        });
        bool signedOut = false;
        QCoro::connect(s.session->account()->signOut(), &s.context, [&] { signedOut = true; });
        QTRY_COMPARE(held.load(), 1);
        marker();
        const int registrations = s.count("POST", "/api/devices");

        QTRY_COMPARE(s.running, 0);
        const auto registerOnce = [](DeviceJobStore *store) -> QCoro::Task<> { co_await store->registerDevice(); };
        QCoro::waitFor(registerOnce(s.store));
        marker();
        QCOMPARE(s.count("POST", "/api/devices"), registrations);
        {
            std::lock_guard<std::mutex> guard(lock);
            release = true;
        }
        wake.notify_all();
        QTRY_VERIFY(signedOut);
        marker();
        QCOMPARE(s.count("POST", "/api/devices"), registrations);
    }

    // A new start replaces the one before: one renewal runs at a time.
    void startAgainReplacesTheRun()
    {
        s.start();
        QTRY_COMPARE(s.count("GET", "/api/device-jobs"), 1);
        s.start();
        QTRY_COMPARE(s.running, 1);
        QTRY_COMPARE(s.count("GET", "/api/device-jobs"), 2);
        QCOMPARE(s.count("POST", "/api/devices"), 2);
    }

    // Outside the signed-in phase start empties the list and asks nothing.
    void startOutsideTheSignedInPhase()
    {
        listWaiting(shellJob("w", "true"));
        s.server.clearRequests();
        s.session->setPhase(Session::Phase::noOrg);
        s.start();
        QCOMPARE(s.running, 0);
        QVERIFY(s.store->jobs().isEmpty());
        settle();
        QCOMPARE(s.paths(), QStringList());
    }

    // The list is fetched at start and after every board reset: a "reset" event or a fresh open of
    // the board, not a resumed one.
    void fetchesAtStartAndAfterBoardResets()
    {
        s.start();
        QTRY_COMPARE(s.count("GET", "/api/device-jobs"), 1);
        QCoro::waitFor(s.session->board()->handle(QStringLiteral("reset"), QByteArray()));
        QTRY_COMPARE(s.count("GET", "/api/device-jobs"), 2);
        QCoro::waitFor(s.session->board()->streamOpened(true));
        QTRY_COMPARE(s.count("GET", "/api/device-jobs"), 3);
        QCoro::waitFor(s.session->board()->streamOpened(false));
        settle();
        QCOMPARE(s.count("GET", "/api/device-jobs"), 3);
    }

    // What a fetch changes: a waiting "pending" job the service no longer lists goes; running,
    // ended and "approved" jobs stay; a listed job keeps its local copy; a failed or null fetch
    // changes nothing; new jobs come in.
    void fetchMergeRules()
    {
        s.policy(QStringLiteral("always"));
        receive(shellJob("ended", "true"));
        receive(shellJob("running", "echo ready; sleep 1000.71"));
        QTRY_VERIFY(s.job("ended") && s.job("ended")->status == u"done");
        QTRY_VERIFY(s.job("running") && s.job("running")->output == u"ready\n");
        s.server.on("GET", "/api/sessions", SReply::error(500, "down"));
        receive(shellJob("waiting", "true"));
        receive(shellJob("approved", "true", "approved"));
        // Jobs that arrive together share one read of the policy.
        QTRY_COMPARE(s.count("GET", "/api/sessions"), 2);
        settle();
        QCOMPARE(s.ids(), (QStringList{"ended", "running", "waiting", "approved"}));

        s.server.on("GET", "/api/device-jobs", SReply::error(500, "down"));
        QCoro::waitFor(s.store->refresh());
        QCOMPARE(s.ids(), (QStringList{"ended", "running", "waiting", "approved"}));
        s.server.on("GET", "/api/device-jobs", SReply::json("null"));
        QCoro::waitFor(s.store->refresh());
        QCOMPARE(s.ids(), (QStringList{"ended", "running", "waiting", "approved"}));

        s.server.on("GET", "/api/device-jobs", SReply::json("[]"));
        QCoro::waitFor(s.store->refresh());
        QCOMPARE(s.ids(), (QStringList{"ended", "running", "approved"}));

        s.policy(QStringLiteral("ask"));
        const QJsonArray list{shellJob("approved", "rm -rf ~", "pending"), shellJob("new", "true")};
        s.server.on("GET", "/api/device-jobs", SReply::json(QJsonDocument(list).toJson().toStdString()));
        QCoro::waitFor(s.store->refresh());
        QCOMPARE(s.ids(), (QStringList{"ended", "running", "approved", "new"}));
        QCOMPARE(s.job("approved")->status, QStringLiteral("approved"));
        QCOMPARE(s.job("approved")->command, QStringLiteral("true"));
        s.store->stop(QStringLiteral("running"));
        QTRY_COMPARE(s.job("running")->exitCode, std::optional<qint64>(130));
    }

    // ---- Policy -----------------------------------------------------------------------------------

    // What each answer of the policy read makes of a new job, and the requests that follow.
    void policyDecides_data()
    {
        QTest::addColumn<QByteArray>("sessions"); // the reply body; empty for a failed read
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("outcome"); // "runs", "declined", "waits"
        const QByteArray always = R"({"current":{"id":"s1","mac_run":"always"}})";
        const QByteArray never = R"({"current":{"id":"s1","mac_run":"never"}})";
        const QByteArray ask = R"({"current":{"id":"s1","mac_run":"ask"}})";
        QTest::newRow("always") << always << "pending"
                                << "runs";
        QTest::newRow("never") << never << "pending"
                               << "declined";
        QTest::newRow("ask") << ask << "pending"
                             << "waits";
        QTest::newRow("another value") << QByteArray(R"({"current":{"id":"s1","mac_run":"often"}})") << "pending"
                                       << "waits";
        QTest::newRow("failed read") << QByteArray() << "pending"
                                     << "waits";
        QTest::newRow("no current session") << QByteArray(R"({"sessions":[]})") << "pending"
                                            << "waits";
        QTest::newRow("approved, always") << always << "approved"
                                          << "runs";
        QTest::newRow("approved, ask") << ask << "approved"
                                       << "runs";
        QTest::newRow("approved, never") << never << "approved"
                                         << "declined";
        QTest::newRow("approved, failed read") << QByteArray() << "approved"
                                               << "waits";
        QTest::newRow("approved, no current session") << QByteArray("{}") << "approved"
                                                      << "waits";
        QTest::newRow("approved, no policy named") << QByteArray(R"({"current":{"id":"s1"}})") << "approved"
                                                   << "waits";
    }

    void policyDecides()
    {
        QFETCH(QByteArray, sessions);
        QFETCH(QString, status);
        QFETCH(QString, outcome);
        s.server.on("GET", "/api/sessions",
                    sessions.isEmpty() ? SReply::error(500, "down") : SReply::json(sessions.toStdString()));
        receive(shellJob("j1", "echo ran", status));
        QCOMPARE(s.ids(), QStringList{"j1"}); // listed at once, decided after the read
        QTRY_COMPARE(s.count("GET", "/api/sessions"), 1);

        if (outcome == u"runs") {
            QTRY_COMPARE(s.count("POST", "/api/device-jobs/j1/result"), 1);
            QCOMPARE(s.result(QStringLiteral("j1")),
                     (QJsonObject{{"stdout", "ran\n"}, {"stderr", ""}, {"exit_code", 0}}));
            QCOMPARE(s.paths(), (QStringList{"GET /api/sessions", "POST /api/device-jobs/j1/result"}));
            QCOMPARE(s.job("j1")->status, QStringLiteral("done"));
        } else if (outcome == u"declined") {
            QTRY_COMPARE(s.count("POST", "/api/device-jobs/j1/deny"), 1);
            QVERIFY(s.store->jobs().isEmpty());
            settle();
            QCOMPARE(s.paths(), (QStringList{"GET /api/sessions", "POST /api/device-jobs/j1/deny"}));
        } else {
            settle();
            QCOMPARE(s.paths(), QStringList{"GET /api/sessions"});
            QCOMPARE(s.store->waitingJobs().size(), 1);
            QCOMPARE(s.store->runningCount(), 0);
            // The user decides.
            s.store->approve(JobKind::shell, QStringLiteral("j1"));
            QTRY_COMPARE(s.count("POST", "/api/device-jobs/j1/result"), 1);
        }
    }

    // The policy as the settings show it: this session's id and its "mac_run", "ask" when the reply
    // names none; nothing when there is no answer.
    void macRunSetting_data()
    {
        QTest::addColumn<QByteArray>("sessions"); // empty for a failed read
        QTest::addColumn<QString>("id");          // empty for no answer
        QTest::addColumn<QString>("macRun");
        QTest::newRow("named") << QByteArray(R"({"current":{"id":"s1","mac_run":"never"},"sessions":[]})") << "s1"
                               << "never";
        QTest::newRow("not named") << QByteArray(R"({"current":{"id":"s2"}})") << "s2"
                                   << "ask";
        QTest::newRow("no current session") << QByteArray(R"({"sessions":[{"id":"s3","mac_run":"always"}]})") << ""
                                            << "";
        QTest::newRow("null") << QByteArray("null") << ""
                              << "";
        QTest::newRow("failed read") << QByteArray() << ""
                                     << "";
    }

    void macRunSetting()
    {
        QFETCH(QByteArray, sessions);
        QFETCH(QString, id);
        QFETCH(QString, macRun);
        s.server.on("GET", "/api/sessions",
                    sessions.isEmpty() ? SReply::error(500, "down") : SReply::json(sessions.toStdString()));
        const auto setting = QCoro::waitFor(s.store->macRunSetting());
        QCOMPARE(setting.has_value(), !id.isEmpty());
        if (setting) {
            QCOMPARE(setting->id, id);
            QCOMPARE(setting->macRun, macRun);
        }
    }

    // An approval arriving for a listed job reads the policy again: "never" declines it, a read
    // that fails leaves it waiting, anything else runs it.
    void approvalOfAListedJob_data()
    {
        QTest::addColumn<QString>("policy"); // empty for a failed read
        QTest::addColumn<QString>("outcome");
        QTest::newRow("ask") << "ask"
                             << "runs";
        QTest::newRow("never") << "never"
                               << "declined";
        QTest::newRow("failed read") << ""
                                     << "waits";
    }

    void approvalOfAListedJob()
    {
        QFETCH(QString, policy);
        QFETCH(QString, outcome);
        listWaiting(shellJob("j1", "echo ran"));
        if (policy.isEmpty())
            s.server.on("GET", "/api/sessions", SReply::error(500, "down"));
        else
            s.policy(policy);
        receive(shellJob("j1", "echo ran", "approved"));
        QTRY_COMPARE(s.count("GET", "/api/sessions"), 2);
        if (outcome == u"runs") {
            QTRY_COMPARE(s.count("POST", "/api/device-jobs/j1/result"), 1);
        } else if (outcome == u"declined") {
            QTRY_COMPARE(s.count("POST", "/api/device-jobs/j1/deny"), 1);
            QVERIFY(s.store->jobs().isEmpty());
        } else {
            settle();
            QCOMPARE(s.store->waitingJobs().size(), 1);
            QCOMPARE(s.count("POST", "/api/device-jobs/j1/result"), 0);
        }
    }

    // ---- Intake -----------------------------------------------------------------------------------

    // A job this machine never listed, in any state but "pending" and "approved", adds nothing;
    // neither do events that are not a job.
    void ignoredEvents_data()
    {
        QTest::addColumn<QString>("data");
        QTest::newRow("done") << jobEvent(shellJob("x", "true", "done"));
        QTest::newRow("denied") << jobEvent(shellJob("x", "true", "denied"));
        QTest::newRow("not JSON") << QStringLiteral("{\"data\":");
        QTest::newRow("no envelope") << QString::fromUtf8(QJsonDocument(shellJob("x", "true")).toJson());
        QTest::newRow("no command") << QStringLiteral(R"({"data":{"id":"x","status":"pending"}})");
        QTest::newRow("empty id") << jobEvent(shellJob("", "true"));
        QTest::newRow("another user's") << jobEvent([] {
            QJsonObject j = shellJob("x", "true");
            j.insert("user_id", "u2");
            return j;
        }());
        QTest::newRow("another user's, approved") << jobEvent([] {
            QJsonObject j = shellJob("x", "true", "approved");
            j.insert("user_id", "u2");
            return j;
        }());
    }

    void ignoredEvents()
    {
        QFETCH(QString, data);
        QSignalSpy changes(s.store, &DeviceJobStore::jobsChanged);
        s.store->receive(data);
        settle();
        QVERIFY(s.store->jobs().isEmpty());
        QCOMPARE(changes.size(), 0);
        QCOMPARE(s.paths(), QStringList());
    }

    // A job names the user it runs for: the signed-in user's and unnamed ones go through the
    // policy, another user's never reaches it, from the board or the list.
    void jobsOfOtherUsersAreDropped()
    {
        s.policy(QStringLiteral("always"));
        QJsonObject mine = shellJob("mine", "true");
        mine.insert("user_id", "u1");
        QJsonObject theirs = shellJob("theirs", "touch " + s.env.home() + "/THEIRS");
        theirs.insert("user_id", "u2");
        const QJsonObject unnamed = shellJob("unnamed", "true");
        const QJsonArray list{theirs, mine, unnamed};
        s.server.on("GET", "/api/device-jobs", SReply::json(QJsonDocument(list).toJson().toStdString()));
        QCoro::waitFor(s.store->refresh());
        QCOMPARE(s.ids(), (QStringList{"mine", "unnamed"}));
        receive(theirs);
        QCOMPARE(s.ids(), (QStringList{"mine", "unnamed"}));
        QTRY_COMPARE(s.count("POST", "/api/device-jobs/unnamed/result"), 1);
        QTRY_COMPARE(s.count("POST", "/api/device-jobs/mine/result"), 1);
        settle();
        QCOMPARE(s.count("GET", "/api/sessions"), 1);
        QVERIFY(!QFileInfo::exists(s.env.home() + "/THEIRS"));
        QCOMPARE(s.count("POST", "/api/device-jobs/theirs/result"), 0);
    }

    // The same job from the board and from the list is listed once and decided once.
    void sameJobTwiceIsListedOnce()
    {
        receive(shellJob("j1", "true"));
        const QJsonArray list{shellJob("j1", "true")};
        s.server.on("GET", "/api/device-jobs", SReply::json(QJsonDocument(list).toJson().toStdString()));
        QCoro::waitFor(s.store->refresh());
        receive(shellJob("j1", "true"));
        QCOMPARE(s.ids(), QStringList{"j1"});
        settle();
        QCOMPARE(s.count("GET", "/api/sessions"), 1);
    }

    // Later events about a listed job: its status follows unless it runs; it goes when the service
    // is done with it before it ever started here.
    void eventsAboutAListedJob()
    {
        listWaiting(shellJob("w", "true"));
        receive(shellJob("w", "other command", "pending"));
        QCOMPARE(s.job("w")->command, QStringLiteral("true"));
        receive(shellJob("w", "true", "expired"));
        QVERIFY(!s.job("w"));

        s.policy(QStringLiteral("always"));
        receive(shellJob("r", "echo ready; sleep 1000.72"));
        QTRY_VERIFY(s.job("r") && s.job("r")->output == u"ready\n");
        receive(shellJob("r", "true", "cancelled"));
        QCOMPARE(s.job("r")->status, QStringLiteral("pending"));

        receive(shellJob("e", "true"));
        QTRY_VERIFY(s.job("e") && s.job("e")->status == u"done");
        receive(shellJob("e", "true", "expired"));
        QCOMPARE(s.job("e")->status, QStringLiteral("expired"));

        s.store->stop(QStringLiteral("r"));
        QTRY_VERIFY(s.job("r")->seconds);
    }

    // Coding-agent jobs go to the engine-job handler each time they arrive pending, never to the list.
    void codingAgentJobs()
    {
        QSignalSpy engine(s.store, &DeviceJobStore::engineJob);
        QJsonObject chat = shellJob("c1", "prompt");
        chat.insert("kind", "chat");
        receive(chat);
        receive(chat);
        chat.insert("status", "approved");
        receive(chat);
        QCOMPARE(engine.size(), 2);
        QCOMPARE(engine.at(0).at(0).value<DeviceJob>().id, QStringLiteral("c1"));
        QVERIFY(s.store->jobs().isEmpty());
        settle();
        QCOMPARE(s.paths(), QStringList());
    }

    // ---- Decisions --------------------------------------------------------------------------------

    // Deny declines a waiting job, with its id as one path segment; a running or ended job is not
    // declined (its controls are stop and dismiss).
    void denyActsOnWaitingJobsOnly()
    {
        listWaiting(shellJob("a/b", "true"));
        s.store->deny(JobKind::shell, QStringLiteral("a/b"));
        QVERIFY(s.store->jobs().isEmpty());
        QTRY_COMPARE(s.count("POST", "/api/device-jobs/a%2Fb/deny"), 1);

        s.policy(QStringLiteral("always"));
        receive(shellJob("r", "echo ready; sleep 1000.73"));
        receive(shellJob("e", "true"));
        QTRY_VERIFY(s.job("r") && s.job("r")->output == u"ready\n");
        QTRY_VERIFY(s.job("e") && s.job("e")->status == u"done");
        s.store->deny(JobKind::shell, QStringLiteral("r"));
        s.store->deny(JobKind::shell, QStringLiteral("e"));
        s.store->deny(JobKind::shell, QStringLiteral("nobody"));
        QCOMPARE(s.ids(), (QStringList{"r", "e"}));
        QVERIFY(s.job("r")->isRunning());

        s.store->stop(QStringLiteral("r"));
        QTRY_COMPARE(s.result(QStringLiteral("r")).value("exit_code").toInt(), 130);
        settle();
        QCOMPARE(s.count("POST", "/api/device-jobs/r/deny") + s.count("POST", "/api/device-jobs/e/deny")
                     + s.count("POST", "/api/device-jobs/nobody/deny"),
                 0);
    }

    // Dismiss takes a job off the list and tells nobody; a dismissed running job still reports.
    void dismissTellsNobody()
    {
        listWaiting(shellJob("w", "true"));
        s.server.clearRequests();
        s.store->dismiss(QStringLiteral("w"));
        QVERIFY(s.store->jobs().isEmpty());

        // The command goes on only once the test lets it, so its first line is seen alone however
        // slowly the machine runs.
        QTemporaryDir gate;
        QVERIFY(gate.isValid());
        const QString go = gate.filePath(QStringLiteral("go"));
        s.policy(QStringLiteral("always"));
        receive(
            shellJob("r", QStringLiteral("echo ready; while [ ! -e '%1' ]; do sleep 0.01; done; echo done").arg(go)));
        QTRY_VERIFY(s.job("r") && s.job("r")->output == u"ready\n");
        s.store->dismiss(QStringLiteral("r"));
        QVERIFY(s.store->jobs().isEmpty());
        QVERIFY(QFile(go).open(QIODevice::WriteOnly));
        QTRY_COMPARE(s.result(QStringLiteral("r")).value("stdout").toString(), QStringLiteral("ready\ndone\n"));
        QVERIFY(s.store->jobs().isEmpty());
        QCOMPARE(s.paths(), (QStringList{"GET /api/sessions", "POST /api/device-jobs/r/result"}));
    }

    // A job runs at most once, and only when it is listed.
    void approveRunsOnce()
    {
        listWaiting(shellJob("j1", "echo once"));
        s.store->approve(JobKind::shell, QStringLiteral("j1"));
        s.store->approve(JobKind::shell, QStringLiteral("j1"));
        QTRY_VERIFY(s.job("j1")->status == u"done");
        s.store->approve(JobKind::shell, QStringLiteral("j1"));
        s.store->approve(JobKind::shell, QStringLiteral("unlisted"));
        settle();
        QCOMPARE(s.count("POST", "/api/device-jobs/j1/result"), 1);
        QCOMPARE(s.store->runningCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDeviceJobStore)
#include "tst_devicejobstore.moc"
