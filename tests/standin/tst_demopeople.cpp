// The demo's people as the stand-in's answers name them: the organisation's members, the team,
// the rooms' speakers and the inbox's requests give each person one name.

#include "standin/demo.h"
#include "standin/demorooms.h"
#include "standin/standin.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

#include <map>
#include <memory>

class TestDemoPeople : public QObject {
    Q_OBJECT
    standin::Server server;
    QNetworkAccessManager nam;

    QJsonDocument get(const QString &path)
    {
        QNetworkRequest request(QUrl(QString::fromStdString(server.origin()) + path));
        request.setRawHeader("Cookie", QByteArray(standin::demo::cookieName) + "=demo-test");
        std::unique_ptr<QNetworkReply> reply(nam.get(request));
        QSignalSpy(reply.get(), &QNetworkReply::finished).wait(10000);
        return QJsonDocument::fromJson(reply->readAll());
    }

private slots:
    void initTestCase()
    {
        standin::installDemo(server);
        standin::installDemoRooms(server);
        QVERIFY(server.start(0));
    }

    void onePersonOneName()
    {
        // Every name each user id is given, and where.
        std::map<QString, std::map<QString, QString>> names;
        const auto seen = [&](const QJsonObject &o, const char *idKey, const char *nameKey, const QString &where) {
            const QString id = o.value(QLatin1String(idKey)).toString();
            const QString name = o.value(QLatin1String(nameKey)).toString();
            if (id.startsWith(QLatin1String("u-")) && !name.isEmpty())
                names[id][name] = where;
        };
        const QJsonArray members = get(QStringLiteral("/api/orgs/mine/members")).array();
        QVERIFY(!members.isEmpty());
        for (const QJsonValue &m : members)
            seen(m.toObject(), "id", "name", QStringLiteral("members"));
        const QJsonArray team = get(QStringLiteral("/api/team")).array();
        QVERIFY(!team.isEmpty());
        for (const QJsonValue &m : team)
            seen(m.toObject(), "id", "name", QStringLiteral("team"));
        int speakers = 0;
        for (const QJsonValue &room : get(QStringLiteral("/api/rooms")).array()) {
            const QString id = room.toObject().value(QLatin1String("id")).toString();
            for (const QJsonValue &m : get(QStringLiteral("/api/rooms/") + id + QStringLiteral("/messages")).array()) {
                seen(m.toObject(), "user_id", "speaker", QStringLiteral("room ") + id);
                speakers += m.toObject().value(QLatin1String("user_id")).toString().startsWith(QLatin1String("u-"));
            }
        }
        QVERIFY(speakers > 0);
        for (const auto &[id, given] : names) {
            QStringList all;
            for (const auto &[name, where] : given)
                all.append(name + QStringLiteral(" (") + where + u')');
            QVERIFY2(given.size() == 1, qPrintable(id + QStringLiteral(": ") + all.join(QStringLiteral(", "))));
            QCOMPARE(given.begin()->first, QString::fromUtf8(standin::demo::person(id.toUtf8().constData()).name));
        }
        // The inbox's access request names its person as everywhere else.
        const QJsonObject inbox = get(QStringLiteral("/api/inbox")).object();
        bool named = false;
        for (const QJsonValue &v : inbox) {
            if (!v.isArray())
                continue;
            for (const QJsonValue &item : v.toArray()) {
                const QString user = item.toObject().value(QLatin1String("user_name")).toString();
                if (user.isEmpty())
                    continue;
                named = true;
                QCOMPARE(user, QString::fromUtf8(standin::demo::person("u-sam").name));
            }
        }
        QVERIFY(named);
        // Usage by person names the same people.
        QStringList known;
        for (const auto &p : standin::demo::people)
            if (p.name)
                known.append(QString::fromUtf8(p.name));
        const QJsonArray byUser = get(QStringLiteral("/api/usage/summary?from=2026-01-01&to=2026-01-31"))
                                      .object()
                                      .value(QLatin1String("by_user"))
                                      .toArray();
        QVERIFY(!byUser.isEmpty());
        for (const QJsonValue &line : byUser) {
            const QString name = line.toObject().value(QLatin1String("name")).toString();
            QVERIFY2(name.isEmpty() || known.contains(name), qPrintable(name));
        }
    }

    // Whoever writes in a room, a teammate or the user, is a member of the organisation, named.
    void everyoneWhoWritesInARoomIsANamedMember()
    {
        QMap<QString, QString> members;
        for (const QJsonValue &m : get(QStringLiteral("/api/orgs/mine/members")).array())
            members.insert(m.toObject().value(QLatin1String("id")).toString(),
                           m.toObject().value(QLatin1String("name")).toString());
        QSet<QString> writers;
        for (const QJsonValue &room : get(QStringLiteral("/api/rooms")).array()) {
            const QString id = room.toObject().value(QLatin1String("id")).toString();
            for (const QJsonValue &m : get(QStringLiteral("/api/rooms/") + id + QStringLiteral("/messages")).array()) {
                const QString user = m.toObject().value(QLatin1String("user_id")).toString();
                if (!user.isEmpty())
                    writers.insert(user);
            }
        }
        QVERIFY(writers.size() > 1);
        for (const QString &user : std::as_const(writers)) {
            QVERIFY2(members.contains(user), qPrintable(user));
            QVERIFY2(!members.value(user).isEmpty(), qPrintable(user));
        }
    }
};

QTEST_MAIN(TestDemoPeople)
#include "tst_demopeople.moc"
