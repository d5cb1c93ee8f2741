#include "client/models.h"

#include <QSet>
#include <QtTest>

namespace {

template <class T>
std::optional<T> decode(const char *json, KeyStyle style = KeyStyle::SnakeCase)
{
    return decodeJsonText<T>(QByteArray(json), style);
}

bool decodes(const QString &type, const QByteArray &json)
{
    const auto s = KeyStyle::SnakeCase;
    if (type == QLatin1String("Bot"))
        return bool(decodeJsonText<Bot>(json, s));
    if (type == QLatin1String("[Bot]"))
        return bool(decodeJsonText<QList<Bot>>(json, s));
    if (type == QLatin1String("Room"))
        return bool(decodeJsonText<Room>(json, s));
    if (type == QLatin1String("ChatThread"))
        return bool(decodeJsonText<ChatThread>(json, s));
    if (type == QLatin1String("Message"))
        return bool(decodeJsonText<Message>(json, s));
    if (type == QLatin1String("Me"))
        return bool(decodeJsonText<Me>(json, s));
    if (type == QLatin1String("Usage"))
        return bool(decodeJsonText<Usage>(json, s));
    if (type == QLatin1String("DeviceJob"))
        return bool(decodeJsonText<DeviceJob>(json, s));
    if (type == QLatin1String("OK"))
        return bool(decodeJsonText<OK>(json, s));
    if (type == QLatin1String("OK?"))
        return bool(decodeJsonText<std::optional<OK>>(json, s));
    if (type == QLatin1String("Presence"))
        return bool(decodeJsonText<Frame<Presence>>(json, KeyStyle::Literal));
    if (type == QLatin1String("Prefs"))
        return bool(decodeJsonText<Frame<SessionPrefs>>(json, s));
    qFatal("unknown type");
}

const char *const bot = R"({"id":"b1","name":"Ada","role":"helper","pinned":false,"color":"bleu","shape":"round")";

} // namespace

