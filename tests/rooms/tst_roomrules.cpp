// The room's rules as tables: which messages show, members and addable bots, who a message
// mentions, the typing line and the texts made of names.

#include "rooms/roomrules.h"

#include <QJsonObject>
#include <QLocale>
#include <QtTest>

namespace {

Bot bot(const QString &id, const QString &name, std::optional<QString> visibility = QStringLiteral("org"))
{
    Bot b;
    b.id = id;
    b.name = name;
    b.color = QStringLiteral("vert");
    b.shape = QStringLiteral("egg");
    b.visibility = std::move(visibility);
    return b;
}

Message msg(const QString &id, std::optional<QString> role, const QString &content, const QString &status,
            const QString &kind = QStringLiteral("text"))
{
    Message m;
    m.id = id;
    m.role = std::move(role);
    m.content = content;
    m.status = status;
    m.kind = kind;
    if (m.role == QStringLiteral("user"))
        m.userId = QStringLiteral("u1");
    else if (m.role)
        m.botId = QStringLiteral("b1");
    return m;
}

QStringList names(const QList<Bot> &bots)
{
    QStringList out;
    for (const Bot &b : bots)
        out << b.name;
    return out;
}

Room room(const QStringList &memberIds, const QString &createdBy = QStringLiteral("u9"))
{
    Room r;
    r.id = QStringLiteral("r1");
    r.name = QStringLiteral("Launch");
    r.createdBy = createdBy;
    for (const QString &id : memberIds)
        r.bots.append(Room::Member{id, id});
    return r;
}

} // namespace

class TestRoomRules : public QObject {
    Q_OBJECT
private slots:
    // Names are joined in the app's language: US English here.
    void initTestCase() { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }

