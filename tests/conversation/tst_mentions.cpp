#include "conversation/mentions.h"

#include <QTest>

namespace {

Teammate mate(const QString &id, const std::optional<QString> &name, const std::optional<QString> &email)
{
    return {id, name, email};
}

Bot bot(const QString &id, const QString &name, const std::optional<QString> &visibility = std::nullopt)
{
    Bot b;
    b.id = id;
    b.name = name;
    b.visibility = visibility;
    return b;
}

// Rows as "name|sub|p" (person) or "name|sub|b" (bot), easy to read in a failure.
QStringList describe(const QList<MentionOption> &rows)
{
    QStringList out;
    for (const MentionOption &r : rows)
        out << r.name + u'|' + r.sub + u'|' + (r.person ? u'p' : u'b');
    return out;
}

const std::optional<QString> none = std::nullopt;

// The organisation every case below asks about; "me" is the signed-in user.
QList<Teammate> team()
{
    return {
        mate("me", QStringLiteral("Alex"), QStringLiteral("alex@org.test")),
        mate("t1", QStringLiteral("Sam"), QStringLiteral("sam.a@org.test")),
        mate("t2", QStringLiteral("sam"), QStringLiteral("sam.b@org.test")),
        mate("t3", QStringLiteral("Samantha"), QStringLiteral("samantha@org.test")),
        mate("t4", QStringLiteral("Alex"), QStringLiteral("alex.k@org.test")),
        mate("t5", QStringLiteral("Jane Doe"), QStringLiteral("jd@org.test")),
        mate("t6", none, QStringLiteral("robin@org.test")),
        mate("t7", QStringLiteral(""), QStringLiteral("@org.test")),
        mate("t8", none, none),
        mate("t9", QStringLiteral("Chris"), QStringLiteral("kit@org.test")),
        mate("t10", QStringLiteral("Chris"), QStringLiteral("chris@org.test")),
        mate("t11", QStringLiteral("\u00C9mile"), QStringLiteral("pe@org.test")),
        mate("t12", QStringLiteral("e\u0301tienne"), QStringLiteral("x@org.test")),
    };
}

QList<Bot> bots()
{
    return {
        bot("b0", QStringLiteral("Scout")), // the chat's own bot
        bot("b1", QStringLiteral("Sage"), QStringLiteral("org")),
        bot("b2", QStringLiteral("Sandbox"), QStringLiteral("private")),
        bot("b3", QStringLiteral("Jarvis")),
        bot("b4", QStringLiteral("Sally"), QStringLiteral("team")),
    };
}

} // namespace

