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
#include "devicejobs/jobscope.h"
#include "devicejobs/jobtree.h"
#include "platform/quitsignals.h"
#include "platform/timescale.h"

#include "jobfixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <sys/prctl.h>
#include <sys/stat.h>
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

QByteArray procFile(qint64 pid, const char *file)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Alive: a process (not a zombie) with that pid and start.
bool isLive(const Seen &seen)
{
    const QByteArray stat = procFile(seen.pid, "stat");
    return !seen.start.isEmpty() && startTime(seen.pid) == seen.start
           && !stat.mid(stat.lastIndexOf(')')).startsWith(") Z");
}

void killLeftovers(const QByteArray &tag)
{
    for (const qint64 pid : processesWith(tag))
        ::kill(pid_t(pid), SIGKILL);
}

// Now, in the clock ticks after boot that /proc/<pid>/stat gives starts in.
qint64 bootTicks()
{
    timespec now = {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const qint64 hz = ::sysconf(_SC_CLK_TCK);
    return qint64(now.tv_sec) * hz + qint64(now.tv_nsec) / (1'000'000'000 / hz);
}

QByteArray bootId()
{
    QFile id(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return id.open(QIODevice::ReadOnly) ? id.readAll().trimmed() : QByteArray();
}

bool isLinkOrMissing(const QString &path)
{
    return QFileInfo(path).isSymLink() || !QFileInfo::exists(path);
}

// ---- The small client ------------------------------------------------------------------------------

// Runs one job (the escaping tree, tag 1000.7<mode's digit>), prints "up" once all of it runs,
// then dies by SIGKILL ("kill", with the watchdog) or waits for a termination signal and quits
// normally ("term", without the watchdog, so only the quit path can end the job).
// "stray" runs a job whose background sleep (1000.73) dropped the marker but stays in the group,
// and dies by SIGKILL once the watchdog has it on record; "pair" does the same (1000.74), prints
// "up <watchdog's pid>" and waits to be killed or to quit; "launch" starts up and quits at once.
int runScopeHelper(int argc, char **argv);

int runHelper(int argc, char **argv)
{
    const QByteArray mode = argv[2];
    if (mode == "scope")
        return runScopeHelper(argc, argv);
    const bool kill = mode == "kill" || mode == "stray" || mode == "adopted";
    jobtree::setUpProcess(argv, mode != "term");
    QCoreApplication app(argc, argv);
    quitsignals::install();
    if (mode == "launch")
        return 0;
    const QString tag = mode == "kill"    ? QStringLiteral("71")
                        : mode == "term"  ? QStringLiteral("72")
                        : mode == "stray" ? QStringLiteral("73")
                        : mode == "pair"  ? QStringLiteral("74")
                                          : QStringLiteral("75");
    const bool stray = mode == "stray" || mode == "pair";
    const bool adopted = mode == "adopted";
    const QString files = QDir::homePath() + QStringLiteral("/helper") + tag;
    // "adopted": an unmarked process that the client adopts from the group and that leaves the
    // group only then (once ~/helper75.go is there), keeping its pid.
    const QString command = stray ? QStringLiteral("t=1000; env -u %1 sleep $t.%2 & echo $! > %3.b; wait")
                                        .arg(QLatin1String(jobtree::markerVariable), tag, files)
                            : adopted
                                ? QStringLiteral(
                                      "export t=1000; (env -u %1 sh -c 'echo $$ > %3.b; while [ ! -e %3.go ]; do sleep "
                                      "0.01; done; exec setsid sleep $t.%2' &); sleep $t.%2")
                                      .arg(QLatin1String(jobtree::markerVariable), tag, files)
                                : escapingTree(tag, files) + QStringLiteral("; wait");
    QPointer<JobProcess> job = new JobProcess;
    job->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}, QDir::homePath(), allowedEnvironment(),
               600'000, 5'000);
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!job || QFileInfo(files + QStringLiteral(".b")).size() == 0
            || processesWith("1000." + tag.toLatin1()).size() < (stray || adopted ? 1 : 3))
            return;
        if (adopted) {
            // The client looks for what it adopted whenever a child of it ends; nothing tells of an
            // adoption itself.
            jobtree::reapAdopted();
            // On record as an adopted pid, then out of the group.
            const qint64 pid = seenFrom(files + QStringLiteral(".b")).pid;
            QFile record(QString::fromLocal8Bit(jobtree::recordPath()));
            if (!record.open(QIODevice::ReadOnly)
                || !record.readAll().contains("\npid " + QByteArray::number(pid) + ' '))
                return;
            QFile(files + QStringLiteral(".go")).open(QIODevice::WriteOnly);
            const QByteArray stat = procFile(pid, "stat");
            if (!procFile(pid, "cmdline").contains("sleep")
                || stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(2).toLongLong() == job->processGroup())
                return;
        }
        if (stray) {
            // The watchdog keeps the group on record before the client goes.
            QFile record(QString::fromLocal8Bit(jobtree::recordPath()));
            if (!record.open(QIODevice::ReadOnly)
                || !record.readAll().contains("\ngroup " + QByteArray::number(job->processGroup()) + ' '))
                return;
        }
        poll.stop();
        std::fputs(mode == "pair" ? qPrintable(QStringLiteral("up %1\n").arg(jobtree::watchdogPid())) : "up\n", stdout);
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

// "scope <how> <what>": runs a job in a scope of its own, which, once the scope holds it, starts
// a process that hides from the group and the marker ("fork": a double fork after unset; "title":
// a daemon with a rewritten title and no environment), writing its pid to ~/scope.pid. Prints "up",
// then stops the job ("stop"), waits for a termination signal ("quit") or dies by SIGKILL ("kill").
int runScopeHelper(int argc, char **argv)
{
    const QByteArray how = argc > 3 ? argv[3] : "";
    const QByteArray what = argc > 4 ? argv[4] : "";
    jobtree::setUpProcess(argv);
    QCoreApplication app(argc, argv);
    quitsignals::install();
    const QString pidFile = QDir::homePath() + QStringLiteral("/scope.pid");
    const QString go = QDir::homePath() + QStringLiteral("/scope.go");
    const QString hide = what == "fork"
                             ? QStringLiteral("(unset %1; setsid sh -c 'sleep 1000.80 & echo $! > %2' &)")
                             : QStringLiteral(
                                 "setsid env -i /bin/bash -c 'echo $$ > %2; exec -a devserver sleep 1000.80' &");
    const QString command = QStringLiteral("t=1000; while [ ! -e %1 ]; do sleep 0.01; done; ").arg(go)
                            + hide.arg(QLatin1String(jobtree::markerVariable), pidFile)
                            + QStringLiteral("; sleep $t.80; wait");
    QPointer<JobProcess> job = new JobProcess;
    job->setJobId(QStringLiteral("scope test/../1"));
    job->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}, QDir::homePath(), allowedEnvironment(),
               600'000, 5'000);
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!job || !job->scope() || job->scope()->cgroup().isEmpty())
            return;
        QFile(go).open(QIODevice::WriteOnly);
        const qint64 hidden = seenFrom(pidFile).pid;
        if (hidden <= 1 || !procFile(hidden, "cgroup").contains(job->scope()->cgroup()))
            return;
        poll.stop();
        std::fputs("up\n", stdout);
        std::fflush(stdout);
        if (how == "kill")
            ::kill(::getpid(), SIGKILL);
        else if (how == "stop")
            job->terminate();
    });
    poll.start();
    const int code = app.exec();
    delete job;
    return code;
}

