// The demo's message search: signed in, a word finds the demo's thread and room messages as hits
// with a snippet around it, the speaker and where it was said; the query is one decoded value;
// signed out it is refused.

#include "standin/demo.h"
#include "standin/demochat.h"
#include "standin/demorooms.h"
#include "standin/demosearch.h"
#include "standin/standin.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

class TestDemoSearch : public QObject {
    Q_OBJECT
    standin::Server server;
    QNetworkAccessManager nam;

    QNetworkReply *get(const QByteArray &query, bool signedIn = true)
    {
        QNetworkRequest request(
            QUrl(QString::fromStdString(server.origin()) + QStringLiteral("/api/search?q=") + QLatin1String(query)));
        if (signedIn)
            request.setRawHeader("Cookie", QByteArray(standin::demo::cookieName) + "=demo-test");
        QNetworkReply *reply = nam.get(request);
        QSignalSpy(reply, &QNetworkReply::finished).wait(10000);
        return reply;
    }

    QJsonArray hits(const QByteArray &query)
    {
        std::unique_ptr<QNetworkReply> reply(get(query));
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
            return {};
        return QJsonDocument::fromJson(reply->readAll()).array();
    }

private slots:
    void initTestCase()
    {
        standin::installDemo(server);
        standin::installDemoChat(server);
        standin::installDemoRooms(server);
        standin::installDemoSearch(server);
        QVERIFY(server.start(0));
    }

    void findsThreadAndRoomMessages()
    {
        const QJsonArray found = hits("press%20list");
        QVERIFY(!found.isEmpty());
        QVERIFY(found.size() <= 20);
        bool thread = false;
        bool room = false;
        for (const QJsonValue &v : found) {
            const QJsonObject hit = v.toObject();
            QVERIFY(!hit.value("id").toString().isEmpty());
            QVERIFY2(hit.value("snippet").toString().contains(QStringLiteral("press list"), Qt::CaseInsensitive),
                     qPrintable(hit.value("snippet").toString()));
            QVERIFY(!hit.value("snippet").toString().contains(u'\n'));
            QVERIFY(!hit.value("speaker").toString().isEmpty());
            if (hit.contains("bot_id")) {
                thread = true;
                QCOMPARE(hit.value("bot_id").toString(), QStringLiteral("b-atlas"));
                QCOMPARE(hit.value("bot_name").toString(), QStringLiteral("Atlas"));
                QVERIFY(!hit.contains("room_id"));
            } else {
                room = true;
                QCOMPARE(hit.value("room_id").toString(), QStringLiteral("r-launch"));
                QCOMPARE(hit.value("room_name").toString(), QStringLiteral("Launch planning"));
            }
        }
        QVERIFY(thread && room);
        // Threads come first.
        QVERIFY(found.first().toObject().contains("bot_id"));
    }

    void theQueryIsOneValue()
    {
        QVERIFY(hits("zz%26deploy%3D").isEmpty());
        const QJsonArray deploy = hits("DEPLOY%20window");
        QVERIFY(!deploy.isEmpty());
        QCOMPARE(deploy.first().toObject().value("room_id").toString(), QStringLiteral("r-ops"));
        QVERIFY(hits("").isEmpty());
    }

    void refusedWhenSignedOut()
    {
        std::unique_ptr<QNetworkReply> reply(get("press", false));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
    }
};

QTEST_GUILESS_MAIN(TestDemoSearch)
#include "tst_demosearch.moc"
