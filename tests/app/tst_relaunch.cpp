// A launch after a crash runs, whatever the crashed client's job watchdog is still doing: the
// watchdog holds nothing of the single-instance claim (neither the lock nor the listening
// socket), so a launch made while it ends what the client left becomes the running client and
// shows its window. Real client processes against the stand-in, in a private home and runtime
// folder.

#include "platform/cookiejar.h"
#include "standin/demo.h"

#include "appfixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookie>
#include <QProcess>

#include <csignal>
#include <memory>
#include <vector>

#include <dirent.h>
#include <sys/prctl.h>
#include <unistd.h>

using namespace appfixture;

namespace {

constexpr int launchMs = 90000;

// A client process of build/bin/vantrel, its error output gathered as it comes.
struct RelaunchedClient {
    QProcess process;
    QByteArray err;
    bool exited() const { return process.state() == QProcess::NotRunning; }
};

QByteArray procText(qint64 pid, const QString &file)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(file));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The fields of /proc/<pid>/stat after the command's name: state, ppid, …
QList<QByteArray> statFields(qint64 pid)
{
    const QByteArray line = procText(pid, QStringLiteral("stat"));
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 ? QList<QByteArray>() : line.mid(close + 2).split(' ');
}

QList<qint64> pids()
{
    QList<qint64> out;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (numeric)
            out.append(pid);
    }
    return out;
}

// The watchdog a client forked: its child that took the watchdog's name.
qint64 watchdogOf(qint64 client)
{
    for (const qint64 pid : pids())
        if (statFields(pid).value(1).toLongLong() == client
            && procText(pid, QStringLiteral("comm")).trimmed() == "job-watchdog")
            return pid;
    return 0;
}

// Live processes (zombies left out) whose command line holds `tag`.
QList<qint64> processesWith(const QByteArray &tag)
{
    QList<qint64> out;
    for (const qint64 pid : pids()) {
        if (pid == QCoreApplication::applicationPid() || statFields(pid).value(0) == "Z")
            continue;
        if (procText(pid, QStringLiteral("cmdline")).replace('\0', ' ').contains(tag))
            out.append(pid);
    }
    return out;
}

// Where the descriptors of a process lead ("/dev/null", "socket:[123]", "pipe:[456]", …).
QList<QByteArray> descriptorTargets(qint64 pid)
{
    QList<QByteArray> out;
    const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return out;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[4096];
        const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target);
        if (n > 0)
            out.append(QByteArray(target, n));
    }
    ::closedir(dir);
    return out;
}

// The inode of the listening socket bound at `path`, from /proc/net/unix; empty when none is.
QByteArray listenerInode(const QString &path)
{
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Num RefCount Protocol Flags Type St Inode Path
        if (fields.size() >= 8 && fields.at(7) == QFile::encodeName(path))
            return fields.at(6);
    }
    return {};
}

} // namespace

class TestRelaunch : public QObject {
    Q_OBJECT
    Service service;
    QTemporaryDir root;
    std::vector<std::unique_ptr<RelaunchedClient>> clients;
    qint64 stoppedWatchdog = 0;

    QString home() const { return root.filePath(QStringLiteral("home")); }
    QString runtime() const { return root.filePath(QStringLiteral("run")); }

    RelaunchedClient &launch()
    {
        auto client = std::make_unique<RelaunchedClient>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vantrel.instance.info=true"));
        client->process.setProcessEnvironment(env);
        client->process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/vantrel"));
        client->process.setProcessChannelMode(QProcess::SeparateChannels);
        client->process.setStandardOutputFile(QProcess::nullDevice());
        RelaunchedClient *raw = client.get();
        connect(&raw->process, &QProcess::readyReadStandardError, this,
                [raw] { raw->err += raw->process.readAllStandardError(); });
        client->process.start();
        clients.push_back(std::move(client));
        return *raw;
    }

    static void signIn()
    {
        QNetworkCookie cookie(standin::demo::cookieName, "demo-test");
        cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
        CookieJar jar;
        QVERIFY(jar.setCookiesFromUrl({cookie}, serviceOrigin()));
    }

