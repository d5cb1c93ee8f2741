#include "platform/timescale.h"
#include "session/eventstream.h"
#include "session/session.h"
#include "standin/standin.h"
#include "support/testsupport.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <QCoroTask>

#include <memory>

using SReply = standin::Reply;

namespace {

// What one stream handed to its hooks, and whether the loop has returned.
class Recorder : public QObject {
public:
    QList<bool> opens;
    QList<SSEParser::Event> events;
    int failures = 0;
    bool done = false;
    // Pauses each event's hook this long, to show that nothing overtakes a busy hook.
    int eventHookMs = 0;
    bool busy = false;
    bool overlapped = false;
    // Called with each event; may stop the stream from inside the hook.
    std::function<void(const SSEParser::Event &)> onEventSeen;

    QStringList data() const
    {
        QStringList out;
        for (const auto &e : events)
            out << e.text();
        return out;
    }

    QCoro::Task<> onEvent(SSEParser::Event e)
    {
        QPointer<Recorder> self(this);
        if (busy)
            overlapped = true;
        busy = true;
        if (eventHookMs > 0)
            co_await pauseFor(eventHookMs, nullptr);
        if (!self)
            co_return;
        busy = false;
        events << e;
        if (onEventSeen)
            onEventSeen(e);
    }
};

std::string bigLine(qsizetype bytes)
{
    return "data: " + std::string(size_t(bytes), 'x');
}

// A bare HTTP server on the stand-in's port, for answers the stand-in would never give. The first
// stream it is asked for gets `answer`, after which the connection closes or stays open as told;
// later ones get nothing, so the loop waits on them and the first attempt is all there is to see.
class RawServer : public QObject {
public:
    QByteArray answer;
    bool closeAfter = true;
    QList<QByteArray> requests;

    bool listen(quint16 port)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { take(socket); });
            }
        });
        return m_server.listen(QHostAddress::LocalHost, port);
    }

    // Gives the port back, ending what is still connected.
    void close()
    {
        m_server.close();
        for (QTcpSocket *socket : findChildren<QTcpSocket *>())
            socket->abort();
    }

private:
    void take(QTcpSocket *socket)
    {
        QByteArray &head = m_heads[socket];
        head += socket->readAll();
        if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
            return;
        socket->setProperty("answered", true);
        requests << head;
        if (requests.size() > 1)
            return;
        socket->write(answer);
        if (closeAfter)
            socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_heads;
};

} // namespace

class TestEventStream : public QObject {
    Q_OBJECT
    standin::Server server;
    QTemporaryDir home;
    Session *session = nullptr;
    std::unique_ptr<Recorder> rec;
    QPointer<QObject> owner;
    QList<int> delays;

    // Runs the loop on "thread_id=t1" with the recorder's hooks until the owner goes.
    void run(const QString &query = QStringLiteral("thread_id=t1"), bool withFailureHook = true)
    {
        owner = new QObject(this);
        Recorder *r = rec.get();
        EventStream::OnFailure onFailure;
        if (withFailureHook)
            onFailure = [r]() -> QCoro::Task<> {
                ++r->failures;
                co_return;
            };
        QCoro::connect(session->events()->follow(
                           query,
                           [r](bool fresh) -> QCoro::Task<> {
                               r->opens << fresh;
                               co_return;
                           },
                           [r](SSEParser::Event e) { return r->onEvent(std::move(e)); }, onFailure, owner),
                       r, [r] { r->done = true; });
    }

    std::vector<standin::Request> opensSeen() { return server.requests("GET", "/api/events"); }

    void stopAndWait()
    {
        delete owner.data();
        QTRY_VERIFY(rec->done);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(testsupport::isolateWithStandIn(home, server));
        // 2 s becomes 2 ms, 32 s 32 ms.
        timescale::setFactor(0.001);
    }

    void init()
    {
        server.clearScripts();
        server.clearRequests();
        server.clearHistory();
        session = new Session(home.filePath(QStringLiteral("cookies")));
        connect(session->events(), &EventStream::waiting, this, [this](const QString &, int ms) { delays << ms; });
        delays.clear();
        rec = std::make_unique<Recorder>();
    }

