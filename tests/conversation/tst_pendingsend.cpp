#include "conversation/pendingsend.h"

#include <QRegularExpression>
#include <QTest>

namespace {

struct M {
    QString id;
    std::optional<QString> role;
    QString content;
    std::optional<QString> clientId = std::nullopt;
    std::optional<QString> userId = std::nullopt;
    std::optional<QString> botId = std::nullopt;
};

Message make(const M &m)
{
    Message out;
    out.id = m.id;
    out.role = m.role;
    out.content = m.content;
    out.clientId = m.clientId;
    out.userId = m.userId;
    out.botId = m.botId;
    out.status = QStringLiteral("completed");
    out.kind = QStringLiteral("text");
    return out;
}

const std::optional<QString> user = QStringLiteral("user");
const std::optional<QString> assistant = QStringLiteral("assistant");
const std::optional<QString> none = std::nullopt;

QStringList ids(const QList<Message> &rows)
{
    QStringList out;
    for (const Message &m : rows)
        out << m.id;
    return out;
}

// A pending send as the chat window makes it, with an id that is easy to read in failures.
PendingSend pending(const QString &id, const QString &content, const std::optional<QString> &clientId,
                    const QList<Message> &before, const std::optional<QString> &userId = std::nullopt)
{
    PendingSend p = PendingSend::make(content, clientId.value_or(QString()), {}, std::nullopt, before);
    p.message.id = id;
    p.message.clientId = clientId;
    p.message.userId = userId;
    return p;
}

} // namespace

