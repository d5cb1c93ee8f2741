// The check-only updater: which release a feed offers on each channel, how versions compare, and a
// check against the stand-in's feed with its three outcomes; it never fetches anything else.

#include "platform/preferences.h"
#include "platform/updater.h"
#include "standin/standin.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(Updater::Outcome)
Q_DECLARE_METATYPE(Updater::Result)
Q_DECLARE_METATYPE(standin::Reply)

namespace {

QByteArray feed(const char *production, const char *beta = nullptr)
{
    QByteArray out = "{\"channels\":{";
    if (production)
        out += "\"production\":{\"version\":\"" + QByteArray(production)
               + "\",\"build\":\"5\",\"url\":\"https://vantrel.test/r/" + production + "\"}";
    if (beta)
        out += QByteArray(production ? "," : "") + "\"beta\":{\"version\":\"" + beta
               + "\",\"url\":\"https://vantrel.test/beta\"}";
    return out + "}}";
}

} // namespace

class TestUpdater : public QObject {
    Q_OBJECT
    QTemporaryDir home;
    standin::Server server;

    QUrl feedUrl() const { return QUrl(QString::fromStdString(server.origin()) + QStringLiteral("/feed.json")); }

private slots:
    void initTestCase() { QVERIFY(server.start(0)); }
    void init()
    {
        server.clearScripts();
        server.clearRequests();
    }

