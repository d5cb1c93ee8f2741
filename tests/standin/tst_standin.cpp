// The stand-in seen from a real Qt client: what it answers, what it records, and how its event
// streams behave across client aborts, clean ends and a server restart.

#include "standin/standin.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

using standin::Reply;

namespace {

// An event stream as a client reads it: everything received so far, in one buffer.
struct ClientStream {
    QNetworkReply *reply = nullptr;
    QMetaObject::Connection reading;
    QByteArray data;

    ~ClientStream()
    {
        // Only our own connection: the reply reaches its network thread through signals too.
        QObject::disconnect(reading);
        if (reply) {
            reply->abort();
            delete reply;
        }
    }
};

bool waitFinished(QNetworkReply *reply)
{
    if (!reply->isFinished())
        QSignalSpy(reply, &QNetworkReply::finished).wait(5000);
    return reply->isFinished();
}

int statusOf(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

class TstStandin : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void scriptedReplies_data();
    void scriptedReplies();
    void onceComesFirstThenLastingScripts();
    void handlersAndFallback();
    void requestLog();
    void multipartBodyIsKeptWhole();
    void cookiesAndHeaders();
    void delayHoldsTheReplyUntilStopped();
    void dropClosesWithoutAReply();
    void streamChannels_data();
    void streamChannels();
    void historyIsReplayedAfterId();
    void rawBytesAndCleanClose();
    void openStreamsFollowsClients();
    void stopMidStreamThenStartOnSamePort();
    void startAndPorts();
    void executablePrintsItsOrigin();

private:
    QNetworkReply *send(const QByteArray &method, const QByteArray &target, const QByteArray &body = {},
                        const QList<std::pair<QByteArray, QByteArray>> &headers = {});
    std::unique_ptr<ClientStream> openStream(const QByteArray &query);
    QUrl url(const QByteArray &target) const
    {
        return QUrl::fromEncoded(QByteArray::fromStdString(server->origin()) + target, QUrl::StrictMode);
    }

    std::unique_ptr<standin::Server> server;
    std::unique_ptr<QNetworkAccessManager> nam;
};

void TstStandin::init()
{
    server = std::make_unique<standin::Server>();
    QVERIFY(server->start(0));
    nam = std::make_unique<QNetworkAccessManager>();
}

void TstStandin::cleanup()
{
    nam.reset();
    server.reset();
}

QNetworkReply *TstStandin::send(const QByteArray &method, const QByteArray &target, const QByteArray &body,
                                const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    QNetworkRequest request(url(target));
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    return nam->sendCustomRequest(request, method, body);
}

std::unique_ptr<ClientStream> TstStandin::openStream(const QByteArray &query)
{
    auto stream = std::make_unique<ClientStream>();
    QNetworkRequest request(url("/api/events?" + query));
    request.setRawHeader("Accept", "text/event-stream");
    stream->reply = nam->get(request);
    auto *s = stream.get();
    s->reading = connect(s->reply, &QNetworkReply::readyRead, s->reply, [s] { s->data += s->reply->readAll(); });
    return stream;
}

void TstStandin::scriptedReplies_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("path") << QByteArray("GET") << QByteArray("/api/bots") << 200 << QByteArray(R"(["path"])");
    QTest::newRow("query falls back to the path")
        << QByteArray("GET") << QByteArray("/api/bots?limit=9") << 200 << QByteArray(R"(["path"])");
    QTest::newRow("exact target first") << QByteArray("GET") << QByteArray("/api/bots?limit=5") << 200
                                        << QByteArray(R"(["target"])");
    QTest::newRow("method matters") << QByteArray("PUT") << QByteArray("/api/bots") << 404
                                    << QByteArray(R"({"error":"not found"})");
    QTest::newRow("newer replaces older") << QByteArray("GET") << QByteArray("/api/old") << 200 << QByteArray("new");
    QTest::newRow("status and body") << QByteArray("POST") << QByteArray("/api/bots") << 201
                                     << QByteArray(R"({"id":"b1"})");
    QTest::newRow("raw path") << QByteArray("DELETE") << QByteArray("/api/bots/a%2Fb") << 204 << QByteArray();
    QTest::newRow("decoded path is another path")
        << QByteArray("DELETE") << QByteArray("/api/bots/a/b") << 404 << QByteArray(R"({"error":"not found"})");
    QTest::newRow("lower-case method") << QByteArray("PATCH") << QByteArray("/api/me") << 200 << QByteArray("{}");
    QTest::newRow("error helper") << QByteArray("GET") << QByteArray("/api/broken") << 500
                                  << QByteArray(R"({"error":"said \"no\""})");
    QTest::newRow("unscripted") << QByteArray("GET") << QByteArray("/nowhere") << 404
                                << QByteArray(R"({"error":"not found"})");
}

