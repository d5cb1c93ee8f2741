// The account panes' row rules without widgets: devices (kind, title, online, status), members'
// locks, connector pills, memory detail lines, recent commands and the server's time stamps.

#include "settings/accountrecords.h"
#include "support/testsupport.h"

#include <QtTest>

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

const QDateTime now = QDateTime(QDate(2025, 1, 2), QTime(12, 0, 0), Qt::UTC);
QString stampBefore(qint64 seconds)
{
    return now.addSecs(-seconds).toString(Qt::ISODate);
}

Me viewer(const QString &id, const QString &role)
{
    Me me;
    me.user = Me::User{id, id + QStringLiteral("@x.test"), std::nullopt};
    me.org = Me::Org{QStringLiteral("o"), QStringLiteral("Org"), role};
    return me;
}

} // namespace

class TestAccountRules : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { testsupport::failOnUnexpectedWarnings(); }
    void stamps_data()
    {
        QTest::addColumn<std::optional<QString>>("stamp");
        QTest::addColumn<QDateTime>("date");
        const QDateTime jan2(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
        QTest::newRow("fraction and offset dropped") << std::optional<QString>("2025-01-02T03:04:05.678+02:00") << jan2;
        QTest::newRow("plain Z") << std::optional<QString>("2025-01-02T03:04:05Z") << jan2;
        QTest::newRow("exactly 19") << std::optional<QString>("2025-01-02T03:04:05") << jan2;
        QTest::newRow("space for T") << std::optional<QString>("2025-01-02 03:04:05") << QDateTime();
        QTest::newRow("date only") << std::optional<QString>("2025-01-02") << QDateTime();
        QTest::newRow("short") << std::optional<QString>("2025") << QDateTime();
        QTest::newRow("empty") << std::optional<QString>("") << QDateTime();
        QTest::newRow("missing") << std::optional<QString>() << QDateTime();
        QTest::newRow("not a date") << std::optional<QString>("2025-13-45T99:99:99") << QDateTime();
    }
    void stamps()
    {
        QFETCH(std::optional<QString>, stamp);
        QFETCH(QDateTime, date);
        const std::optional<QDateTime> parsed = accounttime::parseStamp(stamp);
        QCOMPARE(parsed.has_value(), date.isValid());
        if (parsed)
            QCOMPARE(*parsed, date);
    }

    void relative_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("text");
        QTest::newRow("now") << qint64(20) << "now";
        QTest::newRow("minute") << qint64(60) << "1 minute ago";
        QTest::newRow("minutes") << qint64(5 * 60) << "5 minutes ago";
        QTest::newRow("hours") << qint64(3 * 3600) << "3 hours ago";
        QTest::newRow("yesterday") << qint64(30 * 3600) << "yesterday";
        QTest::newRow("days") << qint64(3 * 86400) << "3 days ago";
        QTest::newRow("last week") << qint64(8 * 86400) << "last week";
        QTest::newRow("future") << qint64(-2 * 3600) << "in 2 hours";
    }
    void relative()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        QCOMPARE(accounttime::relative(now.addSecs(-secondsAgo), now), text);
    }

    void deviceRows_data()
    {
        QTest::addColumn<std::optional<QString>>("client");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<bool>("current");
        QTest::addColumn<std::optional<QString>>("seen");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("symbol");
        using S = std::optional<QString>;
        QTest::newRow("this computer") << S("Mac") << S("Desk") << true << S() << "Desk (this computer)"
                                       << "Computer · Online now"
                                       << "desktopcomputer";
        QTest::newRow("phone seen 599 s ago") << S("iOS") << S("Phone") << false << S(stampBefore(599)) << "Phone"
                                              << "iOS · Online now"
                                              << "iphone";
        QTest::newRow("600 s ago is offline") << S("iOS") << S("Phone") << false << S(stampBefore(600)) << "Phone"
                                              << "iOS · Last active 10 minutes ago"
                                              << "iphone";
        QTest::newRow("future counts online")
            << S("Mac") << S("M") << false << S(now.addSecs(90).toString(Qt::ISODate)) << "M"
            << "Computer · Online now"
            << "desktopcomputer";
        QTest::newRow("lower-case mac is a browser") << S("mac") << S("x") << false << S() << "x"
                                                     << "Browser · Last active a while ago"
                                                     << "globe";
        QTest::newRow("no client") << S() << S() << false << S("garbage") << "Unknown on Unknown"
                                   << "Browser · Last active a while ago"
                                   << "globe";
        QTest::newRow("empty name kept") << S("iOS") << S("") << false << S() << ""
                                         << "iOS · Last active a while ago"
                                         << "iphone";
    }
    void deviceRows()
    {
        QFETCH(std::optional<QString>, client);
        QFETCH(std::optional<QString>, name);
        QFETCH(bool, current);
        QFETCH(std::optional<QString>, seen);
        QFETCH(QString, title);
        QFETCH(QString, status);
        QFETCH(QString, symbol);
        Device d;
        d.id = QStringLiteral("s");
        d.client = client;
        d.deviceName = name;
        d.current = current;
        d.lastSeenAt = seen;
        QCOMPARE(devicerules::title(d), title);
        QCOMPARE(devicerules::status(d, now), status);
        QCOMPARE(devicerules::kind(d.client).symbol, symbol);
    }

    void deviceFallbackName()
    {
        Device d;
        d.browser = QStringLiteral("Firefox");
        QCOMPARE(devicerules::displayName(d), QStringLiteral("Firefox on Unknown"));
        d.os = QStringLiteral("Linux");
        QCOMPARE(devicerules::displayName(d), QStringLiteral("Firefox on Linux"));
    }

    // Rows: [own, owner, admin, member]; locks for an owner, an admin and a member looking.
    void memberLocks_data()
    {
        QTest::addColumn<QString>("viewerRole");
        QTest::addColumn<QString>("rowRole");
        QTest::addColumn<bool>("own");
        QTest::addColumn<bool>("picker");
        QTest::addColumn<bool>("remove");
        for (const char *viewerRole : {"owner", "admin", "member"}) {
            const QString v = QString::fromLatin1(viewerRole);
            const bool isOwner = v == QLatin1String("owner");
            QTest::addRow("%s: own row", viewerRole) << v << v << true << false << false;
            QTest::addRow("%s: an owner", viewerRole) << v << "owner" << false << false << isOwner;
            QTest::addRow("%s: an admin", viewerRole) << v << "admin" << false << true << true;
            QTest::addRow("%s: a member", viewerRole) << v << "member" << false << true << true;
            QTest::addRow("%s: another word", viewerRole) << v << "guest" << false << true << true;
        }
    }
    void memberLocks()
    {
        QFETCH(QString, viewerRole);
        QFETCH(QString, rowRole);
        QFETCH(bool, own);
        QFETCH(bool, picker);
        QFETCH(bool, remove);
        const OrgMember member{own ? QStringLiteral("me") : QStringLiteral("other"), QStringLiteral("a@b.c"),
                               std::nullopt, rowRole};
        const memberrules::Controls c = memberrules::controls(member, viewer(QStringLiteral("me"), viewerRole));
        QCOMPARE(c.own, own);
        QCOMPARE(c.picker, picker);
        QCOMPARE(c.remove, remove);
        QCOMPARE(memberrules::label(member, viewer(QStringLiteral("me"), viewerRole)),
                 own ? QStringLiteral(" (you)") : QString());
    }

    void memberWithoutViewer()
    {
        const OrgMember owner{QStringLiteral("o"), QStringLiteral("o@x"), QStringLiteral("Olga"),
                              QStringLiteral("owner")};
        QVERIFY(!memberrules::controls(owner, std::nullopt).remove);
        QCOMPARE(memberrules::initial(owner), QStringLiteral("O"));
        const OrgMember nameless{QStringLiteral("n"), QStringLiteral("kim@x"), std::nullopt, QStringLiteral("member")};
        QCOMPARE(memberrules::initial(nameless), QStringLiteral("K"));
        const OrgMember empty{QStringLiteral("e"), QString(), QString(), QStringLiteral("member")};
        QCOMPARE(memberrules::initial(empty), QString());
        QCOMPARE(memberrules::capitalized(QStringLiteral("owner")), QStringLiteral("Owner"));
        QCOMPARE(memberrules::capitalized(QStringLiteral("billing admin")), QStringLiteral("Billing Admin"));
    }

    void pills_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<int>("tone");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("help");
        using T = connectorrules::Tone;
        using S = std::optional<QString>;
        QTest::newRow("ok") << "ok" << S() << int(T::green) << "Ok"
                            << "Ok";
        QTest::newRow("ok with error help") << "ok" << S("stale") << int(T::green) << "Ok"
                                            << "stale";
        QTest::newRow("error with text") << "error" << S("Token expired") << int(T::red) << "Token expired"
                                         << "Token expired";
        QTest::newRow("error without text") << "error" << S() << int(T::red) << "Error"
                                            << "Error";
        QTest::newRow("needs auth") << "needs_auth" << S() << int(T::orange) << "Needs auth"
                                    << "Needs auth";
        QTest::newRow("OK upper case is new") << "OK" << S() << int(T::secondary) << "New"
                                              << "New";
        QTest::newRow("empty is new") << "" << S() << int(T::secondary) << "New"
                                      << "New";
    }
    void pills()
    {
        QFETCH(QString, status);
        QFETCH(std::optional<QString>, error);
        QFETCH(int, tone);
        QFETCH(QString, label);
        QFETCH(QString, help);
        const connectorrules::Pill pill = connectorrules::pill(status, error);
        QCOMPARE(int(pill.tone), tone);
        QCOMPARE(pill.label, label);
        QCOMPARE(pill.help, help);
    }

    void memoryDetail_data()
    {
        QTest::addColumn<std::optional<QString>>("bot");
        QTest::addColumn<std::optional<QString>>("learned");
        QTest::addColumn<QString>("detail");
        using S = std::optional<QString>;
        const QString day = QLocale(QLocale::English, QLocale::UnitedStates)
                                .toString(QDateTime(QDate(2025, 3, 4), QTime(12, 0), Qt::UTC).toLocalTime().date(),
                                          QLocale::ShortFormat);
        QTest::newRow("both") << S("Atlas") << S("2025-03-04T12:00:00.5+01:00") << "Atlas · " + day;
        QTest::newRow("bot only") << S("Atlas") << S() << "Atlas";
        QTest::newRow("date only") << S() << S("2025-03-04T12:00:00") << day;
        QTest::newRow("space instead of T") << S("Atlas") << S("2025-03-04 12:00:00") << "Atlas";
        QTest::newRow("neither") << S() << S() << "";
    }
    void memoryDetail()
    {
        QFETCH(std::optional<QString>, bot);
        QFETCH(std::optional<QString>, learned);
        QFETCH(QString, detail);
        const MemoryRow row{QStringLiteral("m"), QStringLiteral("text"), bot, learned};
        QCOMPARE(memoryrules::detail(row, QLocale(QLocale::English, QLocale::UnitedStates)), detail);
    }

    void runStatus_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<std::optional<qint64>>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("tone");
        using T = runrules::Tone;
        using C = std::optional<qint64>;
        QTest::newRow("done 0") << "done" << C(0) << "Exit 0" << int(T::green);
        QTest::newRow("done 2") << "done" << C(2) << "Exit 2" << int(T::red);
        QTest::newRow("done without code") << "done" << C() << "Exit 0" << int(T::red);
        QTest::newRow("denied") << "denied" << C() << "Denied" << int(T::normal);
        QTest::newRow("failed") << "failed" << C(1) << "Expired" << int(T::normal);
        QTest::newRow("pending") << "pending" << C() << "Waiting" << int(T::normal);
        QTest::newRow("approved") << "approved" << C() << "Waiting" << int(T::normal);
    }
    void runStatus()
    {
        QFETCH(QString, status);
        QFETCH(std::optional<qint64>, code);
        QFETCH(QString, text);
        QFETCH(int, tone);
        RecentRun run{QStringLiteral("r"), QStringLiteral("ls"), status, code, QStringLiteral("run"),
                      std::nullopt,        QStringLiteral("x")};
        QCOMPARE(runrules::status(run).text, text);
        QCOMPARE(int(runrules::status(run).tone), tone);
    }

    // The last 20 of kind "run", the reply's last first; other kinds and none dropped.
    void recentRuns()
    {
        QList<RecentRun> reply;
        for (int i = 0; i < 25; ++i)
            reply.append({QString::number(i), QStringLiteral("c"), QStringLiteral("done"), 0, QStringLiteral("run"),
                          std::nullopt, QStringLiteral("x")});
        reply.insert(3, {QStringLiteral("shell"), QStringLiteral("c"), QStringLiteral("done"), 0,
                         QStringLiteral("shell"), std::nullopt, QStringLiteral("x")});
        reply.append({QStringLiteral("none"), QStringLiteral("c"), QStringLiteral("done"), 0, std::nullopt,
                      std::nullopt, QStringLiteral("x")});
        const QList<RecentRun> runs = runrules::recent(reply);
        QCOMPARE(runs.size(), 20);
        QCOMPARE(runs.first().id, QStringLiteral("24"));
        QCOMPARE(runs.last().id, QStringLiteral("5"));
        const RecentRun named{QStringLiteral("r"),   QStringLiteral("c"),     QStringLiteral("done"), 0,
                              QStringLiteral("run"), QStringLiteral("Forge"), stampBefore(3 * 3600)};
        QCOMPARE(runrules::detail(named, now), QStringLiteral("Forge · 3 hours ago"));
        RecentRun unparsable = named;
        unparsable.createdAt = QStringLiteral("yesterday");
        QCOMPARE(runrules::detail(unparsable, now), QStringLiteral("Forge"));
        unparsable.botName.reset();
        QCOMPARE(runrules::detail(unparsable, now), QString());
        QCOMPARE(runrules::engineTitle(QStringLiteral("claude")), QStringLiteral("Claude Code"));
        QCOMPARE(runrules::engineTitle(QStringLiteral("other")), QStringLiteral("other"));
    }
};

QTEST_MAIN(TestAccountRules)
#include "tst_accountrules.moc"