    void cleanup()
    {
        const bool started = !owner.isNull() || (rec && rec->done);
        delete owner.data();
        if (started)
            QTRY_VERIFY(rec->done);
        delete session;
        session = nullptr;
        rec.reset();
        timescale::setFactor(0.001);
        QTRY_COMPARE(server.openStreams(), 0);
    }

    void delaySchedule()
    {
        QCOMPARE(StreamBackoff::delayMs(0), 2000);
        QCOMPARE(StreamBackoff::delayMs(1), 4000);
        QCOMPARE(StreamBackoff::delayMs(2), 8000);
        QCOMPARE(StreamBackoff::delayMs(3), 16000);
        QCOMPARE(StreamBackoff::delayMs(4), 32000);
        QCOMPARE(StreamBackoff::delayMs(5), 32000);
        QCOMPARE(StreamBackoff::delayMs(1000), 32000);
    }

    // The first connection is fresh; after events with ids a clean end resumes after the last.
    void freshThenResumed()
    {
        run();
        QTRY_COMPARE(rec->opens, QList<bool>{true});
        QTRY_COMPARE(server.openStreams("thread:t1"), 1);
        server.pushEvent("thread:t1", "text.delta", "a");
        const std::string last = server.pushEvent("thread:t1", "text.delta", "b");
        QTRY_COMPARE(rec->data(), (QStringList{"a", "b"}));
        QCOMPARE(rec->events[1].id, std::optional<std::string>(last));
        QCOMPARE(rec->events[1].event, QStringLiteral("text.delta"));

        server.closeStreams();
        QTRY_COMPARE(rec->opens, (QList<bool>{true, false}));
        QTRY_COMPARE(server.openStreams("thread:t1"), 1);
        server.pushEvent("thread:t1", "text.delta", "c");
        QTRY_COMPARE(rec->data(), (QStringList{"a", "b", "c"}));

        const auto seen = opensSeen();
        QCOMPARE(seen.size(), size_t(2));
        QCOMPARE(seen[0].target, std::string("/api/events?thread_id=t1"));
        QCOMPARE(seen[1].target, "/api/events?thread_id=t1&after=" + last);
        // Nothing of the request operation's own goes with a stream.
        QVERIFY(!seen[0].hasHeader("x-device"));
        QVERIFY(!seen[0].hasHeader("last-event-id"));
        // A clean end is no failure: the count never grows.
        QCOMPARE(delays, QList<int>{2000});
        QCOMPARE(rec->failures, 0);
    }

