#include "client/httpstream.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

void reply(QTcpSocket *socket, const QByteArray &bytes, bool close = true)
{
    socket->write(bytes);
    if (close)
        socket->disconnectFromHost();
}

// A bare HTTP server: each connection's request head goes to `answer`, which writes what it likes
// to the socket (and may close it). Connections that get no answer are held open.
class RawServer : public QObject {
public:
    std::function<void(QTcpSocket *, const QByteArray &head)> answer;
    QList<QByteArray> requests;
    // The first bytes of each connection, whatever they are.
    QList<QByteArray> firstBytes;
    int connections = 0;
    int closedByPeer = 0;

    RawServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                ++connections;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { take(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, [this] { ++closedByPeer; });
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }

    quint16 port() const { return m_server.serverPort(); }
    QUrl url(const QString &path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path)); }

private:
    void take(QTcpSocket *socket)
    {
        QByteArray &head = m_heads[socket];
        const bool first = head.isEmpty();
        head += socket->readAll();
        if (first)
            firstBytes << head;
        if (socket->property("answered").toBool())
            return;
        if (head.size() >= 5 && !head.startsWith("GET ") && !head.startsWith("POST ")) {
            // Not a request in the clear (a TLS handshake, say): refused the way a plain server would.
            socket->setProperty("answered", true);
            reply(socket, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // A request's body is as long as its Content-Length says, and part of what it sent.
        qsizetype length = 0;
        for (const QByteArray &line : head.first(end).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (head.size() < end + 4 + length)
            return;
        socket->setProperty("answered", true);
        requests << head;
        if (answer)
            answer(socket, head);
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_heads;
};

// The head's lines, request line first, without the blank line that ends it.
QList<QByteArray> lines(const QByteArray &head)
{
    QList<QByteArray> out = head.split('\n');
    for (QByteArray &line : out)
        line = line.trimmed();
    out.removeAll(QByteArray());
    return out;
}

// Reads a stream until it finishes, in pieces of at most `piece` bytes.
QByteArray readAll(HttpStream &stream, qint64 piece = 64 * 1024)
{
    QByteArray body;
    bool tooLong = false;
    const auto drain = [&] {
        for (QByteArray chunk = stream.read(piece); !chunk.isEmpty(); chunk = stream.read(piece)) {
            tooLong = tooLong || chunk.size() > piece;
            body += chunk;
        }
    };
    const QMetaObject::Connection connection = QObject::connect(&stream, &HttpStream::progressed, &stream, drain);
    drain();
    const bool finished = QTest::qWaitFor([&] { return stream.isFinished(); });
    QObject::disconnect(connection);
    if (!finished)
        return "(not finished)";
    return tooLong ? "(piece too long)" : body;
}

} // namespace

class TestHttpStream : public QObject {
    Q_OBJECT

private slots:
    // The request is the one Qt's own HTTP stack sends for a plain GET, cookies included, less
    // the Accept-Encoding that would let the body come compressed.
    void requestAsQtSendsIt()
    {
        RawServer server;
        QNetworkCookieJar jar;
        const QUrl url = server.url(QStringLiteral("/api/events?thread_id=t%201&after=a%26b"));
        QNetworkCookie session("session", "s1");
        session.setPath(QStringLiteral("/"));
        QNetworkCookie narrow("narrow", "n");
        narrow.setPath(QStringLiteral("/api"));
        QNetworkCookie elsewhere("elsewhere", "e");
        elsewhere.setPath(QStringLiteral("/other"));
        QVERIFY(jar.setCookiesFromUrl({session, narrow, elsewhere}, url));

        QNetworkAccessManager network;
        network.setCookieJar(&jar);
        jar.setParent(nullptr); // the manager must not delete what the test owns
        std::unique_ptr<QNetworkReply> qtReply(network.get(QNetworkRequest(url)));
        QTRY_COMPARE(server.requests.size(), 1);
        qtReply->abort();

        HttpStream stream(url, &jar, 64 * 1024);
        QTRY_COMPARE(server.requests.size(), 2);

        QList<QByteArray> expected = lines(server.requests[0]);
        QCOMPARE(expected.removeIf(
                     [](const QByteArray &line) { return line.toLower().startsWith("accept-encoding:"); }),
                 1);
        QCOMPARE(lines(server.requests[1]), expected);
        QVERIFY(server.requests[1].contains("\r\nCookie: narrow=n; session=s1\r\n"));
        QVERIFY(server.requests[1].endsWith("\r\n\r\n"));
    }

    // A POST goes out as Qt's own HTTP stack sends it: its Content-Type, the caller's fields, the
    // body's length and the cookies in Qt's order, then the body; less the Accept-Encoding again.
    void postAsQtSendsIt()
    {
        RawServer server;
        QNetworkCookieJar jar;
        const QUrl url = server.url(QStringLiteral("/v1/chat/completions?x=1"));
        QNetworkCookie session("session", "s1");
        session.setPath(QStringLiteral("/"));
        QVERIFY(jar.setCookiesFromUrl({session}, url));
        const QByteArray body = R"({"model":"m","messages":[{"role":"user","content":"a\r\nb"}]})";

        QNetworkAccessManager network;
        network.setCookieJar(&jar);
        jar.setParent(nullptr); // the manager must not delete what the test owns
        QNetworkRequest qtRequest(url);
        qtRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        qtRequest.setRawHeader("Accept", "text/event-stream");
        qtRequest.setRawHeader("X-Trace", "a b");
        std::unique_ptr<QNetworkReply> qtReply(network.post(qtRequest, body));
        QTRY_COMPARE(server.requests.size(), 1);
        qtReply->abort();

        HttpStream::Request request;
        request.post = true;
        request.contentType = "application/json";
        request.body = body;
        request.fields = {{"Accept", "text/event-stream"}, {"X-Trace", "a b"}};
        HttpStream stream(url, request, &jar, 64 * 1024);
        QTRY_COMPARE(server.requests.size(), 2);

        QList<QByteArray> expected = lines(server.requests[0]);
        QCOMPARE(expected.removeIf(
                     [](const QByteArray &line) { return line.toLower().startsWith("accept-encoding:"); }),
                 1);
        QCOMPARE(lines(server.requests[1]), expected);
        QVERIFY(server.requests[1].startsWith("POST /v1/chat/completions?x=1 HTTP/1.1\r\n"));
        QVERIFY(server.requests[1].endsWith("\r\n\r\n" + body));
        QVERIFY(server.requests[1].contains("\r\nCookie: session=s1\r\n"));
    }

    // A request that would not go out as given fails at once and never connects: a field that
    // could split the head or contradict the stream's own, a body without a type, plain http
    // to another computer.
    void requestsRefused_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("error");
        const QString here = QStringLiteral("127.0.0.1");
        const QByteArray json = "application/json";
        const int invalid = QNetworkReply::ProtocolInvalidOperationError;
        QTest::newRow("CR in a name") << here << json << QByteArray("X-A\rX-B") << QByteArray("1") << invalid;
        QTest::newRow("LF in a name") << here << json << QByteArray("X-A\nX-B") << QByteArray("1") << invalid;
        QTest::newRow("NUL in a name") << here << json << QByteArray("X-A\0", 4) << QByteArray("1") << invalid;
        QTest::newRow("colon in a name") << here << json << QByteArray("X-A:1") << QByteArray("1") << invalid;
        QTest::newRow("empty name") << here << json << QByteArray() << QByteArray("1") << invalid;
        QTest::newRow("CR in a value") << here << json << QByteArray("X-A") << QByteArray("1\r") << invalid;
        QTest::newRow("LF in a value") << here << json << QByteArray("X-A") << QByteArray("1\n\nGET / HTTP/1.1")
                                       << invalid;
        QTest::newRow("NUL in a value") << here << json << QByteArray("X-A")
                                        << QByteArray("1\0"
                                                      "2",
                                                      3)
                                        << invalid;
        QTest::newRow("CR LF in the type")
            << here << QByteArray("text/plain\r\nX-A: 1") << QByteArray("X-A") << QByteArray("1") << invalid;
        QTest::newRow("no type") << here << QByteArray() << QByteArray("X-A") << QByteArray("1") << invalid;
        QTest::newRow("own Content-Length")
            << here << json << QByteArray("content-length") << QByteArray("0") << invalid;
        QTest::newRow("own Host") << here << json << QByteArray("Host") << QByteArray("elsewhere") << invalid;
        QTest::newRow("own Transfer-Encoding")
            << here << json << QByteArray("Transfer-Encoding") << QByteArray("chunked") << invalid;
        QTest::newRow("http elsewhere") << QStringLiteral("example.test") << json << QByteArray("X-A")
                                        << QByteArray("1") << int(QNetworkReply::ProtocolUnknownError);
    }
    void requestsRefused()
    {
        QFETCH(QString, host);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(int, error);
        RawServer server;
        server.answer = [](QTcpSocket *socket, const QByteArray &) {
            reply(socket, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        };
        HttpStream::Request request;
        request.post = true;
        request.contentType = contentType;
        request.body = "{}";
        request.fields = {{"Accept", "*/*"}, {name, value}};
        QUrl url = server.url(QStringLiteral("/"));
        url.setHost(host);
        HttpStream stream(url, request, nullptr, 64 * 1024);
        QVERIFY(stream.isFinished());
        QCOMPARE(int(stream.error()), error);
        QVERIFY(!stream.status());
        QVERIFY(stream.read(100).isEmpty());

        // The same request without the fault goes out: by then the refused one would have too.
        request.contentType = "application/json";
        request.fields = {{"Accept", "*/*"}};
        HttpStream sound(server.url(QStringLiteral("/")), request, nullptr, 64 * 1024);
        QCOMPARE(readAll(sound), QByteArray("ok"));
        QCOMPARE(server.connections, 1);
        QCOMPARE(server.requests.size(), 1);
        QVERIFY(server.requests[0].endsWith("\r\n\r\n{}"));
    }

    // A POST is never redirected: its body is neither sent again nor dropped for a GET. The
    // redirect fails the stream, and nothing more goes out.
    void postRedirectFails_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("301") << QByteArray("301 Moved Permanently");
        QTest::newRow("302") << QByteArray("302 Found");
        QTest::newRow("303") << QByteArray("303 See Other");
        QTest::newRow("307") << QByteArray("307 Temporary Redirect");
        QTest::newRow("308") << QByteArray("308 Permanent Redirect");
    }
    void postRedirectFails()
    {
        QFETCH(QByteArray, status);
        RawServer server;
        server.answer = [status](QTcpSocket *socket, const QByteArray &head) {
            if (head.contains(" /done "))
                reply(socket, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone");
            else
                reply(socket, "HTTP/1.1 " + status + "\r\nLocation: /done\r\nContent-Length: 0\r\n\r\n");
        };
        HttpStream::Request request;
        request.post = true;
        request.contentType = "application/json";
        request.body = "{}";
        HttpStream stream(server.url(QStringLiteral("/start")), request, nullptr, 64 * 1024);
        QVERIFY(readAll(stream).isEmpty());
        QCOMPARE(stream.error(), QNetworkReply::ProtocolInvalidOperationError);
        QVERIFY(!stream.status());
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(stream.url().path(), QStringLiteral("/start"));

        // Not redirected, the answer is read like a GET's.
        HttpStream done(server.url(QStringLiteral("/done")), request, nullptr, 64 * 1024);
        QCOMPARE(readAll(done), QByteArray("done"));
        QCOMPARE(done.error(), QNetworkReply::NoError);
        QVERIFY(server.requests[1].startsWith("POST /done HTTP/1.1\r\n"));
    }

    // Set-Cookie answers land in the jar, from the final answer and from redirects alike.
    void setCookieStored()
    {
        RawServer server;
        QNetworkCookieJar jar;
        server.answer = [](QTcpSocket *socket, const QByteArray &head) {
            if (head.startsWith("GET /first "))
                reply(socket, "HTTP/1.1 302 Found\r\nLocation: /second\r\nSet-Cookie: hop=1; Path=/\r\nContent-Length: "
                              "0\r\n\r\n");
            else
                reply(socket, "HTTP/1.1 200 OK\r\nSet-Cookie: final=2; Path=/\r\nContent-Length: 2\r\n\r\nok");
        };
        HttpStream stream(server.url(QStringLiteral("/first")), &jar, 64 * 1024);
        QCOMPARE(readAll(stream), QByteArray("ok"));
        QCOMPARE(stream.error(), QNetworkReply::NoError);
        QCOMPARE(stream.status(), std::optional<int>(200));
        QCOMPARE(stream.url().path(), QStringLiteral("/second"));
        // The cookie of the redirect went with the request it led to.
        QVERIFY(server.requests[1].contains("\r\nCookie: hop=1\r\n"));
        QStringList names;
        for (const QNetworkCookie &cookie : jar.cookiesForUrl(server.url(QStringLiteral("/"))))
            names << QString::fromLatin1(cookie.name());
        names.sort();
        QCOMPARE(names, (QStringList{"final", "hop"}));
    }

    // Redirects are followed within the origin only, a few times at most; the rest fail the stream.
    void redirects_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("error");
        QTest::newRow("same origin") << QByteArray("/done") << 2 << int(QNetworkReply::NoError);
        QTest::newRow("same origin, absolute")
            << QByteArray("http://127.0.0.1:%1/done") << 2 << int(QNetworkReply::NoError);
        QTest::newRow("other host") << QByteArray("http://localhost:%1/done") << 1
                                    << int(QNetworkReply::InsecureRedirectError);
        QTest::newRow("other port") << QByteArray("http://127.0.0.1:1/done") << 1
                                    << int(QNetworkReply::InsecureRedirectError);
        QTest::newRow("other scheme") << QByteArray("https://127.0.0.1:%1/done") << 1
                                      << int(QNetworkReply::InsecureRedirectError);
        QTest::newRow("endless") << QByteArray("/again") << HttpStream::maxRedirects + 1
                                 << int(QNetworkReply::TooManyRedirectsError);
    }
    void redirects()
    {
        QFETCH(QByteArray, location);
        QFETCH(int, requests);
        QFETCH(int, error);
        RawServer server;
        location.replace("%1", QByteArray::number(server.port()));
        server.answer = [location](QTcpSocket *socket, const QByteArray &head) {
            if (head.startsWith("GET /done "))
                reply(socket, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone");
            else
                reply(socket,
                      "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
        };
        HttpStream stream(server.url(QStringLiteral("/start")), nullptr, 64 * 1024);
        const QByteArray body = readAll(stream);
        QCOMPARE(int(stream.error()), error);
        QCOMPARE(server.requests.size(), requests);
        if (error == QNetworkReply::NoError) {
            QCOMPARE(body, QByteArray("done"));
        } else {
            QVERIFY(body.isEmpty());
            QVERIFY(!stream.status());
        }
    }

    // A redirect without a place to go is an answer like any other.
    void redirectWithoutLocation()
    {
        RawServer server;
        server.answer = [](QTcpSocket *socket, const QByteArray &) {
            reply(socket, "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", false);
        };
        HttpStream stream(server.url(QStringLiteral("/")), nullptr, 64 * 1024);
        QTRY_COMPARE(stream.status(), std::optional<int>(302));
    }

    // No Accept-Encoding goes out, so an encoded body cannot be read: a success answered that way
    // fails. Other answers keep their status, since nobody reads their bodies.
    void contentCodings_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("coding");
        QTest::addColumn<int>("seen");
        QTest::newRow("identity") << QByteArray("200 OK") << QByteArray("identity") << 200;
        QTest::newRow("gzip") << QByteArray("200 OK") << QByteArray("gzip") << 0;
        QTest::newRow("gzip on a 401") << QByteArray("401 Unauthorized") << QByteArray("gzip") << 401;
    }
    void contentCodings()
    {
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, coding);
        QFETCH(int, seen);
        RawServer server;
        server.answer = [&](QTcpSocket *socket, const QByteArray &) {
            reply(socket, "HTTP/1.1 " + status + "\r\nContent-Encoding: " + coding + "\r\nContent-Length: 2\r\n\r\nok");
        };
        HttpStream stream(server.url(QStringLiteral("/")), nullptr, 64 * 1024);
        readAll(stream);
        QCOMPARE(stream.status().value_or(0), seen);
        QCOMPARE(stream.error(), seen ? QNetworkReply::NoError : QNetworkReply::UnknownContentError);
    }

    // The body comes out in pieces no larger than asked for, however it was framed.
    void boundedPieces_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("chunked");
        QTest::newRow("chunked") << QByteArray("Transfer-Encoding: chunked\r\n") << true;
        QTest::newRow("length") << QByteArray("Content-Length: 1048576\r\n") << false;
        QTest::newRow("until close") << QByteArray() << false;
    }
    void boundedPieces()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, chunked);
        QByteArray payload(1 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = char('a' + i % 26);
        QByteArray framed;
        if (chunked) {
            for (qsizetype at = 0; at < payload.size(); at += 70000) {
                const QByteArray piece = payload.mid(at, 70000);
                framed += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
            }
            framed += "0\r\n\r\n";
        } else {
            framed = payload;
        }
        RawServer server;
        server.answer = [&](QTcpSocket *socket, const QByteArray &) {
            reply(socket, "HTTP/1.1 200 OK\r\n" + head + "\r\n" + framed);
        };
        HttpStream stream(server.url(QStringLiteral("/")), nullptr, 64 * 1024);
        QCOMPARE(readAll(stream, 1000), payload);
        QCOMPARE(stream.error(), QNetworkReply::NoError);
    }

    // Plain http goes to this computer only, and https never talks in the clear: a server that
    // does not speak TLS sees a handshake, not the request, and the stream fails.
    void schemes()
    {
        HttpStream remote(QUrl(QStringLiteral("http://example.test/api/events")), nullptr, 64 * 1024);
        QVERIFY(remote.isFinished());
        QCOMPARE(remote.error(), QNetworkReply::ProtocolUnknownError);

        HttpStream other(QUrl(QStringLiteral("ftp://127.0.0.1/x")), nullptr, 64 * 1024);
        QVERIFY(other.isFinished());

        RawServer server;
        server.answer = [](QTcpSocket *socket, const QByteArray &) {
            reply(socket, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        };
        QUrl url = server.url(QStringLiteral("/api/events"));
        url.setScheme(QStringLiteral("https"));
        HttpStream secure(url, nullptr, 64 * 1024);
        QTRY_VERIFY(secure.isFinished());
        QVERIFY(secure.error() != QNetworkReply::NoError);
        QVERIFY(!secure.status());
        QCOMPARE(server.connections, 1);
        QTRY_COMPARE(server.firstBytes.size(), 1);
        QCOMPARE(server.firstBytes[0].at(0), '\x16'); // a TLS handshake record
        QVERIFY(server.requests.isEmpty());
    }

    // Failures to connect keep the socket's reason.
    void refused()
    {
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        HttpStream stream(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)), nullptr, 64 * 1024);
        QSignalSpy progressed(&stream, &HttpStream::progressed);
        QTRY_VERIFY(stream.isFinished());
        QCOMPARE(stream.error(), QNetworkReply::ConnectionRefusedError);
        QVERIFY(!stream.errorString().isEmpty());
        QVERIFY(progressed.size() >= 1);
    }

    // Aborting, or deleting, ends the connection, and nothing is heard from the stream after.
    void abortIsQuiet_data()
    {
        QTest::addColumn<bool>("deleteIt");
        QTest::newRow("abort") << false;
        QTest::newRow("delete") << true;
    }
    void abortIsQuiet()
    {
        QFETCH(bool, deleteIt);
        RawServer server;
        server.answer = [](QTcpSocket *socket, const QByteArray &) {
            reply(socket, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false);
        };
        auto stream = std::make_unique<HttpStream>(server.url(QStringLiteral("/")), nullptr, 64 * 1024);
        QTRY_COMPARE(stream->status(), std::optional<int>(200));
        QSignalSpy progressed(stream.get(), &HttpStream::progressed);
        if (deleteIt) {
            stream.reset();
        } else {
            stream->abort();
            QVERIFY(stream->isFinished());
            QCOMPARE(stream->error(), QNetworkReply::OperationCanceledError);
        }
        QTRY_COMPARE(server.closedByPeer, 1);
        QCoreApplication::processEvents();
        if (stream) {
            QCOMPARE(progressed.size(), 0);
            QVERIFY(stream->read(100).isEmpty());
            QCOMPARE(stream->error(), QNetworkReply::OperationCanceledError);
        }
    }
};

QTEST_MAIN(TestHttpStream)
#include "tst_httpstream.moc"
