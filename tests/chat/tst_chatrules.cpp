// The chat window's small rules as tables: what a message post's reply must hold, the order of
// reaction chips, which offered choice a later message picked, and which bot colours are light.

#include "support/chatmessages.h"

#include "chat/chatconversation.h"
#include "client/decode.h"
#include "conversation/bubble.h"
#include "conversation/messagerows.h"

#include <QtTest>

using chatmessages::msg;

namespace {

// Composed and decomposed e with acute accent.
const QString composedE = QStringLiteral("\u00E9");
const QString decomposedE = QStringLiteral("e\u0301");

Message withReactions(const QMap<QString, QStringList> &reactions)
{
    Message m = msg(QStringLiteral("m1"), QStringLiteral("hi"));
    m.reactions = reactions;
    return m;
}

QStringList emojiOf(const QList<std::pair<QString, QStringList>> &entries)
{
    QStringList out;
    for (const auto &e : entries)
        out << e.first;
    return out;
}

} // namespace

class TestChatRules : public QObject {
    Q_OBJECT

private slots:
    // ---- The reply of a message post --------------------------------------------------------------

    void sentReply_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<bool>("hasAssistant");
        QTest::addColumn<bool>("hasNames");
        QTest::addColumn<QStringList>("unreachable");
        const QByteArray thread = R"("thread":{"id":"t1","title":"T","created_at":"2025-01-01T00:00:00Z"})";
        const QByteArray user = R"("user":{"id":"u1","role":"user","content":"hi","status":"completed","kind":"text"})";
        const QByteArray assistant =
            R"("assistant":{"id":"a1","role":"assistant","content":"","status":"pending","kind":"text"})";
        QTest::newRow("thread and user only")
            << "{" + thread + "," + user + "}" << true << false << false << QStringList();
        QTest::newRow("all four") << "{" + thread + "," + user + "," + assistant
                                         + R"(,"unreachable_mentions":["Sam","Ria"]})"
                                  << true << true << true << QStringList{"Sam", "Ria"};
        QTest::newRow("empty unreachable list")
            << "{" + thread + "," + user + R"(,"unreachable_mentions":[]})" << true << false << true << QStringList();
        QTest::newRow("nulls are absent")
            << "{" + thread + "," + user + R"(,"assistant":null,"unreachable_mentions":null})" << true << false << false
            << QStringList();
        QTest::newRow("extra keys ignored") << "{" + thread + "," + user + R"(,"extra":1,"user_extra":{"x":2}})" << true
                                            << false << false << QStringList();
        QTest::newRow("thread without title")
            << R"({"thread":{"id":"t1","created_at":"2025-01-01T00:00:00Z"},)" + user + "}" << false << false << false
            << QStringList();
        QTest::newRow("no user") << "{" + thread + "}" << false << false << false << QStringList();
        QTest::newRow("assistant not a message")
            << "{" + thread + "," + user + R"(,"assistant":"soon"})" << false << false << false << QStringList();
        QTest::newRow("names not strings") << "{" + thread + "," + user + R"(,"unreachable_mentions":[1]})" << false
                                           << false << false << QStringList();
        QTest::newRow("not an object") << QByteArray("[]") << false << false << false << QStringList();
    }
    void sentReply()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, decodes);
        QFETCH(bool, hasAssistant);
        QFETCH(bool, hasNames);
        QFETCH(QStringList, unreachable);
        const auto sent = decodeJsonText<ChatConversation::Sent>(body, KeyStyle::SnakeCase);
        QCOMPARE(sent.has_value(), decodes);
        if (!sent)
            return;
        QCOMPARE(sent->thread.id, QStringLiteral("t1"));
        QCOMPARE(sent->user.id, QStringLiteral("u1"));
        QCOMPARE(sent->assistant.has_value(), hasAssistant);
        QCOMPARE(sent->unreachableMentions.has_value(), hasNames);
        if (sent->unreachableMentions)
            QCOMPARE(*sent->unreachableMentions, unreachable);
    }

    // ---- Reaction order ---------------------------------------------------------------------------------

    void reactionOrder_data()
    {
        QTest::addColumn<QStringList>("keys"); // each with one person, unless "!" leads it: none
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("none") << QStringList() << QStringList();
        QTest::newRow("only an empty list") << QStringList{"!\U0001F44D"} << QStringList();
        QTest::newRow("by code point beyond the first plane") << QStringList{"\U0001F642", "\U0001F44D", "\U0001F389"}
                                                              << QStringList{"\U0001F389", "\U0001F44D", "\U0001F642"};
        QTest::newRow("empty lists left out")
            << QStringList{"\U0001F642", "!\U0001F389", "\U0001F44D"} << QStringList{"\U0001F44D", "\U0001F642"};
        QTest::newRow("a plane-one emoji after a first-plane symbol")
            << QStringList{"\U0001F600", "\u2764"} << QStringList{"\u2764", "\U0001F600"};
        QTest::newRow("variation selector: the shorter first")
            << QStringList{"\u2764\uFE0F", "\u2764"} << QStringList{"\u2764", "\u2764\uFE0F"};
        // Decomposed "e" + accent composes to U+00E9, which sorts after "f".
        QTest::newRow("compared composed") << QStringList{"f", decomposedE, "d"} << QStringList{"d", "f", decomposedE};
    }
    void reactionOrder()
    {
        QFETCH(QStringList, keys);
        QFETCH(QStringList, shown);
        QMap<QString, QStringList> reactions;
        for (const QString &k : keys) {
            if (k.startsWith(u'!'))
                reactions.insert(k.mid(1), {});
            else
                reactions.insert(k, {QStringLiteral("u1")});
        }
        const Message m = withReactions(reactions);
        QCOMPARE(emojiOf(MacBubble::reactionEntries(m)), shown);
        // The bubble shows the chips in that order, and no row without any.
        MacBubble bubble(m, QStringLiteral("bleu"), nullptr);
        QStringList chips;
        for (ReactionChip *chip : bubble.reactionChips())
            chips << chip->emoji();
        QCOMPARE(chips, shown);
    }

    void withoutReactionsThereIsNoRow()
    {
        Message m = msg(QStringLiteral("m1"), QStringLiteral("hi"));
        QVERIFY(MacBubble::reactionEntries(m).isEmpty());
        MacBubble bubble(m, QStringLiteral("bleu"), nullptr);
        QVERIFY(!bubble.reactionsRow());
        m.reactions = QMap<QString, QStringList>();
        MacBubble empty(m, QStringLiteral("bleu"), nullptr);
        QVERIFY(!empty.reactionsRow());
    }

    // ---- Chosen options --------------------------------------------------------------------------------

    void chosenOptions_data()
    {
        QTest::addColumn<QStringList>(
            "rows"); // "b:<text>" a bot message, "u:<text>" a user message, "p:" a pending send
        QTest::addColumn<QStringList>("chosen"); // "<row index>=<text>"
        const QString yesNo = QStringLiteral("b:Pick one\n```options\nYes\nNo\n```");
        QTest::newRow("no rows") << QStringList() << QStringList();
        QTest::newRow("no options") << QStringList{"b:Hello", "u:Yes"} << QStringList();
        QTest::newRow("trimmed answer") << QStringList{yesNo, "u:Yes  \n"} << QStringList{"0=Yes"};
        QTest::newRow("case must match") << QStringList{yesNo, "u:yes"} << QStringList();
        QTest::newRow("inner spacing must match")
            << QStringList{"b:```options\nNot now\n```", "u:Not  now"} << QStringList();
        QTest::newRow("a later answer after an unrelated one")
            << QStringList{yesNo, "u:Thanks", "u:No"} << QStringList{"0=No"};
        QTest::newRow("the first match wins") << QStringList{yesNo, "u:No", "u:Yes"} << QStringList{"0=No"};
        QTest::newRow("two offers, one answer") << QStringList{yesNo, yesNo, "u:Yes"} << QStringList{"0=Yes", "1=Yes"};
        QTest::newRow("never repeated") << QStringList{yesNo, "u:Maybe"} << QStringList();
        QTest::newRow("options in a user message") << QStringList{"u:```options\nYes\n```", "u:Yes"} << QStringList();
        QTest::newRow("an answer before the offer") << QStringList{"u:Yes", yesNo} << QStringList();
        QTest::newRow("a pending send counts") << QStringList{yesNo, "p:No"} << QStringList{"0=No"};
        QTest::newRow("canonically equal")
            << QStringList{"b:```options\nCaf" + composedE + "\n```", "u:Caf" + decomposedE}
            << QStringList{"0=Caf" + decomposedE};
    }
    void chosenOptions()
    {
        QFETCH(QStringList, rows);
        QFETCH(QStringList, chosen);
        QList<Message> messages;
        for (int i = 0; i < rows.size(); ++i) {
            const QString &r = rows.at(i);
            const QString id = QString::number(i);
            const QString text = r.mid(2);
            if (r.startsWith(u'b')) {
                messages << msg(id, text);
            } else if (r.startsWith(u'u')) {
                messages << msg(id, text, QStringLiteral("user"));
            } else {
                Message pending = msg(QStringLiteral("pending-") + id, text, QStringLiteral("user"),
                                      QStringLiteral("sending"));
                messages << pending;
            }
        }
        QStringList got;
        const QHash<QString, QString> map = ::chosenOptions(messages);
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            got << it.key() + u'=' + it.value();
        got.sort();
        QCOMPARE(got, chosen);
        ChosenOptionsCache cache;
        QCOMPARE(cache.compute(messages), map);
    }

    // The list asks only about the rows it builds, one at a time: the same answers, for the
    // messages' ids.
    void chosenOptionsRowByRow_data() { chosenOptions_data(); }
    void chosenOptionsRowByRow()
    {
        QFETCH(QStringList, rows);
        QFETCH(QStringList, chosen);
        QList<Message> messages;
        for (int i = 0; i < rows.size(); ++i) {
            const QString &r = rows.at(i);
            const QString id = QString::number(i);
            if (r.startsWith(u'b'))
                messages << msg(id, r.mid(2));
            else if (r.startsWith(u'u'))
                messages << msg(id, r.mid(2), QStringLiteral("user"));
            else
                messages << msg(QStringLiteral("pending-") + id, r.mid(2), QStringLiteral("user"),
                                QStringLiteral("sending"));
        }
        ChosenOptionsCache cache;
        // Asked from the newest row back, as a list opened at its end asks, and twice, as a
        // list asks again on every change.
        for (int pass = 0; pass < 2; ++pass) {
            QStringList got;
            for (qsizetype i = messages.size() - 1; i >= 0; --i)
                if (const std::optional<QString> c = cache.chosenAt(messages, i))
                    got << QString::number(i) + u'=' + *c;
            got.sort();
            QCOMPARE(got, chosen);
        }
    }

    // ---- Contrast --------------------------------------------------------------------------------------

    void contrast_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("luma");
        QTest::addColumn<bool>("light");
        QTest::newRow("encre") << "encre" << 10.228 << false;
        QTest::newRow("brun") << "brun" << 103.579 << false;
        QTest::newRow("rouge") << "rouge" << 118.814 << false;
        QTest::newRow("orange") << "orange" << 156.870 << false;
        QTest::newRow("ambre") << "ambre" << 182.094 << true;
        QTest::newRow("vert") << "vert" << 156.235 << false;
        QTest::newRow("turquoise") << "turquoise" << 144.410 << false;
        QTest::newRow("bleu") << "bleu" << 131.290 << false;
        QTest::newRow("blue is bleu") << "blue" << 131.290 << false;
        QTest::newRow("violet") << "violet" << 123.609 << false;
        QTest::newRow("rose") << "rose" << 135.473 << false;
        QTest::newRow("gris") << "gris" << 163.000 << true;
        QTest::newRow("creme") << "creme" << 238.914 << true;
        QTest::newRow("Blue is unknown") << "Blue" << 238.914 << true;
        QTest::newRow("BLEU is unknown") << "BLEU" << 238.914 << true;
        QTest::newRow("empty is unknown") << "" << 238.914 << true;
        QTest::newRow("other names are unknown") << "nonesuch" << 238.914 << true;
    }
    void contrast()
    {
        QFETCH(QString, name);
        QFETCH(double, luma);
        QFETCH(bool, light);
        QVERIFY2(std::abs(botColorLuma(name) - luma) < 0.0005, qPrintable(QString::number(botColorLuma(name), 'f', 4)));
        QCOMPARE(isLightBotColor(name), light);
        QCOMPARE(isLightBotColor(name), isLightBotColor(name));
    }
};

QTEST_MAIN(TestChatRules)
#include "tst_chatrules.moc"
