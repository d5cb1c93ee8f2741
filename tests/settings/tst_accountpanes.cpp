// The account panes against the stand-in: each pane's requests in order with their exact bodies
// and the reload after each write, ids that cannot be a path segment sending nothing, errors in
// red, a refused run-policy change showing the service's value again (unless the user picked
// again since), a pick of the value shown sending nothing, and the web pages opened.

#include "settings/accountpanes.h"
#include "settings/settingsform.h"
#include "settings/thiscomputerpane.h"
#include "client/json.h"

#include "settingsfixture.h"
#include "support/answergate.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <atomic>
#include <memory>

using namespace settingsfixture;

namespace {

QJsonObject body(const standin::Request &r)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
}

QString errorText(QWidget *pane)
{
    auto *label = pane->findChild<QLabel *>(QStringLiteral("error"));
    return label && !label->isHidden() ? label->text() : QString();
}

} // namespace

class TestAccountPanes : public QObject {
    Q_OBJECT
    Service service;

private slots:
    void initTestCase() { QVERIFY(service.start()); }
    void init() { service.reset(QString::fromLatin1(QTest::currentTestFunction())); }

    void devicesLoadAndWrite()
    {
        DevicesPane pane(service.env());
        QVERIFY(pane.findChild<QLabel *>(QStringLiteral("loading"))->isVisibleTo(&pane));
        QVERIFY(waitLoaded(pane));
        QVERIFY(!pane.findChild<QLabel *>(QStringLiteral("loading"))->isVisibleTo(&pane));
        QCOMPARE(pane.devices()->size(), 4);
        QCOMPARE(pane.devices()->first().id, QStringLiteral("s-demo"));
        auto *mine = pane.findChild<QWidget *>(QStringLiteral("device:s-demo"));
        QCOMPARE(mine->findChild<QLabel *>(QStringLiteral("title"))->text(),
                 QStringLiteral("Dana's workstation (this computer)"));
        // Run-policy pickers only on computers.
        QVERIFY(mine->findChild<QComboBox *>(QStringLiteral("commands")));
        QVERIFY(!pane.findChild<QWidget *>(QStringLiteral("device:s-phone"))->findChild<QComboBox *>());
        QVERIFY(!pane.findChild<QWidget *>(QStringLiteral("device:s-web"))->findChild<QComboBox *>());

        const Device phone = pane.devices()->at(1);
        const Device laptop = pane.devices()->at(3);
        service.server.clearRequests();
        pane.rename(phone, QString());
        QVERIFY(waitLoaded(pane));
        pane.setMacRun(laptop, QStringLiteral("always"));
        QVERIFY(waitLoaded(pane));
        pane.signOut(phone);
        QVERIFY(waitLoaded(pane));
        pane.signOutOthers();
        QVERIFY(waitLoaded(pane));
        QCOMPARE(service.paths(),
                 (QStringList{"PATCH /api/sessions/s-phone", "GET /api/sessions", "PATCH /api/sessions/s-laptop",
                              "GET /api/sessions", "DELETE /api/sessions/s-phone", "GET /api/sessions",
                              "DELETE /api/sessions", "GET /api/sessions"}));
        const auto patches = service.server.requests("PATCH", "/api/sessions/s-phone");
        QCOMPARE(body(patches[0]), QJsonObject({{"name", ""}}));
        QCOMPARE(body(service.server.requests("PATCH", "/api/sessions/s-laptop")[0]),
                 QJsonObject({{"mac_run", "always"}}));
        QCOMPARE(pane.devices()->size(), 1);
        QVERIFY(errorText(&pane).isEmpty());
    }