    // One job, run at once: a shell that leaves a sleep behind in its group.
    void serveJob() const
    {
        standin::Server &server = const_cast<standin::Server &>(service.server);
        server.on("GET", "/api/sessions",
                  standin::Reply::json(R"({"current":{"id":"s1","mac_run":"always"},"sessions":[{"id":"s1"}]})"));
        server.on("POST", "/api/devices", standin::Reply::json(R"({"ok":true})"));
        const QJsonObject job{{"id", "j1"},
                              {"command", "t=1000; sleep $t.91 & echo up > \"$HOME/ran-j1\"; wait"},
                              {"status", "pending"},
                              {"bot_id", "b-atlas"},
                              {"thread_id", "t1"}};
        server.on("GET", "/api/device-jobs",
                  standin::Reply::json(QJsonDocument(QJsonArray{job}).toJson(QJsonDocument::Compact).toStdString()));
        server.on("POST", "/api/device-jobs/j1/result", standin::Reply::json(R"({"ok":true})"));
    }

private slots:
    void initTestCase()
    {
        // The watchdog of a killed client comes to this process, in the client's session: held
        // stopped, it stays stopped (the kernel continues a stopped group that has no parent in
        // its session).
        QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0);
        QVERIFY(root.isValid());
        QVERIFY(service.start());
        QVERIFY(QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/vantrel")));
    }

    void init()
    {
        service.reset();
        for (const QString &dir : {home(), runtime(), service.home.filePath(QStringLiteral("data")),
                                   service.home.filePath(QStringLiteral("config"))}) {
            QDir(dir).removeRecursively();
            QVERIFY(QDir().mkpath(dir));
        }
        QVERIFY(QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void cleanup()
    {
        if (stoppedWatchdog > 0)
            ::kill(pid_t(stoppedWatchdog), SIGCONT);
        stoppedWatchdog = 0;
        for (const auto &client : clients) {
            if (client->exited())
                continue;
            client->process.terminate();
            if (!client->process.waitForFinished(30000))
                client->process.kill();
            client->process.waitForFinished(30000);
        }
        clients.clear();
        for (const qint64 pid : processesWith("1000.91"))
            ::kill(pid_t(pid), SIGKILL);
    }

    // A client killed outright while its job runs leaves its watchdog ending what the job left; a
    // launch in the meantime is the new running client, and a later launch reaches it.
    void aLaunchWhileTheWatchdogCleansUpRuns()
    {
        signIn();
        serveJob();
        RelaunchedClient &first = launch();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(home() + QStringLiteral("/ran-j1")).size() > 0 || first.exited(), launchMs);
        QVERIFY(!first.exited());
        QVERIFY(!processesWith("1000.91").isEmpty());
        const qint64 watchdog = watchdogOf(first.process.processId());
        QVERIFY(watchdog > 1);

        // Nothing of the claim: no link to the lock, no socket at all (the listener's least).
        const QByteArray listener = listenerInode(runtime() + QStringLiteral("/vantrel/instance.socket"));
        QVERIFY(!listener.isEmpty());
        const QList<QByteArray> targets = descriptorTargets(watchdog);
        QVERIFY(!targets.isEmpty());
        for (const QByteArray &target : targets) {
            QVERIFY2(!target.endsWith("/instance.lock"), target.constData());
            QVERIFY2(target != "socket:[" + listener + ']', target.constData());
            QVERIFY2(!target.startsWith("socket:"), target.constData());
        }

        // A clean-up that does not end while the next launch comes: the watchdog held still.
        QCOMPARE(::kill(pid_t(watchdog), SIGSTOP), 0);
        stoppedWatchdog = watchdog;
        QTRY_VERIFY_WITH_TIMEOUT(statFields(watchdog).value(0) == "T", launchMs);
        QCOMPARE(::kill(pid_t(first.process.processId()), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(first.exited(), launchMs);

        const int meBefore = service.count("GET", "/auth/me");
        RelaunchedClient &second = launch();
        QTRY_VERIFY_WITH_TIMEOUT(second.exited() || service.count("GET", "/auth/me") > meBefore, launchMs);
        QVERIFY2(!second.exited(), second.err.constData());
        // It holds the claim and has a window: a later launch has it shown and goes.
        RelaunchedClient &third = launch();
        QTRY_VERIFY_WITH_TIMEOUT(third.exited(), launchMs);
        QCOMPARE(third.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(third.process.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(second.err.contains("window shown for a later launch: true"), launchMs);
        QVERIFY(!second.exited());

        // The old watchdog still ends its work and goes.
        QCOMPARE(::kill(pid_t(watchdog), SIGCONT), 0);
        stoppedWatchdog = 0;
        QTRY_VERIFY_WITH_TIMEOUT(processesWith("1000.91").isEmpty(), launchMs);
        QTRY_VERIFY_WITH_TIMEOUT(statFields(watchdog).isEmpty() || statFields(watchdog).value(0) == "Z", launchMs);
    }
};

QTEST_MAIN(TestRelaunch)
#include "tst_relaunch.moc"
