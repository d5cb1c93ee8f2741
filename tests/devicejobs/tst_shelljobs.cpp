// Shell jobs run by the device-job store: the login shell in the job's folder, exit codes, output
// caps, stop and the time limit on whole process trees, sign-out in the middle of a run, children
// left in the background, the allow-listed environment and the four places. Every child here is
// the real zsh; what a run leaves behind is looked up in /proc.

#include "devicejobs/devicejobstore.h"
#include "platform/timescale.h"

#include "jobfixture.h"

#include <QtTest>

#include <algorithm>

using namespace jobfixture;
using SReply = standin::Reply;

namespace {
// A process that ignores SIGTERM, with a child that does too when asked to "nest". The tag only
// marks its command line.
const QByteArray stubborn = "#!/bin/sh\n"
                            "trap '' TERM\n"
                            "[ \"$1\" = nest ] && stubborn leaf \"$2\" &\n"
                            "while :; do sleep 0.05; done\n";

// A tree that ignores SIGTERM: the shell, a child and a grandchild, all three with the tag on their
// command line. Prints its group, and "ready" once the child is started.
QString stubbornTree(const QString &tag)
{
    return QStringLiteral("trap '' TERM; stubborn nest 1000.%1 & echo \"group $$\"; echo ready; wait").arg(tag);
}

// All three of the tree are up. A child forked for `sleep` carries its parent's command line until
// it execs, so a scan may briefly see more; on a loaded machine the grandchild can take seconds.
bool treeIsWhole(const QByteArray &marker)
{
    return processesWith(marker).size() >= 3;
}
} // namespace

class TestShellJobs : public QObject {
    Q_OBJECT
    Stores s;

    // A job the policy "always" runs at once.
    void run(const QString &id, const QString &command, const std::optional<QString> &cwd = std::nullopt)
    {
        QJsonObject job = shellJob(id, command);
        if (cwd)
            job.insert("cwd", *cwd);
        s.store->receive(jobEvent(job));
    }

    bool ended(const QString &id) const
    {
        const auto job = s.job(id);
        return job && job->status == u"done";
    }

    bool ready(const QString &id) const
    {
        const auto job = s.job(id);
        return job && job->output && job->output->contains(QStringLiteral("ready"));
    }

private slots:
    void initTestCase() { QVERIFY(s.setUp()); }

    void init()
    {
        // A minute of time limit, 50 ms of grace, 30 ms to fold.
        timescale::setFactor(0.1);
        s.init();
        s.policy(QStringLiteral("always"));
        timescale::setFactor(0.01);
        QVERIFY(writeScript(s.env.bin() + QStringLiteral("/stubborn"), stubborn));
    }

    void cleanup() { s.cleanup(); }