void TstStandin::scriptedReplies()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    server->on("GET", "/api/bots", Reply::json(R"(["path"])"));
    server->on("GET", "/api/bots?limit=5", Reply::json(R"(["target"])"));
    server->on("GET", "/api/old", Reply::text("old", 200));
    server->on("GET", "/api/old", Reply::text("new", 200));
    server->on("POST", "/api/bots", Reply::json(R"({"id":"b1"})", 201));
    server->on("DELETE", "/api/bots/a%2Fb", Reply::json("{}", 204));
    server->on("patch", "/api/me", Reply::json("{}"));
    server->on("GET", "/api/broken", Reply::error(500, "said \"no\""));

    QNetworkReply *reply = send(method, target, method == "GET" ? QByteArray() : QByteArray("{}"));
    QVERIFY(waitFinished(reply));
    QCOMPARE(statusOf(reply), status);
    QCOMPARE(reply->readAll(), body);
    if (!body.isEmpty() && body.startsWith('{'))
        QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("application/json"));
    QCOMPARE(server->requestCount(), size_t(1));
}

void TstStandin::onceComesFirstThenLastingScripts()
{
    server->once("GET", "/api/x", Reply::text("first", 200));
    server->once("GET", "/api/x", Reply::text("second", 202));
    server->on("GET", "/api/x", Reply::text("lasting", 200));
    server->on("GET", "/api/x?exact=1", Reply::text("exact", 200));

    const QList<std::pair<QByteArray, QByteArray>> expected = {
        {"/api/x?exact=1", "exact"}, // a lasting exact target still beats a once() on the path
        {"/api/x", "first"},         {"/api/x?other=1", "second"}, {"/api/x", "lasting"}, {"/api/x", "lasting"},
    };
    for (const auto &[target, body] : expected) {
        QNetworkReply *reply = send("GET", target);
        QVERIFY(waitFinished(reply));
        QCOMPARE(reply->readAll(), body);
    }

    server->clearScripts();
    QNetworkReply *reply = send("GET", "/api/x");
    QVERIFY(waitFinished(reply));
    QCOMPARE(statusOf(reply), 404);
}

void TstStandin::handlersAndFallback()
{
    // A handler sees the request and may use the server while it runs.
    server->on("POST", "/api/echo", [this](const standin::Request &r) {
        return Reply::json(R"({"n":")" + r.param("n") + R"(","seen":)" + std::to_string(server->requestCount())
                           + R"(,"body":)" + r.body + "}");
    });
    server->fallback(
        [](const standin::Request &r) { return Reply::text("fallback " + r.method + " " + r.target, 418); });

    QNetworkReply *reply = send("POST", "/api/echo?n=7", R"({"a":1})");
    QVERIFY(waitFinished(reply));
    QCOMPARE(reply->readAll(), QByteArray(R"({"n":"7","seen":1,"body":{"a":1}})"));

    reply = send("GET", "/api/elsewhere?q=1");
    QVERIFY(waitFinished(reply));
    QCOMPARE(statusOf(reply), 418);
    QCOMPARE(reply->readAll(), QByteArray("fallback GET /api/elsewhere?q=1"));

    // clearScripts() forgets the fallback too.
    server->clearScripts();
    reply = send("GET", "/api/elsewhere");
    QVERIFY(waitFinished(reply));
    QCOMPARE(reply->readAll(), QByteArray(R"({"error":"not found"})"));
}

