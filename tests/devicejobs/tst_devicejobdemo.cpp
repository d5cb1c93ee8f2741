// The device-job store against the stand-in's demo organisation, as `script/run` uses it: the
// first registration brings an "echo" job and a failing one, by the board and in the list; under
// the demo's "ask" they wait for the user, and the user's decision goes back to the service.

#include "devicejobs/devicejobstore.h"

#include "client/origin.h"
#include "platform/timescale.h"
#include "standin/demo.h"
#include "support/signedinfixture.h"

#include "jobfixture.h"

#include <QtTest>

using namespace jobfixture;

// The jobs still open in a list that also carries the commands this computer ran before.
QList<DeviceJob> openJobs(const QList<DeviceJob> &listed)
{
    QList<DeviceJob> open;
    for (const DeviceJob &job : listed)
        if (job.status == QLatin1String("pending") || job.status == QLatin1String("approved"))
            open.append(job);
    return open;
}

class TestDeviceJobDemo : public QObject {
    Q_OBJECT
    standin::Server server;
    Environment env;
    Session *session = nullptr;
    DeviceJobStore *store = nullptr;
    QObject *board = nullptr; // owns the board stream while it runs
    QObject context;
    int running = 0;
    int events = 0; // "device_job" events the board handed over

    const QString echo = QString::fromLatin1(standin::demo::echoJob);

    std::optional<DeviceJob> echoJob() const
    {
        for (const DeviceJob &job : store->jobs())
            if (job.id == echo)
                return job;
        return std::nullopt;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(env.root.isValid());
        QVERIFY(testsupport::isolateWithStandIn(env.root, server));
        timescale::setFactor(0.01);
    }

    void init()
    {
        env.reset();
        server.clearScripts();
        standin::installDemo(server);
        server.clearRequests();
        session = new Session(env.root.filePath(QStringLiteral("cookies")));
        testsupport::SignedInFixture::giveDemoCookie(session);
        QCoro::waitFor(session->account()->boot());
        QCOMPARE(session->phase(), Session::Phase::ready);
        QFile::remove(JobLedger::defaultPath());
        store = new DeviceJobStore(session);
        running = 0;
    }

    void cleanup()
    {
        delete board;
        board = nullptr;
        delete store;
        store = nullptr;
        QTRY_COMPARE(running, 0);
        QTRY_COMPARE(server.openStreams(), 0);
        delete session;
        session = nullptr;
    }

    // The job reaches the store either way, waits under "ask", and runs once the user approves;
    // the service then has its result and no longer lists it.
    void echoJobWaitsThenRuns_data()
    {
        QTest::addColumn<bool>("byBoard"); // else by the list
        QTest::newRow("by the board") << true;
        QTest::newRow("by the list") << false;
    }