class TestMentions : public QObject {
    Q_OBJECT

private slots:
    void derivedTexts_data()
    {
        QTest::addColumn<QString>("name");  // null: absent
        QTest::addColumn<QString>("email"); // null: absent
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("label");
        QTest::newRow("name and email") << "Jane"
                                        << "jd@x.test"
                                        << "jd"
                                        << "Jane";
        QTest::newRow("empty name") << ""
                                    << "jd@x.test"
                                    << "jd"
                                    << "jd";
        QTest::newRow("no name") << QString() << "jd@x.test"
                                 << "jd"
                                 << "jd";
        QTest::newRow("email without @") << QString() << "jd"
                                         << "jd"
                                         << "jd";
        QTest::newRow("email beginning with @") << QString() << "@x.test"
                                                << ""
                                                << "";
        QTest::newRow("two @") << QString() << "a@b@c"
                               << "a"
                               << "a";
        QTest::newRow("neither") << QString() << QString() << ""
                                 << "";
    }
    void derivedTexts()
    {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, local);
        QFETCH(QString, label);
        const auto opt = [](const QString &s) { return s.isNull() ? std::nullopt : std::optional<QString>(s); };
        const Teammate t = mate("x", opt(name), opt(email));
        QCOMPARE(MentionOption::emailLocalPart(t), local);
        QCOMPARE(MentionOption::label(t), label);
    }

    void candidates_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("threadOpen");
        QTest::addColumn<QStringList>("rows");

        QTest::newRow("sam: namesakes show their email, case-blind")
            << "sam" << false << QStringList{"Sam|sam.a|p", "sam|sam.b|p", "Samantha||p"};
        QTest::newRow("bots after people")
            << "sa" << false
            << QStringList{"Sam|sam.a|p", "sam|sam.b|p", "Samantha||p", "Sage|Bot|b", "Sandbox|Bot|b", "Sally|Bot|b"};
        QTest::newRow("query is lowercased") << "SAMA" << false << QStringList{"Samantha||p"};
        QTest::newRow("namesake of the signed-in user still shows the email")
            << "al" << false << QStringList{"Alex|alex.k|p"};
        QTest::newRow("namesake the query filtered out still counts") << "kit" << false << QStringList{"Chris|kit|p"};
        QTest::newRow("found by email local part, listed by name") << "jd" << false << QStringList{"Jane Doe||p"};
        QTest::newRow("no name: listed by email local part") << "rob" << false << QStringList{"robin||p"};
        QTest::newRow("own bot never listed") << "sc" << false << QStringList{};
        QTest::newRow("open thread: only organisation bots")
            << "s" << true << QStringList{"Sam|sam.a|p", "sam|sam.b|p", "Samantha||p", "Sage|Bot|b"};
        QTest::newRow("no match") << "zz" << false << QStringList{};
        QTest::newRow("no trimming") << " sam" << false << QStringList{};
        QTest::newRow("accented letter matches either form")
            << QStringLiteral("e\u0301") << false
            << QStringList{QStringLiteral("\u00C9mile||p"), QStringLiteral("e\u0301tienne||p")};
        QTest::newRow("decomposed label matches a composed query")
            << QStringLiteral("\u00E9t") << false << QStringList{QStringLiteral("e\u0301tienne||p")};
        QTest::newRow("a letter never matches part of an accented one") << "e" << false << QStringList{};
    }
    void candidates()
    {
        QFETCH(QString, query);
        QFETCH(bool, threadOpen);
        QFETCH(QStringList, rows);
        const auto got = MentionOption::candidates(query, team(), bots(), QStringLiteral("me"), QStringLiteral("b0"),
                                                   threadOpen);
        QCOMPARE(describe(got), rows);
    }

    void emptyQueryListsEveryone()
    {
        const auto got = MentionOption::candidates(QString(), team(), bots(), QStringLiteral("me"),
                                                   QStringLiteral("b0"), false);
        QCOMPARE(describe(got), (QStringList{"Sam|sam.a|p", "sam|sam.b|p", "Samantha||p", "Alex|alex.k|p",
                                             "Jane Doe||p", "robin||p", "Chris|kit|p", "Chris|chris|p",
                                             QStringLiteral("\u00C9mile||p"), QStringLiteral("e\u0301tienne||p"),
                                             "Sage|Bot|b", "Sandbox|Bot|b", "Jarvis|Bot|b", "Sally|Bot|b"}));
        // Without a signed-in user no one is skipped, and both Alexes show their emails.
        const auto anonymous = MentionOption::candidates(QStringLiteral("alex"), team(), {}, std::nullopt, QString(),
                                                         true);
        QCOMPARE(describe(anonymous), (QStringList{"Alex|alex|p", "Alex|alex.k|p"}));
    }

    void rowsCompareFieldByField()
    {
        const MentionOption a{QStringLiteral("Sam"), QString(), true};
        QCOMPARE(a, (MentionOption{QStringLiteral("Sam"), QString(), true}));
        QVERIFY(a != (MentionOption{QStringLiteral("Sam"), QString(), false}));
        QVERIFY(a != (MentionOption{QStringLiteral("Sam"), QStringLiteral("sam.a"), true}));
    }

    void insert_data()
    {
        QTest::addColumn<bool>("room");
        QTest::addColumn<QString>("draft");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("query"); // null: the draft does not end in a mention

        QTest::newRow("chat") << false << "Hi @ja"
                              << "Jane"
                              << "Hi @Jane "
                              << "ja";
        QTest::newRow("chat, bare @") << false << "ask @"
                                      << "Sage"
                                      << "ask @Sage "
                                      << "";
        QTest::newRow("chat, spaces in the query") << false << "cc @jane d"
                                                   << "Jane Doe"
                                                   << "cc @Jane Doe "
                                                   << "jane d";
        QTest::newRow("chat, last @ wins") << false << "a@b @c"
                                           << "Chris"
                                           << "a@b @Chris "
                                           << "c";
        QTest::newRow("chat, 40 characters") << false << "@" + QString(40, u'x') << "X"
                                             << "@X " << QString(40, u'x');
        QTest::newRow("chat, 41 characters") << false << "@" + QString(41, u'x') << "X"
                                             << "@" + QString(41, u'x') << QString();
        QTest::newRow("chat, line break after") << false << "@ja\nmore"
                                                << "Jane"
                                                << "@ja\nmore" << QString();
        QTest::newRow("chat, line break at the end") << false << "@ja\n"
                                                     << "Jane"
                                                     << "@ja\n"
                                                     << QString();
        QTest::newRow("chat, no @") << false << "hello"
                                    << "Jane"
                                    << "hello" << QString();
        QTest::newRow("room") << true << "hey @bo"
                              << "Bob"
                              << "hey @Bob "
                              << "bo";
        QTest::newRow("room, letters beyond ASCII")
            << true << QStringLiteral("hey @j\u00F6") << QStringLiteral("J\u00F6rg")
            << QStringLiteral("hey @J\u00F6rg ") << QStringLiteral("j\u00F6");
        QTest::newRow("room, a space ends the word") << true << "hey @bo b"
                                                     << "Bob"
                                                     << "hey @bo b" << QString();
    }
    void insert()
    {
        QFETCH(bool, room);
        QFETCH(QString, draft);
        QFETCH(QString, name);
        QFETCH(QString, result);
        QFETCH(QString, query);
        const QRegularExpression &pattern = room ? MentionOption::roomPattern() : MentionOption::chatPattern();
        QVERIFY(pattern.isValid());
        QCOMPARE(MentionOption::insert(name, draft, pattern), result);
        const auto found = MentionOption::query(draft, pattern);
        QCOMPARE(found.has_value(), !query.isNull());
        if (found)
            QCOMPARE(*found, query);
    }

    void decodeTeammate()
    {
        const auto list = decodeJsonText<QList<Teammate>>(
            R"([{"id":"t1","name":"Sam","email":"s@x.test","role":"admin"},{"id":"t2","name":null}])",
            KeyStyle::SnakeCase);
        QVERIFY(list);
        QCOMPARE(*list, (QList<Teammate>{mate("t1", QStringLiteral("Sam"), QStringLiteral("s@x.test")),
                                         mate("t2", none, none)}));
        QVERIFY(!decodeJsonText<Teammate>(R"({"name":"No id"})", KeyStyle::SnakeCase));
        QVERIFY(!decodeJsonText<Teammate>(R"({"id":"t3","email":7})", KeyStyle::SnakeCase));
    }
};

QTEST_GUILESS_MAIN(TestMentions)
#include "tst_mentions.moc"
