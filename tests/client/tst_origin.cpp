#include "client/endpoints.h"
#include "client/origin.h"

#include <QtTest>

class TestOrigin : public QObject {
    Q_OBJECT
private slots:
    void overrides_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("origin");
        QTest::newRow("https any host") << "https://example.test"
                                        << "https://example.test";
        QTest::newRow("https with port") << "https://example.test:8443"
                                         << "https://example.test:8443";
        QTest::newRow("http loopback") << "http://127.0.0.1:5000"
                                       << "http://127.0.0.1:5000";
        QTest::newRow("http loopback range") << "http://127.9.9.9:5000"
                                             << "http://127.9.9.9:5000";
        QTest::newRow("http localhost") << "http://localhost:80"
                                        << "http://localhost:80";
        QTest::newRow("http ipv6 loopback") << "http://[::1]:5000"
                                            << "http://[::1]:5000";
        QTest::newRow("trailing slash") << "https://example.test/"
                                        << "https://example.test";
        QTest::newRow("http remote refused") << "http://example.test"
                                             << "";
        QTest::newRow("http private range refused") << "http://192.168.1.2"
                                                    << "";
        QTest::newRow("path refused") << "https://example.test/api"
                                      << "";
        QTest::newRow("query refused") << "https://example.test?x=1"
                                       << "";
        QTest::newRow("user refused") << "https://u:p@example.test"
                                      << "";
        QTest::newRow("other scheme refused") << "ftp://example.test"
                                              << "";
        QTest::newRow("garbage refused") << "not a url"
                                         << "";
    }
    void overrides()
    {
        QFETCH(QString, value);
        QFETCH(QString, origin);
        QString problem;
        const QUrl url = originFromOverride(value, &problem);
        QCOMPARE(url.toString(), origin);
        QCOMPARE(problem.isEmpty(), !origin.isEmpty());
    }

    void builtInOriginIsHttpsWithoutPath()
    {
        const QUrl url(QString::fromLatin1(builtInOrigin));
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QVERIFY(url.path().isEmpty());
        QVERIFY(!url.host().isEmpty());
    }

    void deviceHeader_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("header");
        QTest::newRow("plain") << "workstation"
                               << "Mac/workstation";
        QTest::newRow("typographic apostrophe") << QString::fromUtf8("Ada\u2019s laptop") << "Mac/Ada's laptop";
        QTest::newRow("plain apostrophe") << "Ada's laptop"
                                          << "Mac/Ada's laptop";
        QTest::newRow("only non-ascii") << QString::fromUtf8("Éçøüß") << "Mac/";
        QTest::newRow("diacritics dropped") << QString::fromUtf8("Zoë’s box 🚀") << "Mac/Zo's box ";
        QTest::newRow("empty") << ""
                               << "Mac/";
    }
    void deviceHeader()
    {
        QFETCH(QString, name);
        QFETCH(QString, header);
        QCOMPARE(deviceHeaderFor(name), header);
        QCOMPARE(::deviceHeader(), ::deviceHeader()); // read once
    }

    void urls_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::newRow("plain") << "/api/bots"
                               << "https://o.test/api/bots";
        QTest::newRow("query kept") << "/api/tool-approvals?status=pending"
                                    << "https://o.test/api/tool-approvals?status=pending";
        QTest::newRow("encoded slash kept") << endpoints::bot(QStringLiteral("a/b")) << "https://o.test/api/bots/a%2Fb";
        QTest::newRow("dot segment refused") << endpoints::bot(QStringLiteral("..")) << "";
        QTest::newRow("empty segment refused") << endpoints::botThreads(QString()) << "";
        QTest::newRow("no leading slash") << "api/bots"
                                          << "";
        QTest::newRow("scheme-relative") << "//evil.test/x"
                                         << "";
        QTest::newRow("space refused") << "/api/search?q=a b"
                                       << "";
    }
    void urls()
    {
        QFETCH(QString, path);
        QFETCH(QString, url);
        const QUrl resolved = serviceUrl(QUrl(QStringLiteral("https://o.test")), path);
        QCOMPARE(resolved.toString(QUrl::FullyEncoded), url);
    }

    void encoding_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("plain id unchanged") << "b_1-x.y~Z9"
                                            << "b_1-x.y~Z9";
        QTest::newRow("slash") << "a/b"
                               << "a%2Fb";
        QTest::newRow("query chars") << "a?b#c&d=e"
                                     << "a%3Fb%23c%26d%3De";
        QTest::newRow("space and unicode") << QString::fromUtf8("é x") << "%C3%A9%20x";
        QTest::newRow("percent") << "100%"
                                 << "100%25";
    }
    void encoding()
    {
        QFETCH(QString, value);
        QFETCH(QString, encoded);
        QCOMPARE(pathSegment(value), encoded);
        QCOMPARE(queryValue(value), encoded);
    }

    void catalogue()
    {
        QCOMPARE(endpoints::threadMessagesPage(QStringLiteral("t1"), 50),
                 QStringLiteral("/api/threads/t1/messages?limit=50"));
        QCOMPARE(endpoints::threadMessagesPage(QStringLiteral("t1"), 50, QStringLiteral("m 9")),
                 QStringLiteral("/api/threads/t1/messages?limit=50&before=m%209"));
        QCOMPARE(endpoints::accessRequestDecision(QStringLiteral("r1"), QStringLiteral("approve")),
                 QStringLiteral("/api/access-requests/r1/approve"));
        QCOMPARE(endpoints::threadEvents(QStringLiteral("t/1"), QStringLiteral("42")),
                 QStringLiteral("/api/events?thread_id=t%2F1&after=42"));
        QCOMPARE(endpoints::boardEvents(), QStringLiteral("/api/events?board=1"));
        QCOMPARE(endpoints::botMemory(QStringLiteral("b&x")), QStringLiteral("/api/memory?scope=mine&bot_id=b%26x"));
        QCOMPARE(endpoints::deviceJobDeny(QStringLiteral("j1")), QStringLiteral("/api/device-jobs/j1/deny"));
    }
};

QTEST_GUILESS_MAIN(TestOrigin)
#include "tst_origin.moc"