class TestPendingSend : public QObject {
    Q_OBJECT

private slots:
    void userMessageRule_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("botId");
        QTest::addColumn<bool>("isUser");
        // A null text stands for an absent field.
        QTest::newRow("role user") << "user" << QString() << QString() << true;
        QTest::newRow("role user with a bot id") << "user" << QString() << "b1" << true;
        QTest::newRow("role assistant with a user id") << "assistant"
                                                       << "p1" << QString() << false;
        QTest::newRow("role in capitals") << "User"
                                          << "p1" << QString() << false;
        QTest::newRow("empty role") << ""
                                    << "p1" << QString() << false;
        QTest::newRow("no role, user id only") << QString() << "p1" << QString() << true;
        QTest::newRow("no role, both ids") << QString() << "p1"
                                           << "b1" << false;
        QTest::newRow("no role, bot id only") << QString() << QString() << "b1" << false;
        QTest::newRow("no role, no ids") << QString() << QString() << QString() << false;
    }
    void userMessageRule()
    {
        QFETCH(QString, role);
        QFETCH(QString, userId);
        QFETCH(QString, botId);
        QFETCH(bool, isUser);
        const auto opt = [](const QString &s) { return s.isNull() ? std::nullopt : std::optional<QString>(s); };
        QCOMPARE(isUserMessage(
                     ::make({QStringLiteral("m"), opt(role), QStringLiteral("x"), none, opt(userId), opt(botId)})),
                 isUser);
    }

    void makeRow()
    {
        const QList<Message> current{::make({"m1", user, "a"}), ::make({"m2", assistant, "b"})};
        const JSON quote(QJsonObject{{"id", "m1"}, {"content", "a"}});
        Attachment image;
        image.id = QStringLiteral("f1");
        const PendingSend p = PendingSend::make(QStringLiteral("Hi"), QStringLiteral("C-1"), {image}, quote, current);
        QVERIFY(
            QRegularExpression(QStringLiteral("^pending-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                .match(p.message.id)
                .hasMatch());
        QCOMPARE(p.message.role, user);
        QCOMPARE(p.message.status, QStringLiteral("sending"));
        QCOMPARE(p.message.kind, QStringLiteral("text"));
        QCOMPARE(p.message.content, QStringLiteral("Hi"));
        QCOMPARE(p.message.clientId, std::optional<QString>(QStringLiteral("C-1")));
        QCOMPARE(p.message.replyToPreview, std::optional<JSON>(quote));
        QCOMPARE(p.message.attachments, std::optional<QList<Attachment>>(QList<Attachment>{image}));
        QVERIFY(!p.message.botId && !p.message.userId && !p.message.speaker && !p.message.error && !p.message.meta
                && !p.message.reactions && !p.message.liveTool);
        QCOMPARE(p.old, (QSet<QString>{"m1", "m2"}));

        // Each send gets its own row id; no attachments are stored as none.
        const PendingSend q = PendingSend::make(QStringLiteral("Hi"), QStringLiteral("C-2"), {}, std::nullopt, {});
        QVERIFY(q.message.id != p.message.id);
        QVERIFY(!q.message.attachments);
        QVERIFY(q.old.isEmpty());
    }

    // One pending send "P" (content "Hi", client id "C1" unless the row says none) made while the
    // list held "old1"; then the list below; is P still shown?
    void echoRule_data()
    {
        QTest::addColumn<bool>("pendingHasClientId");
        QTest::addColumn<QList<Message>>("messages");
        QTest::addColumn<bool>("shown");

        const Message older = ::make({"old1", user, "Hi", QStringLiteral("C1")});
        QTest::newRow("no echo yet") << true << QList<Message>{older} << true;
        QTest::newRow("echo by client id")
            << true << QList<Message>{older, ::make({"s1", user, "Hi", QStringLiteral("C1")})} << false;
        QTest::newRow("client id wins over edited text")
            << true << QList<Message>{::make({"s1", user, "Hi (trimmed by server)", QStringLiteral("C1")})} << false;
        QTest::newRow("other client id with same text")
            << true << QList<Message>{::make({"s1", user, "Hi", QStringLiteral("C2")})} << true;
        QTest::newRow("echo without client id, same text")
            << true << QList<Message>{::make({"s1", user, "Hi"})} << false;
        QTest::newRow("pending without client id, same text")
            << false << QList<Message>{::make({"s1", user, "Hi", QStringLiteral("C9")})} << false;
        QTest::newRow("text compares exactly")
            << false << QList<Message>{::make({"s1", user, "hi"}), ::make({"s2", user, "Hi "})} << true;
        QTest::newRow("older message with the same text") << false << QList<Message>{older} << true;
        QTest::newRow("bot message with the same text")
            << false
            << QList<Message>{::make({"s1", assistant, "Hi"}),
                              ::make({"s2", none, "Hi", none, none, QStringLiteral("b1")})}
            << true;
        QTest::newRow("no role, user id only counts as the user's")
            << false << QList<Message>{::make({"s1", none, "Hi", none, QStringLiteral("p1")})} << false;
        QTest::newRow("echo by another author still matches: pending has no user id")
            << true << QList<Message>{::make({"s1", user, "Hi", QStringLiteral("C1"), QStringLiteral("p2")})} << false;
    }
    void echoRule()
    {
        QFETCH(bool, pendingHasClientId);
        QFETCH(QList<Message>, messages);
        QFETCH(bool, shown);
        const QList<Message> before{::make({"old1", user, "Hi", QStringLiteral("C1")})};
        const PendingSend p = pending(QStringLiteral("P"), QStringLiteral("Hi"),
                                      pendingHasClientId ? std::optional<QString>(QStringLiteral("C1")) : std::nullopt,
                                      before);
        const QList<Message> rows = PendingSend::reconcile(messages, {p});
        QCOMPARE(ids(rows).contains(QStringLiteral("P")), shown);
        QCOMPARE(p.isEchoedIn(messages), !shown);
        // The stored messages always come first, unchanged and in order.
        QCOMPARE(rows.mid(0, messages.size()), messages);
    }

    void authorCondition_data()
    {
        QTest::addColumn<QString>("pendingUser");
        QTest::addColumn<QString>("echoUser");
        QTest::addColumn<bool>("shown");
        QTest::newRow("same author") << "p1"
                                     << "p1" << false;
        QTest::newRow("another author") << "p1"
                                        << "p2" << true;
        QTest::newRow("echo without author") << "p1" << QString() << false;
        QTest::newRow("pending without author") << QString() << "p2" << false;
    }
    void authorCondition()
    {
        QFETCH(QString, pendingUser);
        QFETCH(QString, echoUser);
        QFETCH(bool, shown);
        const auto opt = [](const QString &s) { return s.isNull() ? std::nullopt : std::optional<QString>(s); };
        const PendingSend p = pending(QStringLiteral("P"), QStringLiteral("Hi"), std::nullopt, {}, opt(pendingUser));
        const QList<Message> messages{::make({"s1", user, "Hi", none, opt(echoUser)})};
        QCOMPARE(ids(PendingSend::reconcile(messages, {p})).contains(QStringLiteral("P")), shown);
    }

    // Two sends of the same text, then one echo.
    void twoSendsSameText_data()
    {
        QTest::addColumn<bool>("withClientIds");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("content match hides both") << false << QStringList{"s1"};
        QTest::newRow("client ids hide only their own") << true << QStringList{"s1", "P2"};
    }
    void twoSendsSameText()
    {
        QFETCH(bool, withClientIds);
        QFETCH(QStringList, rows);
        const auto cid = [&](const char *c) {
            return withClientIds ? std::optional<QString>(QString::fromLatin1(c)) : std::nullopt;
        };
        const PendingSend p1 = pending(QStringLiteral("P1"), QStringLiteral("ok"), cid("C1"), {});
        const PendingSend p2 = pending(QStringLiteral("P2"), QStringLiteral("ok"), cid("C2"), {});
        const QList<Message> messages{::make({"s1", user, "ok", cid("C1")})};
        QCOMPARE(ids(PendingSend::reconcile(messages, {p1, p2})), rows);
    }

    void orderAndReappearance()
    {
        const PendingSend a = pending(QStringLiteral("PA"), QStringLiteral("first"), QStringLiteral("CA"), {});
        const PendingSend b = pending(QStringLiteral("PB"), QStringLiteral("second"), QStringLiteral("CB"), {});
        const PendingSend c = pending(QStringLiteral("PC"), QStringLiteral("third"), QStringLiteral("CC"), {});

        // Empty list: just the pending rows, in the order sent.
        QCOMPARE(ids(PendingSend::reconcile({}, {a, b, c})), (QStringList{"PA", "PB", "PC"}));

        // The middle one is echoed: it goes, the others keep their order after the stored rows.
        QList<Message> messages{::make({"s0", assistant, "hello"}),
                                ::make({"sB", user, "second", QStringLiteral("CB")})};
        QCOMPARE(ids(PendingSend::reconcile(messages, {a, b, c})), (QStringList{"s0", "sB", "PA", "PC"}));

        // A reload that no longer holds the echo shows the row again while the sender keeps it.
        messages.removeLast();
        QCOMPARE(ids(PendingSend::reconcile(messages, {a, b, c})), (QStringList{"s0", "PA", "PB", "PC"}));
    }
};

QTEST_GUILESS_MAIN(TestPendingSend)
#include "tst_pendingsend.moc"
