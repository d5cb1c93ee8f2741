// Nothing a device job started outlives it: processes that left the job's group (setsid, a
// double-forking daemon) end with Stop, the time limit, the job's own end, sign-out and the store
// going, and are reaped; a client killed with SIGKILL leaves nothing running, and one asked to
// end with SIGTERM quits normally and ends its jobs on the way out. Also: output past the capture
// cap tells the views nothing more, and shell jobs never see a coding-agent tool's variables.
//
// The tests are a child subreaper, as the client is, so what a job orphans comes back to them.
// The client-death cases run this binary again as a small client ("--job-helper").

#include "devicejobs/devicejobstore.h"
#include "devicejobs/engines.h"
#include "devicejobs/jobprocess.h"
#include "devicejobs/jobtree.h"
#include "platform/quitsignals.h"

#include "jobfixture.h"

#include <QtTest>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

using namespace jobfixture;

namespace {

// Three sleeps tagged 1000.<tag>: one in the job's group, one after setsid, one left by a
// double-forking daemon. `t` keeps the tags out of the shell's own command line.
QString escapingTree(const QString &tag, const QString &pidFiles)
{
    return QStringLiteral("t=1000; sleep $t.%1 & setsid sleep $t.%1 & echo $! > %2.a; "
                          "(setsid sh -c \"sleep $t.%1 & echo \\$! > %2.b\" &); "
                          "while [ ! -s %2.b ]; do sleep 0.01; done; echo ready")
        .arg(tag, pidFiles);
}

// A process as it was seen: a later process with the same pid is another one.
struct Seen {
    qint64 pid = 0;
    QByteArray start; // /proc/<pid>/stat field 22
};

QByteArray startTime(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 19 ? fields.at(19) : QByteArray();
}

Seen seenFrom(const QString &pidFile)
{
    QFile f(pidFile);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const qint64 pid = f.readAll().trimmed().toLongLong();
    return {pid, pid > 0 ? startTime(pid) : QByteArray()};
}

// Gone and reaped: no process, not even a zombie, is left with that pid and start.
bool goneAndReaped(const Seen &seen)
{
    const QByteArray now = startTime(seen.pid);
    return now.isEmpty() || now != seen.start;
}

void killLeftovers(const QByteArray &tag)
{
    for (const qint64 pid : processesWith(tag))
        ::kill(pid_t(pid), SIGKILL);
}

// ---- The small client ------------------------------------------------------------------------------

// Runs one job (the escaping tree, tag 1000.7<mode's digit>), prints "up" once all of it runs,
// then dies by SIGKILL ("kill", with the watchdog) or waits for a termination signal and quits
// normally ("term", without the watchdog, so only the quit path can end the job).
int runHelper(int argc, char **argv)
{
    const QByteArray mode = argv[2];
    const bool kill = mode == "kill";
    jobtree::setUpProcess(kill);
    QCoreApplication app(argc, argv);
    quitsignals::install();
    const QString tag = kill ? QStringLiteral("71") : QStringLiteral("72");
    const QString files = QDir::homePath() + QStringLiteral("/helper") + tag;
    auto *job = new JobProcess;
    job->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), escapingTree(tag, files) + QStringLiteral("; wait")},
               QDir::homePath(), allowedEnvironment(), 600'000, 5'000);
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (QFileInfo(files + QStringLiteral(".b")).size() == 0 || processesWith("1000." + tag.toLatin1()).size() < 3)
            return;
        poll.stop();
        std::fputs("up\n", stdout);
        std::fflush(stdout);
        if (kill)
            ::kill(::getpid(), SIGKILL);
    });
    poll.start();
    const int code = app.exec();
    delete job;
    std::fputs("quit\n", stdout);
    std::fflush(stdout);
    return code;
}

} // namespace