    // Which reconnection is fresh: none while no event carried an id, and none after a reset.
    void freshness_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("fresh");
        QTest::addColumn<QString>("after");
        QTest::newRow("no ids") << QByteArray("data: a\n\ndata: b\n\n") << true << QString();
        QTest::newRow("id") << QByteArray("id: 7\ndata: a\n\ndata: b\n\n") << false << QStringLiteral("7");
        QTest::newRow("reset with its own id")
            << QByteArray("id: 7\ndata: a\n\nid: 8\nevent: reset\ndata: {}\n\n") << true << QString();
        QTest::newRow("id after reset") << QByteArray("event: reset\ndata: {}\n\nid: 9\ndata: b\n\n") << false
                                        << QStringLiteral("9");
        QTest::newRow("empty id is an id") << QByteArray("id: 7\ndata: a\n\nid:\ndata: b\n\n") << false << QString("");
        QTest::newRow("id needing escape")
            << QByteArray("id: a&b c\ndata: a\n\ndata: b\n\n") << false << QStringLiteral("a&b c");
    }
    void freshness()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, fresh);
        QFETCH(QString, after);
        run();
        QTRY_COMPARE(server.openStreams("thread:t1"), 1);
        server.pushRaw("thread:t1", bytes.toStdString());
        QTRY_COMPARE(rec->events.size(), 2);
        server.closeStreams();
        QTRY_COMPARE(rec->opens.size(), 2);
        QCOMPARE(rec->opens[1], fresh);
        const auto seen = opensSeen();
        QVERIFY(seen.size() >= 2);
        QCOMPARE(seen[1].params.count("after"), size_t(fresh ? 0 : 1));
        if (!fresh)
            QCOMPARE(QString::fromStdString(seen[1].param("after")), after);
    }

    // Failed connects wait 4, 8, 16, 32, 32 s; an open starts the count again, a clean end keeps it at 0.
    void failureSchedule_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("500") << 500;
        QTest::newRow("403") << 403;
    }
    void failureSchedule()
    {
        QFETCH(int, status);
        const SReply failing = SReply::error(status, "no");
        for (int i = 0; i < 5; ++i)
            server.once("GET", "/api/events", failing);
        run();
        QTRY_COMPARE(rec->opens, QList<bool>{true});
        QCOMPARE(delays, (QList<int>{4000, 8000, 16000, 32000, 32000}));
        QCOMPARE(rec->failures, 5);
        QVERIFY(session->events()->lastError.has_value());
        QCOMPARE(session->events()->lastError->networkError(), QNetworkReply::UnknownServerError);
        QVERIFY(session->events()->lastError->description().contains(QString::number(status)));

        // The open started the count again: a read error waits 4 s, a failed connect after it 8 s.
        QTRY_COMPARE(server.openStreams("thread:t1"), 1);
        server.once("GET", "/api/events", failing);
        server.pushRaw("thread:t1", bigLine(SSEParser::maxLineBytes) + "\n");
        QTRY_COMPARE(rec->opens.size(), 2);
        QCOMPARE(delays.mid(5), (QList<int>{4000, 8000}));

        // A clean end pauses 2 s and leaves the count at 0: the next failure waits 4 s.
        QTRY_COMPARE(server.openStreams("thread:t1"), 1);
        server.once("GET", "/api/events", failing);
        server.closeStreams();
        QTRY_COMPARE(rec->opens.size(), 3);
        QCOMPARE(delays.mid(7), (QList<int>{2000, 4000}));
        QCOMPARE(rec->failures, 8);
    }

    // A connection that closes before any reply is a failed connect like any other.
    void droppedConnect()
    {
        SReply drop;
        drop.drop = true;
        server.on("GET", "/api/events", drop);
        run();
        QTRY_VERIFY(rec->failures >= 2);
        QCOMPARE(delays.mid(0, 2), (QList<int>{4000, 8000}));
        QCOMPARE(session->events()->lastError->kind(), Error::Kind::Transport);
        server.clearScripts();
        QTRY_COMPARE(rec->opens, QList<bool>{true});
    }

    // 401 signs out locally and ends the loop; 404 just ends it. Neither calls a hook.
    void endings_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("signsOut");
        QTest::newRow("401") << 401 << true;
        QTest::newRow("404") << 404 << false;
    }
    void endings()
    {
        QFETCH(int, status);
        QFETCH(bool, signsOut);
        server.on("GET", "/auth/me", SReply::json(R"({"user":{"id":"u1","email":"e"},"org":{"id":"o","name":"O"}})"));
        server.on("GET", "/api/bots", SReply::json("[]"));
        QCoro::waitFor(session->account()->boot());
        QCOMPARE(session->phase(), Session::Phase::ready);
        QSignalSpy phases(session, &Session::phaseChanged);

        server.on("GET", "/api/events", SReply::error(status, "gone"));
        run();
        QTRY_VERIFY(rec->done);
        QCOMPARE(session->phase(), signsOut ? Session::Phase::signedOut : Session::Phase::ready);
        QCOMPARE(phases.size(), signsOut ? 1 : 0);
        QCOMPARE(session->account()->me().has_value(), !signsOut);
        QCOMPARE(opensSeen().size(), size_t(1));
        QVERIFY(rec->opens.isEmpty());
        QCOMPARE(rec->failures, 0);
        QVERIFY(delays.isEmpty());
        QVERIFY(!session->events()->lastError);
    }

    // The service goes down mid-stream and comes back: the client resumes after the last event
    // it saw, gets what it missed, and sees nothing twice.
    void serviceRestartResumes()
    {
        run();
        QTRY_COMPARE(server.openStreams("thread:t1"), 1);
        server.pushEvent("thread:t1", "e", "1");
        const std::string second = server.pushEvent("thread:t1", "e", "2");
        QTRY_COMPARE(rec->data(), (QStringList{"1", "2"}));

        server.stop();
        // A cut-off stream is a read error (4 s); the refused connect after it waits 8 s.
        QTRY_VERIFY(delays.size() >= 2);
        QCOMPARE(delays.mid(0, 2), (QList<int>{4000, 8000}));
        QVERIFY(rec->failures >= 2);
        server.pushEvent("thread:t1", "e", "3");
        server.pushEvent("thread:t1", "e", "4");
        QVERIFY(server.start());

        QTRY_COMPARE(rec->data(), (QStringList{"1", "2", "3", "4"}));
        QCOMPARE(rec->opens, (QList<bool>{true, false}));
        server.pushEvent("thread:t1", "e", "5");
        QTRY_COMPARE(rec->data(), (QStringList{"1", "2", "3", "4", "5"}));
        QCOMPARE(opensSeen().back().param("after"), second);
        const auto seen = opensSeen();
        QVERIFY(std::all_of(seen.begin() + 1, seen.end(),
                            [&](const standin::Request &r) { return r.param("after") == second; }));
    }

    // A line over 1 MiB, or one event's data over 8 MiB, is a read error: the events before it
    // count, the connection ends, and the next one resumes after them.
    void oversized_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("line") << 0;
        QTest::newRow("line without end") << 1;
        QTest::newRow("data") << 2;
    }
    void oversized()
    {
        QFETCH(int, kind);
        run();
        QTRY_COMPARE(server.openStreams("thread:t1"), 1);
        std::string bytes = "id: 5\ndata: before\n\n";
        if (kind == 0) {
            bytes += bigLine(SSEParser::maxLineBytes) + "\n\n";
        } else if (kind == 1) {
            bytes += bigLine(SSEParser::maxLineBytes);
        } else {
            const std::string line = bigLine(SSEParser::maxLineBytes / 2) + "\n";
            for (qsizetype sent = 0; sent <= SSEParser::maxDataBytes; sent += SSEParser::maxLineBytes / 2)
                bytes += line;
            bytes += "\n";
        }
        server.pushRaw("thread:t1", bytes);
        QTRY_COMPARE(rec->failures, 1);
        QCOMPARE(rec->data(), QStringList{"before"});
        QCOMPARE(delays, QList<int>{4000});
        QVERIFY(session->events()->lastError.has_value());
        QCOMPARE(session->events()->lastError->networkError(), QNetworkReply::UnknownContentError);

        QTRY_COMPARE(rec->opens, (QList<bool>{true, false}));
        QCOMPARE(opensSeen().back().param("after"), std::string("5"));
        QTRY_COMPARE(server.openStreams("thread:t1"), 1);
        server.pushEvent("thread:t1", "e", "after");
        QTRY_COMPARE(rec->data(), (QStringList{"before", "after"}));
    }

    // Bytes after the last line end, and an event without its blank line, die with the connection.
    void cleanEndDropsUnfinished()
    {
        run();
        QTRY_COMPARE(server.openStreams("thread:t1"), 1);
        server.pushRaw("thread:t1", "data: a\n\ndata: b\n");
        QTRY_COMPARE(rec->data(), QStringList{"a"});
        server.closeStreams();
        QTRY_COMPARE(rec->opens.size(), 2);
        QTRY_COMPARE(server.openStreams("thread:t1"), 1);
        server.pushRaw("thread:t1", "\ndata: c\r\n\r\ndata: d\r\r");
        QTRY_COMPARE(rec->data(), (QStringList{"a", "c", "d"}));
    }

    // Each event's hook finishes before the next event is looked at, in stream order.
    void oneEventAtATime()
    {
        rec->eventHookMs = 20;
        run();
        QTRY_COMPARE(server.openStreams("thread:t1"), 1);
        server.pushRaw("thread:t1", "data: 1\n\ndata: 2\n\ndata: 3\n\n");
        server.pushRaw("thread:t1", "data: 4\n\n");
        QTRY_COMPARE(rec->data(), (QStringList{"1", "2", "3", "4"}));
        QVERIFY(!rec->overlapped);
    }

    // Stopping ends the loop quietly wherever it is: open, pausing, connecting, inside a hook.
    void stopWhileOpen()
    {
        run();
        QTRY_COMPARE(server.openStreams("thread:t1"), 1);
        stopAndWait();
        QCOMPARE(rec->failures, 0);
        QVERIFY(delays.isEmpty());
        QTRY_COMPARE(server.openStreams(), 0);
        QCOMPARE(opensSeen().size(), size_t(1));
    }

    void stopWhilePausing()
    {
        // Long enough that only the stop can end the pause within the test's patience.
        timescale::setFactor(100);
        server.once("GET", "/api/events", SReply::error(500, "no"));
        run();
        QTRY_COMPARE(delays.size(), 1);
        stopAndWait();
        QCOMPARE(opensSeen().size(), size_t(1));
    }

    void stopWhileConnecting()
    {
        SReply slow = SReply::json("{}");
        slow.delayMs = 60'000;
        server.once("GET", "/api/events", slow);
        run();
        QTRY_COMPARE(opensSeen().size(), size_t(1));
        stopAndWait();
        QVERIFY(rec->opens.isEmpty());
        QCOMPARE(rec->failures, 0);
    }

    void stopInsideHook()
    {
        rec->onEventSeen = [this](const SSEParser::Event &) { delete owner.data(); };
        run();
        QTRY_COMPARE(server.openStreams("thread:t1"), 1);
        server.pushRaw("thread:t1", "data: 1\n\ndata: 2\n\n");
        QTRY_VERIFY(rec->done);
        QCOMPARE(rec->data(), QStringList{"1"});
        QCOMPARE(rec->failures, 0);
    }

    // Without a failure hook the loop still retries.
    void noFailureHook()
    {
        server.once("GET", "/api/events", SReply::error(500, "no"));
        run(QStringLiteral("room_id=r1"), false);
        QTRY_COMPARE(rec->opens, QList<bool>{true});
        QCOMPARE(delays, QList<int>{4000});
        QCOMPARE(opensSeen().back().target, std::string("/api/events?room_id=r1"));
    }

    // The store going away takes its streams with it, whatever they were doing.
    void sessionGoes()
    {
        run();
        QTRY_COMPARE(server.openStreams("thread:t1"), 1);
        delete session;
        session = nullptr;
        QTRY_VERIFY(rec->done);
        session = new Session(home.filePath(QStringLiteral("cookies")));
    }

    void sessionGoesWhilePausing()
    {
        timescale::setFactor(100);
        server.once("GET", "/api/events", SReply::error(500, "no"));
        run();
        QTRY_COMPARE(delays.size(), 1);
        delete session;
        session = nullptr;
        QTRY_VERIFY(rec->done);
        session = new Session(home.filePath(QStringLiteral("cookies")));
    }

    // Only the body's framing tells an ended stream from a cut one, however the close arrives:
    // a cut or malformed body is a read error (4 s, the failure hook, lastError); a body that
    // ended as its framing says is a clean end (2 s, no hook). Events before a cut still count.
    void howTheBodyEnds_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("closeAfter");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("clean");
        QTest::addColumn<int>("error");

        const QByteArray chunked =
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
        const QByteArray event = "9\r\ndata: a\n\n\r\n";
        const int cut = QNetworkReply::RemoteHostClosedError;
        const int malformed = QNetworkReply::ProtocolFailure;
        QTest::newRow("cut mid-chunk") << chunked + event + "9\r\ndata:" << true << true << false << cut;
        QTest::newRow("cut between chunks") << chunked + event << true << true << false << cut;
        QTest::newRow("cut after the last chunk") << chunked + event + "0\r\n" << true << true << false << cut;
        QTest::newRow("terminating chunk, connection kept") << chunked + event + "0\r\n\r\n"
                                                            << false << true << true << 0;
        QTest::newRow("terminating chunk, then close") << chunked + event + "0\r\n\r\n" << true << true << true << 0;
        QTest::newRow("terminating chunk with trailers") << chunked + event + "0\r\nX-Done: 1\r\n\r\n"
                                                         << false << true << true << 0;
        QTest::newRow("length complete") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\ndata: a\n\n")
                                         << false << true << true << 0;
        QTest::newRow("length short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\ndata: a\n\n") << true
                                      << true << false << cut;
        QTest::newRow("close-delimited body")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\ndata: a\n\n") << true << true << true << 0;
        QTest::newRow("malformed chunk size") << chunked + event + "zz\r\n" << false << true << false << malformed;
        QTest::newRow("chunk longer than its size") << chunked + "9\r\ndata: a\n\nX\r\n"
                                                    << false << true << false << malformed;
        QTest::newRow("oversized header") << "HTTP/1.1 200 OK\r\nX-Big: " + QByteArray(64 * 1024, 'x') + "\r\n\r\n"
                                          << false << false << false << malformed;
        QTest::newRow("too many headers") << "HTTP/1.1 200 OK\r\n" + QByteArray("X-A: 1\r\n").repeated(1000) + "\r\n"
                                          << false << false << false << malformed;
    }
    void howTheBodyEnds()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, closeAfter);
        QFETCH(bool, opened);
        QFETCH(bool, clean);
        QFETCH(int, error);

        const quint16 port = quint16(server.port());
        server.stop();
        RawServer raw;
        const auto restore = qScopeGuard([&] {
            delete owner.data();
            QTRY_VERIFY(rec->done);
            raw.close();
            QVERIFY(server.start());
        });
        QVERIFY(raw.listen(port));
        raw.answer = answer;
        raw.closeAfter = closeAfter;
        run();
        QTRY_COMPARE(delays.size(), 1);
        // The loop is connecting again, to a server that keeps it waiting.
        QTRY_COMPARE(raw.requests.size(), 2);
        QCOMPARE(delays, QList<int>{clean ? 2000 : 4000});
        QCOMPARE(rec->failures, clean ? 0 : 1);
        QCOMPARE(rec->opens, opened ? QList<bool>{true} : QList<bool>());
        QCOMPARE(rec->data(), opened ? QStringList{"a"} : QStringList());
        QCOMPARE(session->events()->lastError.has_value(), !clean);
        if (!clean)
            QCOMPARE(int(session->events()->lastError->networkError()), error);
        QVERIFY(raw.requests.front().startsWith("GET /api/events?thread_id=t1 HTTP/1.1\r\n"));
    }

    // Several streams run side by side, each with its own resume point.
    void independentRuns()
    {
        run(QStringLiteral("thread_id=t1"));
        Recorder other;
        auto otherOwner = std::make_unique<QObject>();
        QCoro::connect(session->events()->follow(
                           QStringLiteral("room_id=r1"),
                           [&other](bool fresh) -> QCoro::Task<> {
                               other.opens << fresh;
                               co_return;
                           },
                           [&other](SSEParser::Event e) { return other.onEvent(std::move(e)); }, {}, otherOwner.get()),
                       &other, [&other] { other.done = true; });
        QTRY_COMPARE(server.openStreams("thread:t1"), 1);
        QTRY_COMPARE(server.openStreams("room:r1"), 1);
        server.pushEvent("thread:t1", "e", "t");
        const std::string roomId = server.pushEvent("room:r1", "e", "r");
        QTRY_COMPARE(rec->data(), QStringList{"t"});
        QTRY_COMPARE(other.data(), QStringList{"r"});
        server.closeStreams();
        QTRY_COMPARE(other.opens.size(), 2);
        QTRY_COMPARE(rec->opens.size(), 2);
        const auto seen = opensSeen();
        const auto roomOpens = std::count_if(seen.begin(), seen.end(), [&](const standin::Request &r) {
            return r.param("room_id") == "r1" && r.param("after") == roomId;
        });
        QCOMPARE(roomOpens, 1);
        QCOMPARE(rec->data(), QStringList{"t"});
        delete owner.data();
        QTRY_VERIFY(rec->done);
        QVERIFY(!other.done);
        otherOwner.reset();
        QTRY_VERIFY(other.done);
    }
};

QTEST_MAIN(TestEventStream)
#include "tst_eventstream.moc"
