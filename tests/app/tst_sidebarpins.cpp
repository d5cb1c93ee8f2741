#include "app/navigator.h"
#include "app/sidebarview.h"
#include "platform/preferences.h"
#include "session/session.h"
#include "standin/standin.h"
#include "support/testsupport.h"

#include "pinbots.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <QCoroTask>

using SReply = standin::Reply;

namespace {

using pinbots::botsFrom;
using pinbots::botsJson;
using pinbots::user;

QStringList patchedLists(const standin::Server &server)
{
    QStringList out;
    for (const standin::Request &r : server.requests("PATCH", "/api/me/prefs")) {
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
        QStringList ids;
        for (const QJsonValue &v : body.value(QStringLiteral("pinned_bots")).toArray())
            ids << v.toString();
        out << ids.join(QLatin1Char(','));
    }
    return out;
}

const QString none = QStringLiteral("<none>");

} // namespace

class TestSidebarPins : public QObject {
    Q_OBJECT
    standin::Server server;
    QTemporaryDir home;
    Session *session = nullptr;

    Preferences *prefs() { return Preferences::instance(); }

    // The local list as the preference file holds it; `none` for a missing key.
    void setLocal(const QString &list, const QString &owner)
    {
        if (list == none)
            prefs()->remove(Account::pinnedBotsKey);
        else
            prefs()->setValue(Account::pinnedBotsKey, list);
        if (owner == none)
            prefs()->remove(Account::pinnedBotsUserKey);
        else
            prefs()->setValue(Account::pinnedBotsUserKey, owner);
    }