// Whether a user manager answers on the session bus, so that jobs get scopes of their own.
bool userManagerReachable()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()
           && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.systemd1")).value();
}

// Starts the small client in a mode, under the name given (argv[0]).
void startHelper(QProcess &helper, const QString &mode, const QString &name = QString())
{
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (name.isEmpty()) {
        helper.setProgram(QCoreApplication::applicationFilePath());
        helper.setArguments({QStringLiteral("--job-helper"), mode});
    } else {
        helper.setProgram(QStringLiteral("/bin/bash"));
        helper.setArguments({QStringLiteral("-c"), QStringLiteral("exec -a \"$1\" \"$0\" --job-helper \"$2\""),
                             QCoreApplication::applicationFilePath(), name, mode});
    }
    helper.start();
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
        // The small clients keep their records here, apart from any real client's.
        QVERIFY(QDir().mkpath(s.env.root.filePath(QStringLiteral("runtime"))));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(s.env.root.filePath(QStringLiteral("runtime"))));
    }

    void init()
    {
        timescale::setFactor(0.1);
        s.init();
        s.policy(QStringLiteral("always"));
        // Ten seconds of time limit, 50 ms of grace.
        timescale::setFactor(0.01);
    }

    void cleanup()
    {
        s.cleanup();
        killLeftovers("1000.6");
        killLeftovers("1000.7");
        // What hid (no HOME of this test to know it by) wrote its pid.
        const Seen hidden = seenFrom(s.env.home() + QStringLiteral("/scope.pid"));
        if (isLive(hidden))
            ::kill(pid_t(hidden.pid), SIGKILL);
    }

    // ---- Processes that left the group ------------------------------------------------------------

    void escapeesEndWithTheJob_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("tag");
        QTest::newRow("stop") << "stop"
                              << "61";
        QTest::newRow("time limit") << "time limit"
                                    << "62";
        QTest::newRow("its own end") << "own end"
                                     << "63";
        QTest::newRow("sign-out") << "sign-out"
                                  << "64";
        QTest::newRow("the store going") << "store going"
                                         << "65";
    }

    void escapeesEndWithTheJob()
    {
        QFETCH(QString, how);
        QFETCH(QString, tag);
        if (how == u"time limit")
            timescale::setFactor(0.005); // 3 s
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
            s.session->account()->resetLocal();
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

    void unmarkedChildEndsWithKilledClient_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("tag");
        // The watchdog ends the job's group.
        QTest::newRow("stayed in the group") << "stray" << QByteArray("1000.73");
        // The client told the watchdog of what it adopted from the group.
        QTest::newRow("adopted, then left the group") << "adopted" << QByteArray("1000.75");
    }

    // A child that dropped the marker ends with a client killed outright.
    void unmarkedChildEndsWithKilledClient()
    {
        QFETCH(QString, mode);
        QFETCH(QByteArray, tag);
        QProcess helper;
        startHelper(helper, mode);
        QTRY_VERIFY_WITH_TIMEOUT(helper.state() == QProcess::NotRunning, 20000);
        QVERIFY(helper.readAllStandardOutput().contains("up\n"));
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
        QTRY_VERIFY_WITH_TIMEOUT(processesWith(tag).isEmpty(), 20000);
    }

    // "pkill vantrel" ends the client, never the watchdog that cleans up after it.
    void watchdogHasANameOfItsOwn()
    {
        QProcess helper;
        QByteArray out;
        connect(&helper, &QProcess::readyReadStandardOutput, this, [&] { out += helper.readAllStandardOutput(); });
        startHelper(helper, QStringLiteral("pair"), QStringLiteral("vantrel"));
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("\n"), 20000);
        QVERIFY2(out.startsWith("up "), out.constData());
        const qint64 watchdog = out.mid(3).trimmed().toLongLong();
        QVERIFY(watchdog > 1);
        QVERIFY(procFile(helper.processId(), "cmdline").startsWith("vantrel\0"));
        const QByteArray comm = procFile(watchdog, "comm").trimmed();
        const QByteArray cmdline = procFile(watchdog, "cmdline");
        const QByteArray clientComm = procFile(helper.processId(), "comm").trimmed();
        QVERIFY(!comm.isEmpty() && !cmdline.isEmpty());
        QVERIFY2(!comm.contains("vantrel") && comm != clientComm, comm.constData());
        QVERIFY2(!cmdline.contains("vantrel") && !cmdline.contains(clientComm), cmdline.constData());
        helper.terminate();
        QTRY_VERIFY_WITH_TIMEOUT(helper.state() == QProcess::NotRunning, 20000);
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QTRY_VERIFY_WITH_TIMEOUT(processesWith("1000.74").isEmpty(), 20000);
    }

    // Client and watchdog both killed: the next launch ends what they left and drops their record.
    void relaunchEndsWhatAKilledPairLeft()
    {
        QProcess helper;
        QByteArray out;
        connect(&helper, &QProcess::readyReadStandardOutput, this, [&] { out += helper.readAllStandardOutput(); });
        startHelper(helper, QStringLiteral("pair"));
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("\n"), 20000);
        QVERIFY2(out.startsWith("up "), out.constData());
        const qint64 watchdog = out.mid(3).trimmed().toLongLong();
        const qint64 client = helper.processId();
        QVERIFY(watchdog > 1 && client > 1);
        // The watchdog first, dead (a zombie at most) before the client goes.
        QVERIFY(::kill(pid_t(watchdog), SIGKILL) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(procFile(watchdog, "stat").isEmpty() || procFile(watchdog, "stat").contains(") Z "),
                                 20000);
        QVERIFY(::kill(pid_t(client), SIGKILL) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(helper.state() == QProcess::NotRunning, 20000);
        // What the shell's parent-death signal does not reach is still there.
        QVERIFY(!processesWith("1000.74").isEmpty());
        const QDir records(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/vantrel"));
        const QString record = QStringLiteral("client-%1-*").arg(client);
        QCOMPARE(records.entryList({record}, QDir::Files).size(), 1);

        QProcess relaunch;
        startHelper(relaunch, QStringLiteral("launch"));
        QTRY_VERIFY_WITH_TIMEOUT(relaunch.state() == QProcess::NotRunning, 20000);
        QCOMPARE(relaunch.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(processesWith("1000.74").isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(records.entryList({record}, QDir::Files).isEmpty(), 20000);
    }

    void sweepActsOnlyOnGroupsTiedToTheJob_data()
    {
        QTest::addColumn<QString>("tie");
        QTest::addColumn<bool>("ended");
        // The group's number came to another after the record was written: a daemon's.
        QTest::newRow("began after the record") << "none" << false;
        QTest::newRow("began before the record") << "time" << true;
        QTest::newRow("a member carries the marker") << "marker" << true;
        QTest::newRow("a member is a pid on record") << "pid" << true;
        // A record of an older client says nothing of when it was written.
        QTest::newRow("a record that does not say when") << "no time" << false;
        QTest::newRow("a record from before a reboot") << "other boot" << false;
    }

    // A recorded group whose leader is gone is ended at the next launch only when a member ties it
    // to the job; a later group that got its number (a daemon that left its session leader behind)
    // is left alone, and so is everything a record from before a reboot names.
    void sweepActsOnlyOnGroupsTiedToTheJob()
    {
        QFETCH(QString, tie);
        QFETCH(bool, ended);
        const QString files = s.env.home() + QStringLiteral("/group76");
        const QByteArray token = "0123456789abcdef";
        const qint64 before = bootTicks() - 1;
        // A session leader that starts two sleeps in its group and goes.
        QProcess daemon;
        daemon.setProcessChannelMode(QProcess::ForwardedChannels);
        daemon.setProgram(QStringLiteral("/bin/sh"));
        daemon.setArguments(
            {QStringLiteral("-c"),
             QStringLiteral("exec setsid /bin/sh -c 't=1000; sleep $t.76 >/dev/null 2>&1 & echo $! > %1.a; "
                            "env %2 sleep $t.76 >/dev/null 2>&1 & echo $! > %1.b'")
                 .arg(files, tie == u"marker" ? QStringLiteral("%1=%2.1").arg(QLatin1String(jobtree::markerVariable),
                                                                              QLatin1String(token))
                                              : QStringLiteral("-u %1").arg(QLatin1String(jobtree::markerVariable)))});
        daemon.start();
        QVERIFY(daemon.waitForStarted());
        const qint64 leader = daemon.processId();
        QTRY_VERIFY_WITH_TIMEOUT(daemon.state() == QProcess::NotRunning, 20000);
        const Seen a = seenFrom(files + QStringLiteral(".a"));
        const Seen b = seenFrom(files + QStringLiteral(".b"));
        QVERIFY(isLive(a) && isLive(b));
        const QByteArray stat = procFile(a.pid, "stat");
        QCOMPARE(stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(2).toLongLong(), leader);
        QVERIFY(procFile(leader, "stat").isEmpty());
        const qint64 after = bootTicks() + 1;

        // The record of a client that is gone, naming that group with a leader that is not the one
        // that was there.
        QByteArray record = "client " + QByteArray::number(leader) + " 1\n";
        record += "boot " + (tie == u"other boot" ? QByteArray("00000000-0000-0000-0000-000000000000") : bootId())
                  + '\n';
        if (tie != u"no time")
            record += "time " + QByteArray::number(tie == u"none" || tie == u"marker" || tie == u"pid" ? before : after)
                      + '\n';
        record += "token " + token + '\n';
        record += "group " + QByteArray::number(leader) + " 1\n";
        if (tie == u"pid")
            record += "pid " + QByteArray::number(b.pid) + ' ' + b.start + '\n';
        const QDir records(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/vantrel"));
        QVERIFY(records.mkpath(QStringLiteral(".")));
        QVERIFY(QFile::setPermissions(records.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString name = QStringLiteral("client-%1-1").arg(leader);
        QFile file(records.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(record), record.size());
        file.close();

        QProcess relaunch;
        startHelper(relaunch, QStringLiteral("launch"));
        QTRY_VERIFY_WITH_TIMEOUT(relaunch.state() == QProcess::NotRunning, 20000);
        QCOMPARE(relaunch.exitCode(), 0);
        // The sweep removes the record once it has ended what it names.
        QTRY_VERIFY_WITH_TIMEOUT(!records.exists(name), 20000);
        if (ended) {
            QTRY_VERIFY_WITH_TIMEOUT(!isLive(a) && !isLive(b), 20000);
        } else {
            QVERIFY(isLive(a));
            QVERIFY(isLive(b));
        }
    }

    void recordsLiveInAPrivateFolder_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("runtime folder") << "runtime";
        QTest::newRow("state folder, without a runtime folder") << "state";
        QTest::newRow("the home's state folder, without either") << "home";
    }

    // The watchdog's record is in the runtime folder, or where there is none, in the user's state
    // folder (never in a shared one such as /tmp), private; it goes with the client through the
    // folder it was written in, wherever the folder's path leads by then.
    void recordsLiveInAPrivateFolder()
    {
        QFETCH(QString, where);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString state = s.env.root.filePath(QStringLiteral("state"));
        QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/vantrel");
        if (where != u"runtime") {
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            env.remove(QStringLiteral("XDG_STATE_HOME"));
            if (where == u"state")
                env.insert(QStringLiteral("XDG_STATE_HOME"), state);
            folder = where == u"state" ? state + QStringLiteral("/vantrel")
                                       : s.env.home() + QStringLiteral("/.local/state/vantrel");
            QDir(state).removeRecursively();
            QDir(s.env.home() + QStringLiteral("/.local")).removeRecursively();
            QVERIFY(QDir().mkpath(state));
        }
        QProcess helper;
        helper.setProcessEnvironment(env);
        QByteArray out;
        connect(&helper, &QProcess::readyReadStandardOutput, this, [&] { out += helper.readAllStandardOutput(); });
        startHelper(helper, QStringLiteral("pair"));
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("\n"), 20000);
        QVERIFY2(out.startsWith("up "), out.constData());
        const qint64 watchdog = out.mid(3).trimmed().toLongLong();
        QVERIFY(watchdog > 1);
        const QString record =
            QDir(folder).entryList({QStringLiteral("client-%1-*").arg(helper.processId())}, QDir::Files).value(0);
        QVERIFY2(!record.isEmpty(), qPrintable(folder));
        struct stat info = {};
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_uid, ::getuid());
        QCOMPARE(info.st_mode & 0777, 0700u);
        const QString shared = QStringLiteral("/tmp/vantrel-%1").arg(::getuid());
        QVERIFY(!QFileInfo::exists(shared + u'/' + record));

        // The folder moves and its path leads to another, where a file has the record's name.
        const QString moved = folder + QStringLiteral("-moved");
        const QString decoy = s.env.root.filePath(QStringLiteral("decoy"));
        QVERIFY(QDir().mkpath(decoy));
        QFile bait(decoy + u'/' + record);
        QVERIFY(bait.open(QIODevice::WriteOnly));
        bait.close();
        QVERIFY(QDir().rename(folder, moved));
        QVERIFY(QFile::link(decoy, folder));
        helper.terminate();
        QTRY_VERIFY_WITH_TIMEOUT(helper.state() == QProcess::NotRunning, 20000);
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QTRY_VERIFY_WITH_TIMEOUT(procFile(watchdog, "stat").isEmpty() || procFile(watchdog, "stat").contains(") Z "),
                                 20000);
        const bool baitKept = QFileInfo::exists(decoy + u'/' + record);
        const bool recordGone = !QFileInfo::exists(moved + u'/' + record);
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().rename(moved, folder));
        QDir(decoy).removeRecursively();
        QVERIFY(baitKept);
        QVERIFY(recordGone);
        QVERIFY(isLinkOrMissing(shared + u'/' + record));
    }

    // ---- Scopes ------------------------------------------------------------------------------------

    void scopeHoldsWhatHides_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("what");
        for (const char *how : {"stop", "quit", "kill"}) {
            QTest::addRow("double fork after unset, %s", how) << how << "fork";
            QTest::addRow("title-rewriting daemon, %s", how) << how << "title";
        }
    }

    // Where a user manager runs, a job's scope holds what left its group and hid its marker: it
    // ends with Stop, with the client's quit and with the client killed outright.
    void scopeHoldsWhatHides()
    {
        QFETCH(QString, how);
        QFETCH(QString, what);
        if (!userManagerReachable())
            QSKIP("No systemd user manager on this session bus (the suite runs in dbus-run-session): no scopes");
        const QString pidFile = s.env.home() + QStringLiteral("/scope.pid");
        QFile::remove(pidFile);
        QFile::remove(s.env.home() + QStringLiteral("/scope.go"));
        QProcess helper;
        QByteArray out;
        connect(&helper, &QProcess::readyReadStandardOutput, this, [&] { out += helper.readAllStandardOutput(); });
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.setProgram(QCoreApplication::applicationFilePath());
        helper.setArguments({QStringLiteral("--job-helper"), QStringLiteral("scope"), how, what});
        helper.start();
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("up\n") || helper.state() == QProcess::NotRunning, 20000);
        QVERIFY(out.contains("up\n"));
        const Seen hidden = seenFrom(pidFile);
        QVERIFY(hidden.pid > 1);
        if (how == u"quit")
            helper.terminate();
        QTRY_VERIFY_WITH_TIMEOUT(!isLive(hidden), 20000);
        helper.terminate();
        QTRY_VERIFY_WITH_TIMEOUT(helper.state() == QProcess::NotRunning, 20000);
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