void TstStandin::requestLog()
{
    const QByteArray target = "/api/bots/a%2Fb/messages?q=hello%20world&tag=a&tag=b+c&eq=x%3Dy";
    QNetworkReply *reply =
        send("POST", target, R"({"text":"hi"})",
             {{"X-Device", "Mac/1.0"}, {"X-Timezone", "Europe/Paris"}, {"Content-Type", "application/json"}});
    QVERIFY(waitFinished(reply));
    QNetworkReply *second = send("GET", "/api/other");
    QVERIFY(waitFinished(second));

    QCOMPARE(server->requestCount(), size_t(2));
    const auto all = server->requests();
    QCOMPARE(all.size(), size_t(2));
    const standin::Request &r = all.front();
    QCOMPARE(r.method, std::string("POST"));
    QCOMPARE(r.path, std::string("/api/bots/a%2Fb/messages"));
    QCOMPARE(r.target, target.toStdString());
    QCOMPARE(r.query, std::string("q=hello%20world&tag=a&tag=b+c&eq=x%3Dy"));
    QCOMPARE(r.param("q"), std::string("hello world"));
    QCOMPARE(r.param("eq"), std::string("x=y"));
    QCOMPARE(r.param("missing"), std::string());
    const auto [first, last] = r.params.equal_range("tag");
    QCOMPARE(std::vector<std::string>({first->second, std::next(first)->second}),
             std::vector<std::string>({"a", "b c"}));
    QCOMPARE(std::distance(first, last), 2);
    QCOMPARE(r.body, std::string(R"({"text":"hi"})"));
    QCOMPARE(r.headers.count("x-device"), size_t(1));
    QCOMPARE(r.header("X-DEVICE"), std::string("Mac/1.0"));
    QVERIFY(r.hasHeader("x-timezone"));
    QVERIFY(!r.hasHeader("x-missing"));
    QCOMPARE(r.header("x-missing"), std::string());
    QVERIFY(!r.hasHeader("REMOTE_ADDR")); // only what the client sent
    for (const auto &[name, value] : r.headers)
        QCOMPARE(QString::fromStdString(name), QString::fromStdString(name).toLower());

    QCOMPARE(server->requests("post", "/api/bots/a%2Fb/messages").size(), size_t(1));
    QCOMPARE(server->requests("POST", target.toStdString()).size(), size_t(1));
    QCOMPARE(server->requests("GET", "/api/bots/a%2Fb/messages").size(), size_t(0));
    QCOMPARE(server->requests("GET", "/api/other").size(), size_t(1));
    server->clearRequests();
    QCOMPARE(server->requestCount(), size_t(0));
}

void TstStandin::multipartBodyIsKeptWhole()
{
    auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, R"(form-data; name="file"; filename="a.png")");
    part.setHeader(QNetworkRequest::ContentTypeHeader, "image/png");
    part.setBody(QByteArray("\x89PNG\r\n\x1a\n-bytes-", 15));
    multi->append(part);
    QNetworkReply *reply = nam->post(QNetworkRequest(url("/api/uploads")), multi);
    multi->setParent(reply);
    QVERIFY(waitFinished(reply));

    const auto seen = server->requests("POST", "/api/uploads");
    QCOMPARE(seen.size(), size_t(1));
    const QByteArray body = QByteArray::fromStdString(seen.front().body);
    QVERIFY(body.contains(multi->boundary()));
    QVERIFY(body.contains(R"(filename="a.png")"));
    QVERIFY(body.contains(QByteArray("\x89PNG\r\n\x1a\n-bytes-", 15)));
}

void TstStandin::cookiesAndHeaders()
{
    server->on("POST", "/auth/login",
               Reply::json(R"({"ok":true})")
                   .cookie("session", "s3cr3t")
                   .cookie("csrf", "t0k", "Path=/")
                   .header("x-has-more", "1"));
    QNetworkReply *reply = send("POST", "/auth/login", "{}");
    QVERIFY(waitFinished(reply));
    QCOMPARE(reply->rawHeader("x-has-more"), QByteArray("1"));
    const auto cookies = nam->cookieJar()->cookiesForUrl(url("/"));
    QCOMPARE(cookies.size(), 2);

    reply = send("GET", "/auth/me");
    QVERIFY(waitFinished(reply));
    const std::string sent = server->requests("GET", "/auth/me").front().header("cookie");
    QVERIFY2(sent.find("session=s3cr3t") != std::string::npos, sent.c_str());
    QVERIFY2(sent.find("csrf=t0k") != std::string::npos, sent.c_str());
}