    void echoPatches()
    {
        server.on("PATCH", "/api/me/prefs", [](const standin::Request &r) { return SReply::json(r.body); });
    }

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
        setLocal(none, none);
        session = new Session(home.filePath(QStringLiteral("cookies")));
        session->account()->setMe(user(QStringLiteral("u1")));
    }

    void cleanup()
    {
        delete session;
        session = nullptr;
    }

    void pinnedIDs_data()
    {
        QTest::addColumn<QString>("bots");
        QTest::addColumn<QString>("server"); // the service's list, `none` while unknown
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QStringList>("expected");

        const QString eight = QStringLiteral("a*,b,c*,d,e,f,g,h");
        QTest::newRow("service list wins") << eight << "x,y"
                                           << "b"
                                           << "u1" << QStringList{"x", "y"};
        QTest::newRow("empty service list wins") << eight << ""
                                                 << "b,d"
                                                 << "u1" << QStringList{};
        QTest::newRow("local list, empty entries dropped") << eight << none << "b1,,b2,"
                                                           << "u1" << QStringList{"b1", "b2"};
        QTest::newRow("local list keeps spaces") << eight << none << " b1,b2"
                                                 << "u1" << QStringList{" b1", "b2"};
        QTest::newRow("empty local list means none pinned") << eight << none << ""
                                                            << "u1" << QStringList{};
        QTest::newRow("default: primary then five others")
            << eight << none << none << none << QStringList{"a", "b", "d", "e", "f", "g"};
        QTest::newRow("default without a primary") << "b,c" << none << none << none << QStringList{"b", "c"};
        QTest::newRow("default of no bots") << "" << none << none << none << QStringList{};
        QTest::newRow("another user's local list is not ours") << "a,b" << none << "x,y"
                                                               << "u2" << QStringList{"a", "b"};
        QTest::newRow("a local list of nobody in particular")
            << "a,b" << none << "x,y" << none << QStringList{"a", "b"};
    }

    void pinnedIDs()
    {
        QFETCH(QString, bots);
        QFETCH(QString, server);
        QFETCH(QString, local);
        QFETCH(QString, owner);
        QFETCH(QStringList, expected);
        if (server != none)
            session->account()->setPinnedBotsField(server.split(QLatin1Char(','), Qt::SkipEmptyParts));
        setLocal(local, owner);
        QCOMPARE(session->account()->pinnedIDs(botsFrom(bots)), expected);
    }

    void signedOutIgnoresLocalList()
    {
        setLocal(QStringLiteral("x"), QStringLiteral("u1"));
        session->account()->setMe(std::nullopt);
        QCOMPARE(session->account()->pinnedIDs(botsFrom(QStringLiteral("a,b"))), (QStringList{"a", "b"}));
    }

    void togglePin_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("unpin removes every occurrence") << "a,b,a"
                                                        << "a" << QStringList{"b"};
        QTest::newRow("pin appends") << "a,b"
                                     << "c" << QStringList{"a", "b", "c"};
        QTest::newRow("pin a bot not in the list") << "a"
                                                   << "zz" << QStringList{"a", "zz"};
        QTest::newRow("from the default") << none << "b" << QStringList{"a", "c"};
    }

    void togglePin()
    {
        QFETCH(QString, server);
        QFETCH(QString, id);
        QFETCH(QStringList, expected);
        echoPatches();
        if (server != none)
            session->account()->setPinnedBotsField(server.split(QLatin1Char(','), Qt::SkipEmptyParts));

        session->account()->togglePin(id, botsFrom(QStringLiteral("a*,b,c")));

        // Locally at once, before the service answers.
        QCOMPARE(session->account()->pinnedBots(), std::optional<QStringList>(expected));
        QCOMPARE(prefs()->stringValue(Account::pinnedBotsKey), std::optional<QString>(expected.join(',')));
        QCOMPARE(prefs()->stringValue(Account::pinnedBotsUserKey), std::optional<QString>(QStringLiteral("u1")));
        QTRY_COMPARE(patchedLists(this->server), QStringList{expected.join(',')});
        QTRY_COMPARE(session->api()->inFlight(), 0);
        QCOMPARE(session->account()->pinnedBots(), std::optional<QStringList>(expected));
    }

    void failedSaveKeepsLocalList()
    {
        server.on("PATCH", "/api/me/prefs", SReply::error(503, "down"));
        session->account()->setPinnedBotsField(QStringList{"a"});
        session->account()->togglePin(QStringLiteral("b"), botsFrom(QStringLiteral("a,b")));
        QTRY_COMPARE(server.requests("PATCH", "/api/me/prefs").size(), size_t(1));
        QTRY_COMPARE(session->api()->inFlight(), 0);
        QCOMPARE(session->account()->pinnedBots(), std::optional<QStringList>(QStringList{"a", "b"}));
        QCOMPARE(prefs()->stringValue(Account::pinnedBotsKey), std::optional<QString>(QStringLiteral("a,b")));
    }

    // The sidebar's load gives the service the client's pins only when it has none.
    void loadSyncsPins_data()
    {
        QTest::addColumn<QString>("prefsReply"); // a JSON body, or "503"
        QTest::addColumn<QString>("bots");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QStringList>("patches");

        QTest::newRow("no list: the default, primary first")
            << "{}"
            << "a,b,c*,d,e,f,g,h" << none << none << QStringList{"c,a,b,d,e,f"};
        QTest::newRow("no list: this user's local list") << "{}"
                                                         << "a,b,c"
                                                         << "c,zz"
                                                         << "u1" << QStringList{"c,zz"};
        QTest::newRow("no list: another user's list stays home") << "{}"
                                                                 << "a,b,c"
                                                                 << "c,zz"
                                                                 << "u2" << QStringList{"a,b,c"};
        QTest::newRow("the service has a list") << R"({"pinned_bots":["b"]})"
                                                << "a,b" << none << none << QStringList{};
        QTest::newRow("the service has an empty list") << R"({"pinned_bots":[]})"
                                                       << "a,b" << none << none << QStringList{};
        QTest::newRow("preferences failed") << "503"
                                            << "a,b" << none << none << QStringList{};
        QTest::newRow("no bots") << "{}"
                                 << "" << none << none << QStringList{};
    }

    void loadSyncsPins()
    {
        QFETCH(QString, prefsReply);
        QFETCH(QString, bots);
        QFETCH(QString, local);
        QFETCH(QString, owner);
        QFETCH(QStringList, patches);
        server.on("GET", "/api/bots", SReply::json(botsJson(botsFrom(bots))));
        server.on("GET", "/api/rooms", SReply::json("[]"));
        if (prefsReply == QLatin1String("503"))
            server.on("GET", "/api/me/prefs", SReply::error(503, "down"));
        else
            server.on("GET", "/api/me/prefs", SReply::json(prefsReply.toStdString()));
        echoPatches();
        setLocal(local, owner);

        Navigator nav;
        SidebarView sidebar(session, &nav);
        QCoro::waitFor(sidebar.model()->load());
        QCOMPARE(patchedLists(server), patches);
    }

    // Two accounts on one machine: each keeps its own pins, and neither's reach the other's
    // preferences on the service.
    void pinsStayWithTheirUser()
    {
        const QList<Bot> bots = botsFrom(QStringLiteral("a*,b,c,d"));
        echoPatches();
        session->account()->togglePin(QStringLiteral("a"), bots); // u1: b, c, d
        QTRY_COMPARE(server.requests("PATCH", "/api/me/prefs").size(), size_t(1));
        QTRY_COMPARE(session->api()->inFlight(), 0);

        session->account()->resetLocal();
        QVERIFY(!session->account()->pinnedBots());
        // The list stays on disk for its owner.
        QCOMPARE(prefs()->stringValue(Account::pinnedBotsKey), std::optional<QString>(QStringLiteral("b,c,d")));

        session->account()->setMe(user(QStringLiteral("u2")));
        QCOMPARE(session->account()->pinnedIDs(bots), (QStringList{"a", "b", "c", "d"}));

        server.clearRequests();
        server.on("GET", "/api/bots", SReply::json(botsJson(bots)));
        server.on("GET", "/api/rooms", SReply::json("[]"));
        server.on("GET", "/api/me/prefs", SReply::json("{}"));
        {
            Navigator nav;
            SidebarView sidebar(session, &nav);
            QCoro::waitFor(sidebar.model()->load());
            QCOMPARE(patchedLists(server), QStringList{"a,b,c,d"});
        }

        // u1 back on this machine, before the service's list arrives: their own list again.
        session->account()->resetLocal();
        session->account()->setMe(user(QStringLiteral("u1")));
        QCOMPARE(session->account()->pinnedIDs(bots), (QStringList{"b", "c", "d"}));

        // A toggle by u2 makes the local list theirs.
        session->account()->resetLocal();
        session->account()->setMe(user(QStringLiteral("u2")));
        session->account()->togglePin(QStringLiteral("d"), bots);
        QCOMPARE(prefs()->stringValue(Account::pinnedBotsUserKey), std::optional<QString>(QStringLiteral("u2")));
        QTRY_COMPARE(session->api()->inFlight(), 0);
        session->account()->resetLocal();
        session->account()->setMe(user(QStringLiteral("u1")));
        QCOMPARE(session->account()->pinnedIDs(bots), (QStringList{"a", "b", "c", "d"}));
    }

    // u1's preferences answer late, after u1 signed out and u2 signed in: u2's load must not
    // give the service u1's list as u2's own.
    void latePrefsReplyStaysWithItsUser()
    {
        const QList<Bot> bots = botsFrom(QStringLiteral("a*,b,c"));
        server.on("GET", "/api/bots", SReply::json(botsJson(bots)));
        server.on("GET", "/api/rooms", SReply::json("[]"));
        server.once("GET", "/api/me/prefs", [] {
            SReply r = SReply::json(R"({"pinned_bots":["c","zz"]})");
            r.delayMs = 300;
            return r;
        }());
        server.on("GET", "/api/me/prefs", SReply::json("{}"));
        echoPatches();
        Navigator nav;
        SidebarView first(session, &nav);
        auto late = first.model()->load();
        QTRY_COMPARE(server.requests("GET", "/api/me/prefs").size(), size_t(1));

        session->account()->resetLocal();
        session->account()->setMe(user(QStringLiteral("u2")));
        QCoro::waitFor(late);
        QVERIFY(!session->account()->pinnedBots());

        SidebarView second(session, &nav);
        QCoro::waitFor(second.model()->load());
        QCOMPARE(patchedLists(server), QStringList{"a,b,c"});
    }
};

QTEST_MAIN(TestSidebarPins)
#include "tst_sidebarpins.moc"