    void visibility_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("shown");
        QTest::newRow("pass") << "assistant"
                              << "(pass)"
                              << "completed"
                              << "text" << false;
        QTest::newRow("pass with spaces") << "assistant"
                                          << "  (pass)\t"
                                          << "completed"
                                          << "text" << false;
        QTest::newRow("pass with a no-break space") << "assistant"
                                                    << "\u00a0(pass)"
                                                    << "completed"
                                                    << "text" << false;
        QTest::newRow("quiet") << "assistant"
                               << "(quiet)"
                               << "completed"
                               << "text" << false;
        QTest::newRow("Pass") << "assistant"
                              << "(Pass)"
                              << "completed"
                              << "text" << true;
        QTest::newRow("pass ok") << "assistant"
                                 << "(pass) ok"
                                 << "completed"
                                 << "text" << true;
        QTest::newRow("passed") << "assistant"
                                << "(passed)"
                                << "completed"
                                << "text" << true;
        QTest::newRow("pass, then a line") << "assistant"
                                           << "(pass)\nok"
                                           << "completed"
                                           << "text" << true;
        QTest::newRow("a line, then pass") << "assistant"
                                           << "ok\n(pass)"
                                           << "completed"
                                           << "text" << true;
        QTest::newRow("pass still streaming") << "assistant"
                                              << "(pass)"
                                              << "processing"
                                              << "text" << true;
        QTest::newRow("a user's pass") << "user"
                                       << "(pass)"
                                       << "completed"
                                       << "text" << true;
        QTest::newRow("waiting bot text") << "assistant"
                                          << ""
                                          << "waiting"
                                          << "text" << false;
        QTest::newRow("processing bot text") << "assistant"
                                             << ""
                                             << "processing"
                                             << "text" << true;
        QTest::newRow("waiting bot event") << "assistant"
                                           << ""
                                           << "waiting"
                                           << "event" << true;
        QTest::newRow("waiting user text") << "user"
                                           << "hi"
                                           << "waiting"
                                           << "text" << true;
    }
    void visibility()
    {
        QFETCH(QString, role);
        QFETCH(QString, content);
        QFETCH(QString, status);
        QFETCH(QString, kind);
        QFETCH(bool, shown);
        QCOMPARE(roomrules::isShown(msg(QStringLiteral("m"), role, content, status, kind)), shown);
    }

    void authorship()
    {
        Message m;
        QVERIFY(roomrules::isBotAuthored(m)); // neither role, bot nor user: a bot's
        m.userId = QStringLiteral("u1");
        QVERIFY(!roomrules::isBotAuthored(m));
        m.botId = QStringLiteral("b1");
        QVERIFY(roomrules::isBotAuthored(m));
        m.role = QStringLiteral("user");
        QVERIFY(!roomrules::isBotAuthored(m));
    }

    void membersAndAddable_data()
    {
        QTest::addColumn<QStringList>("memberIds");
        QTest::addColumn<bool>("canEdit");
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<QStringList>("addable");
        QTest::newRow("editor") << QStringList{"b2", "b1"} << true << QStringList{"Nova", "Atlas"}
                                << QStringList{"Bee", "Zed", "atlas"};
        QTest::newRow("not an editor") << QStringList{"b2", "b1"} << false << QStringList{"Nova", "Atlas"}
                                       << QStringList{};
        QTest::newRow("unknown member") << QStringList{"b9", "b1"} << true << QStringList{"Atlas"}
                                        << QStringList{"Bee", "Nova", "Zed", "atlas"};
        QTest::newRow("no members") << QStringList{} << true << QStringList{}
                                    << QStringList{"Atlas", "Bee", "Nova", "Zed", "atlas"};
    }
    void membersAndAddable()
    {
        QFETCH(QStringList, memberIds);
        QFETCH(bool, canEdit);
        QFETCH(QStringList, members);
        QFETCH(QStringList, addable);
        const QHash<QString, Bot> bots = roomrules::keyed(
            {bot("b1", "Atlas"), bot("b2", "Nova"), bot("b3", "Zed", std::nullopt), bot("b4", "atlas"),
             bot("b5", "Bee"), bot("b6", "Secret", QStringLiteral("private")), bot("b1", "Shadowed")});
        const std::optional<Room> r = room(memberIds);
        QCOMPARE(names(roomrules::members(r, bots)), members);
        QCOMPARE(names(roomrules::addable(r, canEdit, bots)), addable);
        QVERIFY(roomrules::members(std::nullopt, bots).isEmpty());
        QVERIFY(roomrules::addable(std::nullopt, true, bots).isEmpty());
    }

    void equalNamesKeepAStableOrder()
    {
        const QHash<QString, Bot> bots = roomrules::keyed({bot("b9", "Nova"), bot("b2", "Nova"), bot("b5", "Nova")});
        const QList<Bot> once = roomrules::addable(room({}), true, bots);
        QStringList ids;
        for (const Bot &b : once)
            ids << b.id;
        QCOMPARE(ids, (QStringList{"b2", "b5", "b9"}));
    }

    void mentions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<QStringList>("mentioned");
        const QStringList nova{"Nova"};
        QTest::newRow("hi @nova") << "hi @nova" << nova << QStringList{} << nova;
        QTest::newRow("@Nova please") << "@Nova please" << nova << QStringList{} << nova;
        QTest::newRow("ends in @NOVA") << "tell @NOVA" << nova << QStringList{} << nova;
        QTest::newRow("@novas") << "@novas" << nova << QStringList{} << QStringList{};
        QTest::newRow("@nova2") << "@nova2" << nova << QStringList{} << QStringList{};
        QTest::newRow("@nova_bot") << "@nova_bot" << nova << QStringList{} << nova;
        QTest::newRow("@nova-bot") << "@nova-bot" << nova << QStringList{} << nova;
        QTest::newRow("second occurrence") << "see @novas and @nova" << nova << QStringList{} << nova;
        QTest::newRow("x@nova") << "x@nova" << nova << QStringList{} << nova;
        QTest::newRow("member takes it") << "@nova lab, hi" << nova << QStringList{"Nova Lab"} << QStringList{};
        QTest::newRow("member shorter text") << "@nova, hi" << nova << QStringList{"Nova Lab"} << nova;
        QTest::newRow("member same name") << "@nova" << nova << QStringList{"nova"} << QStringList{};
        QTest::newRow("longer candidate, shorter member")
            << "@nova lab" << QStringList{"Nova Lab"} << QStringList{"Nova"} << QStringList{"Nova Lab"};
        QTest::newRow("both candidates") << "@nova lab" << QStringList{"Nova", "Nova Lab"} << QStringList{}
                                         << QStringList{"Nova", "Nova Lab"};
        QTest::newRow("empty name") << "@ hello" << QStringList{""} << QStringList{} << QStringList{};
        QTest::newRow("candidates' order")
            << "@zed and @ann" << QStringList{"Ann", "Zed"} << QStringList{} << QStringList{"Ann", "Zed"};
        QTest::newRow("accented, composed either way")
            << QString::fromUtf8("@Zoe\xcc\x81 hi") << QStringList{QString::fromUtf8("Zo\xc3\xa9")} << QStringList{}
            << QStringList{QString::fromUtf8("Zo\xc3\xa9")};
        QTest::newRow("an e-mail mentions nobody")
            << "mail ann@example.com" << QStringList{"Nova"} << QStringList{} << QStringList{};
    }
    void mentions()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, candidates);
        QFETCH(QStringList, members);
        QFETCH(QStringList, mentioned);
        QList<Bot> c, m;
        int i = 0;
        for (const QString &n : candidates)
            c << bot(QStringLiteral("c%1").arg(i++), n);
        for (const QString &n : members)
            m << bot(QStringLiteral("m%1").arg(i++), n);
        QCOMPARE(names(roomrules::mentionedBots(text, c, m)), mentioned);
    }

    void listFormatting_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("joined");
        QTest::newRow("none") << "en_US" << QStringList{} << "";
        QTest::newRow("one") << "en_US" << QStringList{"Ann"} << "Ann";
        QTest::newRow("two") << "en_US" << QStringList{"Ann", "Zed"} << "Ann and Zed";
        QTest::newRow("three") << "en_US" << QStringList{"Nova", "Atlas", "Forge"} << "Nova, Atlas, and Forge";
        QTest::newRow("a name with a comma") << "en_US" << QStringList{"Lee, Sam", "Ann"} << "Lee, Sam and Ann";
        QTest::newRow("commas in three") << "en_US" << QStringList{"A, B", "C", "D, E"} << "A, B, C, and D, E";
        // The app's language decides the words and the commas.
        QTest::newRow("British English") << "en_GB" << QStringList{"Nova", "Atlas", "Forge"} << "Nova, Atlas and Forge";
        QTest::newRow("German") << "de_DE" << QStringList{"Nova", "Atlas", "Forge"} << "Nova, Atlas und Forge";
        QTest::newRow("French, two") << "fr_FR" << QStringList{"Nova", "Atlas"} << "Nova et Atlas";
    }
    void listFormatting()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, names);
        QFETCH(QString, joined);
        QLocale::setDefault(QLocale(locale));
        const QString got = roomrules::joinNames(names);
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        QCOMPARE(got, joined);
    }

    void confirmationTexts()
    {
        QCOMPARE(roomrules::confirmTitle({bot("b1", "Nova")}, QStringLiteral("Launch")),
                 QStringLiteral("Add Nova to Launch?"));
        QCOMPARE(roomrules::confirmTitle({bot("b1", "Nova"), bot("b2", "Atlas")}, QStringLiteral("Launch")),
                 QStringLiteral("Add Nova and Atlas to Launch?"));
        QCOMPARE(roomrules::confirmBody(1), QStringLiteral("It joins the room and can reply."));
        QCOMPARE(roomrules::confirmBody(2), QStringLiteral("They join the room and can reply."));
        QCOMPARE(roomrules::botCount(0), QStringLiteral("0 bots"));
        QCOMPARE(roomrules::botCount(1), QStringLiteral("1 bot"));
        QCOMPARE(roomrules::botCount(5), QStringLiteral("5 bots"));
    }

    void typingLine()
    {
        const QHash<QString, Bot> bots = roomrules::keyed({bot("b1", "Zed"), bot("b2", "Ann")});
        Message a = msg("a", QStringLiteral("assistant"), "", "processing");
        Message a2 = msg("a2", QStringLiteral("assistant"), "", "pending");
        QCOMPARE(roomrules::typingLine({a, a2}, bots), QStringLiteral("Zed is typing\u2026"));
        Message b = msg("b", QStringLiteral("assistant"), "", "pending");
        b.botId = QStringLiteral("b2");
        QCOMPARE(roomrules::typingLine({a, b}, bots), QStringLiteral("Ann and Zed are typing\u2026"));
        Message done = msg("c", QStringLiteral("assistant"), "x", "completed");
        QVERIFY(!roomrules::typingLine({done}, bots));
        Message nameless = msg("d", std::nullopt, "", "processing");
        QVERIFY(!roomrules::typingLine({nameless}, bots));
        nameless.speaker = QStringLiteral("Guest");
        QCOMPARE(roomrules::typingLine({nameless}, bots), QStringLiteral("Guest is typing\u2026"));
    }

    void sendersAndAuthors()
    {
        const QHash<QString, Bot> bots = roomrules::keyed({bot("b1", "Atlas")});
        Message viaMeta;
        viaMeta.meta = JSON(QJsonObject{{"bot_id", "b1"}});
        QCOMPARE(roomrules::botFor(viaMeta, bots)->name, QStringLiteral("Atlas"));
        viaMeta.meta = JSON(QJsonObject{{"bot_id", 1}});
        QVERIFY(!roomrules::botFor(viaMeta, bots));
        Message m;
        QCOMPARE(roomrules::authorKey(m), QStringLiteral("s"));
        m.speaker = QStringLiteral("Kim");
        QCOMPARE(roomrules::authorKey(m), QStringLiteral("sKim"));
        m.userId = QStringLiteral("u2");
        QCOMPARE(roomrules::authorKey(m), QStringLiteral("uu2"));
        m.botId = QStringLiteral("b1");
        QCOMPARE(roomrules::authorKey(m), QStringLiteral("b1"));
        QCOMPARE(roomrules::senderName(m, bots.value("b1")), QStringLiteral("Kim"));
        m.speaker.reset();
        QCOMPARE(roomrules::senderName(m, bots.value("b1")), QStringLiteral("Atlas"));
        QCOMPARE(roomrules::senderName(m, std::nullopt), QStringLiteral("Someone"));
    }

    void senderLines()
    {
        Message u = msg("u", QStringLiteral("user"), "hi", "completed");
        Message a1 = msg("a1", QStringLiteral("assistant"), "one", "completed");
        Message a2 = msg("a2", QStringLiteral("assistant"), "two", "completed");
        Message ev = msg("e", QStringLiteral("assistant"), "", "completed", QStringLiteral("event"));
        Message teammate = msg("t", QStringLiteral("user"), "yo", "completed");
        teammate.userId = QStringLiteral("u2");
        const QList<Message> rows{a1, a2, u, a1, ev, a2, teammate, teammate};
        QList<bool> lines;
        for (qsizetype i = 0; i < rows.size(); ++i)
            lines << roomrules::hasSenderLine(rows, i, QStringLiteral("u1"));
        // The user's own rows have no line; a teammate's run has one, as a bot's does.
        QCOMPARE(lines, (QList<bool>{true, false, false, true, false, false, true, false}));
    }

    void mentionOptions_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("lone @") << "hi @" << QStringList{"Alpha", "Nova", "Alphabet", "Zed"};
        QTest::newRow("@al") << "@al" << QStringList{"Alpha", "Alphabet"};
        QTest::newRow("@Alpha typed out") << "@Alpha" << QStringList{"Alphabet"};
        QTest::newRow("@al and a space") << "@al " << QStringList{};
        QTest::newRow("no @") << "hello" << QStringList{};
    }
    void mentionOptions()
    {
        QFETCH(QString, draft);
        QFETCH(QStringList, options);
        const QList<Bot> members{bot("b1", "Alpha"), bot("b2", "Nova")};
        const QList<Bot> addable{bot("b3", "Alphabet"), bot("b4", "Zed")};
        QCOMPARE(names(roomrules::mentionOptions(draft, members, addable)), options);
    }

    void addingFromThePopover_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<QString>("after");
        QTest::newRow("Hello") << "Hello"
                               << "Hello @Nova ";
        QTest::newRow("empty") << ""
                               << "@Nova ";
        QTest::newRow("Hello and a space") << "Hello "
                                           << "Hello @Nova ";
    }
    void addingFromThePopover()
    {
        QFETCH(QString, draft);
        QFETCH(QString, after);
        QCOMPARE(roomrules::withMention(draft, QStringLiteral("Nova")), after);
    }
};

QTEST_GUILESS_MAIN(TestRoomRules)
#include "tst_roomrules.moc"
