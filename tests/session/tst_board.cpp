#include "platform/timescale.h"
#include "session/directory.h"
#include "session/session.h"
#include "standin/standin.h"
#include "support/testsupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <QCoroTask>

using SReply = standin::Reply;

namespace {

const char *const readyMe =
    R"({"user":{"id":"u1","email":"ada@example.test","name":"Ada"},"org":{"id":"o1","name":"Org"}})";

QSet<QString> set(const QStringList &items)
{
    return QSet<QString>(items.begin(), items.end());
}

} // namespace

Q_DECLARE_METATYPE(std::optional<QStringList>)

class TestBoard : public QObject {
    Q_OBJECT
    standin::Server server;
    QTemporaryDir home;
    Session *session = nullptr;
    QPointer<QObject> owner;
    bool boardDone = false;
    int resets = 0;
    QStringList deviceJobs;

    void serveReady()
    {
        server.on("GET", "/auth/me", SReply::json(readyMe));
        server.on("GET", "/api/bots", SReply::json("[]"));
        server.on("GET", "/api/me/prefs", SReply::json(R"({"pinned_bots":["b2","b1"]})"));
        server.on("GET", "/api/inbox", SReply::json(R"({"counts":{"badge":2}})"));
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

    void startBoard()
    {
        owner = new QObject(this);
        boardDone = false;
        QCoro::connect(session->board()->connectBoard(owner), this, [this] { boardDone = true; });
    }

    // The four kinds have flushed once per open so far: the counters say how many opens.
    void waitFlushed(qint64 version)
    {
        QTRY_COMPARE(session->board()->botsVersion(), version);
        QTRY_COMPARE(session->board()->threadsVersion(), version);
        QTRY_COMPARE(session->board()->roomsVersion(), version);
        QTRY_VERIFY(session->board()->pending().isEmpty());
    }

    size_t count(const char *path) { return server.requests("GET", path).size(); }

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
        server.clearHistory();
        session = new Session(home.filePath(QStringLiteral("cookies")));
        resets = 0;
        deviceJobs.clear();
        session->board()->onBoardReset = [this] { ++resets; };
        session->board()->onDeviceJob = [this](const QString &data) { deviceJobs << data; };
    }

    void cleanup()
    {
        const bool started = !owner.isNull() || boardDone;
        delete owner.data();
        if (started)
            QTRY_VERIFY(boardDone);
        boardDone = false;
        QTRY_VERIFY(session->board()->pending().isEmpty());
        delete session;
        session = nullptr;
        // Requests cut off with the store report back on the next turns.
        QTest::qWait(10);
    }

    // A fresh open forgets who was working, tells the device jobs to start over, reloads the
    // preferences, and refreshes every kind once.
    void freshOpen()
    {
        bootReady();
        session->board()->setWorkingBots({QStringLiteral("old")});
        startBoard();
        QTRY_COMPARE(resets, 1);
        QVERIFY(session->board()->workingBots().isEmpty());
        QTRY_COMPARE(session->account()->pinnedBots(), std::optional<QStringList>({"b2", "b1"}));
        QCOMPARE(session->connection(), Session::Connection::online);
        waitFlushed(1);
        QTRY_COMPARE(session->needsCount(), 2);
        QCOMPARE(count("/api/me/prefs"), size_t(1));
    }

    // A resumed open only refreshes through the counters and the needs.
    void resumedOpen()
    {
        bootReady();
        startBoard();
        waitFlushed(1);
        server.pushEvent("board", "presence", R"({"data":{"bot_id":"b1","state":"working"}})");
        QTRY_COMPARE(session->board()->workingBots(), set({"b1"}));
        QTRY_COMPARE(session->needsCount(), qint64(2)); // the first open's reload has finished
        const size_t needsLoads = count("/api/inbox");

        server.closeStreams();
        waitFlushed(2);
        QCOMPARE(session->board()->workingBots(), set({"b1"}));
        QCOMPARE(resets, 1);
        QCOMPARE(count("/api/me/prefs"), size_t(1));
        QTRY_COMPARE(count("/api/inbox"), needsLoads + 1);
        QVERIFY(!server.requests("GET", "/api/events").back().param("after").empty());
    }