    void echoJobWaitsThenRuns()
    {
        QFETCH(bool, byBoard);
        if (byBoard) {
            board = new QObject;
            session->board()->connectBoard(board);
            QTRY_COMPARE(server.openStreams("board"), 1);
        }
        ++running;
        QCoro::connect(store->start(), &context, [this] { --running; });
        // The board's events reach the store through the hook its start installed.
        events = 0;
        const auto hook = session->board()->onDeviceJob;
        session->board()->onDeviceJob = [this, hook](const QString &data) {
            ++events;
            hook(data);
        };
        QTRY_VERIFY(echoJob());
        // The board's fresh open may fetch the list once more.
        QTRY_VERIFY(!server.requests("GET", "/api/device-jobs").empty());
        QTRY_COMPARE(events, byBoard ? 2 : 0);
        QTest::qWait(100);
        // From both ways each is one job, decided once; jobs that arrive while the policy is read
        // share that read.
        QCOMPARE(store->jobs().size(), 2);
        const size_t reads = server.requests("GET", "/api/sessions").size();
        QVERIFY(reads >= 1 && reads <= 2);
        QCOMPARE(store->waitingJobs().size(), 2);
        QCOMPARE(store->jobs().last().id, QString::fromLatin1(standin::demo::failingJob));
        QVERIFY(!store->jobs().last().threadId);
        QVERIFY(echoJob()->command.startsWith(QStringLiteral("echo")));
        QCOMPARE(echoJob()->botName, std::optional<QString>(QStringLiteral("Forge")));

        store->approve(JobKind::shell, echo);
        QTRY_COMPARE(echoJob()->status, QStringLiteral("done"));
        QCOMPARE(echoJob()->exitCode, std::optional<qint64>(0));
        QVERIFY(echoJob()->output->startsWith(QStringLiteral("Hello from Forge on ")));
        const std::string result = "/api/device-jobs/" + echo.toStdString() + "/result";
        QTRY_COMPARE(server.requests("POST", result).size(), size_t(1));
        const QJsonObject body = bodyOf(server.requests("POST", result).front());
        QCOMPARE(body.value("exit_code").toInt(-1), 0);
        QCOMPARE(body.value("stdout").toString(), *echoJob()->output);
        const auto listed = QCoro::waitFor(session->request<QList<DeviceJob>>(QStringLiteral("/api/device-jobs")));
        QVERIFY(listed);
        const QList<DeviceJob> open = openJobs(listed->value);
        QCOMPARE(open.size(), 1);
        QCOMPARE(open.first().id, QString::fromLatin1(standin::demo::failingJob));
    }

    // Deny tells the demo, which no longer lists the job.
    void denyIsHeard()
    {
        ++running;
        QCoro::connect(store->start(), &context, [this] { --running; });
        QTRY_VERIFY(echoJob());
        QTRY_VERIFY(!server.requests("GET", "/api/sessions").empty());
        QTest::qWait(100);
        store->deny(JobKind::shell, echo);
        QVERIFY(!echoJob());
        QTRY_COMPARE(server.requests("POST", "/api/device-jobs/" + echo.toStdString() + "/deny").size(), size_t(1));
        QCoro::waitFor(store->refresh());
        QCOMPARE(store->jobs().size(), 1);
        QVERIFY(!echoJob());
    }

    // The demo keeps what it is told about its jobs, and refuses what it does not know.
    void demoKeepsDecisions()
    {
        ++running;
        QCoro::connect(store->start(), &context, [this] { --running; });
        QTRY_VERIFY(echoJob());
        const QString path = QStringLiteral("/api/device-jobs/") + echo;
        QVERIFY(QCoro::waitFor(session->request<OK>(path + QStringLiteral("/approve"), "POST")));
        auto listed = QCoro::waitFor(session->request<QList<DeviceJob>>(QStringLiteral("/api/device-jobs")));
        QVERIFY(listed);
        QCOMPARE(openJobs(listed->value).size(), 2);
        QCOMPARE(openJobs(listed->value).first().status, QStringLiteral("approved"));

        const auto unknown = QCoro::waitFor(
            session->request<OK>(QStringLiteral("/api/device-jobs/nobody/deny"), "POST"));
        QVERIFY(!unknown && unknown.error().isApi());
        QJsonObject noCode;
        noCode.insert("stdout", "x");
        const auto bad = QCoro::waitFor(session->request<OK>(path + QStringLiteral("/result"), "POST", noCode));
        QVERIFY(!bad && bad.error().isApi());
        QJsonObject result = noCode;
        result.insert("stderr", "");
        result.insert("exit_code", 2);
        QVERIFY(QCoro::waitFor(session->request<OK>(path + QStringLiteral("/result"), "POST", result)));
        listed = QCoro::waitFor(session->request<QList<DeviceJob>>(QStringLiteral("/api/device-jobs")));
        QVERIFY(listed);
        QCOMPARE(openJobs(listed->value).size(), 1);
        QCOMPARE(openJobs(listed->value).first().id, QString::fromLatin1(standin::demo::failingJob));
    }
};

QTEST_GUILESS_MAIN(TestDeviceJobDemo)
#include "tst_devicejobdemo.moc"