    void compareVersions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("equal") << "1.2.3"
                               << "1.2.3" << 0;
        QTest::newRow("missing part is zero") << "1.2"
                                              << "1.2.0" << 0;
        QTest::newRow("numeric, not text") << "1.10"
                                           << "1.9" << 1;
        QTest::newRow("older") << "0.9.9"
                               << "1.0" << -1;
        QTest::newRow("longer newer") << "1.0.0.1"
                                      << "1.0" << 1;
        QTest::newRow("garbage counts zero") << "x.y"
                                             << "0" << 0;
    }
    void compareVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(Updater::compareVersions(a, b), order);
        QCOMPARE(Updater::compareVersions(b, a), -order);
    }

    // The channel rule: production always, beta only when allowed; the newest of those wins.
    void evaluate_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("beta");
        QTest::addColumn<QString>("running");
        QTest::addColumn<Updater::Outcome>("outcome");
        QTest::addColumn<QString>("version");
        QTest::newRow("newer production")
            << feed("1.1.0", "2.0") << false << "1.0.0" << Updater::Outcome::newer << "1.1.0";
        QTest::newRow("same production") << feed("1.0.0", "2.0") << false << "1.0.0" << Updater::Outcome::upToDate
                                         << "1.0.0";
        QTest::newRow("beta allowed") << feed("1.0.0", "2.0") << true << "1.0.0" << Updater::Outcome::newer << "2.0";
        QTest::newRow("beta older than production")
            << feed("3.0", "2.0") << true << "1.0" << Updater::Outcome::newer << "3.0";
        QTest::newRow("running is ahead") << feed("1.0.0") << true << "1.5" << Updater::Outcome::upToDate << "1.0.0";
        QTest::newRow("only beta listed, not allowed")
            << feed(nullptr, "2.0") << false << "1.0" << Updater::Outcome::failed << "";
        QTest::newRow("not json") << QByteArray("<html>") << false << "1.0" << Updater::Outcome::failed << "";
        QTest::newRow("no channels") << QByteArray("{}") << false << "1.0" << Updater::Outcome::failed << "";
    }
    void evaluate()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, beta);
        QFETCH(QString, running);
        QFETCH(Updater::Outcome, outcome);
        QFETCH(QString, version);
        const QSet<QString> allowed = beta ? QSet<QString>{QStringLiteral("beta")} : QSet<QString>{};
        const Updater::Result result = Updater::evaluate(json, running, allowed);
        QCOMPARE(result.outcome, outcome);
        QCOMPARE(result.release ? result.release->version : QString(), version);
        if (outcome == Updater::Outcome::failed)
            QVERIFY(!result.error.isEmpty());
    }

    // A release page that is not https is never offered to open.
    void releasePageMustBeSecure()
    {
        const QByteArray json = R"({"channels":{"production":{"version":"9","url":"file:///etc/passwd"}}})";
        const Updater::Result result = Updater::evaluate(json, QStringLiteral("1"), {});
        QCOMPARE(result.outcome, Updater::Outcome::newer);
        QVERIFY(result.release->page.isEmpty());
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://vantrel.com/feed.json" << true;
        QTest::newRow("http elsewhere") << "http://vantrel.com/feed.json" << false;
        QTest::newRow("http loopback") << "http://127.0.0.1:8080/feed.json" << true;
        QTest::newRow("http localhost") << "http://localhost/feed.json" << true;
        QTest::newRow("file") << "file:///tmp/feed.json" << false;
        QTest::newRow("with user") << "https://a:b@vantrel.com/feed.json" << false;
    }
    void addresses()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(Updater::isAllowedAddress(QUrl(url)), allowed);
    }

    // A user's check: one GET of the feed and its outcome, reported as asked by the user.
    void checkAgainstFeed_data()
    {
        QTest::addColumn<standin::Reply>("reply");
        QTest::addColumn<Updater::Outcome>("outcome");
        QTest::newRow("newer") << standin::Reply::json(feed("0.2.0").toStdString()) << Updater::Outcome::newer;
        QTest::newRow("up to date") << standin::Reply::json(feed("0.1.0").toStdString()) << Updater::Outcome::upToDate;
        QTest::newRow("server error") << standin::Reply::error(500, "down") << Updater::Outcome::failed;
        QTest::newRow("too large") << standin::Reply::json(std::string(600 * 1024, ' ') + "{}")
                                   << Updater::Outcome::failed;
    }
    void checkAgainstFeed()
    {
        QFETCH(standin::Reply, reply);
        QFETCH(Updater::Outcome, outcome);
        server.on("GET", "/feed.json", reply);
        Preferences prefs(home.filePath(QStringLiteral("prefs-%1.json").arg(QTest::currentDataTag())));
        Updater updater(feedUrl(), QStringLiteral("0.1.0"), {}, &prefs);
        QSignalSpy checked(&updater, &Updater::checked);
        updater.checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 20000);
        const auto result = checked.at(0).at(0).value<Updater::Result>();
        QCOMPARE(result.outcome, outcome);
        QCOMPARE(checked.at(0).at(1).toBool(), true);
        QCOMPARE(server.requests("GET", "/feed.json").size(), size_t(1));
        QCOMPARE(updater.lastCheck().has_value(), outcome != Updater::Outcome::failed);
    }

    // An address that is not https makes the check fail without a request.
    void insecureFeedSendsNothing()
    {
        Updater updater(QUrl(QStringLiteral("http://vantrel.com/feed.json")), QStringLiteral("0.1.0"), {}, nullptr);
        QSignalSpy checked(&updater, &Updater::checked);
        updater.checkInBackground();
        QCOMPARE(checked.size(), 1);
        QCOMPARE(checked.at(0).at(0).value<Updater::Result>().outcome, Updater::Outcome::failed);
        QCOMPARE(checked.at(0).at(1).toBool(), false);
    }

    // Automatic checks: at most once a day, and none while switched off.
    void automaticChecksOncePerDay()
    {
        server.on("GET", "/feed.json", standin::Reply::json(feed("0.1.0").toStdString()));
        Preferences prefs(home.filePath(QStringLiteral("prefs-auto.json")));
        {
            Updater updater(feedUrl(), QStringLiteral("0.1.0"), {}, &prefs);
            QVERIFY(updater.automaticallyChecks());
            QSignalSpy checked(&updater, &Updater::checked);
            updater.startAutomaticChecks();
            QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 20000);
        }
        {
            // A relaunch within the day checks nothing; a marker check by hand shows the loop ran.
            Updater updater(feedUrl(), QStringLiteral("0.1.0"), {}, &prefs);
            QSignalSpy checked(&updater, &Updater::checked);
            updater.startAutomaticChecks();
            QCoreApplication::processEvents();
            QVERIFY(!updater.isChecking());
            updater.checkForUpdates();
            QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 20000);
            QCOMPARE(checked.at(0).at(1).toBool(), true);
        }
        QCOMPARE(server.requests("GET", "/feed.json").size(), size_t(2));
        {
            prefs.setValue(QStringLiteral("updates.lastCheck"), 1000.0);
            Updater updater(feedUrl(), QStringLiteral("0.1.0"), {}, &prefs);
            updater.setAutomaticallyChecks(false);
            QSignalSpy checked(&updater, &Updater::checked);
            updater.startAutomaticChecks();
            QCoreApplication::processEvents();
            QVERIFY(!updater.isChecking());
            updater.checkForUpdates();
            QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 20000);
            QCOMPARE(checked.at(0).at(1).toBool(), true);
        }
        QCOMPARE(server.requests("GET", "/feed.json").size(), size_t(3));
    }
};

QTEST_MAIN(TestUpdater)
#include "tst_updater.moc"