    // The counters move on every open, but a fresh one asks again for nothing the directory
    // already holds; a change event, a reset and a resumed open reload it.
    void freshOpensLoadNothingTheDirectoryHas()
    {
        bootReady();
        server.on("GET", "/api/rooms", SReply::json("[]"));
        QCoro::waitFor(session->directory()->ensureRooms());
        QVERIFY(session->directory()->roomsLoaded());
        QTRY_VERIFY(session->directory()->botsLoaded());
        QCOMPARE(count("/api/rooms"), size_t(1));
        const size_t bots = count("/api/bots");

        startBoard();
        waitFlushed(1);
        server.closeStreams(); // no event carried an id: the next connection is fresh again
        waitFlushed(2);
        QVERIFY(server.requests("GET", "/api/events").back().param("after").empty());
        QCOMPARE(count("/api/rooms"), size_t(1));
        QCOMPARE(count("/api/bots"), bots);

        server.pushEvent("board", "changed", R"({"data":{"what":"room","id":"r1"}})");
        QTRY_COMPARE(count("/api/rooms"), size_t(2));
        server.pushEvent("board", "reset", "{}");
        QTRY_COMPARE(count("/api/rooms"), size_t(3));
        QTRY_COMPARE(count("/api/bots"), bots + 1);
        QTRY_COMPARE(session->board()->botsVersion(), 3);
        QTRY_VERIFY(session->board()->pending().isEmpty());

        server.pushEvent("board", "presence", R"({"data":{"bot_id":"b1","state":"working"}})");
        QTRY_COMPARE(session->board()->workingBots(), set({"b1"}));
        server.closeStreams(); // resumes after the last id: whatever changed meanwhile is reloaded
        QTRY_COMPARE(session->board()->botsVersion(), 4);
        QVERIFY(!server.requests("GET", "/api/events").back().param("after").empty());
        QTRY_COMPARE(count("/api/rooms"), size_t(4));
        QTRY_COMPARE(count("/api/bots"), bots + 2);
    }

    // A reset event starts over like a fresh open, and the next connection is fresh again.
    void resetEvent()
    {
        bootReady();
        startBoard();
        waitFlushed(1);
        server.pushEvent("board", "presence", R"({"data":{"bot_id":"b1","state":"working"}})");
        server.pushEvent("board", "reset", "{}");
        QTRY_COMPARE(resets, 2);
        QTRY_COMPARE(count("/api/me/prefs"), size_t(2));
        waitFlushed(2);
        // The reset event itself leaves the working bots alone; a fresh open clears them.
        QCOMPARE(session->board()->workingBots(), set({"b1"}));
        server.closeStreams();
        QTRY_COMPARE(resets, 3);
        QVERIFY(session->board()->workingBots().isEmpty());
        QVERIFY(server.requests("GET", "/api/events").back().param("after").empty());
    }