void TstStandin::delayHoldsTheReplyUntilStopped()
{
    Reply quick = Reply::text("late", 200);
    quick.delayMs = 20;
    server->on("GET", "/api/quick", quick);
    QNetworkReply *reply = send("GET", "/api/quick");
    QVERIFY(waitFinished(reply));
    QCOMPARE(reply->readAll(), QByteArray("late"));

    // A delay far longer than any test: only stop() can end it.
    Reply slow = Reply::text("slow", 200);
    slow.delayMs = 10 * 60 * 1000;
    server->on("GET", "/api/slow", slow);
    reply = send("GET", "/api/slow");
    QTRY_COMPARE(server->requests("GET", "/api/slow").size(), size_t(1)); // logged on arrival
    QTest::qWait(20);
    QVERIFY(!reply->isFinished());
    server->stop();
    QVERIFY(waitFinished(reply));
}

void TstStandin::dropClosesWithoutAReply()
{
    Reply gone;
    gone.drop = true;
    server->on("GET", "/api/gone", gone);

    // On the wire: the connection closes and not one byte comes back.
    QTcpSocket socket;
    QByteArray received;
    connect(&socket, &QTcpSocket::readyRead, &socket, [&] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, quint16(server->port()));
    socket.write("GET /api/gone HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QTRY_COMPARE(socket.state(), QAbstractSocket::UnconnectedState);
    received += socket.readAll();
    QCOMPARE(received, QByteArray());
    QCOMPARE(server->requests("GET", "/api/gone").size(), size_t(1));

    // A Qt client sees a transport error, not a status.
    QNetworkReply *reply = send("GET", "/api/gone");
    QVERIFY(waitFinished(reply));
    QCOMPARE(reply->error(), QNetworkReply::RemoteHostClosedError);
    QVERIFY(!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());

    // The server keeps serving.
    reply = send("GET", "/api/after");
    QVERIFY(waitFinished(reply));
    QCOMPARE(statusOf(reply), 404);
}

void TstStandin::streamChannels_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("channel");
    QTest::newRow("board") << QByteArray("board=1") << QStringLiteral("board");
    QTest::newRow("thread") << QByteArray("thread_id=t1") << QStringLiteral("thread:t1");
    QTest::newRow("room, encoded id") << QByteArray("room_id=r%2F1") << QStringLiteral("room:r/1");
}

void TstStandin::streamChannels()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, channel);
    const std::string ch = channel.toStdString();

    auto stream = openStream(query);
    QTRY_COMPARE(server->openStreams(ch), 1);
    QCOMPARE(server->openStreams(), 1);
    QCOMPARE(server->openStreams("elsewhere"), 0);
    QCOMPARE(server->requests("GET", "/api/events").size(), size_t(1));

    QCOMPARE(server->pushEvent("elsewhere", "changed", "{}"), std::string("1"));
    QCOMPARE(server->pushEvent(ch, "changed", "{\"kind\":\"bot\"}\nsecond line"), std::string("2"));
    QCOMPARE(server->pushEvent(ch, "", "plain", "id-x"), std::string("id-x"));
    const QByteArray expected = "id: 2\nevent: changed\ndata: {\"kind\":\"bot\"}\ndata: second line\n\n"
                                "id: id-x\ndata: plain\n\n";
    QTRY_COMPARE(stream->data, expected);
    QCOMPARE(stream->reply->header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("text/event-stream"));
    QCOMPARE(statusOf(stream->reply), 200);
    QVERIFY(!stream->reply->isFinished());
}

