// The settings window's rules that need no widget: which panes a user sees, the version string,
// the minutes of quiet hours and the muted-bots list.

#include "settings/appversion.h"
#include "settings/notificationspane.h"
#include "settings/settingspane.h"
#include "support/testsupport.h"

#include <QtTest>

Q_DECLARE_METATYPE(std::optional<QString>)

class TestSettingsRules : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { testsupport::failOnUnexpectedWarnings(); }
    void paneList_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("hasOrg");
        QTest::addColumn<std::optional<QString>>("role");
        QTest::addColumn<bool>("members");
        QTest::newRow("owner") << true << true << std::optional<QString>(QStringLiteral("owner")) << true;
        QTest::newRow("admin") << true << true << std::optional<QString>(QStringLiteral("admin")) << true;
        QTest::newRow("member") << true << true << std::optional<QString>(QStringLiteral("member")) << false;
        QTest::newRow("Owner, capitalised") << true << true << std::optional<QString>(QStringLiteral("Owner")) << false;
        QTest::newRow("no role") << true << true << std::optional<QString>() << false;
        QTest::newRow("no organisation") << true << false << std::optional<QString>() << false;
        QTest::newRow("signed out") << false << false << std::optional<QString>() << false;
    }
    void paneList()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, hasOrg);
        QFETCH(std::optional<QString>, role);
        QFETCH(bool, members);
        std::optional<Me> me;
        if (signedIn) {
            me = Me{};
            me->user = Me::User{QStringLiteral("u1"), QStringLiteral("a@b.c"), std::nullopt};
            if (hasOrg)
                me->org = Me::Org{QStringLiteral("o1"), QStringLiteral("Org"), role};
        }
        QList<SettingsPane> expected{SettingsPane::general, SettingsPane::notifications, SettingsPane::devices,
                                     SettingsPane::thisMac, SettingsPane::memory,        SettingsPane::connectors,
                                     SettingsPane::usage,   SettingsPane::updates};
        if (members)
            expected.append(SettingsPane::members);
        QCOMPARE(settingspane::visible(me), expected);
    }

    void titles()
    {
        QStringList titles;
        for (SettingsPane pane : settingspane::all()) {
            titles.append(settingspane::title(pane));
            QCOMPARE(settingspane::fromTitle(settingspane::title(pane)), pane);
        }
        QCOMPARE(titles, QStringList({"General", "Notifications", "Devices", "This Computer", "Memory", "Connectors",
                                      "Usage & Billing", "Updates", "Members"}));
        QCOMPARE(settingspane::fromTitle(QStringLiteral("general")), std::nullopt);
        QCOMPARE(settingspane::fromTitle(QString()), std::nullopt);
    }

    void version_data()
    {
        QTest::addColumn<std::optional<QString>>("shortVersion");
        QTest::addColumn<std::optional<QString>>("build");
        QTest::addColumn<QString>("text");
        QTest::newRow("both") << std::optional<QString>(QStringLiteral("2.3"))
                              << std::optional<QString>(QStringLiteral("118")) << "2.3 (118)";
        QTest::newRow("neither") << std::optional<QString>() << std::optional<QString>() << "? (?)";
        QTest::newRow("no build") << std::optional<QString>(QStringLiteral("2.3")) << std::optional<QString>()
                                  << "2.3 (?)";
        QTest::newRow("no version") << std::optional<QString>() << std::optional<QString>(QStringLiteral("7"))
                                    << "? (7)";
    }
    void version()
    {
        QFETCH(std::optional<QString>, shortVersion);
        QFETCH(std::optional<QString>, build);
        QFETCH(QString, text);
        QCOMPARE(formatAppVersion(shortVersion, build), text);
    }

    // This build's own version comes from the build system: a version and a build number.
    void thisBuildsVersion()
    {
        QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+ \\(.+\\)$")).match(appVersion()).hasMatch());
    }

    void minutes_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QTime>("time");
        QTest::newRow("07:30") << 450 << QTime(7, 30);
        QTest::newRow("23:05") << 1385 << QTime(23, 5);
        QTest::newRow("midnight") << 0 << QTime(0, 0);
        QTest::newRow("last minute") << 1439 << QTime(23, 59);
        QTest::newRow("default from") << 1320 << QTime(22, 0);
        QTest::newRow("default to") << 480 << QTime(8, 0);
    }
    void minutes()
    {
        QFETCH(int, minutes);
        QFETCH(QTime, time);
        QCOMPARE(notificationprefs::timeOfMinutes(minutes), time);
        QCOMPARE(notificationprefs::minutesOfTime(time), minutes);
        // Seconds are dropped: a stored value is always a time of day.
        QCOMPARE(notificationprefs::minutesOfTime(time.addSecs(59)), minutes);
    }

    void muted_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("mute");
        QTest::addColumn<QString>("result");
        QTest::newRow("first") << ""
                               << "b" << true << "b";
        QTest::newRow("sorted") << "b"
                                << "a" << true << "a,b";
        QTest::newRow("third") << "a,b"
                               << "c" << true << "a,b,c";
        QTest::newRow("unmute middle") << "a,b,c"
                                       << "b" << false << "a,c";
        QTest::newRow("unmute last") << "a"
                                     << "a" << false << "";
        QTest::newRow("empty pieces vanish") << ",x,,y"
                                             << "z" << true << "x,y,z";
        QTest::newRow("duplicates vanish") << "y,x,y"
                                           << "x" << true << "x,y";
        QTest::newRow("unlisted kept") << "gone,x"
                                       << "x" << false << "gone";
    }
    void muted()
    {
        QFETCH(QString, stored);
        QFETCH(QString, id);
        QFETCH(bool, mute);
        QFETCH(QString, result);
        QCOMPARE(notificationprefs::withMuted(stored, id, mute), result);
    }

    void mutedIds()
    {
        QCOMPARE(notificationprefs::mutedIds(QStringLiteral(",x,,y")), QStringList({"x", "y"}));
        QCOMPARE(notificationprefs::mutedIds(QString()), QStringList());
    }
};

QTEST_MAIN(TestSettingsRules)
#include "tst_settingsrules.moc"
