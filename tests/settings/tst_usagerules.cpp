// The usage pane's figures without widgets, in the en_US locale against a pinned clock: the
// ranges' dates and queries, money, compact counts, response times, provider and source names,
// the tiles, the conversations, the plan line, the daily points and the breakdown table.

#include "settings/usagemodel.h"
#include "support/testsupport.h"

#include <QtTest>

Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(Usage::Line)

namespace {

const QLocale us(QLocale::English, QLocale::UnitedStates);

QDateTime at(int y, int m, int d, int h = 15, int min = 30)
{
    return QDateTime(QDate(y, m, d), QTime(h, min));
}

Usage::Line costLine(std::optional<double> cost, const QString &name = {})
{
    Usage::Line l;
    l.costUsd = cost;
    if (!name.isEmpty())
        l.name = name;
    return l;
}

} // namespace

class TestUsageRules : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { testsupport::failOnUnexpectedWarnings(); }
    void queries_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("range");
        QTest::addColumn<QString>("query");
        QTest::newRow("month on 31 March") << at(2025, 3, 31) << "month"
                                           << "from=2025-03-01&to=2025-03-31";
        QTest::newRow("last on 31 March") << at(2025, 3, 31) << "last"
                                          << "from=2025-02-01&to=2025-02-28";
        QTest::newRow("7d on 31 March") << at(2025, 3, 31) << "7d"
                                        << "from=2025-03-25&to=2025-03-31";
        QTest::newRow("last in January") << at(2025, 1, 15) << "last"
                                         << "from=2024-12-01&to=2024-12-31";
        QTest::newRow("last in March of a leap year") << at(2024, 3, 1, 0, 0) << "last"
                                                      << "from=2024-02-01&to=2024-02-29";
        QTest::newRow("7d across the new year") << at(2025, 1, 3) << "7d"
                                                << "from=2024-12-28&to=2025-01-03";
        QTest::newRow("month on the first, midnight") << at(2025, 2, 1, 0, 0) << "month"
                                                      << "from=2025-02-01&to=2025-02-28";
        QTest::newRow("month in December") << at(2025, 12, 31, 23, 59) << "month"
                                           << "from=2025-12-01&to=2025-12-31";
        QTest::newRow("unknown tag is the month") << at(2025, 3, 31) << "year"
                                                  << "from=2025-03-01&to=2025-03-31";
        QTest::newRow("custom as picked") << at(2025, 3, 31) << "custom"
                                          << "from=2025-01-10&to=2025-01-05";
    }
    void queries()
    {
        QFETCH(QDateTime, now);
        QFETCH(QString, range);
        QFETCH(QString, query);
        // A reversed custom range goes out as it was picked.
        const auto dates = usage::rangeDates(range, at(2025, 1, 10), at(2025, 1, 5), now);
        QCOMPARE(usage::query(dates), query);
    }

    void sevenDaysKeepTheTimeOfDay()
    {
        const auto dates = usage::rangeDates(QStringLiteral("7d"), {}, {}, at(2025, 3, 31, 9, 15));
        QCOMPARE(dates.first, at(2025, 3, 25, 9, 15));
        QCOMPARE(dates.second, at(2025, 3, 31, 9, 15));
        QCOMPARE(usage::monthStart(at(2025, 3, 31)), at(2025, 3, 1, 0, 0));
    }

    void money_data()
    {
        QTest::addColumn<std::optional<double>>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("grouping and cents") << std::optional<double>(1234.5) << "$1,234.50";
        QTest::newRow("missing is zero") << std::optional<double>() << "$0.00";
        QTest::newRow("rounded") << std::optional<double>(0.005) << "$0.01";
        QTest::newRow("negative") << std::optional<double>(-3) << "-$3.00";
        QTest::newRow("millions") << std::optional<double>(2500000) << "$2,500,000.00";
    }
    void money()
    {
        QFETCH(std::optional<double>, value);
        QFETCH(QString, text);
        QCOMPARE(usage::money(value, us), text);
        // Without a locale of the user's own, dollars read the same.
        QCOMPARE(usage::money(value, QLocale::c()), text);
    }

    void moneyElsewhere()
    {
        QCOMPARE(usage::money(1234.5, QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("1.234,50\u00a0US$"));
    }

    void counts_data()
    {
        QTest::addColumn<std::optional<double>>("value");
        QTest::addColumn<QString>("compact");
        QTest::addColumn<QString>("whole");
        QTest::addColumn<QString>("plain");
        QTest::newRow("missing") << std::optional<double>() << "0"
                                 << "0"
                                 << "0";
        QTest::newRow("small") << std::optional<double>(999) << "999"
                               << "999"
                               << "999";
        QTest::newRow("1.5K") << std::optional<double>(1500) << "1.5K"
                              << "1,500"
                              << "1,500";
        QTest::newRow("1K") << std::optional<double>(1000) << "1K"
                            << "1,000"
                            << "1,000";
        QTest::newRow("12K") << std::optional<double>(12345) << "12K"
                             << "12,345"
                             << "12,345";
        QTest::newRow("123K") << std::optional<double>(123456) << "123K"
                              << "123,456"
                              << "123,456";
        QTest::newRow("rounds up to 1M") << std::optional<double>(999960) << "1M"
                                         << "999,960"
                                         << "999,960";
        QTest::newRow("3.4M") << std::optional<double>(3400000) << "3.4M"
                              << "3,400,000"
                              << "3,400,000";
        QTest::newRow("billions") << std::optional<double>(2.5e9) << "2.5B"
                                  << "2,500,000,000"
                                  << "2,500,000,000";
        QTest::newRow("fraction") << std::optional<double>(1.9) << "1.9"
                                  << "1"
                                  << "1.9";
        QTest::newRow("negative fraction truncates toward zero") << std::optional<double>(-1.9) << "-1.9"
                                                                 << "-1"
                                                                 << "-1.9";
    }
    void counts()
    {
        QFETCH(std::optional<double>, value);
        QFETCH(QString, compact);
        QFETCH(QString, whole);
        QFETCH(QString, plain);
        QCOMPARE(usage::compactCount(value, us), compact);
        QCOMPARE(usage::wholeCount(value, us), whole);
        QCOMPARE(usage::plainNumber(value, us), plain);
    }

    void responseTimes_data()
    {
        QTest::addColumn<std::optional<double>>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing") << std::optional<double>() << "\u2013";
        QTest::newRow("999.9") << std::optional<double>(999.9) << "999 ms";
        QTest::newRow("850") << std::optional<double>(850) << "850 ms";
        QTest::newRow("1000") << std::optional<double>(1000) << "1.0 s";
        QTest::newRow("2380") << std::optional<double>(2380) << "2.4 s";
        QTest::newRow("zero") << std::optional<double>(0) << "0 ms";
    }
    void responseTimes()
    {
        QFETCH(std::optional<double>, ms);
        QFETCH(QString, text);
        QCOMPARE(usage::avgResponse(ms), text);
    }

    void names_data()
    {
        QTest::addColumn<std::optional<QString>>("provider");
        QTest::addColumn<QString>("providerName");
        QTest::addColumn<std::optional<QString>>("source");
        QTest::addColumn<QString>("sourceName");
        QTest::newRow("known") << std::optional<QString>("xai") << "xAI Grok" << std::optional<QString>("webhook")
                               << "Webhooks";
        QTest::newRow("known too") << std::optional<QString>("google") << "Google Gemini"
                                   << std::optional<QString>("routine") << "Automations";
        QTest::newRow("raw when unknown")
            << std::optional<QString>("mistral") << "mistral" << std::optional<QString>("cron") << "cron";
        QTest::newRow("missing") << std::optional<QString>() << "" << std::optional<QString>() << "";
        QTest::newRow("case matters") << std::optional<QString>("OpenAI") << "OpenAI" << std::optional<QString>("Chat")
                                      << "Chat";
    }
    void names()
    {
        QFETCH(std::optional<QString>, provider);
        QFETCH(QString, providerName);
        QFETCH(std::optional<QString>, source);
        QFETCH(QString, sourceName);
        QCOMPARE(usage::providerName(provider), providerName);
        QCOMPARE(usage::sourceName(source), sourceName);
    }

    void colours()
    {
        QCOMPARE(usage::usageBlue(), QColor(36, 131, 255));
        QCOMPARE(usage::ownKeysGrey(), QColor(143, 141, 138));
    }

    void viewAndPlanRules()
    {
        QVERIFY(!usage::isPersonal(std::nullopt));
        Usage u;
        QVERIFY(usage::isPersonal(u));
        u.byModel = QList<Usage::Line>();
        QVERIFY(!usage::isPersonal(u));

        QVERIFY(!usage::showsPlan(std::nullopt));
        Me me;
        QVERIFY(!usage::showsPlan(me));
        me.org = Me::Org{QStringLiteral("o"), QStringLiteral("Org"), std::nullopt};
        QVERIFY(!usage::showsPlan(me));
        for (const char *role : {"owner", "admin"}) {
            me.org->role = QString::fromLatin1(role);
            QVERIFY(usage::showsPlan(me));
        }
        for (const char *role : {"member", "Owner", ""}) {
            me.org->role = QString::fromLatin1(role);
            QVERIFY(!usage::showsPlan(me));
        }
    }

    void organisationTiles()
    {
        // Before any reply: zeros, no progress.
        QList<usage::Tile> tiles = usage::organisationTiles(std::nullopt, us);
        QCOMPARE(tiles.size(), 4);
        QCOMPARE(tiles[0].value, QStringLiteral("$0.00"));
        QCOMPARE(tiles[0].label, QStringLiteral("This month"));
        QVERIFY(!tiles[0].progress);
        QCOMPARE(tiles[1].label, QStringLiteral("Projected"));
        QCOMPARE(tiles[2].label, QStringLiteral("Vantrel Bot tokens"));
        QVERIFY(!tiles[2].progress);
        QCOMPARE(tiles[3].label, QStringLiteral("Your keys"));

        Usage u;
        u.monthToDateUsd = 620;
        u.budgetUsd = 500;
        u.includedUsd = 200;
        u.platformUsd = 50;
        u.byoUsd = 12.5;
        u.projectedMonthUsd = 900;
        tiles = usage::organisationTiles(u, us);
        QCOMPARE(tiles[0].value, QStringLiteral("$620.00"));
        QCOMPARE(tiles[0].label, QStringLiteral("This month \u00b7 of $500.00 budget"));
        QCOMPARE(tiles[0].progress, std::optional<double>(1.0)); // over budget: a full bar
        QCOMPARE(tiles[1].value, QStringLiteral("$900.00"));
        QCOMPARE(tiles[2].label, QStringLiteral("Vantrel Bot tokens \u00b7 of $200.00"));
        QCOMPARE(tiles[2].progress, std::optional<double>(0.25));
        QCOMPARE(tiles[3].value, QStringLiteral("$12.50"));

        u.budgetUsd = 0;
        u.includedUsd = 0;
        u.platformUsd = -5; // a refund: an empty bar, never a negative one
        tiles = usage::organisationTiles(u, us);
        QCOMPARE(tiles[0].label, QStringLiteral("This month"));
        QVERIFY(!tiles[0].progress);
        QCOMPARE(tiles[2].label, QStringLiteral("Vantrel Bot tokens"));
        QVERIFY(!tiles[2].progress);
        u.includedUsd = 100;
        QCOMPARE(usage::organisationTiles(u, us)[2].progress, std::optional<double>(0.0));
    }

    void personalTiles()
    {
        Usage u;
        u.monthToDateUsd = 18.42;
        u.calls = 1234;
        const QList<usage::Tile> tiles = usage::personalTiles(u, us);
        QCOMPARE(tiles.size(), 2);
        QCOMPARE(tiles[0].value, QStringLiteral("$18.42"));
        QCOMPARE(tiles[0].label, QStringLiteral("This month"));
        QCOMPARE(tiles[1].value, QStringLiteral("1,234"));
        QCOMPARE(tiles[1].label, QStringLiteral("Model calls"));
        QVERIFY(!tiles[0].progress && !tiles[1].progress);
    }

    void conversations()
    {
        Usage u;
        QVERIFY(usage::conversations(u, us).isEmpty());
        auto top = [](std::optional<QString> title, std::optional<QString> bot, std::optional<QString> room,
                      std::optional<double> calls, std::optional<double> cost) {
            return Usage::Top{title, bot, room, calls, cost};
        };
        u.topThreads = QList<Usage::Top>{top(QStringLiteral("Launch"), QStringLiteral("Scout"), {}, 3, 4.5),
                                         top({}, {}, QStringLiteral("r1"), 1.9, {}), top({}, {}, {}, {}, 1234.567),
                                         top(QStringLiteral(""), QStringLiteral(""), {}, 1, 0)};
        const QList<usage::Conversation> rows = usage::conversations(u, us);
        QCOMPARE(rows.size(), 4); // the reply's order, none cut
        QCOMPARE(rows[0].title, QStringLiteral("Launch"));
        QCOMPARE(rows[0].detail, QStringLiteral("Scout \u00b7 3 calls"));
        QCOMPARE(rows[0].cost, QStringLiteral("$4.50"));
        QCOMPARE(rows[1].title, QStringLiteral("Room"));
        QCOMPARE(rows[1].detail, QStringLiteral("1 call"));
        QCOMPARE(rows[1].cost, QStringLiteral("$0.00"));
        QCOMPARE(rows[2].title, QStringLiteral("Untitled"));
        QCOMPARE(rows[2].detail, QStringLiteral("0 calls"));
        QCOMPARE(rows[2].cost, QStringLiteral("$1,234.57"));
        // Present but empty texts are shown as they are.
        QCOMPARE(rows[3].title, QString());
        QCOMPARE(rows[3].detail, QStringLiteral(" \u00b7 1 call"));
    }

    void planLine()
    {
        QCOMPARE(usage::planLine(std::nullopt, us), QStringLiteral("Current plan: Vantrel Bot"));
        Usage u;
        QCOMPARE(usage::planLine(u, us), QStringLiteral("Current plan: Vantrel Bot"));
        u.plan = Usage::Plan{QStringLiteral("Team"), 200};
        QCOMPARE(usage::planLine(u, us), QStringLiteral("Current plan: Team \u00b7 $200.00 included / month"));
        u.plan = Usage::Plan{QStringLiteral("Team"), std::nullopt};
        u.includedUsd = 100;
        QCOMPARE(usage::planLine(u, us), QStringLiteral("Current plan: Team \u00b7 $100.00 included / month"));
        u.plan = Usage::Plan{std::nullopt, 0};
        QCOMPARE(usage::planLine(u, us), QStringLiteral("Current plan: Vantrel Bot \u00b7 $0.00 included / month"));
    }

    void dayPoints()
    {
        Usage u;
        QVERIFY(usage::dayPoints(u).isEmpty());
        u.byDay = QList<Usage::Day>{{QStringLiteral("2025-03-07T10:00:00Z"), 2, 3},
                                    {QStringLiteral("March 8"), 1, 1},
                                    {QStringLiteral("25-03-09"), 1, 1},
                                    {QStringLiteral("2025-3-10"), 1, 1},
                                    {QStringLiteral("2025-03-11"), std::nullopt, std::nullopt},
                                    {QStringLiteral("2025-02-30"), 1, 1},
                                    {QString(), 1, 1}};
        const QList<usage::DayPoint> points = usage::dayPoints(u);
        QCOMPARE(points.size(), 2);
        QCOMPARE(points[0].date, QDate(2025, 3, 7));
        QCOMPARE(points[0].platform + points[0].byo, 5.0);
        QCOMPARE(points[1].date, QDate(2025, 3, 11));
        QVERIFY(usage::anyCost(points));
        QVERIFY(!usage::anyCost({points[1]}));
        QVERIFY(!usage::anyCost({}));
    }

    void chartDays()
    {
        QCOMPARE(usage::chartDays({at(2025, 3, 1), at(2025, 3, 31)}).size(), 31);
        QCOMPARE(usage::chartDays({at(2025, 3, 25, 9), at(2025, 3, 31, 9)}).first(), QDate(2025, 3, 25));
        QCOMPARE(usage::chartDays({at(2025, 3, 5), at(2025, 3, 5)}).size(), 1);
        // Reversed: nothing to draw, never an inverted axis.
        QVERIFY(usage::chartDays({at(2025, 3, 6), at(2025, 3, 5)}).isEmpty());
        QVERIFY(usage::chartDays({QDateTime(), at(2025, 3, 5)}).isEmpty());
        // Decades are drawn by their last years only.
        const QList<QDate> long_ = usage::chartDays({at(1900, 1, 1), at(2025, 3, 5)});
        QCOMPARE(long_.size(), 3 * 366);
        QCOMPARE(long_.last(), QDate(2025, 3, 5));
    }

    void breakdownLookUp()
    {
        Usage u;
        u.byModel = QList<Usage::Line>{costLine(1)};
        u.bySource = QList<Usage::Line>{costLine(1), costLine(2)};
        QCOMPARE(usage::lines(u, QStringLiteral("model")).size(), 1);
        QCOMPARE(usage::lines(u, QStringLiteral("source")).size(), 2);
        QVERIFY(usage::lines(u, QStringLiteral("bot")).isEmpty());
        QVERIFY(usage::lines(u, QStringLiteral("year")).isEmpty());
        QVERIFY(usage::lines(std::nullopt, QStringLiteral("model")).isEmpty());
    }

    void breakdownOrderAndBars_data()
    {
        QTest::addColumn<QList<std::optional<double>>>("costs");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<QList<double>>("bars");
        using C = QList<std::optional<double>>;
        QTest::newRow("5, 2, missing") << C{2, std::nullopt, 5} << QStringList{"c", "a", "b"}
                                       << QList<double>{40, 16, 0};
        QTest::newRow("equal costs keep the reply's order")
            << C{3, 3, 3} << QStringList{"a", "b", "c"} << QList<double>{56.0 / 3, 56.0 / 3, 56.0 / 3};
        QTest::newRow("single zero") << C{0} << QStringList{"a"} << QList<double>{0};
        QTest::newRow("a refund clamps both ways")
            << C{10, -8, 1} << QStringList{"a", "c", "b"} << QList<double>{56, 56 / 3.0, 0};
        QTest::newRow("all refunds") << C{-1, -2} << QStringList{"a", "b"} << QList<double>{0, 0};
    }
    void breakdownOrderAndBars()
    {
        QFETCH(QList<std::optional<double>>, costs);
        QFETCH(QStringList, order);
        QFETCH(QList<double>, bars);
        QList<Usage::Line> lines;
        for (int i = 0; i < costs.size(); ++i)
            lines << costLine(costs[i], QString(QChar(u'a' + i)));
        const QList<usage::TableRow> rows = usage::table(QStringLiteral("user"), lines, us);
        QCOMPARE(rows.size(), order.size());
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows[i].names, QStringList{order[i]});
            QVERIFY2(qAbs(rows[i].bar - bars[i]) < 1e-9, qPrintable(QString::number(rows[i].bar)));
            QVERIFY(rows[i].bar >= 0 && rows[i].bar <= usage::shareBarWidth);
        }
    }

    void breakdownTotal()
    {
        QCOMPARE(usage::total({}), 1e-9);
        QCOMPARE(usage::total({costLine(0)}), 1e-9);
        QCOMPARE(usage::total({costLine(2), costLine(std::nullopt), costLine(5)}), 7.0);
    }

    void tableHeaders()
    {
        QCOMPARE(usage::tableHeader(QStringLiteral("model")),
                 (QStringList{"Provider", "Model", "Calls", "Tokens in / out", "Cost \u2193", "Avg response"}));
        QCOMPARE(usage::tableHeader(QStringLiteral("bot")).first(), QStringLiteral("Teammate"));
        QCOMPARE(usage::tableHeader(QStringLiteral("user")).first(), QStringLiteral("Person"));
        QCOMPARE(usage::tableHeader(QStringLiteral("source")).first(), QStringLiteral("Source"));
        QCOMPARE(usage::tableHeader(QStringLiteral("other")),
                 (QStringList{"", "Calls", "Tokens in / out", "Cost \u2193", "Avg response"}));
    }

    void tableRows_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Usage::Line>("line");
        QTest::addColumn<QStringList>("names");
        Usage::Line l;
        QTest::newRow("teammate without name or id") << "bot" << l << QStringList{"No teammate"};
        QTest::newRow("person without name") << "user" << l << QStringList{"Unknown"};
        QTest::newRow("source missing") << "source" << l << QStringList{""};
        QTest::newRow("model missing") << "model" << l << QStringList{"", ""};
        l.botId = QStringLiteral("b1");
        QTest::newRow("deleted teammate") << "bot" << l << QStringList{"Deleted teammate"};
        l.name = QStringLiteral("<b>Atlas</b>");
        QTest::newRow("named teammate") << "bot" << l << QStringList{"<b>Atlas</b>"};
        l.source = QStringLiteral("routine");
        QTest::newRow("source") << "source" << l << QStringList{"Automations"};
        l.source = QStringLiteral("pager");
        QTest::newRow("unknown source") << "source" << l << QStringList{"pager"};
        l.provider = QStringLiteral("xai");
        l.model = QStringLiteral("grok-3");
        QTest::newRow("model") << "model" << l << QStringList{"xAI Grok", "grok-3"};
    }
    void tableRows()
    {
        QFETCH(QString, kind);
        QFETCH(Usage::Line, line);
        QFETCH(QStringList, names);
        QCOMPARE(usage::tableRow(kind, line, 1, us).names, names);
    }

    void tableCells()
    {
        Usage::Line l;
        l.calls = 12345.9;
        l.inputTokens = 1500;
        l.costUsd = 5;
        l.avgMs = 2380;
        const usage::TableRow row = usage::tableRow(QStringLiteral("model"), l, 7, us);
        QCOMPARE(row.calls, QStringLiteral("12,345"));
        QCOMPARE(row.tokens, QStringLiteral("1.5K / 0"));
        QCOMPARE(row.cost, QStringLiteral("$5.00"));
        QCOMPARE(row.bar, 40.0);
        QCOMPARE(row.avg, QStringLiteral("2.4 s"));
        const usage::TableRow empty = usage::tableRow(QStringLiteral("model"), Usage::Line(), 1e-9, us);
        QCOMPARE(empty.calls, QStringLiteral("0"));
        QCOMPARE(empty.tokens, QStringLiteral("0 / 0"));
        QCOMPARE(empty.cost, QStringLiteral("$0.00"));
        QCOMPARE(empty.avg, QStringLiteral("\u2013"));
    }
};

QTEST_GUILESS_MAIN(TestUsageRules)
#include "tst_usagerules.moc"
