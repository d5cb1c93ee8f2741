// The usage figures' loading and the CSV export against the stand-in: the fallback to the user's
// own figures only while nothing is shown, a load that a newer range overtook writing nothing,
// and the export's plain request and its outcomes.

#include "settings/usageload.h"
#include "settings/usagemodel.h"

#include "settingsfixture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <thread>

using namespace settingsfixture;

namespace {

const QString march = QStringLiteral("from=2025-03-01&to=2025-03-31");
const QString february = QStringLiteral("from=2025-02-01&to=2025-02-28");

bool waitLoaded(UsageLoader &loader)
{
    QSignalSpy loaded(&loader, &UsageLoader::loaded);
    return loaded.wait(20000);
}

// Holds a reply on the server until the test lets it go.
struct Gate {
    std::atomic<bool> open{false};
    std::atomic<bool> reached{false};
    void wait()
    {
        reached = true;
        for (int i = 0; i < 4000 && !open; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

// Waits until the client has the reply of a request whose URL ends in `tail`.
bool waitReplyOf(Session *session, const QString &tail)
{
    QSignalSpy finished(session->network(), &QNetworkAccessManager::finished);
    for (;;) {
        for (const QList<QVariant> &args : std::as_const(finished))
            if (args[0].value<QNetworkReply *>()->url().toString().endsWith(tail)) {
                // The awaiting coroutine resumes within the same emission; let it settle.
                QCoreApplication::processEvents();
                return true;
            }
        if (!finished.wait(20000))
            return false;
    }
}

} // namespace

class TestUsageLoad : public QObject {
    Q_OBJECT
    Service service;

private slots:
    void initTestCase() { QVERIFY(service.start()); }
    void init() { service.reset(QString::fromLatin1(QTest::currentTestFunction())); }

    void summaryOfTheRange()
    {
        UsageLoader loader(service.session);
        loader.load(march);
        QVERIFY(waitLoaded(loader));
        QCOMPARE(service.paths(), (std::vector<std::string>{"GET /api/usage/summary"}));
        QCOMPARE(service.server.requests()[0].query, march.toStdString());
        QVERIFY(loader.usage() && loader.usage()->byModel);
        QCOMPARE(loader.usage()->byDay->size(), 31);
        QVERIFY(!usage::isPersonal(loader.usage()));
        QVERIFY(!loader.stale());
    }

    // The first summary failing shows the user's own figures; a later one keeps what is shown,
    // says it is not the new range's, and asks for nothing more.
    void fallbackOnlyOnTheFirstLoad_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<std::string>("body");
        QTest::newRow("500") << 500 << std::string(R"({"error":"down"})");
        QTest::newRow("null") << 200 << std::string("null");
        QTest::newRow("undecodable") << 200 << std::string(R"({"calls":3})");
        QTest::newRow("403") << 403 << std::string(R"({"error":"no"})");
    }
    void fallbackOnlyOnTheFirstLoad()
    {
        QFETCH(int, status);
        QFETCH(std::string, body);
        service.server.on("GET", "/api/usage/summary", standin::Reply::json(body, status));
        UsageLoader loader(service.session);
        loader.load(march);
        QVERIFY(waitLoaded(loader));
        QCOMPARE(service.paths(), (std::vector<std::string>{"GET /api/usage/summary", "GET /api/usage/mine"}));
        QVERIFY(usage::isPersonal(loader.usage()));
        QCOMPARE(loader.usage()->calls, std::optional<double>(1234));
        QVERIFY(!loader.stale());

        service.server.clearRequests();
        loader.load(february);
        QVERIFY(waitLoaded(loader));
        QCOMPARE(service.paths(), (std::vector<std::string>{"GET /api/usage/summary"}));
        QCOMPARE(loader.usage()->calls, std::optional<double>(1234));
        QVERIFY(loader.stale());
        QCOMPARE(loader.shownQuery(), march);
        QCOMPARE(service.session->phase(), Session::Phase::ready);
    }

    void failedFallbackLeavesNothing()
    {
        service.server.on("GET", "/api/usage/summary", standin::Reply::error(500, "down"));
        service.server.on("GET", "/api/usage/mine", standin::Reply::error(500, "down"));
        UsageLoader loader(service.session);
        loader.load(march);
        QVERIFY(waitLoaded(loader));
        QVERIFY(!loader.usage());
        QVERIFY(!loader.stale());
        QVERIFY(!usage::isPersonal(loader.usage()));
    }

    void staleFiguresClearedByTheNextSummary()
    {
        UsageLoader loader(service.session);
        loader.load(march);
        QVERIFY(waitLoaded(loader));
        service.server.once("GET", "/api/usage/summary", standin::Reply::error(500, "down"));
        loader.load(february);
        QVERIFY(waitLoaded(loader));
        QVERIFY(loader.stale());
        QCOMPARE(loader.usage()->byDay->size(), 31);
        loader.load(february);
        QVERIFY(waitLoaded(loader));
        QVERIFY(!loader.stale());
        QCOMPARE(loader.usage()->byDay->size(), 28);
    }

    // A range overtaken by a newer one: its reply, arriving last, writes nothing.
    void supersededLoadWritesNothing()
    {
        auto gate = std::make_shared<Gate>();
        service.server.on("GET", "/api/usage/summary?" + march.toStdString(), [gate](const standin::Request &) {
            gate->wait();
            return standin::Reply::json(R"({"month_to_date_usd": 111, "by_model": []})");
        });
        service.server.on("GET", "/api/usage/summary?" + february.toStdString(), standin::Reply::error(500, "down"));
        UsageLoader loader(service.session);
        loader.load(march);
        QTRY_VERIFY_WITH_TIMEOUT(gate->reached, 20000);
        loader.load(february);
        QVERIFY(waitLoaded(loader));
        // February failed with nothing shown: the user's own figures.
        QCOMPARE(loader.usage()->calls, std::optional<double>(1234));
        gate->open = true;
        QVERIFY(waitReplyOf(service.session, march));
        QCOMPARE(loader.usage()->monthToDateUsd, 18.42);
        QVERIFY(!loader.stale());
    }

    // A failing summary overtaken before it answers sends no fallback of its own.
    void supersededFailureSendsNoFallback()
    {
        auto gate = std::make_shared<Gate>();
        service.server.on("GET", "/api/usage/summary?" + march.toStdString(), [gate](const standin::Request &) {
            gate->wait();
            return standin::Reply::error(500, "down");
        });
        UsageLoader loader(service.session);
        loader.load(march);
        QTRY_VERIFY_WITH_TIMEOUT(gate->reached, 20000);
        loader.cancel();
        gate->open = true;
        QVERIFY(waitReplyOf(service.session, march));
        // The marker: a load of its own reaches the service after the given-up one ended.
        loader.load(february);
        QVERIFY(waitLoaded(loader));
        QCOMPARE(service.paths(), (std::vector<std::string>{"GET /api/usage/summary", "GET /api/usage/summary"}));
        QCOMPARE(loader.usage()->byDay->size(), 28);
    }
};

QTEST_MAIN(TestUsageLoad)
#include "tst_usageload.moc"