    // An id that cannot be one path segment sends nothing, and says so.
    void maliciousIdsSendNothing_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
    }
    void maliciousIdsSendNothing()
    {
        QFETCH(QString, id);
        DevicesPane devices(service.env());
        QVERIFY(waitLoaded(devices));
        MemoryPane memory(service.env());
        QVERIFY(waitLoaded(memory));
        MembersPane members(service.env());
        QVERIFY(waitLoaded(members));
        service.server.clearRequests();
        Device d;
        d.id = id;
        devices.setMacRun(d, QStringLiteral("always"));
        QVERIFY(waitLoaded(devices));
        memory.forget(MemoryRow{id, QStringLiteral("x"), std::nullopt, std::nullopt});
        QVERIFY(waitLoaded(memory));
        members.setRole(OrgMember{id, QStringLiteral("x@y"), std::nullopt, QStringLiteral("member")},
                        QStringLiteral("admin"));
        QVERIFY(waitLoaded(members));
        // Only the reloads reached the service.
        QCOMPARE(service.paths(), (QStringList{"GET /api/sessions", "GET /api/memory", "GET /api/orgs/mine/members"}));
        QVERIFY(!errorText(&members).isEmpty());
    }

    void devicesErrors()
    {
        service.server.on("GET", "/api/sessions", standin::Reply::json(R"({"current":{"id":"s1"}})"));
        DevicesPane pane(service.env());
        QVERIFY(waitLoaded(pane));
        QVERIFY(!errorText(&pane).isEmpty()); // no "others": a failed load
        QCOMPARE(pane.devices()->size(), 0);
        QVERIFY(!pane.findChild<QLabel *>(QStringLiteral("loading"))->isVisibleTo(&pane));
    }

    // A policy change the service refuses: the service's value and the reason show.
    void thisComputerRefusedPolicy()
    {
        SettingsEnv env = service.env();
        env.checkEngines = [] {
            return QList<EngineState>{{QStringLiteral("claude"), QStringLiteral("/usr/bin/claude"), true},
                                      {QStringLiteral("codex"), QStringLiteral("/usr/bin/codex"), false},
                                      {QStringLiteral("grok"), std::nullopt, false}};
        };
        ThisComputerPane pane(env);
        QSignalSpy policy(&pane, &ThisComputerPane::macRunChanged);
        QSignalSpy runs(&pane, &ThisComputerPane::runsLoaded);
        QVERIFY(policy.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(pane.engines().has_value() && !runs.isEmpty(), 20000);
        auto *picker = pane.findChild<QComboBox *>(QStringLiteral("policy"));
        QCOMPARE(picker->currentData().toString(), QStringLiteral("ask"));

        service.server.on("PATCH", "/api/sessions/s-demo", standin::Reply::error(403, "Your admin set this policy."));
        pane.setMacRun(QStringLiteral("never"));
        QCOMPARE(picker->currentData().toString(), QStringLiteral("never")); // at once
        QVERIFY(policy.wait(20000));
        QCOMPARE(picker->currentData().toString(), QStringLiteral("ask"));
        QCOMPARE(pane.error(), QStringLiteral("Your admin set this policy."));
        QCOMPARE(errorText(&pane), QStringLiteral("Your admin set this policy."));
        QCOMPARE(body(service.server.requests("PATCH", "/api/sessions/s-demo")[0]),
                 QJsonObject({{"mac_run", "never"}}));

        // Accepted: the value stays and the error goes.
        service.server.clearScripts();
        standin::installDemo(service.server);
        pane.setMacRun(QStringLiteral("always"));
        QTRY_VERIFY_WITH_TIMEOUT(!pane.error().has_value(), 20000);
        QCOMPARE(picker->currentData().toString(), QStringLiteral("always"));

        // Engines and recent runs as the pane shows them.
        QCOMPARE(pane.findChild<QWidget *>(QStringLiteral("engine:claude"))
                     ->findChild<QLabel *>(QStringLiteral("status"))
                     ->text(),
                 QStringLiteral("Ready"));
        QCOMPARE(pane.findChild<QWidget *>(QStringLiteral("engine:codex"))
                     ->findChild<QLabel *>(QStringLiteral("status"))
                     ->text(),
                 QStringLiteral("Not signed in"));
        QCOMPARE(pane.findChild<QWidget *>(QStringLiteral("engine:grok"))
                     ->findChild<QLabel *>(QStringLiteral("path"))
                     ->text(),
                 QStringLiteral("Not installed"));
        QVERIFY(pane.runs() && !pane.runs()->isEmpty());
        QCOMPARE(pane.runs()->first().id, QStringLiteral("run-5"));
        for (const RecentRun &run : *pane.runs())
            QCOMPARE(run.kind, QStringLiteral("run"));
    }

    // The commands run on this computer are its recent commands: the demo's echo job, once its
    // result is posted, heads the list with its exit code and its bot.
    void thisComputerListsTheJobsRunHere()
    {
        const QJsonObject registration{{"platform", "macos"}, {"engines", QJsonArray()}};
        QVERIFY(QCoro::waitFor(service.session->request<JSON>(QStringLiteral("/api/devices"), "POST", registration)));
        const QString echo = QString::fromLatin1(standin::demo::echoJob);
        QVERIFY(QCoro::waitFor(service.session->request<JSON>(
            QStringLiteral("/api/device-jobs/") + echo + QStringLiteral("/result"), "POST",
            QJsonObject{{"stdout", "Hello from Forge"}, {"stderr", ""}, {"exit_code", 0}})));

        SettingsEnv env = service.env();
        env.checkEngines = [] { return QList<EngineState>(); };
        ThisComputerPane pane(env);
        QSignalSpy runs(&pane, &ThisComputerPane::runsLoaded);
        QVERIFY(runs.wait(20000));
        QVERIFY(pane.runs() && !pane.runs()->isEmpty());
        const RecentRun &ran = pane.runs()->first();
        QCOMPARE(ran.id, echo);
        QVERIFY(ran.command.startsWith(QStringLiteral("echo ")));
        QCOMPARE(ran.status, QStringLiteral("done"));
        QCOMPARE(ran.exitCode, std::optional<qint64>(0));
        QCOMPARE(ran.botName, std::optional<QString>(QStringLiteral("Forge")));
        auto *row = pane.findChild<QWidget *>(QStringLiteral("run:") + echo);
        QVERIFY(row);
        QCOMPARE(row->findChild<QLabel *>(QStringLiteral("status"))->text(), QStringLiteral("Exit 0"));
        QVERIFY(row->findChild<QLabel *>(QStringLiteral("detail"))->text().startsWith(QStringLiteral("Forge")));
        // The job that is still to run is not among them.
        for (const RecentRun &run : *pane.runs())
            QVERIFY(run.id != QLatin1String(standin::demo::failingJob));
    }

    // A refused pick reloads the service's value; a pick made while that reload runs is newer
    // than what it brings, so the pick stays.
    void thisComputerNewestPickWins()
    {
        SettingsEnv env = service.env();
        env.checkEngines = [] { return QList<EngineState>(); };
        ThisComputerPane pane(env);
        QSignalSpy policy(&pane, &ThisComputerPane::macRunChanged);
        QVERIFY(policy.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(pane.engines().has_value() && pane.runs().has_value(), 20000);
        QVERIFY(service.settle());
        auto *picker = pane.findChild<QComboBox *>(QStringLiteral("policy"));

        auto gate = std::make_shared<testsupport::AnswerGate>();
        auto reloads = std::make_shared<std::atomic<int>>(0);
        service.server.on("GET", "/api/sessions", [gate, reloads](const standin::Request &) {
            ++*reloads;
            gate->pass();
            return standin::Reply::json(
                R"({"current":{"id":"s-demo","client":"Mac","mac_run":"ask","current":true},"others":[]})");
        });
        service.server.on("PATCH", "/api/sessions/s-demo", standin::Reply::error(403, "Your admin set this policy."));
        gate->close();
        pane.setMacRun(QStringLiteral("never"));
        QTRY_COMPARE_WITH_TIMEOUT(reloads->load(), 1, 20000); // refused; its reload waits at the gate
        QCOMPARE(pane.error(), QStringLiteral("Your admin set this policy."));

        service.server.on("PATCH", "/api/sessions/s-demo", standin::Reply::json("{}"));
        pane.setMacRun(QStringLiteral("always"));
        QTRY_VERIFY_WITH_TIMEOUT(!pane.error().has_value(), 20000);
        gate->open();
        QVERIFY(service.settle());
        QCOMPARE(pane.macRun()->value, QStringLiteral("always"));
        QCOMPARE(picker->currentData().toString(), QStringLiteral("always"));
        QCOMPARE(service.server.requests("PATCH", "/api/sessions/s-demo").size(), size_t(2));
    }

    // Picking the value a picker already shows sends nothing.
    void repickingSendsNothing()
    {
        SettingsEnv env = service.env();
        env.checkEngines = [] { return QList<EngineState>(); };
        ThisComputerPane computer(env);
        QSignalSpy policy(&computer, &ThisComputerPane::macRunChanged);
        QVERIFY(policy.wait(20000));
        MembersPane members(service.env());
        QVERIFY(waitLoaded(members));
        DevicesPane devices(service.env());
        QVERIFY(waitLoaded(devices));
        QTRY_VERIFY_WITH_TIMEOUT(computer.engines().has_value() && computer.runs().has_value(), 20000);
        QVERIFY(service.settle());
        service.server.clearRequests();

        QList<QComboBox *> pickers{computer.findChild<QComboBox *>(QStringLiteral("policy")),
                                   members.findChild<QWidget *>(QStringLiteral("member:u-sam"))
                                       ->findChild<QComboBox *>(QStringLiteral("role")),
                                   devices.findChild<QWidget *>(QStringLiteral("device:s-demo"))
                                       ->findChild<QComboBox *>(QStringLiteral("commands"))};
        for (QComboBox *picker : pickers) {
            QVERIFY(picker && picker->currentIndex() >= 0);
            const QString shown = picker->currentData().toString();
            emit picker->activated(picker->currentIndex());
            QCOMPARE(service.session->api()->inFlight(), 0);
            QCOMPARE(picker->currentData().toString(), shown);
        }
        QVERIFY(service.paths().empty());
    }

    void thisComputerWithoutSession()
    {
        service.server.on("GET", "/api/sessions", standin::Reply::json(R"({"others":[]})"));
        SettingsEnv env = service.env();
        env.checkEngines = [] { return QList<EngineState>(); };
        ThisComputerPane pane(env);
        QSignalSpy policy(&pane, &ThisComputerPane::macRunChanged);
        QVERIFY(policy.wait(20000));
        QVERIFY(!pane.macRun());
        QVERIFY(!pane.findChild<QWidget *>(QStringLiteral("policyRow"))->isVisibleTo(&pane));
    }

    void memoryForget()
    {
        MemoryPane pane(service.env());
        QVERIFY(waitLoaded(pane));
        QCOMPARE(pane.rows()->size(), 4);
        QVERIFY(pane.findChild<QPushButton *>(QStringLiteral("forgetAll"))->isEnabled());
        service.server.clearRequests();
        // An empty 200 body counts as done.
        pane.forget(pane.rows()->first());
        QVERIFY(waitLoaded(pane));
        QVERIFY(errorText(&pane).isEmpty());
        QCOMPARE(pane.rows()->size(), 3);
        QCOMPARE(service.paths(), (QStringList{"DELETE /api/memory/m-1", "GET /api/memory"}));

        // A 404 shows its text until the reload that follows succeeds.
        service.server.on("GET", "/api/memory?scope=mine", [&](const standin::Request &) {
            standin::Reply r = standin::Reply::json("[]");
            r.delayMs = 300;
            return r;
        });
        service.server.on("DELETE", "/api/memory/m-2", standin::Reply::error(404, "That memory is already gone."));
        QSignalSpy loaded(&pane, &MemoryPane::loaded);
        pane.forget(pane.rows()->first());
        QTRY_COMPARE_WITH_TIMEOUT(errorText(&pane), QStringLiteral("That memory is already gone."), 20000);
        QVERIFY(loaded.wait(20000));
        QVERIFY(errorText(&pane).isEmpty());
        QCOMPARE(pane.findChild<QLabel *>(QStringLiteral("empty"))->text(),
                 QStringLiteral("Vantrel hasn't remembered anything yet."));
        QVERIFY(!pane.findChild<QPushButton *>(QStringLiteral("forgetAll"))->isEnabled());
    }

    void memoryForgetAllAndNull()
    {
        MemoryPane pane(service.env());
        QVERIFY(waitLoaded(pane));
        service.server.clearRequests();
        pane.forgetAll();
        QVERIFY(waitLoaded(pane));
        QCOMPARE(service.paths(), (QStringList{"DELETE /api/memory", "GET /api/memory"}));
        QCOMPARE(service.server.requests().front().query, std::string("scope=mine"));
        QCOMPARE(pane.rows()->size(), 0);

        service.server.on("GET", "/api/memory?scope=mine", standin::Reply::json("null"));
        MemoryPane nulled(service.env());
        QVERIFY(waitLoaded(nulled));
        QVERIFY(!nulled.rows());
        QVERIFY(nulled.findChild<QLabel *>(QStringLiteral("loading"))->isVisibleTo(&nulled));
        QVERIFY(!nulled.findChild<QPushButton *>(QStringLiteral("forgetAll"))->isEnabled());
    }

    // As the demo's admin: the owner's and one's own rows are locked; a role change is a PUT of
    // one key, then a reload; the service's 403 shows as the pane's error.
    void members()
    {
        MembersPane pane(service.env());
        QVERIFY(waitLoaded(pane));
        QCOMPARE(pane.members()->size(), 6);
        auto *owner = pane.findChild<QWidget *>(QStringLiteral("member:u-owner"));
        QCOMPARE(owner->findChild<QLabel *>(QStringLiteral("roleText"))->text(), QStringLiteral("Owner"));
        QVERIFY(!owner->findChild<QAbstractButton *>(QStringLiteral("remove"))->isEnabled());
        auto *me = pane.findChild<QWidget *>(QStringLiteral("member:u-demo"));
        QCOMPARE(me->findChild<QLabel *>(QStringLiteral("name"))->text(), QStringLiteral("Dana Demo (you)"));
        QVERIFY(me->findChild<QLabel *>(QStringLiteral("roleText")));
        auto *sam = pane.findChild<QWidget *>(QStringLiteral("member:u-sam"));
        QVERIFY(sam->findChild<QComboBox *>(QStringLiteral("role")));
        QVERIFY(sam->findChild<QAbstractButton *>(QStringLiteral("remove"))->isEnabled());

        service.server.clearRequests();
        pane.setRole(pane.members()->at(3), QStringLiteral("admin"));
        QVERIFY(waitLoaded(pane));
        QCOMPARE(service.paths(), (QStringList{"PUT /api/orgs/mine/members/u-sam", "GET /api/orgs/mine/members"}));
        QCOMPARE(body(service.server.requests().front()), QJsonObject({{"role", "admin"}}));
        QCOMPARE(pane.members()->at(3).role, QStringLiteral("admin"));

        pane.remove(pane.members()->at(0));
        QVERIFY(waitLoaded(pane));
        QCOMPARE(errorText(&pane), QStringLiteral("Only an owner can change or remove an owner."));
        QCOMPARE(pane.members()->size(), 6);

        pane.remove(pane.members()->at(4));
        QVERIFY(waitLoaded(pane));
        QVERIFY(errorText(&pane).isEmpty());
        QCOMPARE(pane.members()->size(), 5);

        QList<QUrl> opened;
        SettingsEnv env = service.env();
        env.openUrl = [&](const QUrl &url) { opened.append(url); };
        MembersPane withInvite(env);
        withInvite.findChild<QPushButton *>(QStringLiteral("invite"))->click();
        QCOMPARE(opened, QList<QUrl>{QUrl(QString::fromStdString(service.server.origin()) + "/app/settings/members")});
    }

    void connectors()
    {
        QList<QUrl> opened;
        SettingsEnv env = service.env();
        env.openUrl = [&](const QUrl &url) { opened.append(url); };
        ConnectorsPane pane(env);
        QVERIFY(waitLoaded(pane));
        QCOMPARE(pane.connectors()->size(), 4);
        auto *drive = pane.findChild<QWidget *>(QStringLiteral("connector:c-drive"));
        QCOMPARE(drive->findChild<QWidget *>(QStringLiteral("pill"))->toolTip(), QStringLiteral("Token expired"));
        auto *notion = pane.findChild<QWidget *>(QStringLiteral("connector:c-notion"));
        QCOMPARE(notion->findChild<QWidget *>(QStringLiteral("pillLabel"))->accessibleName(), QStringLiteral("New"));
        QVERIFY(!pane.findChild<QWidget *>(QStringLiteral("connector:c-github"))
                     ->findChild<QLabel *>(QStringLiteral("synced")));
        QVERIFY(pane.findChild<QWidget *>(QStringLiteral("connector:c-slack"))
                    ->findChild<QLabel *>(QStringLiteral("synced")));
        drive->findChild<QPushButton *>(QStringLiteral("manage"))->click();
        pane.findChild<QPushButton *>(QStringLiteral("addConnector"))->click();
        const QString origin = QString::fromStdString(service.server.origin());
        QCOMPARE(opened, (QList<QUrl>{QUrl(origin + "/app"), QUrl(origin + "/app/settings/connectors")}));

        service.server.on("GET", "/api/connectors", standin::Reply::error(500, "down"));
        ConnectorsPane failed(env);
        QVERIFY(waitLoaded(failed));
        QCOMPARE(failed.findChild<QLabel *>(QStringLiteral("empty"))->text(), QStringLiteral("No connectors yet"));
        QVERIFY(errorText(&failed).isEmpty());
    }
};

QTEST_MAIN(TestAccountPanes)
#include "tst_accountpanes.moc"
