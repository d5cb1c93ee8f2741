// The sidebar's model without its widgets: which bots are pinned, and how it reads the session's
// directory (reloads after finished runs, one out and at most one more queued).

#include "app/sidebarmodel.h"
#include "platform/preferences.h"
#include "session/directory.h"
#include "session/session.h"
#include "standin/standin.h"
#include "support/testsupport.h"

#include "pinbots.h"
#include "support/answergate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <QCoroTask>

#include <memory>

using SReply = standin::Reply;

using testsupport::AnswerGate;

namespace {

using pinbots::botsFrom;
using pinbots::botsJson;
using pinbots::user;

const QString none = QStringLiteral("<none>");

} // namespace

class TestSidebarModel : public QObject {
    Q_OBJECT
    standin::Server server;
    QTemporaryDir home;
    Session *session = nullptr;

private slots:
    void initTestCase()
    {
        testsupport::failOnUnexpectedWarnings();
        QVERIFY(home.isValid());
        QVERIFY(testsupport::isolateWithStandIn(home, server));
    }

    void init()
    {
        server.clearScripts();
        server.clearRequests();
        Preferences::instance()->remove(Account::pinnedBotsKey);
        Preferences::instance()->remove(Account::pinnedBotsUserKey);
        session = new Session(home.filePath(QStringLiteral("cookies")));
        session->account()->setMe(user(QStringLiteral("u1")));
    }

    void cleanup()
    {
        delete session;
        session = nullptr;
    }

    // Every way the three sources can stand: the service's list known, empty or missing; a local
    // list of this user or of another; bots with or without a primary one.
    void pinnedIDs_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("bots");
        QTest::addColumn<QStringList>("expected");

