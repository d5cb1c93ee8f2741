// The usage figures' loading and the CSV export against the stand-in: the fallback to the user's
// own figures only while nothing is shown, a load that a newer range overtook writing nothing,
// and the export's plain request and its outcomes.

#include "settings/usageload.h"
#include "settings/usagemodel.h"
#include "support/answergate.h"

#include "settingsfixture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

#include <QFile>

#include <csignal>

#include <sys/resource.h>

using namespace settingsfixture;

namespace {

const QString march = QStringLiteral("from=2025-03-01&to=2025-03-31");
const QString february = QStringLiteral("from=2025-02-01&to=2025-02-28");

bool waitLoaded(UsageLoader &loader)
{
    QSignalSpy loaded(&loader, &UsageLoader::loaded);
    return loaded.wait(20000);
}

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

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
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
        QCOMPARE(service.paths(), (QStringList{"GET /api/usage/summary"}));
        QCOMPARE(service.server.requests()[0].query, march.toStdString());
        QVERIFY(loader.usage() && loader.usage()->byModel);
        QCOMPARE(loader.usage()->byDay->size(), 31);
        QVERIFY(!usage::isPersonal(loader.usage()));
        QVERIFY(!loader.stale());
    }

    // The demo's month tiles stay the current month's whatever the range; only the days and the
    // breakdowns follow the range.
    void demoMonthFiguresWhateverTheRange()
    {
        const QDate today = QDate::currentDate();
        const QDate first(today.year(), today.month(), 1);
        const QString thisMonth = QStringLiteral("from=%1&to=%2")
                                      .arg(first.toString(Qt::ISODate),
                                           first.addMonths(1).addDays(-1).toString(Qt::ISODate));
        const QString lastWeek =
            QStringLiteral("from=%1&to=%2").arg(today.addDays(-6).toString(Qt::ISODate), today.toString(Qt::ISODate));
        QList<Usage> replies;
        for (const QString &query : {thisMonth, lastWeek, february}) {
            UsageLoader loader(service.session);
            loader.load(query);
            QVERIFY(waitLoaded(loader));
            QVERIFY(loader.usage() && loader.usage()->byDay);
            replies << *loader.usage();
        }
        QCOMPARE(replies[1].byDay->size(), 7);
        // The month so far is what the days of this month cost.
        double days = 0;
        for (const Usage::Day &d : *replies[0].byDay)
            days += d.platformUsd.value_or(0) + d.byoUsd.value_or(0);
        QVERIFY(replies[0].monthToDateUsd > 0);
        QVERIFY(qAbs(replies[0].monthToDateUsd - days) < 0.01 * (replies[0].byDay->size() + 1));
        for (int i = 1; i < replies.size(); ++i) {
            QCOMPARE(replies[i].monthToDateUsd, replies[0].monthToDateUsd);
            QCOMPARE(replies[i].projectedMonthUsd, replies[0].projectedMonthUsd);
            QCOMPARE(replies[i].platformUsd, replies[0].platformUsd);
            QCOMPARE(replies[i].byoUsd, replies[0].byoUsd);
        }
        // The breakdown is the range's.
        QVERIFY(replies[2].byModel->first().costUsd != replies[0].byModel->first().costUsd);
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
        QCOMPARE(service.paths(), (QStringList{"GET /api/usage/summary", "GET /api/usage/mine"}));
        QVERIFY(usage::isPersonal(loader.usage()));
        QCOMPARE(loader.usage()->calls, std::optional<double>(1234));
        QVERIFY(!loader.stale());

        service.server.clearRequests();
        loader.load(february);
        QVERIFY(waitLoaded(loader));
        QCOMPARE(service.paths(), (QStringList{"GET /api/usage/summary"}));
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
        auto gate = testsupport::closedGate();
        service.server.on("GET", "/api/usage/summary?" + march.toStdString(), [gate](const standin::Request &) {
            gate->pass();
            return standin::Reply::json(R"({"month_to_date_usd": 111, "by_model": []})");
        });
        service.server.on("GET", "/api/usage/summary?" + february.toStdString(), standin::Reply::error(500, "down"));
        UsageLoader loader(service.session);
        loader.load(march);
        QTRY_VERIFY_WITH_TIMEOUT(gate->reached(), 20000);
        loader.load(february);
        QVERIFY(waitLoaded(loader));
        // February failed with nothing shown: the user's own figures.
        QCOMPARE(loader.usage()->calls, std::optional<double>(1234));
        gate->open();
        QVERIFY(waitReplyOf(service.session, march));
        QCOMPARE(loader.usage()->monthToDateUsd, 18.42);
        QVERIFY(!loader.stale());
    }

    // A failing summary overtaken before it answers sends no fallback of its own.
    void supersededFailureSendsNoFallback()
    {
        auto gate = testsupport::closedGate();
        service.server.on("GET", "/api/usage/summary?" + march.toStdString(), [gate](const standin::Request &) {
            gate->pass();
            return standin::Reply::error(500, "down");
        });
        UsageLoader loader(service.session);
        loader.load(march);
        QTRY_VERIFY_WITH_TIMEOUT(gate->reached(), 20000);
        loader.cancel();
        gate->open();
        QVERIFY(waitReplyOf(service.session, march));
        // The marker: a load of its own reaches the service after the given-up one ended.
        loader.load(february);
        QVERIFY(waitLoaded(loader));
        QCOMPARE(service.paths(), (QStringList{"GET /api/usage/summary", "GET /api/usage/summary"}));
        QCOMPARE(loader.usage()->byDay->size(), 28);
    }

    // The file is the service's bytes, fetched with the session's cookie and none of the
    // headers the app's own requests carry.
    void exportWritesTheReply()
    {
        const std::string csv = "day,platform_usd,byo_usd\r\n2025-03-01,1.00,0.50\r\n\"a,b\",\xc3\xa9,\x00x\r\n";
        service.server.on("GET", "/api/usage/export.csv", standin::Reply::text(csv, 200, "text/csv"));
        const QString path = service.home.filePath(QStringLiteral("usage.csv"));
        QVERIFY(writeFile(path, "old contents that are longer than the new ones, much longer, yes"));
        int beeps = 0;
        const QUrl source = usageexport::address(march);
        QCOMPARE(source.path(), QStringLiteral("/api/usage/export.csv"));
        QCOMPARE(source.query(), march);
        const bool written = QCoro::waitFor(
            usageexport::download(service.session->network(), source, path, [&] { ++beeps; }));
        QVERIFY(written);
        QCOMPARE(beeps, 0);
        QCOMPARE(readAll(path), QByteArray::fromStdString(csv));
        const auto seen = service.server.requests("GET", "/api/usage/export.csv");
        QCOMPARE(seen.size(), size_t(1));
        const standin::Request &r = seen[0];
        QCOMPARE(r.query, march.toStdString());
        QVERIFY(r.header("cookie").find(standin::demo::cookieName) != std::string::npos);
        QVERIFY(!r.hasHeader("x-timezone"));
        QVERIFY(!r.hasHeader("x-device"));
        QVERIFY(!r.hasHeader("content-type"));
        QVERIFY(r.body.empty());
    }

    // Only a 200 writes; anything else beeps and leaves the file and the session as they were.
    void exportRefusals_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("drop");
        QTest::newRow("204") << 204 << false;
        QTest::newRow("206") << 206 << false;
        QTest::newRow("401") << 401 << false;
        QTest::newRow("403") << 403 << false;
        QTest::newRow("500") << 500 << false;
        QTest::newRow("no reply") << 0 << true;
    }
    void exportRefusals()
    {
        QFETCH(int, status);
        QFETCH(bool, drop);
        standin::Reply reply = standin::Reply::text(status == 204 ? "" : "day\r\n2025-03-01\r\n", status, "text/csv");
        reply.drop = drop;
        service.server.on("GET", "/api/usage/export.csv", reply);
        const QString path = service.home.filePath(QStringLiteral("kept.csv"));
        QVERIFY(writeFile(path, "the old export"));
        int beeps = 0;
        const bool written = QCoro::waitFor(
            usageexport::download(service.session->network(), usageexport::address(march), path, [&] { ++beeps; }));
        QVERIFY(!written);
        QCOMPARE(beeps, 1);
        QCOMPARE(readAll(path), QByteArray("the old export"));
        QCOMPARE(service.session->phase(), Session::Phase::ready);
        QVERIFY(service.session->account()->me());
    }

    void exportToAFolderThatIsNotThere()
    {
        int beeps = 0;
        const QString path = service.home.filePath(QStringLiteral("nowhere/usage.csv"));
        QVERIFY(!QCoro::waitFor(
            usageexport::download(service.session->network(), usageexport::address(march), path, [&] { ++beeps; })));
        QCOMPARE(beeps, 1);
        QVERIFY(!QFile::exists(path));
    }

    // A write cut short (the disk full, a size limit) leaves the old file whole.
    void exportShortWriteKeepsTheOldFile()
    {
        const std::string big(64 * 1024, 'x');
        service.server.on("GET", "/api/usage/export.csv", standin::Reply::text(big, 200, "text/csv"));
        const QString path = service.home.filePath(QStringLiteral("short.csv"));
        QVERIFY(writeFile(path, "the old export"));
        int beeps = 0;
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool written = QCoro::waitFor(
            usageexport::download(service.session->network(), usageexport::address(march), path, [&] { ++beeps; }));
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(!written);
        QCOMPARE(beeps, 1);
        QCOMPARE(readAll(path), QByteArray("the old export"));
        QCOMPARE(QDir(service.home.path()).entryList({QStringLiteral("short.csv*")}, QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("short.csv")});
    }
};

QTEST_MAIN(TestUsageLoad)
#include "tst_usageload.moc"