    void exitCodes_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("code");
        QTest::newRow("success") << "true" << 0;
        QTest::newRow("failure") << "exit 3" << 3;
        QTest::newRow("not found") << "no-such-command-here" << 127;
        QTest::newRow("killed by a signal") << "kill -KILL $$" << 9;
    }

    // The exit status (or the number of the signal that ended the shell) is the job's and the
    // result's; the job is done with its run time, and folds a moment later.
    void exitCodes()
    {
        QFETCH(QString, command);
        QFETCH(int, code);
        run(QStringLiteral("j"), command);
        QTRY_VERIFY(ended(QStringLiteral("j")));
        const DeviceJob job = *s.job(QStringLiteral("j"));
        QCOMPARE(job.exitCode, std::optional<qint64>(code));
        QVERIFY(job.started && job.seconds && *job.seconds >= 0);
        QTRY_COMPARE(s.result(QStringLiteral("j")).value("exit_code").toInt(-1), code);
        QTRY_COMPARE(s.job(QStringLiteral("j"))->folded, std::optional<bool>(true));
    }

    // The job's folder; "~" is the home folder, and no folder means the home folder. A folder that
    // does not exist fails the launch: 127 and the reason, no run time.
    void folders_data()
    {
        QTest::addColumn<std::optional<QString>>("cwd");
        QTest::addColumn<QString>("expected"); // under HOME; empty for a failed launch
        QTest::newRow("none") << std::optional<QString>() << "";
        QTest::newRow("empty") << std::optional<QString>(QString()) << "";
        QTest::newRow("home") << std::optional<QString>(QStringLiteral("~")) << "";
        QTest::newRow("under home") << std::optional<QString>(QStringLiteral("~/sub")) << "/sub";
        QTest::newRow("absolute") << std::optional<QString>(QStringLiteral("HOME/sub")) << "/sub";
        QTest::newRow("missing") << std::optional<QString>(QStringLiteral("~/missing")) << "-";
    }

    void folders()
    {
        QFETCH(std::optional<QString>, cwd);
        QFETCH(QString, expected);
        QVERIFY(QDir(s.env.home()).mkpath(QStringLiteral("sub")));
        if (cwd)
            cwd->replace(QStringLiteral("HOME"), s.env.home());
        run(QStringLiteral("j"), QStringLiteral("pwd"), cwd);
        QTRY_VERIFY(ended(QStringLiteral("j")));
        QTRY_VERIFY(!s.result(QStringLiteral("j")).isEmpty());
        const DeviceJob job = *s.job(QStringLiteral("j"));
        const QJsonObject result = s.result(QStringLiteral("j"));
        if (expected == u"-") {
            QCOMPARE(job.exitCode, std::optional<qint64>(127));
            QCOMPARE(job.seconds, std::optional<double>(0));
            QVERIFY(!job.started);
            QVERIFY(!result.value("stderr").toString().isEmpty());
            QCOMPARE(job.output, result.value("stderr").toString());
            QCOMPARE(result.value("stdout").toString(), QString());
            QCOMPARE(result.value("exit_code").toInt(), 127);
        } else {
            QCOMPARE(job.exitCode, std::optional<qint64>(0));
            QCOMPARE(result.value("stdout").toString().trimmed(), s.env.home() + expected);
        }
    }

    // A stream keeps a chunk only while it holds at most 65,535 bytes; the result's texts are cut
    // to 65,536 bytes of UTF-8 on a whole character, also where invalid bytes became U+FFFD.
    void outputCaps_data()
    {
        QTest::addColumn<QString>("command"); // writes 200,000 bytes to each stream
        QTest::addColumn<QString>("start");   // how the result's stdout begins
        QTest::addColumn<int>("resultBytes"); // the size of each of the result's texts
        // "é" and a line feed are three bytes: the cut falls inside a letter, which goes whole.
        QTest::newRow("two-byte letters") << "yes 'é' | head -c 200000; yes é | head -c 200000 >&2"
                                          << "é\né\n"
                                          << 65'535;
        QTest::newRow("plain letters") << "yes | head -c 200000; yes | head -c 200000 >&2"
                                       << "y\ny\n"
                                       << 65'536;
        // Each invalid byte is one U+FFFD of three bytes: 21,845 of them fit.
        QTest::newRow("invalid bytes")
            << "yes $'\\377' | tr -d '\\n' | head -c 200000; yes $'\\376' | tr -d '\\n' | head -c 200000 >&2"
            << "\uFFFD\uFFFD" << 65'535;
    }

    void outputCaps()
    {
        QFETCH(QString, command);
        QFETCH(QString, start);
        QFETCH(int, resultBytes);
        run(QStringLiteral("j"), command);
        QTRY_VERIFY(ended(QStringLiteral("j")));
        QTRY_VERIFY(!s.result(QStringLiteral("j")).isEmpty());
        QCOMPARE(s.job(QStringLiteral("j"))->exitCode, std::optional<qint64>(0));
        const QString output = *s.job(QStringLiteral("j"))->output;
        // What was kept of each stream, in bytes: the cap, plus at most one chunk.
        const qsizetype kept = start.startsWith(QChar::ReplacementCharacter) ? output.size() : output.toUtf8().size();
        QVERIFY2(kept > 2 * 65'535 && kept <= 2 * (65'535 + 65'536), QByteArray::number(kept));
        const QJsonObject result = s.result(QStringLiteral("j"));
        for (const char *stream : {"stdout", "stderr"}) {
            const QByteArray text = result.value(QLatin1String(stream)).toString().toUtf8();
            QCOMPARE(text.size(), resultBytes);
            QCOMPARE(QString::fromUtf8(text).toUtf8(), text);
        }
        QVERIFY(result.value("stdout").toString().startsWith(start));
    }

    // Bytes that are not UTF-8 show as the replacement character, live, at the end and in the result.
    void invalidUtf8()
    {
        run(QStringLiteral("j"), QStringLiteral("printf 'ok\\377end'; printf 'err\\376' >&2"));
        QTRY_VERIFY(ended(QStringLiteral("j")));
        QCOMPARE(*s.job(QStringLiteral("j"))->output, QStringLiteral("ok\uFFFDenderr\uFFFD"));
        QTRY_COMPARE(s.result(QStringLiteral("j")).value("stdout").toString(), QStringLiteral("ok\uFFFDend"));
        QCOMPARE(s.result(QStringLiteral("j")).value("stderr").toString(), QStringLiteral("err\uFFFD"));
    }

    // Output shows while the job runs.
    void liveOutput()
    {
        run(QStringLiteral("j"), QStringLiteral("echo first; sleep 1000.81"));
        QTRY_COMPARE(s.job(QStringLiteral("j"))->output, std::optional<QString>(QStringLiteral("first\n")));
        QVERIFY(s.job(QStringLiteral("j"))->isRunning());
        s.store->stop(QStringLiteral("j"));
        QTRY_VERIFY(ended(QStringLiteral("j")));
    }

    // Stop ends the whole tree, also the parts that ignore SIGTERM, and reports 130.
    void stopEndsTheWholeTree()
    {
        run(QStringLiteral("j"), stubbornTree(QStringLiteral("82")));
        QTRY_VERIFY(ready(QStringLiteral("j")));
        const qint64 group = groupFrom(*s.job(QStringLiteral("j"))->output);
        QVERIFY(group > 1);
        QTRY_VERIFY_WITH_TIMEOUT(treeIsWhole("1000.82"), 20000);
        QVERIFY(processesInGroup(group).size() >= 3);
        s.store->stop(QStringLiteral("j"));
        QTRY_VERIFY(ended(QStringLiteral("j")));
        QCOMPARE(s.job(QStringLiteral("j"))->exitCode, std::optional<qint64>(130));
        QTRY_COMPARE(s.result(QStringLiteral("j")).value("exit_code").toInt(), 130);
        QTRY_VERIFY(processesInGroup(group).isEmpty());
        QVERIFY(processesWith("1000.82").isEmpty());
    }

    // A stopped command that exits cleanly on SIGTERM still reports the stop.
    void stopReportsTheStop()
    {
        run(QStringLiteral("j"), QStringLiteral("trap 'exit 0' TERM; echo ready; while :; do sleep 0.05; done"));
        QTRY_VERIFY(ready(QStringLiteral("j")));
        s.store->stop(QStringLiteral("j"));
        QTRY_COMPARE(s.result(QStringLiteral("j")).value("exit_code").toInt(), 130);
    }

    // The time limit ends the tree too, and reports the signal that ended the shell, not a stop.
    void timeLimit_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("code");
        QTest::newRow("ends on SIGTERM") << "echo ready; exec sleep 1000.83" << 15;
        QTest::newRow("ignores SIGTERM") << stubbornTree(QStringLiteral("84")) << 9;
    }

    void timeLimit()
    {
        QFETCH(QString, command);
        QFETCH(int, code);
        // A limit of 3 s: the stubborn tree must be whole before it fires, even on a busy machine.
        timescale::setFactor(0.005);
        run(QStringLiteral("j"), command);
        QTRY_VERIFY(ready(QStringLiteral("j")));
        QVERIFY(s.job(QStringLiteral("j"))->isRunning());
        if (code == 9)
            QTRY_VERIFY_WITH_TIMEOUT(treeIsWhole("1000.84"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(ended(QStringLiteral("j")), 20000);
        QCOMPARE(s.job(QStringLiteral("j"))->exitCode.value_or(-1), code);
        QTRY_COMPARE(s.result(QStringLiteral("j")).value("exit_code").toInt(), code);
        QTRY_VERIFY(processesWith("1000.83").isEmpty() && processesWith("1000.84").isEmpty());
    }

    // Signing out in the middle of a run ends the tree and posts nothing; the list goes with it.
    void signOutInTheMiddleOfARun()
    {
        timescale::setFactor(0.1); // the time limit far away
        run(QStringLiteral("j"), stubbornTree(QStringLiteral("85")));
        QTRY_VERIFY(ready(QStringLiteral("j")));
        const qint64 group = groupFrom(*s.job(QStringLiteral("j"))->output);
        QTRY_VERIFY_WITH_TIMEOUT(treeIsWhole("1000.85"), 20000);
        s.session->account()->resetLocal();
        QVERIFY(s.store->jobs().isEmpty());
        QTRY_VERIFY(processesInGroup(group).isEmpty());
        // Signed in again, as someone else: nothing of the earlier run reaches the service.
        s.server.on("GET", "/auth/me", SReply::json(otherMe));
        QCoro::waitFor(s.session->account()->boot());
        QTest::qWait(100);
        QCOMPARE(s.count("POST", "/api/device-jobs/j/result"), 0);
        QCOMPARE(s.store->runningCount(), 0);
    }

    // A command that leaves a background process holding its output ends with its shell; what it
    // left goes with the group.
    void backgroundChildrenDoNotHoldTheRun()
    {
        run(QStringLiteral("j"), QStringLiteral("echo hi; sleep 1000.86 &"));
        QTRY_VERIFY(ended(QStringLiteral("j")));
        QCOMPARE(s.job(QStringLiteral("j"))->exitCode, std::optional<qint64>(0));
        QCOMPARE(s.job(QStringLiteral("j"))->output, std::optional<QString>(QStringLiteral("hi\n")));
        QTRY_COMPARE(s.result(QStringLiteral("j")).value("stdout").toString(), QStringLiteral("hi\n"));
        QTRY_VERIFY(processesWith("1000.86").isEmpty());
    }

    // At most four children at once; the rest queue in order and run as places free up. A queued
    // job can still be declined, or stopped back to waiting.
    void fourAtOnce()
    {
        int most = 0;
        connect(s.store, &DeviceJobStore::jobsChanged, &s.context,
                [&] { most = std::max(most, s.store->runningCount()); });
        // Approved by the user in this order (policy reads end in any order).
        s.policy(QStringLiteral("ask"));
        for (int i = 1; i <= 7; ++i)
            run(QStringLiteral("j%1").arg(i), QStringLiteral("echo ready; sleep 1000.87"));
        QTRY_COMPARE(s.count("GET", "/api/sessions"), 1);
        QTest::qWait(100);
        for (int i = 1; i <= 7; ++i)
            s.store->approve(JobKind::shell, QStringLiteral("j%1").arg(i));
        QCOMPARE(s.store->runningCount(), 4);
        QVERIFY(s.store->isQueued(QStringLiteral("j5")) && s.store->isQueued(QStringLiteral("j6"))
                && s.store->isQueued(QStringLiteral("j7")));
        QVERIFY(s.store->waitingJobs().isEmpty());
        QVERIFY(!s.job(QStringLiteral("j5"))->started);

        s.store->deny(JobKind::shell, QStringLiteral("j6"));
        QVERIFY(!s.job(QStringLiteral("j6")));
        QTRY_COMPARE(s.count("POST", "/api/device-jobs/j6/deny"), 1);
        s.store->stop(QStringLiteral("j7"));
        QVERIFY(!s.store->isQueued(QStringLiteral("j7")));
        QCOMPARE(s.store->waitingJobs().size(), 1);

        s.store->stop(QStringLiteral("j1"));
        QTRY_VERIFY(s.job(QStringLiteral("j5"))->isRunning());
        QCOMPARE(s.store->runningCount(), 4);
        for (const char *id : {"j2", "j3", "j4", "j5"})
            s.store->stop(QString::fromLatin1(id));
        QTRY_COMPARE(s.store->runningCount(), 0);
        QCOMPARE(most, 4);
        for (const char *id : {"j1", "j2", "j3", "j4", "j5"})
            QTRY_COMPARE(s.result(QString::fromLatin1(id)).value("exit_code").toInt(), 130);
        QVERIFY(!s.job(QStringLiteral("j7"))->started);
        QTRY_VERIFY(processesWith("1000.87").isEmpty());
    }

    // A fetch of the list takes only jobs that still wait for the user: one the user approved that
    // waits for a free place stays listed and queued, and runs once a place frees up.
    void fetchKeepsApprovedJobs()
    {
        s.policy(QStringLiteral("ask"));
        for (int i = 1; i <= 5; ++i)
            run(QStringLiteral("j%1").arg(i), QStringLiteral("echo ready; sleep 1000.88"));
        QTRY_COMPARE(s.count("GET", "/api/sessions"), 1);
        QTest::qWait(100);
        for (int i = 1; i <= 5; ++i)
            s.store->approve(JobKind::shell, QStringLiteral("j%1").arg(i));
        QVERIFY(s.store->isQueued(QStringLiteral("j5")));

        s.server.on("GET", "/api/device-jobs", standin::Reply::json("[]"));
        QCoro::waitFor(s.store->refresh());
        QVERIFY(s.job(QStringLiteral("j5")));
        QVERIFY(s.store->isQueued(QStringLiteral("j5")));

        s.store->stop(QStringLiteral("j1"));
        QTRY_VERIFY(s.job(QStringLiteral("j5"))->isRunning());
        for (const char *id : {"j2", "j3", "j4", "j5"})
            s.store->stop(QString::fromLatin1(id));
        QTRY_COMPARE(s.store->runningCount(), 0);
        QTRY_COMPARE(s.result(QStringLiteral("j5")).value("exit_code").toInt(), 130);
        QTRY_VERIFY(processesWith("1000.88").isEmpty());
    }

    // Children see the allow-listed variables only, never the app's tokens or bus address.
    void allowListedEnvironment()
    {
        qputenv("VANTREL_TEST_TOKEN", "s3cret");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nowhere");
        qputenv("LC_TIME", "C");
        run(QStringLiteral("j"), QStringLiteral("env"));
        QTRY_VERIFY(ended(QStringLiteral("j")));
        qunsetenv("VANTREL_TEST_TOKEN");
        const QString env = *s.job(QStringLiteral("j"))->output;
        QVERIFY(!env.contains(QStringLiteral("s3cret")));
        QVERIFY(!env.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
        QVERIFY(env.contains(QStringLiteral("HOME=") + s.env.home()));
        QVERIFY(env.contains(QStringLiteral("PATH=") + s.env.bin()));
        QVERIFY(env.contains(QStringLiteral("LC_TIME=C")));
    }

    // The store going takes its children with it.
    void storeGoingEndsItsChildren()
    {
        run(QStringLiteral("j"), stubbornTree(QStringLiteral("88")));
        QTRY_VERIFY(ready(QStringLiteral("j")));
        const qint64 group = groupFrom(*s.job(QStringLiteral("j"))->output);
        QTRY_VERIFY_WITH_TIMEOUT(treeIsWhole("1000.88"), 20000);
        delete s.store;
        s.store = nullptr;
        // Killed at once; the kernel takes a moment to end them on a busy machine.
        QTRY_VERIFY(processesInGroup(group).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestShellJobs)
#include "tst_shelljobs.moc"