        const QString local = QStringLiteral("c,zz");
        const struct {
            const char *name;
            QString list;
        } services[] = {{"service list", QStringLiteral("x,y")},
                        {"empty service list", QString()},
                        {"no service list", none}};
        const struct {
            const char *name;
            QString owner;
        } owners[] = {{"local list mine", QStringLiteral("u1")}, {"local list another's", QStringLiteral("u2")}};
        const struct {
            const char *name;
            QString bots;
            QStringList defaults;
        } botLists[] = {{"a primary", QStringLiteral("a,b,c*,d,e,f,g"), {"c", "a", "b", "d", "e", "f"}},
                        {"no primary", QStringLiteral("a,b,c,d,e,f,g"), {"a", "b", "c", "d", "e"}}};
        for (const auto &service : services) {
            for (const auto &owner : owners) {
                for (const auto &bots : botLists) {
                    QStringList expected;
                    if (service.list != none)
                        expected = service.list.split(QLatin1Char(','), Qt::SkipEmptyParts);
                    else if (owner.owner == QLatin1String("u1"))
                        expected = local.split(QLatin1Char(','));
                    else
                        expected = bots.defaults;
                    QTest::addRow("%s, %s, %s", service.name, owner.name, bots.name)
                        << service.list << owner.owner << bots.bots << expected;
                }
            }
        }
    }

    void pinnedIDs()
    {
        QFETCH(QString, service);
        QFETCH(QString, owner);
        QFETCH(QString, bots);
        QFETCH(QStringList, expected);
        if (service != none)
            session->account()->setPinnedBotsField(service.split(QLatin1Char(','), Qt::SkipEmptyParts));
        Preferences::instance()->setValue(Account::pinnedBotsKey, QStringLiteral("c,zz"));
        Preferences::instance()->setValue(Account::pinnedBotsUserKey, owner);

        SidebarModel model(session);
        model.setBots(botsFrom(bots));
        QCOMPARE(model.pinnedIDs(), expected);
        QCOMPARE(session->account()->pinnedIDs(botsFrom(bots)), expected);
        // Tiles and rows split the list between them, each in the list's order.
        QStringList shown;
        for (const Bot &b : model.pinnedBots())
            shown << b.id;
        for (const Bot &b : model.otherBots())
            shown << b.id;
        QCOMPARE(shown.size(), model.bots().size());
        for (const Bot &b : model.pinnedBots())
            QVERIFY(expected.contains(b.id));
    }

    // The model shows the session's directory, whoever loaded it, from the moment it is made.
    void showsTheDirectory()
    {
        server.on("GET", "/api/bots", SReply::json(botsJson(botsFrom(QStringLiteral("a,b")))));
        QCoro::waitFor(session->directory()->loadBots());
        SidebarModel model(session);
        QCOMPARE(model.bots().size(), 2);

        server.on("GET", "/api/bots", SReply::json(botsJson(botsFrom(QStringLiteral("a,b,c")))));
        QCoro::waitFor(session->directory()->loadBots());
        QCOMPARE(model.bots().size(), 3);

        // What the directory already holds is not asked for again; the rooms it never had are.
        server.on("GET", "/api/rooms", SReply::json("[]"));
        server.on("GET", "/api/me/prefs", SReply::json(R"({"pinned_bots":[]})"));
        server.clearRequests();
        QCoro::waitFor([&]() -> QCoro::Task<> { co_await model.load(); }());
        QCOMPARE(server.requests("GET", "/api/bots").size(), size_t(0));
        QCOMPARE(server.requests("GET", "/api/rooms").size(), size_t(1));
    }

    // Made for a signed-in session, the model asks for the rooms while the bots (the load the
    // ready phase sent out, which it joins) are still out.
    void signedInAsksForBothListsTogether()
    {
        auto gate = std::make_shared<AnswerGate>();
        const std::string body = botsJson(botsFrom(QStringLiteral("a,b")));
        server.on("GET", "/api/bots", [gate, body](const standin::Request &) {
            gate->pass();
            return SReply::json(body);
        });
        server.on("GET", "/api/rooms", SReply::json(R"([{"id":"r1","name":"Room","bots":[]}])"));
        server.on("GET", "/api/me/prefs", SReply::json(R"({"pinned_bots":[]})"));
        const auto reopen = qScopeGuard([gate] { gate->open(); });
        gate->close();
        session->setPhase(Session::Phase::ready);
        SidebarModel model(session);
        bool done = false;
        QCoro::connect([&]() -> QCoro::Task<> { co_await model.load(); }(), this, [&] { done = true; });

        QTRY_COMPARE(model.rooms().size(), 1);
        QVERIFY(model.bots().isEmpty());
        QCOMPARE(server.requests("GET", "/api/bots").size(), size_t(1));
        QVERIFY(!done);

        gate->open();
        QTRY_VERIFY(done);
        QCOMPARE(model.bots().size(), 2);
        QCOMPARE(server.requests("GET", "/api/bots").size(), size_t(1));
        QCOMPARE(server.requests("GET", "/api/rooms").size(), size_t(1));
    }

    // A flood of bots stopping work: one reload out, one more queued behind it, never more.
    void presenceFloodLeavesOneOutOneQueued()
    {
        auto gate = std::make_shared<AnswerGate>();
        const std::string body = botsJson(botsFrom(QStringLiteral("a,b")));
        server.on("GET", "/api/bots", [gate, body](const standin::Request &) {
            gate->pass();
            return SReply::json(body);
        });
        const auto reopen = qScopeGuard([gate] { gate->open(); });
        SidebarModel model(session);
        QVERIFY(!model.reloading());

        gate->close();
        for (int i = 0; i < 500; ++i) {
            const QString bot = QStringLiteral("b%1").arg(i % 25);
            session->board()->setWorkingBots({bot});
            session->board()->setWorkingBots({});
        }
        QVERIFY(model.reloading());
        QVERIFY(model.reloadQueued());
        QTRY_COMPARE(server.requests("GET", "/api/bots").size(), size_t(1));
        QCoreApplication::processEvents();
        QCOMPARE(server.requests("GET", "/api/bots").size(), size_t(1));

        gate->open();
        QTRY_VERIFY(!model.reloading());
        QVERIFY(!model.reloadQueued());
        QCOMPARE(server.requests("GET", "/api/bots").size(), size_t(2));
        QCOMPARE(model.bots().size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestSidebarModel)
#include "tst_sidebarmodel.moc"
