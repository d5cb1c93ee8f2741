#include "client/apiclient.h"
#include "client/endpoints.h"
#include "client/origin.h"
#include "standin/standin.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimeZone>
#include <QtTest>

#include <QCoroTask>

using SReply = standin::Reply;

namespace {

template <class T>
T wait(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}

QByteArray qb(const std::string &s)
{
    return QByteArray::fromStdString(s);
}

template <class T>
QByteArray why(const Result<T> &r)
{
    return r.ok() ? QByteArray() : r.error().description().toUtf8();
}

} // namespace

class TestApiClient : public QObject {
    Q_OBJECT
    standin::Server server;
    QNetworkAccessManager network;
    ApiClient *client = nullptr;

private slots:
    // A file name from outside cannot change the upload part's headers.
    void uploadFilenameIsQuotedSafely_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("sent");
        QTest::newRow("plain") << "photo.png"
                               << "photo.png";
        QTest::newRow("quotes and backslashes") << "a\"b\\c.png"
                                                << "a\\\"b\\\\c.png";
        QTest::newRow("line breaks") << "a\r\nX-Evil: 1.png"
                                     << "aX-Evil: 1.png";
        QTest::newRow("other controls") << QString("a\tb\x01"
                                                   "c\x7f\u0085d\u2028.png")
                                        << "abcd.png";
    }

    void uploadFilenameIsQuotedSafely()
    {
        QFETCH(QString, name);
        QFETCH(QString, sent);
        QCOMPARE(ApiClient::safeFilename(name), sent);
        const QByteArray body = ApiClient::multipartBody("B", name, QStringLiteral("image/png"), "x");
        QCOMPARE(body.count("\r\n"), 6);
    }

    void initTestCase()
    {
        QVERIFY(server.start(0));
        qputenv("VANTREL_ORIGIN", QByteArray::fromStdString(server.origin()));
        QCOMPARE(serviceOrigin().port(), server.port());
        client = new ApiClient(&network, this);
    }

    void init()
    {
        server.clearScripts();
        server.clearRequests();
    }

    void headers_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("withBody");
        QTest::newRow("GET") << QByteArray("GET") << false;
        QTest::newRow("DELETE without body") << QByteArray("DELETE") << false;
        QTest::newRow("POST without body") << QByteArray("POST") << false;
        QTest::newRow("POST with body") << QByteArray("POST") << true;
        QTest::newRow("PATCH with body") << QByteArray("PATCH") << true;
    }
    void headers()
    {
        QFETCH(QByteArray, method);
        QFETCH(bool, withBody);
        server.on(method.toStdString(), "/api/thing", SReply::json("{}"));
        std::optional<QJsonObject> body;
        if (withBody)
            body = QJsonObject{{QStringLiteral("pinned_bots"), QJsonArray{QStringLiteral("b1")}}};
        auto result = wait(client->request<OK>(QStringLiteral("/api/thing"), method, body));
        QVERIFY2(result.ok(), why(result).constData());
        const auto seen = server.requests();
        QCOMPARE(seen.size(), size_t(1));
        const auto &r = seen.front();
        QCOMPARE(qb(r.method), method);
        QCOMPARE(qb(r.header("x-timezone")), QTimeZone::systemTimeZoneId());
        QCOMPARE(qb(r.header("X-Device")), deviceHeader().toLatin1());
        QVERIFY(qb(r.header("x-device")).startsWith("Mac/"));
        QCOMPARE(r.hasHeader("content-type"), withBody);
        QVERIFY(!r.hasHeader("authorization"));
        if (withBody) {
            QCOMPARE(qb(r.header("content-type")), QByteArray("application/json"));
            QCOMPARE(qb(r.body), QByteArray(R"({"pinned_bots":["b1"]})"));
        } else {
            QVERIFY(r.body.empty());
        }
    }

    void timezoneIsReadPerCall()
    {
        server.on("GET", "/api/tz", SReply::json("{}"));
        const QByteArray before = qgetenv("TZ");
        qputenv("TZ", "Asia/Tokyo");
        auto a = wait(client->request<OK>(QStringLiteral("/api/tz")));
        qputenv("TZ", "America/Chicago");
        auto b = wait(client->request<OK>(QStringLiteral("/api/tz")));
        if (before.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", before);
        QVERIFY(a.ok() && b.ok());
        const auto seen = server.requests();
        QCOMPARE(seen.at(0).header("x-timezone"), std::string("Asia/Tokyo"));
        QCOMPARE(seen.at(1).header("x-timezone"), std::string("America/Chicago"));
    }

    void pathsAndQueries()
    {
        server.fallback([](const standin::Request &) { return SReply::json("[]"); });
        wait(client->request<QList<JSON>>(endpoints::pendingQuestions));
        wait(client->request<QList<JSON>>(endpoints::botThreads(QStringLiteral("a/b c?d"))));
        wait(client->request<QList<JSON>>(endpoints::botThreads(QStringLiteral("bot-1_x.y~z"))));
        wait(client->request<QList<JSON>>(endpoints::search(QStringLiteral("größe & more"))));
        const auto seen = server.requests();
        QCOMPARE(seen.size(), size_t(4));
        QCOMPARE(seen[0].target, std::string("/api/questions?status=pending"));
        QCOMPARE(seen[1].path, std::string("/api/bots/a%2Fb%20c%3Fd/threads"));
        QCOMPARE(seen[2].path, std::string("/api/bots/bot-1_x.y~z/threads"));
        QCOMPARE(seen[3].param("q"), std::string("größe & more"));
    }

    void invalidPathIsRefusedBeforeSending()
    {
        auto r = wait(client->request<OK>(QStringLiteral("api/no-slash")));
        QVERIFY(!r.ok());
        QCOMPARE(r.error().kind(), Error::Kind::Transport);
        QCOMPARE(server.requestCount(), size_t(0));
    }

    // Qt drops dot segments on the wire, even percent-encoded ones: such an id would reach
    // another path (".." turns a thread clear into DELETE /api/threads).
    void idsThatAreNoSegmentAreRefused_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("sent"); // empty: nothing may be sent
        QTest::newRow("dot dot") << ".."
                                 << "";
        QTest::newRow("dot") << "."
                             << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("plain") << "b1"
                               << "/api/bots/b1/threads";
        QTest::newRow("three dots") << "..."
                                    << "/api/bots/.../threads";
        QTest::newRow("dots around a name") << "..b."
                                            << "/api/bots/..b./threads";
        QTest::newRow("encoded dots") << "%2E%2E"
                                      << "/api/bots/%252E%252E/threads";
    }
    void idsThatAreNoSegmentAreRefused()
    {
        QFETCH(QString, id);
        QFETCH(QString, sent);
        server.fallback([](const standin::Request &) { return SReply::json("{}"); });
        auto cleared = wait(client->request<JSON>(endpoints::botThreads(id), "DELETE"));
        auto posted = wait(client->request<JSON>(endpoints::threadMessages(id), "POST",
                                                 QJsonObject{{QStringLiteral("content"), QStringLiteral("hi")}}));
        auto read = wait(client->request<JSON>(endpoints::thread(id)));
        const auto seen = server.requests();
        if (sent.isEmpty()) {
            for (const auto *r : {&cleared, &posted, &read}) {
                QVERIFY(!r->ok());
                QCOMPARE(r->error().kind(), Error::Kind::Transport);
            }
            QCOMPARE(seen.size(), size_t(0));
        } else {
            QVERIFY2(cleared.ok() && posted.ok() && read.ok(), why(cleared).constData());
            QCOMPARE(seen.size(), size_t(3));
            QCOMPARE(qb(seen[0].method), QByteArray("DELETE"));
            QCOMPARE(QString::fromStdString(seen[0].path), sent);
        }
    }

    // A service that does not recognise a repeated "client_id" would keep both copies.
    void changesAreSentOnceWhenTheConnectionDrops_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("withBody");
        QTest::newRow("POST with body") << QByteArray("POST") << true;
        QTest::newRow("POST without body") << QByteArray("POST") << false;
        QTest::newRow("PUT") << QByteArray("PUT") << true;
        QTest::newRow("PATCH") << QByteArray("PATCH") << true;
        QTest::newRow("DELETE") << QByteArray("DELETE") << false;
    }
    void changesAreSentOnceWhenTheConnectionDrops()
    {
        QFETCH(QByteArray, method);
        QFETCH(bool, withBody);
        // Connections of their own: how often Qt retries depends on what a connection went through.
        QNetworkAccessManager ownNetwork;
        ApiClient own(&ownNetwork);
        SReply dropped;
        dropped.drop = true;
        server.on(method.toStdString(), "/api/threads/t1/messages", dropped);
        std::optional<QJsonObject> body;
        if (withBody)
            body = QJsonObject{{QStringLiteral("content"), QStringLiteral("hi")},
                               {QStringLiteral("client_id"), QStringLiteral("c1")}};
        auto r = wait(own.request<JSON>(QStringLiteral("/api/threads/t1/messages"), method, body));
        QVERIFY(!r.ok());
        QCOMPARE(r.error().kind(), Error::Kind::Transport);
        QCOMPARE(r.error().networkError(), QNetworkReply::RemoteHostClosedError);
        QCOMPARE(server.requests(method.toStdString(), "/api/threads/t1/messages").size(), size_t(1));

        // The next change goes out as usual.
        server.on(method.toStdString(), "/api/threads/t1/messages", SReply::json(R"({"ok":true})"));
        auto again = wait(own.request<JSON>(QStringLiteral("/api/threads/t1/messages"), method, body));
        QVERIFY2(again.ok(), why(again).constData());
        const auto seen = server.requests(method.toStdString(), "/api/threads/t1/messages");
        QCOMPARE(seen.size(), size_t(2));
        if (withBody)
            QCOMPARE(qb(seen[1].body), QByteArray(R"({"client_id":"c1","content":"hi"})"));
        else
            QVERIFY(seen[1].body.empty());
    }

    void uploadIsSentOnceWhenTheConnectionDrops()
    {
        QNetworkAccessManager ownNetwork;
        ApiClient own(&ownNetwork);
        SReply dropped;
        dropped.drop = true;
        server.on("POST", "/api/uploads", dropped);
        auto r = wait(own.upload(QByteArray(1000, 'x'), QStringLiteral("a.png"), QStringLiteral("image/png")));
        QVERIFY(!r.ok());
        QCOMPARE(server.requests("POST", "/api/uploads").size(), size_t(1));
    }

    void statusAndSignIn_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QString>("message");
        QTest::newRow("401 elsewhere") << "/api/bots" << 401 << QByteArray(R"({"error":"unauthorized"})") << true
                                       << "unauthorized";
        QTest::newRow("401 password") << "/auth/password" << 401 << QByteArray(R"({"error":"unauthorized"})") << false
                                      << "Wrong email or password.";
        QTest::newRow("401 verify no body")
            << "/auth/verify" << 401 << QByteArray() << false << "Wrong or expired code.";
        QTest::newRow("403 verify unauthorized")
            << "/auth/verify" << 403 << QByteArray(R"({"error":"unauthorized"})") << false << "Wrong or expired code.";
        QTest::newRow("401 password other text")
            << "/auth/password" << 401 << QByteArray(R"({"error":"locked out"})") << false << "locked out";
        QTest::newRow("401 password with query")
            << "/auth/password?x=1" << 401 << QByteArray(R"({"error":"unauthorized"})") << true << "unauthorized";
        QTest::newRow("401 password trailing slash")
            << "/auth/password/" << 401 << QByteArray() << true << "unauthorized";
        QTest::newRow("401 me") << "/auth/me" << 401 << QByteArray() << true << "unauthorized";
    }
    void statusAndSignIn()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, reset);
        QFETCH(QString, message);
        server.on("POST", path.toStdString(), SReply::json(body.toStdString(), status));
        QSignalSpy spy(client, &ApiClient::unauthorized);
        bool signalledBeforeResult = false;
        auto probe = connect(client, &ApiClient::unauthorized, this, [&] { signalledBeforeResult = true; });
        auto r = wait(client->request<OK>(path, "POST"));
        disconnect(probe);
        QVERIFY(!r.ok());
        QVERIFY(r.error().isApi());
        QCOMPARE(r.error().api().status, status);
        QCOMPARE(r.error().description(), message);
        QCOMPARE(spy.size(), reset ? 1 : 0);
        QCOMPARE(signalledBeforeResult, reset);
    }

    void apiErrorFields_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("retryable");
        QTest::newRow("json fields") << 404 << QByteArray(R"({"error":"gone","code":"E_GONE","retryable":true})")
                                     << "application/json"
                                     << "gone"
                                     << "E_GONE" << true;
        QTest::newRow("html body") << 500 << QByteArray("<html><body>oops</body></html>") << "text/html"
                                   << "internal server error"
                                   << "" << false;
        QTest::newRow("wrong types") << 400 << QByteArray(R"({"error":5,"code":7,"retryable":"true"})")
                                     << "application/json"
                                     << "bad request"
                                     << "" << false;
        QTest::newRow("empty error text") << 409 << QByteArray(R"({"error":""})") << "application/json"
                                          << ""
                                          << "" << false;
        QTest::newRow("array body") << 422 << QByteArray(R"(["error"])") << "application/json"
                                    << "unprocessable entity"
                                    << "" << false;
        QTest::newRow("unknown status") << 499 << QByteArray() << "text/plain"
                                        << "client error"
                                        << "" << false;
        QTest::newRow("retryable number") << 503 << QByteArray(R"({"retryable":1})") << "application/json"
                                          << "service unavailable"
                                          << "" << false;
    }
    void apiErrorFields()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, contentType);
        QFETCH(QString, message);
        QFETCH(QString, code);
        QFETCH(bool, retryable);
        server.on("GET", "/api/e", SReply::text(body.toStdString(), status, contentType.toStdString()));
        auto r = wait(client->request<JSON>(QStringLiteral("/api/e")));
        QVERIFY(!r.ok());
        QVERIFY(r.error().isApi());
        const APIError &e = r.error().api();
        QCOMPARE(e.status, status);
        QCOMPARE(e.message, message);
        QCOMPARE(e.code.value_or(QString()), code);
        QCOMPARE(e.code.has_value(), !code.isEmpty());
        QCOMPARE(e.retryable, retryable);
    }

    void successReplies()
    {
        server.on("GET", "/api/scalar", SReply::json("42"));
        auto n = wait(client->request<JSON>(QStringLiteral("/api/scalar")));
        QVERIFY(n.ok());
        QCOMPARE(n->value, JSON(42));

        server.on("GET", "/api/null", SReply::json("null"));
        auto none = wait(client->request<std::optional<QList<Bot>>>(QStringLiteral("/api/null")));
        QVERIFY(none.ok());
        QVERIFY(!none->value);

        server.on("GET", "/api/page", SReply::json("[]").header("x-has-more", "true"));
        auto page = wait(client->request<QList<Message>>(QStringLiteral("/api/page")));
        QVERIFY(page.ok());
        QCOMPARE(page->response.header("X-Has-More"), QByteArray("true"));
        QCOMPARE(page->response.status, 200);
    }

    void undecodableSuccessIsAnError_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("204 empty for OK") << 204 << QByteArray();
        QTest::newRow("200 empty for OK") << 200 << QByteArray();
        QTest::newRow("200 html") << 200 << QByteArray("<html>");
        QTest::newRow("truncated json") << 200 << QByteArray(R"([{"id":"b1")");
    }
    void undecodableSuccessIsAnError()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        server.on("POST", "/api/ack", SReply::text(body.toStdString(), status, "application/json"));
        QSignalSpy spy(client, &ApiClient::unauthorized);
        auto r = wait(client->request<OK>(QStringLiteral("/api/ack"), "POST"));
        QVERIFY(!r.ok());
        QCOMPARE(r.error().kind(), Error::Kind::Decode);
        QCOMPARE(spy.size(), 0);
    }

    void wrongShapeIsAnError()
    {
        server.on("GET", "/api/bots", SReply::json(R"([{"id":"b1"}])"));
        auto r = wait(api::bots(*client));
        QVERIFY(!r.ok());
        QCOMPARE(r.error().kind(), Error::Kind::Decode);
    }

    void transportFailures()
    {
        server.on("GET", "/api/drop", [] {
            SReply r;
            r.drop = true;
            return r;
        }());
        auto dropped = wait(client->request<JSON>(QStringLiteral("/api/drop")));
        QVERIFY(!dropped.ok());
        QCOMPARE(dropped.error().kind(), Error::Kind::Transport);
        QVERIFY(!dropped.error().description().isEmpty());
    }

    void upload()
    {
        server.on("POST", "/api/uploads", SReply::json(R"([{"id":"a1","mime":"image/png","width":2,"height":3}])"));
        QList<double> fractions;
        const QByteArray data("\x89PNG\r\n\x1a\n\0\1\2", 11);
        auto r = wait(client->upload(data, QStringLiteral("pic.png"), QStringLiteral("image/png"),
                                     [&](double f) { fractions << f; }));
        QVERIFY2(r.ok(), why(r).constData());
        QCOMPARE(r->id, std::optional<QString>(QStringLiteral("a1")));
        QVERIFY(!fractions.isEmpty());
        QVERIFY(!fractions.contains(0.0));
        QCOMPARE(fractions.last(), 1.0);

        const auto seen = server.requests("POST", "/api/uploads");
        QCOMPARE(seen.size(), size_t(1));
        const auto &req = seen.front();
        const QByteArray type = qb(req.header("content-type"));
        static const QRegularExpression form(QStringLiteral(
            "^multipart/form-data; boundary=(vantrel-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$"));
        const auto match = form.match(QString::fromLatin1(type));
        QVERIFY2(match.hasMatch(), type.constData());
        const QByteArray boundary = match.captured(1).toLatin1();
        const QByteArray expected = "--" + boundary
                                    + "\r\n"
                                      "Content-Disposition: form-data; name=\"file\"; filename=\"pic.png\"\r\n"
                                      "Content-Type: image/png\r\n\r\n"
                                    + data + "\r\n--" + boundary + "--\r\n";
        QCOMPARE(qb(req.body), expected);
        QVERIFY(req.hasHeader("x-device"));
        QVERIFY(req.hasHeader("x-timezone"));

        // A second upload has a boundary of its own.
        wait(client->upload(QByteArray(), QStringLiteral("empty.png"), QStringLiteral("image/png")));
        const auto again = server.requests("POST", "/api/uploads");
        QCOMPARE(again.size(), size_t(2));
        QVERIFY(again[1].header("content-type") != again[0].header("content-type"));
        QVERIFY(again[1].body.find("Content-Type: image/png\r\n\r\n\r\n--vantrel-") != std::string::npos);
    }

    void uploadFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty list") << 200 << QByteArray("[]") << int(Error::Kind::Api) << "Upload failed";
        QTest::newRow("first without id")
            << 200 << QByteArray(R"([{"filename":"x"},{"id":"a2"}])") << int(Error::Kind::Api) << "Upload failed";
        QTest::newRow("object not list") << 200 << QByteArray(R"({"id":"a1"})") << int(Error::Kind::Decode) << "";
        QTest::newRow("too large") << 413 << QByteArray(R"({"error":"File too large"})") << int(Error::Kind::Api)
                                   << "File too large";
    }
    void uploadFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(QString, message);
        server.on("POST", "/api/uploads", SReply::json(body.toStdString(), status));
        auto r = wait(client->upload(QByteArray("x"), QStringLiteral("a.png"), QStringLiteral("image/png")));
        QVERIFY(!r.ok());
        QCOMPARE(int(r.error().kind()), kind);
        if (!message.isEmpty())
            QCOMPARE(r.error().description(), message);
        if (r.error().isApi() && message == QLatin1String("Upload failed"))
            QCOMPARE(r.error().status(), 0);
    }

    void uploadUnauthorizedSignsOut()
    {
        server.on("POST", "/api/uploads", SReply::error(401, "unauthorized"));
        QSignalSpy spy(client, &ApiClient::unauthorized);
        auto r = wait(client->upload(QByteArray("x"), QStringLiteral("a.png"), QStringLiteral("image/png")));
        QVERIFY(!r.ok());
        QCOMPARE(spy.size(), 1);
    }

    void hostileUploadNamesChangeNothing()
    {
        server.on("POST", "/api/uploads", SReply::json(R"([{"id":"a1"}])"));
        auto r = wait(client->upload(QByteArray("DATA"),
                                     QStringLiteral("evil\"\r\nContent-Type: text/html\r\n\r\n<x>\\.png"),
                                     QStringLiteral("image/png\r\nX-Injected: 1")));
        QVERIFY(r.ok());
        const std::string body = server.requests("POST", "/api/uploads").front().body;
        const QByteArray b = qb(body);
        // Exactly the two framing header lines, then the data.
        const qsizetype headEnd = b.indexOf("\r\n\r\n");
        const QList<QByteArray> lines = b.left(headEnd).split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[1], QByteArray("Content-Disposition: form-data; name=\"file\"; filename=\"evil\\\"Content-Type: "
                                      "text/html<x>\\\\.png\"\r"));
        QCOMPARE(lines[2], QByteArray("Content-Type: application/octet-stream"));
        QCOMPARE(b.mid(headEnd + 4, 4), QByteArray("DATA"));
    }

    void uploadFraction()
    {
        QCOMPARE(ApiClient::uploadFraction(50, 200), 0.25);
        QCOMPARE(ApiClient::uploadFraction(70, 0), 70.0);
        QCOMPARE(ApiClient::uploadFraction(70, -1), 70.0);
    }

    void mimeTokens_data()
    {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("sent");
        QTest::newRow("png") << "image/png"
                             << "image/png";
        QTest::newRow("svg plus") << "image/svg+xml"
                                  << "image/svg+xml";
        QTest::newRow("parameters") << "image/png; x=1"
                                    << "application/octet-stream";
        QTest::newRow("no subtype") << "image"
                                    << "application/octet-stream";
        QTest::newRow("empty") << ""
                               << "application/octet-stream";
        QTest::newRow("two slashes") << "a/b/c"
                                     << "application/octet-stream";
    }
    void mimeTokens()
    {
        QFETCH(QString, mime);
        QFETCH(QString, sent);
        QCOMPARE(ApiClient::safeMime(mime), sent);
    }
};

QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_apiclient.moc"