void TstStandin::historyIsReplayedAfterId()
{
    QCOMPARE(server->pushEvent("thread:t", "run.start", "a"), std::string("1"));
    QCOMPARE(server->pushEvent("thread:t", "text.delta", "b"), std::string("2"));
    QCOMPARE(server->pushEvent("board", "changed", "c"), std::string("3"));
    QCOMPARE(server->pushEvent("thread:t", "run.end", "d", "42"), std::string("42"));

    auto stream = openStream("thread_id=t&after=1");
    QTRY_COMPARE(stream->data, QByteArray("id: 2\nevent: text.delta\ndata: b\n\n"
                                          "id: 42\nevent: run.end\ndata: d\n\n"));
    // Live events follow the replay, with ids above the one given by hand.
    QCOMPARE(server->pushEvent("thread:t", "run.start", "e"), std::string("43"));
    QTRY_VERIFY(stream->data.endsWith("id: 43\nevent: run.start\ndata: e\n\n"));

    auto fromStart = openStream("thread_id=t&after=0");
    QTRY_VERIFY(fromStart->data.startsWith("id: 1\n"));
    QTRY_VERIFY(fromStart->data.endsWith("id: 43\nevent: run.start\ndata: e\n\n"));
    QCOMPARE(fromStart->data.count("id: "), 4);

    auto noAfter = openStream("thread_id=t");
    QTRY_COMPARE(server->openStreams("thread:t"), 3);
    server->pushEvent("board", "changed", "f"); // another channel: nothing for these streams
    server->pushEvent("thread:t", "x", "g", "id-g");
    server->pushEvent("thread:t", "x", "h");
    QTRY_COMPARE(noAfter->data, QByteArray("id: id-g\nevent: x\ndata: g\n\nid: 45\nevent: x\ndata: h\n\n"));

    auto afterText = openStream("thread_id=t&after=id-g");
    QTRY_COMPARE(afterText->data, QByteArray("id: 45\nevent: x\ndata: h\n\n"));

    server->clearHistory();
    auto cleared = openStream("thread_id=t&after=0");
    QTRY_COMPARE(server->openStreams("thread:t"), 5);
    QCOMPARE(server->pushEvent("thread:t", "x", "i"), std::string("46"));
    QTRY_COMPARE(cleared->data, QByteArray("id: 46\nevent: x\ndata: i\n\n"));
}

void TstStandin::rawBytesAndCleanClose()
{
    auto board = openStream("board=1");
    auto thread = openStream("thread_id=t");
    QTRY_COMPARE(server->openStreams(), 2);

    server->pushRaw("board", ": keep-alive\n\ndata: half");
    server->pushRaw("board", " an event\n\n");
    QTRY_COMPARE(board->data, QByteArray(": keep-alive\n\ndata: half an event\n\n"));
    QCOMPARE(thread->data, QByteArray());

    // Ends cleanly: what was pushed before still arrives, and the replies finish without error.
    server->pushEvent("thread:t", "last", "z");
    server->closeStreams();
    QVERIFY(waitFinished(board->reply));
    QVERIFY(waitFinished(thread->reply));
    QCOMPARE(board->reply->error(), QNetworkReply::NoError);
    QCOMPARE(thread->reply->error(), QNetworkReply::NoError);
    QCOMPARE(thread->data, QByteArray("id: 1\nevent: last\ndata: z\n\n"));
    QCOMPARE(server->openStreams(), 0);

    // Raw bytes are not kept: a replay from the start has only the event.
    auto again = openStream("board=1&after=0");
    QTRY_COMPARE(server->openStreams("board"), 1);
    server->pushEvent("board", "next", "y");
    QTRY_COMPARE(again->data, QByteArray("id: 2\nevent: next\ndata: y\n\n"));

    // A stream naming no channel is refused.
    QNetworkReply *reply = send("GET", "/api/events?after=3");
    QVERIFY(waitFinished(reply));
    QCOMPARE(statusOf(reply), 400);

    // A script takes the stream's place.
    server->once("GET", "/api/events", Reply::error(401, "unauthorized"));
    reply = send("GET", "/api/events?board=1");
    QVERIFY(waitFinished(reply));
    QCOMPARE(statusOf(reply), 401);
}

