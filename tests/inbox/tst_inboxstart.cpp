#include "inbox/inboxstore.h"
#include "platform/badge.h"
#include "platform/preferences.h"
#include "platform/timescale.h"
#include "session/session.h"
#include "standin/standin.h"
#include "support/testsupport.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <QCoroTask>

#include <algorithm>

using SReply = standin::Reply;

namespace {
const char *const readyMe =
    R"({"user":{"id":"u1","email":"ada@example.test","name":"Ada"},"org":{"id":"o1","name":"Org"}})";
}

class TestInboxStart : public QObject {
    Q_OBJECT
    standin::Server server;
    QTemporaryDir home;
    Session *session = nullptr;
    InboxStore *store = nullptr;
    int running = 0; // starts that have not returned

    void serveReady()
    {
        server.on("GET", "/auth/me", SReply::json(readyMe));
        server.on("GET", "/api/bots", SReply::json("[]"));
        server.on("GET", "/api/me/prefs", SReply::json("{}"));
        server.on("GET", "/api/inbox", SReply::json(R"({"counts":{"badge":3}})"));
        server.on("GET", "/api/tool-approvals?status=pending", SReply::json("[]"));
        server.on("GET", "/api/questions?status=pending", SReply::json("[]"));
        server.on("GET", "/api/secret-requests?status=pending", SReply::json("[]"));
    }

    void bootReady()
    {
        serveReady();
        QCoro::waitFor(session->account()->boot());
        QCOMPARE(session->phase(), Session::Phase::ready);
    }

    void start()
    {
        ++running;
        QCoro::connect(store->start(), this, [this] { --running; });
    }

    // Position of the first request of a path in the log, or -1.
    long firstIndex(const std::string &path)
    {
        const auto log = server.requests();
        const auto it = std::find_if(log.begin(), log.end(), [&](const standin::Request &r) { return r.path == path; });
        return it == log.end() ? -1 : long(it - log.begin());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(testsupport::isolateWithStandIn(home, server));
        timescale::setFactor(0.001);
    }

    void init()
    {
        server.clearScripts();
        server.clearRequests();
        session = new Session(home.filePath(QStringLiteral("cookies")));
        store = new InboxStore(session);
        running = 0;
    }

    void cleanup()
    {
        delete store;
        store = nullptr;
        QTRY_COMPARE(running, 0);
        QTRY_VERIFY(session->board()->pending().isEmpty());
        delete session;
        session = nullptr;
        QTest::qWait(10);
        QTRY_COMPARE(server.openStreams(), 0);
        Preferences::instance()->remove(QStringLiteral("notify.badge"));
    }

    // Outside the signed-in phase the start clears the badge and returns at once.
    void notReady()
    {
        Badge::instance()->setCount(4);
        start();
        QCOMPARE(running, 0);
        QCOMPARE(Badge::instance()->count(), 0);
        QCOMPARE(server.requestCount(), size_t(0));
    }

    // Signed in: the needs first, then the board, which runs until the phase moves on.
    void readyRunsBoardUntilPhaseChanges()
    {
        bootReady();
        start();
        QTRY_COMPARE(server.openStreams("board"), 1);
        QTRY_COMPARE(session->needsCount(), qint64(3));
        const long needs = firstIndex("/api/inbox");
        const long board = firstIndex("/api/events");
        QVERIFY(needs >= 0 && board > needs);
        QCOMPARE(running, 1);

        server.on("GET", "/api/events", SReply::error(503, "down"));
        server.closeStreams();
        QTRY_COMPARE(session->connection(), Session::Connection::reconnecting);

        session->account()->resetLocal(); // signing out
        QTRY_COMPARE(running, 0);
        QCOMPARE(session->connection(), Session::Connection::online);
    }

    // A start replaces the board of the one before, so one board runs at a time.
    void restartReplacesBoard()
    {
        bootReady();
        start();
        QTRY_COMPARE(server.openStreams("board"), 1);
        start();
        QTRY_COMPARE(running, 1);
        QTRY_COMPARE(server.requests("GET", "/api/events").size(), size_t(2));
        QTRY_COMPARE(server.openStreams("board"), 1);
    }

    // The phase may move on while the needs load: the board then never opens.
    void phaseChangesDuringNeedsLoad()
    {
        bootReady();
        SReply slow = SReply::json("{}");
        slow.delayMs = 200;
        server.on("GET", "/api/inbox", slow);
        start();
        QTRY_COMPARE(server.requests("GET", "/api/inbox").size(), size_t(1));
        session->setPhase(Session::Phase::noOrg);
        QTRY_COMPARE(running, 0);
        QVERIFY(server.requests("GET", "/api/events").empty());
    }

    // The store going ends its board.
    void storeGoes()
    {
        bootReady();
        start();
        QTRY_COMPARE(server.openStreams("board"), 1);
        delete store;
        store = nullptr;
        QTRY_COMPARE(running, 0);
        QTRY_COMPARE(server.openStreams("board"), 0);
    }
};

QTEST_MAIN(TestInboxStart)
#include "tst_inboxstart.moc"