class TestJobTrees : public QObject {
    Q_OBJECT
    Stores s;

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
    void initTestCase()
    {
        QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0);
        QVERIFY(s.setUp());
    }

    void init()
    {
        Session::timeScale = 0.1;
        s.init();
        s.policy(QStringLiteral("always"));
        // Ten seconds of time limit, 50 ms of grace.
        Session::timeScale = 0.01;
    }

    void cleanup()
    {
        s.cleanup();
        killLeftovers("1000.6");
        killLeftovers("1000.7");
    }

    // ---- Processes that left the group ------------------------------------------------------------

    void escapeesEndWithTheJob_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("tag");
        QTest::newRow("stop") << "stop" << "61";
        QTest::newRow("time limit") << "time limit" << "62";
        QTest::newRow("its own end") << "own end" << "63";
        QTest::newRow("sign-out") << "sign-out" << "64";
        QTest::newRow("the store going") << "store going" << "65";
    }

    void escapeesEndWithTheJob()
    {
        QFETCH(QString, how);
        QFETCH(QString, tag);
        if (how == u"time limit")
            Session::timeScale = 0.005; // 3 s
        const QString files = s.env.home() + QStringLiteral("/pids");
        QString command = escapingTree(tag, files);
        if (how != u"own end")
            command += QStringLiteral("; sleep $t.") + tag;
        s.store->receive(jobEvent(shellJob(QStringLiteral("j"), command)));
        QTRY_VERIFY_WITH_TIMEOUT(ready(QStringLiteral("j")) || ended(QStringLiteral("j")), 20000);
        const Seen setsidSleep = seenFrom(files + QStringLiteral(".a"));
        const Seen daemonSleep = seenFrom(files + QStringLiteral(".b"));
        QVERIFY(setsidSleep.pid > 1 && daemonSleep.pid > 1);

        if (how == u"stop")
            s.store->stop(QStringLiteral("j"));
        else if (how == u"sign-out")
            s.session->resetLocal();
        else if (how == u"store going") {
            delete s.store;
            s.store = nullptr;
        }
        if (how == u"stop" || how == u"time limit" || how == u"own end")
            QTRY_VERIFY_WITH_TIMEOUT(ended(QStringLiteral("j")), 20000);

        QTRY_VERIFY_WITH_TIMEOUT(processesWith("1000." + tag.toLatin1()).isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(goneAndReaped(setsidSleep) && goneAndReaped(daemonSleep), 20000);
    }

    // ---- The client's own end ---------------------------------------------------------------------

    // Killed outright, the client leaves nothing of its job running: its shell gets the parent-death
    // signal, the watchdog ends what left the group.
    void clientKilled()
    {
        QProcess helper;
        helper.setProgram(QCoreApplication::applicationFilePath());
        helper.setArguments({QStringLiteral("--job-helper"), QStringLiteral("kill")});
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start();
        QTRY_VERIFY_WITH_TIMEOUT(helper.state() == QProcess::NotRunning, 20000);
        QVERIFY(helper.readAllStandardOutput().contains("up\n"));
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
        QTRY_VERIFY_WITH_TIMEOUT(processesWith("1000.71").isEmpty(), 20000);
    }

    // SIGTERM (a desktop log-out, an upgrade) is a normal quit, which ends the jobs on the way out.
    void terminationSignalQuits()
    {
        QProcess helper;
        helper.setProgram(QCoreApplication::applicationFilePath());
        helper.setArguments({QStringLiteral("--job-helper"), QStringLiteral("term")});
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QByteArray out;
        connect(&helper, &QProcess::readyReadStandardOutput, this, [&] { out += helper.readAllStandardOutput(); });
        helper.start();
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("up\n"), 20000);
        helper.terminate();
        QTRY_VERIFY_WITH_TIMEOUT(helper.state() == QProcess::NotRunning, 20000);
        out += helper.readAllStandardOutput();
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
        QVERIFY(out.contains("quit\n"));
        QTRY_VERIFY_WITH_TIMEOUT(processesWith("1000.72").isEmpty(), 20000);
    }

    // What the subreaper adopts from children that are not jobs (a double fork, as a link opener
    // does) is reaped when it ends, without waiting for a job to end.
    void adoptedOrphansAreReaped()
    {
        jobtree::reapAdoptedOnChildExit(this);
        qint64 pid = 0;
        QVERIFY(QProcess::startDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 0.2")},
                                        QString(), &pid));
        QVERIFY(pid > 1);
        const Seen orphan{pid, startTime(pid)};
        QVERIFY(!orphan.start.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(goneAndReaped(orphan), 20000);
    }

    // ---- Output past the cap ----------------------------------------------------------------------

    void nothingMoreToTellPastTheCap_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("stdout") << "yes | head -c 3000000";
        QTest::newRow("stderr") << "yes | head -c 3000000 >&2";
    }

    // Once a stream's buffer is full, its further chunks change nothing and nobody is told: the
    // views hear of the job again only when it ends.
    void nothingMoreToTellPastTheCap()
    {
        QFETCH(QString, command);
        bool full = false;
        int afterFull = 0;
        connect(s.store, &DeviceJobStore::jobsChanged, &s.context, [&] {
            const auto job = s.job(QStringLiteral("j"));
            if (!job || !job->isRunning() || !job->output || job->output->size() <= DeviceJobStore::captureCap)
                return;
            if (full)
                ++afterFull;
            full = true;
        });
        s.store->receive(jobEvent(shellJob(QStringLiteral("j"), command)));
        QTRY_VERIFY_WITH_TIMEOUT(ended(QStringLiteral("j")), 20000);
        QVERIFY(full);
        QCOMPARE(afterFull, 0);
        QCOMPARE(s.job(QStringLiteral("j"))->exitCode, std::optional<qint64>(0));
        QVERIFY(s.job(QStringLiteral("j"))->output->size() > DeviceJobStore::captureCap);
    }

    // ---- Environments -----------------------------------------------------------------------------

    // A coding-agent tool's own variables never reach a shell job.
    void shellJobsSeeNoToolVariables()
    {
        QStringList keys;
        for (const QString &engine : engineNames())
            keys += engineVariables(engine);
        QVERIFY(!keys.isEmpty());
        for (const QString &key : std::as_const(keys))
            qputenv(key.toLatin1(), "tool-secret");
        s.store->receive(jobEvent(shellJob(QStringLiteral("j"), QStringLiteral("env"))));
        QTRY_VERIFY_WITH_TIMEOUT(ended(QStringLiteral("j")), 20000);
        for (const QString &key : std::as_const(keys))
            qunsetenv(key.toLatin1());
        const QString env = *s.job(QStringLiteral("j"))->output;
        QVERIFY(env.contains(QStringLiteral("HOME=")));
        QVERIFY2(!env.contains(QStringLiteral("tool-secret")), qPrintable(env));
    }
};

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--job-helper") == 0)
        return runHelper(argc, argv);
    QCoreApplication app(argc, argv);
    TestJobTrees test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_jobtrees.moc"