class TestModels : public QObject {
    Q_OBJECT
private slots:
    void strictDecoding_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        const QByteArray b(bot);
        QTest::newRow("bot minimal") << "Bot" << b + "}" << true;
        QTest::newRow("bot created_by null") << "Bot" << b + R"(,"created_by":null})" << true;
        QTest::newRow("bot without pinned")
            << "Bot" << QByteArray(R"({"id":"b","name":"n","role":"r","color":"c","shape":"s"})") << false;
        QTest::newRow("bot is_primary string") << "Bot" << b + R"(,"is_primary":"true"})" << false;
        QTest::newRow("bot list with a bad bot") << "[Bot]"
                                                 << "[" + b + "}," + b + R"(,"is_primary":"true"}])" << false;
        QTest::newRow("bot list") << "[Bot]"
                                  << "[" + b + "}," + b + R"(,"is_primary":true}])" << true;
        QTest::newRow("bot pinned as number")
            << "Bot" << QByteArray(R"({"id":"b","name":"n","role":"r","pinned":1,"color":"c","shape":"s"})") << false;
        QTest::newRow("bot last message without content")
            << "Bot" << b + R"(,"last_message":{"created_at":"x"}})" << false;
        QTest::newRow("room without bots") << "Room" << QByteArray(R"({"id":"r","name":"n"})") << false;
        QTest::newRow("room with empty bots") << "Room" << QByteArray(R"({"id":"r","name":"n","bots":[]})") << true;
        QTest::newRow("room unread wrong type")
            << "Room" << QByteArray(R"({"id":"r","name":"n","bots":[],"unread":"yes"})") << false;
        QTest::newRow("thread camel key")
            << "ChatThread" << QByteArray(R"({"id":"t","title":"T","createdAt":"2026-01-01T00:00:00Z"})") << true;
        QTest::newRow("thread missing created_at") << "ChatThread" << QByteArray(R"({"id":"t","title":"T"})") << false;
        QTest::newRow("message bad attachment field")
            << "Message"
            << QByteArray(
                   R"({"id":"m","content":"c","status":"done","kind":"text","attachments":[{"id":"a1","width":"640","height":480}]})")
            << true;
        QTest::newRow("message attachment not object")
            << "Message" << QByteArray(R"({"id":"m","content":"c","status":"done","kind":"text","attachments":["a1"]})")
            << false;
        QTest::newRow("message reactions not lists")
            << "Message"
            << QByteArray(R"({"id":"m","content":"c","status":"done","kind":"text","reactions":{"x":"u1"}})") << false;
        QTest::newRow("me empty") << "Me" << QByteArray("{}") << true;
        QTest::newRow("me user without email") << "Me" << QByteArray(R"({"user":{"id":"u"}})") << false;
        QTest::newRow("me permissions not bool") << "Me" << QByteArray(R"({"permissions":{"edit_any":1}})") << false;
        QTest::newRow("usage minimal") << "Usage" << QByteArray(R"({"month_to_date_usd":1.5})") << true;
        QTest::newRow("usage without month") << "Usage" << QByteArray(R"({"included_usd":1})") << false;
        QTest::newRow("usage day without day")
            << "Usage" << QByteArray(R"({"month_to_date_usd":1,"by_day":[{"platform_usd":1}]})") << false;
        QTest::newRow("job started string")
            << "DeviceJob"
            << QByteArray(R"({"id":"j","command":"ls","status":"pending","started":"2026-01-01T00:00:00Z"})") << false;
        QTest::newRow("job exit code fraction")
            << "DeviceJob" << QByteArray(R"({"id":"j","command":"ls","status":"pending","exit_code":1.5})") << false;
        QTest::newRow("job exit code whole")
            << "DeviceJob" << QByteArray(R"({"id":"j","command":"ls","status":"pending","exit_code":2.0})") << true;
        QTest::newRow("job exit code huge")
            << "DeviceJob" << QByteArray(R"({"id":"j","command":"ls","status":"pending","exit_code":1e300})") << false;
        QTest::newRow("ok object") << "OK" << QByteArray(R"({"anything":[1]})") << true;
        QTest::newRow("ok array") << "OK" << QByteArray("[]") << true;
        QTest::newRow("ok number") << "OK" << QByteArray("3") << true;
        QTest::newRow("ok true") << "OK" << QByteArray("true") << true;
        QTest::newRow("ok empty body") << "OK" << QByteArray("") << false;
        QTest::newRow("ok not json") << "OK" << QByteArray("<html>") << false;
        QTest::newRow("optional ok null") << "OK?" << QByteArray("null") << true;
        QTest::newRow("presence literal keys")
            << "Presence" << QByteArray(R"({"data":{"bot_id":"b","state":"working"}})") << true;
        QTest::newRow("presence camel keys")
            << "Presence" << QByteArray(R"({"data":{"botId":"b","state":"working"}})") << false;
        QTest::newRow("presence without envelope")
            << "Presence" << QByteArray(R"({"bot_id":"b","state":"working"})") << false;
        QTest::newRow("prefs without pinned") << "Prefs" << QByteArray(R"({"data":{}})") << true;
        QTest::newRow("prefs pinned not strings") << "Prefs" << QByteArray(R"({"data":{"pinned_bots":[1]}})") << false;
    }
    void strictDecoding()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QCOMPARE(decodes(type, json), ok);
    }

    void snakeCase_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("field");
        QTest::newRow("plain") << "id"
                               << "id";
        QTest::newRow("two words") << "last_activity_at"
                                   << "lastActivityAt";
        QTest::newRow("leading underscore") << "_private_key"
                                            << "_privateKey";
        QTest::newRow("trailing underscore") << "is_primary_"
                                             << "isPrimary_";
        QTest::newRow("camel unchanged") << "isPrimary"
                                         << "isPrimary";
        QTest::newRow("runs of underscores") << "a__b"
                                             << "aB";
        QTest::newRow("upper words lowered") << "MONTH_TO_DATE"
                                             << "monthToDate";
        QTest::newRow("only underscores") << "__"
                                          << "__";
    }
    void snakeCase()
    {
        QFETCH(QString, key);
        QFETCH(QString, field);
        QCOMPARE(convertFromSnakeCase(key), field);
    }

    void fieldValues()
    {
        const auto b = decode<Bot>(
            R"({"id":"b1","name":"Ada","role":"r","pinned":true,"color":"c","shape":"s","created_by":null,"is_primary":true,"last_message":{"content":"hi","created_at":"t"}})");
        QVERIFY(b);
        QVERIFY(!b->createdBy);
        QCOMPARE(b->isPrimary, std::optional<bool>(true));
        QCOMPARE(b->lastMessage->createdAt, std::optional<QString>(QStringLiteral("t")));

        const auto m = decode<Message>(
            R"({"id":"m","content":"c","status":"s","kind":"text","meta":null,"reactions":{"👍":["u1"],"a_b":["u2"]},"reply_to_preview":{"some_key":1},"client_id":"c1","attachments":[{"id":"a1","width":"640","height":480}]})");
        QVERIFY(m);
        QVERIFY(!m->meta);
        QVERIFY(m->reactions->contains(QStringLiteral("👍")));
        QVERIFY(m->reactions->contains(QStringLiteral("a_b")));
        QVERIFY(m->replyToPreview->subscript(QStringLiteral("some_key")));
        QCOMPARE(m->clientId, std::optional<QString>(QStringLiteral("c1")));
        const Attachment &a = m->attachments->first();
        QCOMPARE(a.id, std::optional<QString>(QStringLiteral("a1")));
        QVERIFY(!a.width);
        QCOMPARE(a.height, std::optional<double>(480));

        const auto empty = decode<Message>(R"({"id":"m","content":"c","status":"s","kind":"text","meta":{}})");
        QCOMPARE(empty->meta->kind(), JSON::Kind::Object);

        const auto u = decode<Usage>(R"({"month_to_date_usd":2,"by_model":[{"calls":3,"avg_ms":12.5}]})");
        QCOMPARE(u->byModel->first().calls, std::optional<double>(3));
        QCOMPARE(u->byModel->first().avgMs, std::optional<double>(12.5));
    }

    void equality()
    {
        auto b1 = *decode<Bot>(
            R"({"id":"b","name":"n","role":"r","pinned":true,"color":"c","shape":"s","last_message":{"content":"x","created_at":"1"}})");
        auto b2 = b1;
        QCOMPARE(b1, b2);
        QCOMPARE(qHash(b1), qHash(b2));
        b2.lastMessage->createdAt = QStringLiteral("2");
        QVERIFY(!(b1 == b2));

        auto m1 = *decode<Message>(R"({"id":"m","content":"c","status":"s","kind":"text","reactions":{"x":["u"]}})");
        auto m2 = m1;
        (*m2.reactions)[QStringLiteral("x")] << QStringLiteral("v");
        QVERIFY(!(m1 == m2));

        auto r1 = *decode<Room>(R"({"id":"r","name":"n","bots":[{"id":"b","name":"B"}],"unread":false})");
        auto r2 = r1;
        QCOMPARE(qHash(r1), qHash(r2));
        r2.unread = true;
        QVERIFY(!(r1 == r2));

        Attachment a1{QStringLiteral("a"), {}, {}, 0.0, 1.0, QStringLiteral("u")};
        Attachment a2 = a1;
        a2.width = -0.0;
        QCOMPARE(a1, a2);
        QCOMPARE(qHash(a1), qHash(a2));
        a2.url = QStringLiteral("v");
        QVERIFY(!(a1 == a2));
        QCOMPARE(QSet<Attachment>({a1, a1, a2}).size(), 2);
    }

    void deviceJob()
    {
        const auto j = decode<DeviceJob>(
            R"({"id":"j","command":"ls","status":"pending","started":0,"thread_id":"t","exit_code":3})");
        QVERIFY(j);
        QCOMPARE(*j->started, QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()));
        QVERIFY(j->isRunning());
        auto done = *j;
        done.seconds = 1.5;
        QVERIFY(!done.isRunning());
        done.started.reset();
        QVERIFY(!done.isRunning());
        auto folded = *j;
        folded.folded = true;
        QVERIFY(!(folded == *j));

        QVERIFY(!DeviceJob::decodeEvent(QStringLiteral(R"({"id":"j","command":"ls","status":"p"})")));
        QVERIFY(!DeviceJob::decodeEvent(QStringLiteral(R"({"data":{"id":"j","status":"p"}})")));
        QVERIFY(!DeviceJob::decodeEvent(QStringLiteral("not json")));
        const auto e = DeviceJob::decodeEvent(
            QStringLiteral(R"({"data":{"id":"j","command":"ls","status":"p","thread_id":"t1","exit_code":0}})"));
        QVERIFY(e);
        QCOMPARE(e->threadId, std::optional<QString>(QStringLiteral("t1")));
        QCOMPARE(e->exitCode, std::optional<qint64>(0));
    }
};

QTEST_GUILESS_MAIN(TestModels)
#include "tst_models.moc"
