#include "session/widgetsnapshot.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <QtTest>

#include <ctime>

namespace {

Bot bot(const QString &id, const QString &name, bool pinned = false)
{
    Bot b;
    b.id = id;
    b.name = name;
    b.role = QStringLiteral("r");
    b.pinned = pinned;
    b.color = QStringLiteral("bleu");
    b.shape = QStringLiteral("round");
    return b;
}

QList<JSON> list(const char *json)
{
    QList<JSON> out;
    for (const QJsonValue &v : JSON::parse(json)->toArray())
        out << JSON(v);
    return out;
}

} // namespace

class TestWidgetSnapshot : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A zone with daylight saving time, whatever the machine's: times that do not exist in
        // local time must still be read.
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }

    void exactFile()
    {
        // One of each group, one bot with a last message, in the order the widget shows them.
        SessionNeeds needs;
        needs.loaded = true;
        needs.inbox = *JSON::parse(R"({"counts":{"total":3},
            "approvals":[{"request_id":"r1","bot_id":"b1","connector_name":"Calendar","can_decide":true}],
            "failures":[{"bot":{"id":"b9","name":"Ghost"},"thread_id":"t9"}],
            "mentions":[{"id":"m1","speaker":"Cy","content":"look  at\nthis","thread":{"id":"t2"},"room_id":"r2","created_at":"2026-01-01T00:00:00Z"}]})");
        needs.approvals = list(
            R"([{"approval_id":"a1","bot_id":"b1","tool":"shell","requested_for":"u1","thread_id":"t1"}])");
        needs.secrets = list(R"([{"id":"s1","bot_id":"b2","name":"API key"}])");
        needs.questions = list(R"([{"question_id":"q1","bot_name":"Named","question":"Which one?"}])");
        Bot ada = bot(QStringLiteral("b1"), QStringLiteral("Ada"), true);
        ada.isPrimary = true;
        ada.lastMessage = Bot::LastMessage{QStringLiteral("Done.\n\nAll  good"),
                                           QStringLiteral("2025-03-04T05:06:07.891Z")};
        const QList<Bot> bots{ada, bot(QStringLiteral("b2"), QStringLiteral("Bo"))};
        const std::optional<QStringList> pins;
        const WidgetSnapshot s = WidgetSnapshot::build({needs, bots, pins, QStringLiteral("u1"), false});

        const QByteArray expected =
            R"({"all":[{"at":762757567,"color":"bleu","id":"b1","line":"Done. All good","name":"Ada","primary":true,"shape":"round"},{"color":"bleu","id":"b2","name":"Bo","shape":"round"}],"bots":[{"color":"bleu","id":"b1","name":"Ada","shape":"round"}],"count":6,"items":[{"bot":"b1","color":"bleu","id":"a1","kind":"tool_approval","name":"Ada","shape":"round","summary":"Wants to use shell","thread":"t1"},{"bot":"b1","color":"bleu","id":"r1","kind":"access_request","name":"Ada","shape":"round","summary":"Wants to use Calendar"},{"bot":"b2","color":"bleu","name":"Bo","shape":"round","summary":"Needs a key: API key"},{"color":"gris","name":"Named","shape":"idle","summary":"Which one?"}]})";
        QCOMPARE(s.toJson(), expected);
        QCOMPARE(*WidgetSnapshot::fromJson(s.toJson()), s);
    }

    void items_data()
    {
        QTest::addColumn<QByteArray>("approvals");
        QTest::addColumn<QByteArray>("inbox");
        QTest::addColumn<bool>("canApprove");
        QTest::addColumn<QStringList>("summaries");
        QTest::addColumn<QStringList>("kinds");
        QTest::newRow("four of many")
            << QByteArray(R"([{"tool":"1"},{"tool":"2"},{"tool":"3"},{"tool":"4"},{"tool":"5"},{"tool":"6"}])")
            << QByteArray(R"({"mentions":[{"content":"m"},{"content":"n"}]})") << true
            << QStringList{"Wants to use 1", "Wants to use 2", "Wants to use 3", "Wants to use 4"}
            << QStringList{"tool_approval", "tool_approval", "tool_approval", "tool_approval"};
        QTest::newRow("no right to decide") << QByteArray(R"([{"approval_id":"a"}])") << QByteArray("{}") << false
                                            << QStringList{"Wants to use a tool"} << QStringList{""};
        QTest::newRow("requested for someone else")
            << QByteArray(R"([{"approval_id":"a","requested_for":"u2"}])") << QByteArray("{}") << true
            << QStringList{"Wants to use a tool"} << QStringList{""};
        QTest::newRow("access request refused")
            << QByteArray("[]")
            << QByteArray(R"({"approvals":[{"id":"r","can_decide":false,"connector":{"name":"Drive"}}]})") << true
            << QStringList{"Wants to use Drive"} << QStringList{""};
        QTest::newRow("failure without error")
            << QByteArray("[]") << QByteArray(R"({"failures":[{}],"questions":[{"content":["a","b"]}]})") << false
            << QStringList{"a, b", "Reply failed"} << QStringList{"", ""};
        QTest::newRow("element not an object") << QByteArray(R"([5])") << QByteArray("{}") << false
                                               << QStringList{"Wants to use a tool"} << QStringList{""};
    }
    void items()
    {
        QFETCH(QByteArray, approvals);
        QFETCH(QByteArray, inbox);
        QFETCH(bool, canApprove);
        QFETCH(QStringList, summaries);
        QFETCH(QStringList, kinds);
        SessionNeeds needs{*JSON::parse(inbox), list(approvals.constData()), {}, {}, true};
        const QList<Bot> bots;
        const std::optional<QStringList> pins;
        const WidgetSnapshot s = WidgetSnapshot::build({needs, bots, pins, QStringLiteral("u1"), canApprove});
        QStringList gotSummaries, gotKinds;
        for (const auto &item : s.items) {
            gotSummaries << item.summary;
            gotKinds << item.kind.value_or(QString());
            if (!item.kind)
                QVERIFY(!item.id);
        }
        QCOMPARE(gotSummaries, summaries);
        QCOMPARE(gotKinds, kinds);
        QCOMPARE(s.count, needsCount(needs));
    }

    void pins_data()
    {
        QTest::addColumn<QVariant>("pinned"); // invalid: absent
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("own flags") << QVariant() << QStringList{"b2", "b5"};
        QTest::newRow("empty list pins nothing") << QVariant(QStringList()) << QStringList{"b1", "b2", "b3", "b4"};
        QTest::newRow("listed ones in bot order") << QVariant(QStringList{"b6", "b3"}) << QStringList{"b3", "b6"};
    }
    void pins()
    {
        QFETCH(QVariant, pinned);
        QFETCH(QStringList, ids);
        QList<Bot> bots;
        for (int i = 1; i <= 6; ++i)
            bots << bot(QStringLiteral("b%1").arg(i), QStringLiteral("Bot %1").arg(i), i == 2 || i == 5);
        SessionNeeds needs;
        needs.loaded = true;
        const std::optional<QStringList> pins = pinned.isValid() ? std::optional<QStringList>(pinned.toStringList())
                                                                 : std::nullopt;
        const WidgetSnapshot s = WidgetSnapshot::build({needs, bots, pins, {}, false});
        QStringList got;
        for (const auto &p : s.bots)
            got << p.id;
        QCOMPARE(got, ids);
        QCOMPARE(s.all->size(), 6);
    }

    void noBotsAndDuplicates()
    {
        SessionNeeds needs;
        needs.loaded = true;
        needs.approvals = list(R"([{"bot_id":"b1"}])");
        const QList<Bot> none;
        const std::optional<QStringList> pins;
        QVERIFY(WidgetSnapshot::build({needs, none, pins, {}, false}).toJson().contains(R"("all":[],"bots":[])"));
        const QList<Bot> twins{bot(QStringLiteral("b1"), QStringLiteral("First")),
                               bot(QStringLiteral("b1"), QStringLiteral("Second"))};
        const WidgetSnapshot s = WidgetSnapshot::build({needs, twins, pins, {}, false});
        QCOMPARE(s.items[0].name, QStringLiteral("First"));
        QCOMPARE(s.all->size(), 2);
    }

    void at_data()
    {
        QTest::addColumn<QString>("createdAt");
        QTest::addColumn<QString>("utc"); // empty: no time
        QTest::newRow("fraction dropped") << "2025-03-04T05:06:07.891Z"
                                          << "2025-03-04T05:06:07Z";
        QTest::newRow("no zone is utc") << "2025-03-04T05:06:07"
                                        << "2025-03-04T05:06:07Z";
        QTest::newRow("offset applied") << "2025-03-04T05:06:07+02:00"
                                        << "2025-03-04T03:06:07Z";
        QTest::newRow("negative offset with fraction") << "2025-03-04T23:30:00.5-0130"
                                                       << "2025-03-05T01:00:00Z";
        QTest::newRow("too short") << "2025-03-04T05:06"
                                   << "";
        QTest::newRow("not a date") << "yesterday at noon!!"
                                    << "";
        QTest::newRow("bad month") << "2025-13-04T05:06:07Z"
                                   << "";
        // Clocks in Berlin jump from 02:00 to 03:00 that night; the times are UTC all the same.
        QTest::newRow("in the local spring-forward gap") << "2026-03-29T02:30:00Z"
                                                         << "2026-03-29T02:30:00Z";
        QTest::newRow("in the gap with an offset") << "2026-03-29T02:30:00+01:00"
                                                   << "2026-03-29T01:30:00Z";
        QTest::newRow("in the local repeated hour") << "2026-10-25T02:30:00Z"
                                                    << "2026-10-25T02:30:00Z";
    }
    void at()
    {
        QFETCH(QString, createdAt);
        QFETCH(QString, utc);
        const auto t = WidgetSnapshot::parseAt(createdAt);
        QCOMPARE(t.has_value(), !utc.isEmpty());
        if (t)
            QCOMPARE(t->toUTC().toString(Qt::ISODate), utc);
    }

    // Read by hand, the stamps read as the pattern they once went through reads them.
    void atAsThePattern_data()
    {
        QTest::addColumn<QString>("createdAt");
        for (const char *text : {"2025-03-04T05:06:07.Z",
                                 "2025-03-04T05:06:07.",
                                 "2025-03-04T05:06:07+5",
                                 "2025-03-04T05:06:07+05:3",
                                 "2025-03-04T05:06:07+05:30 and more",
                                 "2025-03-04T05:06:07.123+0530",
                                 "2025-03-04T05:06:07+24:00",
                                 "2025-03-04T05:06:07-00:60",
                                 "2025-03-04T05:06:07Zjunk",
                                 "2025-03-04T05:06:07z",
                                 "2025-03-04 05:06:07Z",
                                 "2025-02-30T05:06:07Z",
                                 "2025-03-04T24:00:00Z",
                                 "",
                                 "2025-03-04T05:06:07+05:30:00",
                                 "2025-03-04T05:06:07+0530",
                                 "2025-03-04T05:06:07-05:3012",
                                 "2025-03-04T05:06:07.9999999999999-01:00",
                                 " 2025-03-04T05:06:07Z",
                                 "+025-03-04T05:06:07Z",
                                 "2025-3-04T05:06:07Z",
                                 "2025-03-04T05:06:60Z"})
            QTest::addRow("'%s'", text) << QString::fromUtf8(text);
        // Digits of other scripts are not digits here.
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("٢٠٢٥-03-04T05:06:07Z");
        QTest::newRow("fullwidth offset") << QString::fromUtf8("2025-03-04T05:06:07+０５:00");
    }
    void atAsThePattern()
    {
        QFETCH(QString, createdAt);
        static const QRegularExpression form(
            QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2})(?:\\.\\d+)?(Z|[+-]\\d{2}:?\\d{2})?"));
        std::optional<QDateTime> expected;
        if (const auto m = form.match(createdAt); m.hasMatch()) {
            const QDate date = QDate::fromString(m.captured(1).left(10), QStringLiteral("yyyy-MM-dd"));
            const QTime time = QTime::fromString(m.captured(1).mid(11), QStringLiteral("HH:mm:ss"));
            const QDateTime t(date, time, QTimeZone::utc());
            const QString zone = m.captured(2);
            const QString digits = QString(zone).remove(u':');
            const int hours = digits.mid(1, 2).toInt(), minutes = digits.mid(3, 2).toInt();
            if (date.isValid() && time.isValid() && t.isValid() && (zone.size() < 2 || (hours <= 23 && minutes <= 59)))
                expected = t.addSecs(
                    zone.size() < 2 ? 0 : -(hours * 3600 + minutes * 60) * (zone.startsWith(u'-') ? -1 : 1));
        }
        QCOMPARE(WidgetSnapshot::parseAt(createdAt), expected);
    }

    void collapse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("out");
        QTest::newRow("runs and breaks") << " a \n\n b\t c "
                                         << "a b c";
        QTest::newRow("cut at 140") << QString(200, u'x') << QString(140, u'x');
        // A flag is one character to the reader however many code units it takes.
        QTest::newRow("graphemes") << QString::fromUtf8("🇫🇷").repeated(150) << QString::fromUtf8("🇫🇷").repeated(140);
    }
    void collapse()
    {
        QFETCH(QString, text);
        QFETCH(QString, out);
        QCOMPARE(WidgetSnapshot::collapse(text, 140), out);
    }
};

QTEST_GUILESS_MAIN(TestWidgetSnapshot)
#include "tst_widgetsnapshot.moc"