void TstStandin::openStreamsFollowsClients()
{
    auto board = openStream("board=1");
    auto t1 = openStream("thread_id=t");
    auto t2 = openStream("thread_id=t&after=5");
    QTRY_COMPARE(server->openStreams(), 3);
    QCOMPARE(server->openStreams("thread:t"), 2);
    QCOMPARE(server->openStreams("board"), 1);

    // A client that goes away stops counting, with or without anything written to it.
    t1->reply->abort();
    QTRY_COMPARE(server->openStreams("thread:t"), 1);
    board.reset();
    QTRY_COMPARE(server->openStreams("board"), 0);
    server->pushEvent("board", "changed", "{}");
    QCOMPARE(server->openStreams(), 1);

    server->pushEvent("thread:t", "changed", "{}");
    QTRY_VERIFY(t2->data.contains("event: changed"));
    QCOMPARE(server->openStreams(), 1);
}

void TstStandin::stopMidStreamThenStartOnSamePort()
{
    const int port = server->port();
    auto stream = openStream("board=1");
    QTRY_COMPARE(server->openStreams(), 1);
    QCOMPARE(server->pushEvent("board", "changed", "a"), std::string("1"));
    QTRY_VERIFY(stream->data.contains("data: a"));

    server->stop();
    QVERIFY(!server->running());
    QCOMPARE(server->openStreams(), 0);
    QVERIFY(waitFinished(stream->reply));
    QVERIFY(stream->reply->error() != QNetworkReply::NoError); // cut off, not ended

    QNetworkReply *refused = send("GET", "/api/x");
    QVERIFY(waitFinished(refused));
    QCOMPARE(refused->error(), QNetworkReply::ConnectionRefusedError);

    // What happens while the server is down is kept for the reconnection.
    QCOMPARE(server->pushEvent("board", "changed", "b"), std::string("2"));

    QVERIFY(server->start());
    QVERIFY(server->running());
    QCOMPARE(server->port(), port);
    auto again = openStream("board=1&after=1");
    QTRY_COMPARE(again->data, QByteArray("id: 2\nevent: changed\ndata: b\n\n"));
    server->pushEvent("board", "changed", "c");
    QTRY_VERIFY(again->data.endsWith("id: 3\nevent: changed\ndata: c\n\n"));
    QCOMPARE(server->requests("GET", "/api/events").size(), size_t(2));

    // Stopping twice, or a stop with nothing open, is harmless.
    server->stop();
    server->stop();
    QVERIFY(server->start());
    QCOMPARE(server->port(), port);
}

void TstStandin::startAndPorts()
{
    QVERIFY(server->running());
    QVERIFY(server->port() > 0);
    QCOMPARE(server->origin(), "http://127.0.0.1:" + std::to_string(server->port()));
    QVERIFY(server->start()); // already running on the port it has
    QVERIFY(!server->start(server->port() == 65535 ? 65534 : server->port() + 1));

    standin::Server other;
    QVERIFY(!other.start(server->port())); // taken
    QVERIFY(!other.running());
    QVERIFY(other.start(0));
    QVERIFY(other.port() != server->port());
}

void TstStandin::executablePrintsItsOrigin()
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/vantrel-standin");
    if (!QFileInfo::exists(program))
        QSKIP("vantrel-standin is not built");

    QProcess process;
    process.start(program, {});
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY(process.canReadLine());
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    static const QRegularExpression pattern(
        QStringLiteral("^vantrel-standin listening on (http://127\\.0\\.0\\.1:\\d+)$"));
    const auto match = pattern.match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));

    QNetworkReply *reply = nam->get(QNetworkRequest(QUrl(match.captured(1) + QStringLiteral("/auth/me"))));
    QVERIFY(waitFinished(reply));
    QCOMPARE(statusOf(reply), 401);
    QCOMPARE(reply->readAll(), QByteArray(R"({"error":"unauthorized"})"));

    process.terminate(); // SIGTERM
    QTRY_COMPARE(process.state(), QProcess::NotRunning);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

QTEST_MAIN(TstStandin)
#include "tst_standin.moc"