    void presence_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("after");
        const QByteArray b1w = R"({"data":{"bot_id":"b1","state":"working"}})";
        QTest::newRow("working adds") << QStringList{"b2"} << b1w << QStringList{"b1", "b2"};
        QTest::newRow("working again") << QStringList{"b1"} << b1w << QStringList{"b1"};
        QTest::newRow("idle removes") << QStringList{"b1", "b2"}
                                      << QByteArray(R"({"data":{"bot_id":"b1","state":"idle"}})") << QStringList{"b2"};
        QTest::newRow("other state, absent bot")
            << QStringList{"b2"} << QByteArray(R"({"data":{"bot_id":"b1","state":"Working"}})") << QStringList{"b2"};
        QTest::newRow("no envelope") << QStringList{"b2"} << QByteArray(R"({"bot_id":"b1","state":"working"})")
                                     << QStringList{"b2"};
        QTest::newRow("converted key is not read")
            << QStringList{} << QByteArray(R"({"data":{"botId":"b1","state":"working"}})") << QStringList{};
        QTest::newRow("not JSON") << QStringList{"b2"} << QByteArray("working") << QStringList{"b2"};
        // Bytes that are not UTF-8 read as U+FFFD, as they would in any text.
        QTest::newRow("invalid UTF-8 elsewhere")
            << QStringList{} << QByteArray("{\"data\":{\"bot_id\":\"b1\",\"state\":\"working\",\"x\":\"\xff\"}}")
            << QStringList{"b1"};
    }
    void presence()
    {
        QFETCH(QStringList, before);
        QFETCH(QByteArray, data);
        QFETCH(QStringList, after);
        session->board()->setWorkingBots(set(before));
        QCoro::waitFor(session->board()->handle(QStringLiteral("presence"), data));
        QCOMPARE(session->board()->workingBots(), set(after));
    }

    void prefs_data()
    {
        QTest::addColumn<std::optional<QStringList>>("before");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<std::optional<QStringList>>("after");
        const std::optional<QStringList> absent;
        const std::optional<QStringList> ab(QStringList{"a", "b"});
        QTest::newRow("list") << absent << QByteArray(R"({"data":{"pinned_bots":["a","b"]}})") << ab;
        QTest::newRow("empty list") << absent << QByteArray(R"({"data":{"pinned_bots":[]}})")
                                    << std::optional<QStringList>(QStringList{});
        QTest::newRow("no key") << ab << QByteArray(R"({"data":{"other":1}})") << ab;
        QTest::newRow("null") << ab << QByteArray(R"({"data":{"pinned_bots":null}})") << ab;
        QTest::newRow("wrong type") << ab << QByteArray(R"({"data":{"pinned_bots":"a"}})") << ab;
        QTest::newRow("no envelope") << ab << QByteArray(R"({"pinned_bots":["c"]})") << ab;
    }
    void prefs()
    {
        QFETCH(std::optional<QStringList>, before);
        QFETCH(QByteArray, data);
        QFETCH(std::optional<QStringList>, after);
        session->account()->setPinnedBotsField(before);
        QCoro::waitFor(session->board()->handle(QStringLiteral("prefs"), data));
        QCOMPARE(session->account()->pinnedBots(), after);
        // Only the field: nothing goes to the service.
        QCOMPARE(server.requestCount(), size_t(0));
    }

    void changed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("pending");
        QTest::addColumn<QString>("deleted"); // "what/id", empty for none
        QTest::newRow("thread") << "changed" << QByteArray(R"({"data":{"what":"thread","id":"t1"}})")
                                << QStringList{"thread"} << "";
        QTest::newRow("delete") << "changed" << QByteArray(R"({"data":{"what":"room","id":"r1","op":"delete"}})")
                                << QStringList{"room"} << "room/r1";
        QTest::newRow("delete without id")
            << "changed" << QByteArray(R"({"data":{"what":"bot","op":"delete"}})") << QStringList{"bot"} << "";
        QTest::newRow("inbox") << "changed" << QByteArray(R"({"data":{"what":"inbox"}})") << QStringList{"inbox"} << "";
        QTest::newRow("inbox event") << "inbox" << QByteArray("not read") << QStringList{"inbox"} << "";
        QTest::newRow("unknown kind") << "changed" << QByteArray(R"({"data":{"what":"user","id":"u","op":"delete"}})")
                                      << QStringList{} << "";
        QTest::newRow("no envelope") << "changed" << QByteArray(R"({"what":"thread"})") << QStringList{} << "";
        QTest::newRow("wrong type") << "changed" << QByteArray(R"({"data":{"what":"thread","id":3}})") << QStringList{}
                                    << "";
        QTest::newRow("name in other case")
            << "Changed" << QByteArray(R"({"data":{"what":"thread"}})") << QStringList{} << "";
        QTest::newRow("unknown name") << "message" << QByteArray(R"({"data":{"what":"thread"}})") << QStringList{}
                                      << "";
        QTest::newRow("device job") << "device_job" << QByteArray(R"({"data":{"what":"thread"}})") << QStringList{}
                                    << "";
    }
    void changed()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, data);
        QFETCH(QStringList, pending);
        QFETCH(QString, deleted);
        QSignalSpy deletions(session->board(), &Board::deletedChanged);
        QCoro::waitFor(session->board()->handle(name, data));
        QCOMPARE(session->board()->pending(), set(pending));
        QCOMPARE(session->board()->deleted().has_value(), !deleted.isEmpty());
        if (session->board()->deleted())
            QCOMPARE(session->board()->deleted()->what + u'/' + session->board()->deleted()->id, deleted);
        QCOMPARE(deletions.size(), deleted.isEmpty() ? 0 : 1);
        QCOMPARE(resets, 0);
    }

    // Device-job events go to the hook as they came, unread; without a hook they are dropped.
    void deviceJobEvents()
    {
        const QString data = QStringLiteral(R"({"data":{"id":"j1","command":"ls  -la"}, "x": "é"})");
        QCoro::waitFor(session->board()->handle(QStringLiteral("device_job"), data.toUtf8()));
        QCOMPARE(deviceJobs, QStringList{data});
        session->board()->onDeviceJob = nullptr;
        QCoro::waitFor(session->board()->handle(QStringLiteral("device_job"), data.toUtf8()));
        QCOMPARE(deviceJobs.size(), 1);
        QVERIFY(session->board()->pending().isEmpty());
    }

    // Any number of marks of one kind within the quarter second move its counter once.
    void coalescing()
    {
        bootReady();
        startBoard();
        waitFlushed(1);
        QSignalSpy threads(session->board(), &Board::threadsVersionChanged);
        QSignalSpy marks(session->board(), &Board::pendingChanged);
        std::string burst;
        for (int i = 0; i < 10; ++i)
            burst += "event: changed\ndata: {\"data\":{\"what\":\"thread\",\"id\":\"t" + std::to_string(i) + "\"}}\n\n";
        server.pushRaw("board", burst);
        QTRY_COMPARE(session->board()->threadsVersion(), 2);
        QTRY_VERIFY(session->board()->pending().isEmpty());
        // Let several more flush periods go by: nothing else moves.
        QTest::qWait(20);
        QCOMPARE(threads.size(), 1);
        QCOMPARE(marks.size(), 2); // in, then out
        QCOMPARE(session->board()->botsVersion(), 1);
        QCOMPARE(session->board()->roomsVersion(), 1);
    }

    // "inbox" reloads the needs and moves no counter; a mark during a slow reload schedules another.
    void inboxReloadsNeeds()
    {
        bootReady();
        QTRY_VERIFY(count("/api/bots") > 0);
        const size_t loads = count("/api/inbox");
        SReply slow = SReply::json(R"({"counts":{"badge":5}})");
        slow.delayMs = 100;
        server.on("GET", "/api/inbox", slow);
        session->board()->markPending(QStringLiteral("inbox"));
        session->board()->markPending(QStringLiteral("inbox"));
        QTRY_COMPARE(count("/api/inbox"), loads + 1);
        QVERIFY(session->board()->pending().isEmpty());
        session->board()->markPending(QStringLiteral("inbox"));
        QTRY_COMPARE(count("/api/inbox"), loads + 2);
        QTRY_COMPARE(session->needsCount(), 5);
        QTRY_VERIFY(session->board()->pending().isEmpty());
        QCOMPARE(session->board()->botsVersion(), 0);
        QCOMPARE(session->board()->threadsVersion(), 0);
        QCOMPARE(session->board()->roomsVersion(), 0);
    }

    // A bot change also refreshes the session's own bot list.
    void botChangeReloadsBots()
    {
        bootReady();
        QTRY_COMPARE(count("/api/bots"), size_t(1));
        server.on("GET", "/api/bots",
                  SReply::json(R"([{"id":"b9","name":"Nine","role":"r","pinned":false,"color":"c","shape":"s"}])"));
        session->board()->markPending(QStringLiteral("bot"));
        QTRY_COMPARE(session->board()->botsVersion(), 1);
        QTRY_COMPARE(session->directory()->bots().size(), 1);
        QCOMPARE(session->directory()->bots().front().id, QStringLiteral("b9"));
    }

    void failureStates_data()
    {
        QTest::addColumn<int>("code"); // -1: no error stored, -2: an API error
        QTest::addColumn<int>("state");
        QTest::newRow("none") << -1 << int(Session::Connection::reconnecting);
        QTest::newRow("api error") << -2 << int(Session::Connection::reconnecting);
        QTest::newRow("network lost") << int(QNetworkReply::TemporaryNetworkFailureError)
                                      << int(Session::Connection::offline);
        QTest::newRow("no network session")
            << int(QNetworkReply::NetworkSessionFailedError) << int(Session::Connection::offline);
        QTest::newRow("no name resolution")
            << int(QNetworkReply::HostNotFoundError) << int(Session::Connection::offline);
        QTest::newRow("refused") << int(QNetworkReply::ConnectionRefusedError)
                                 << int(Session::Connection::reconnecting);
        QTest::newRow("bad answer") << int(QNetworkReply::UnknownServerError) << int(Session::Connection::reconnecting);
    }
    void failureStates()
    {
        QFETCH(int, code);
        QFETCH(int, state);
        if (code == -2)
            session->events()->lastError = Error(APIError{500, QStringLiteral("boom"), std::nullopt, false});
        else if (code >= 0)
            session->events()->lastError = Error::transport(QNetworkReply::NetworkError(code), QStringLiteral("x"));
        QCoro::waitFor(session->board()->streamFailed());
        QCOMPARE(int(session->connection()), state);
    }

    // Failed attempts show as reconnecting, the next open as online, and the end of the board
    // (here, its owner going) leaves online behind.
    void connectionThroughStream()
    {
        bootReady();
        QSignalSpy states(session, &Session::connectionChanged);
        server.once("GET", "/api/events", SReply::error(500, "no"));
        startBoard();
        QTRY_COMPARE(states.size(), 2);
        QCOMPARE(states[0][0].value<Session::Connection>(), Session::Connection::reconnecting);
        QCOMPARE(states[1][0].value<Session::Connection>(), Session::Connection::online);

        server.on("GET", "/api/events", SReply::error(503, "down"));
        server.closeStreams();
        QTRY_COMPARE(session->connection(), Session::Connection::reconnecting);
        delete owner.data();
        QTRY_VERIFY(boardDone);
        QCOMPARE(session->connection(), Session::Connection::online);
    }

    // A 401 on the board signs out and ends it, online.
    void unauthorizedEndsBoard()
    {
        bootReady();
        server.once("GET", "/api/events", SReply::error(500, "no"));
        server.once("GET", "/api/events", SReply::error(401, "unauthorized"));
        startBoard();
        QTRY_VERIFY(boardDone);
        QCOMPARE(session->phase(), Session::Phase::signedOut);
        QCOMPARE(session->connection(), Session::Connection::online);
    }
};

QTEST_MAIN(TestBoard)
#include "tst_board.moc"
