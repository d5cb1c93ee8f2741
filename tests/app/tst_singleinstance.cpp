// One client per user and desktop session, with real client processes against the stand-in in a
// private home and runtime folder: a second launch has the first show its window and exits 0, a
// launch that nobody answers says why and exits non-zero unless the lock came free meanwhile, idle
// connections keep no launch out, a folder others may enter is not trusted, and a device job
// delivered while both were started runs once. Beside them, the lock on its own: it goes with its
// holder, lives only in a folder and a file of the user's alone, and neither side talks to a socket
// of another user.

#include "client/origin.h"
#include "platform/cookiejar.h"
#include "platform/singleinstance.h"
#include "standin/demo.h"

#include "appfixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkCookie>
#include <QProcess>
#include <QSignalSpy>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace appfixture;

namespace {

constexpr int launchMs = 90000;

// A client process of build/bin/vantrel, its error output gathered as it comes.
struct Client {
    QProcess process;
    QByteArray err;
    bool exited() const { return process.state() == QProcess::NotRunning; }
};

const char noAnswer[] = "vantrel: another Vantrel is running but did not answer (";
const char noCheck[] = "vantrel: not checking for another running Vantrel: ";
const char shown[] = "window shown for a later launch: true";

// A descriptor closed with its owner.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

QByteArray lockPath(const QString &folder)
{
    return QFile::encodeName(folder) + "/instance.lock";
}

QByteArray socketPath(const QString &folder)
{
    return QFile::encodeName(folder) + "/instance.socket";
}

bool makePrivateFolder(const QString &folder)
{
    return ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0;
}

// The lock of `folder` taken as a running client takes it; -1 when it cannot be.
int takeLock(const QString &folder)
{
    const int fd = ::open(lockPath(folder).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A socket listening at `path` that accepts nothing; -1 when it cannot be.
int listenAt(const QByteArray &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return -1;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
}

// A later launch's claim, made on a thread of its own while this one runs the event loop of a
// holder in this process.
class LaterLaunch {
public:
    explicit LaterLaunch(const QString &folder)
        : m_thread([this, folder] {
              SingleInstance later(folder);
              const SingleInstance::Claim claim = later.claim();
              m_problem = later.problem();
              m_claim.store(int(claim));
          })
    {
    }
    LaterLaunch(const LaterLaunch &) = delete;
    LaterLaunch &operator=(const LaterLaunch &) = delete;
    ~LaterLaunch() { m_thread.join(); }
    bool done() const { return m_claim.load() >= 0; }
    SingleInstance::Claim claim() const { return SingleInstance::Claim(m_claim.load()); }
    QString problem() const { return done() ? m_problem : QString(); }

private:
    std::atomic<int> m_claim{-1};
    QString m_problem;
    std::thread m_thread; // last: it starts once the rest is there
};

constexpr uid_t nobody = 65534;

// Runs `body` in a child process whose effective user is nobody while its file access stays
// root's: a socket it connects or listens on carries nobody's credentials, in a folder only root
// may enter. Only system calls run in the child. Its exit status, or -1.
int asNobody(const std::function<int()> &body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (::syscall(SYS_setresuid, 0, nobody, 0) != 0)
            ::_exit(120);
        ::syscall(SYS_setfsuid, 0);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
    Service service;
    QTemporaryDir root;
    std::vector<std::unique_ptr<Client>> clients;

    QString home() const { return root.filePath(QStringLiteral("home")); }
    QString runtime() const { return root.filePath(QStringLiteral("run")); }
    QString folder() const { return runtime() + QStringLiteral("/vantrel"); }
    // A runtime folder whose socket path does not fit a socket address.
    QString longRuntime() const { return root.filePath(QStringLiteral("run-") + QString(80, QLatin1Char('x'))); }

    Client &launch(const QString &runtimeFolder = {})
    {
        auto client = std::make_unique<Client>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder.isEmpty() ? runtime() : runtimeFolder);
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vantrel.instance.info=true"));
        client->process.setProcessEnvironment(env);
        client->process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/vantrel"));
        client->process.setProcessChannelMode(QProcess::SeparateChannels);
        client->process.setStandardOutputFile(QProcess::nullDevice());
        Client *raw = client.get();
        connect(&raw->process, &QProcess::readyReadStandardError, this,
                [raw] { raw->err += raw->process.readAllStandardError(); });
        client->process.start();
        clients.push_back(std::move(client));
        return *raw;
    }

    // The first client asks the service who is signed in once it is up.
    void waitUntilUp() const { QTRY_VERIFY_WITH_TIMEOUT(service.count("GET", "/auth/me") > 0, launchMs); }

    void signIn() const
    {
        // Kept in the jar's file for the clients to read: one that lasts.
        QNetworkCookie cookie(standin::demo::cookieName, "demo-test");
        cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
        CookieJar jar;
        QVERIFY(jar.setCookiesFromUrl({cookie}, serviceOrigin()));
        QVERIFY(QFileInfo::exists(CookieJar::defaultPath()));
    }

    int results(const std::string &job) const
    {
        return int(service.server.requests("POST", "/api/device-jobs/" + job + "/result").size());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        QVERIFY(service.start());
        QVERIFY(QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/vantrel")));
    }

    void init()
    {
        service.reset();
        for (const QString &dir : {home(), runtime(), longRuntime(), service.home.filePath(QStringLiteral("data")),
                                   service.home.filePath(QStringLiteral("config"))}) {
            QDir(dir).removeRecursively();
            QVERIFY(QDir().mkpath(dir));
        }
        for (const QString &dir : {runtime(), longRuntime()})
            QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void cleanup()
    {
        for (const auto &client : clients) {
            if (client->exited())
                continue;
            client->process.terminate();
            if (!client->process.waitForFinished(30000))
                client->process.kill();
            client->process.waitForFinished(30000);
        }
        clients.clear();
    }

    void aSecondLaunchShowsTheFirstWindowAndExits()
    {
        Client &first = launch();
        waitUntilUp();
        Client &second = launch();
        QTRY_VERIFY_WITH_TIMEOUT(second.exited(), launchMs);
        QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(first.err.contains("window shown for a later launch: true"), launchMs);
        QVERIFY(!first.exited());
        // And again: every later launch is answered.
        Client &third = launch();
        QTRY_VERIFY_WITH_TIMEOUT(third.exited(), launchMs);
        QCOMPARE(third.process.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(first.err.count("window shown for a later launch: true"), 2, launchMs);
    }

    void aJobDeliveredToBothLaunchesRunsOnce()
    {
        signIn();
        standin::Server &server = service.server;
        server.on("GET", "/api/sessions",
                  standin::Reply::json(R"({"current":{"id":"s1","mac_run":"always"},"sessions":[{"id":"s1"}]})"));
        // Registration brings no demo jobs: only this one, listed to whoever asks.
        server.on("POST", "/api/devices", standin::Reply::json(R"({"ok":true})"));
        const QJsonObject job{{"id", "j1"},
                              {"command", "echo x >> \"$HOME/ran-j1\""},
                              {"status", "pending"},
                              {"bot_id", "b-atlas"},
                              {"thread_id", "t1"}};
        server.on("GET", "/api/device-jobs",
                  standin::Reply::json(QJsonDocument(QJsonArray{job}).toJson(QJsonDocument::Compact).toStdString()));
        server.on("POST", "/api/device-jobs/j1/result", standin::Reply::json(R"({"ok":true})"));

        // Both are asked for the job, whichever comes first.
        Client &first = launch();
        waitUntilUp();
        Client &second = launch();
        QTRY_VERIFY_WITH_TIMEOUT(second.exited(), launchMs);
        QCOMPARE(second.process.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(results("j1"), 1, launchMs);
        QVERIFY(!first.exited());
        QFile ran(home() + QStringLiteral("/ran-j1"));
        QVERIFY(ran.open(QIODevice::ReadOnly));
        QCOMPARE(ran.readAll(), QByteArray("x\n"));
        // The one that ran it is the one that holds the lock: a later launch still reaches it.
        Client &third = launch();
        QTRY_VERIFY_WITH_TIMEOUT(third.exited(), launchMs);
        QTRY_VERIFY_WITH_TIMEOUT(first.err.contains("window shown for a later launch: true"), launchMs);
        QCOMPARE(results("j1"), 1);
    }

    // A holder that is there, by its lock, but answers nothing: the launch says so on stderr and
    // exits non-zero rather than exit 0 having shown nothing, and starts nothing.
    void aLaunchNobodyAnswersSaysWhyAndExitsNonZero_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::newRow("lock and no socket") << QStringLiteral("lock");
        QTest::newRow("listens and accepts nothing") << QStringLiteral("backlog");
        QTest::newRow("accepts and says nothing") << QStringLiteral("silent");
        QTest::newRow("closes every connection") << QStringLiteral("drops");
        QTest::newRow("socket path too long to bind") << QStringLiteral("long");
    }
    void aLaunchNobodyAnswersSaysWhyAndExitsNonZero()
    {
        QFETCH(QString, holder);
        const QString runtimeFolder = holder == QLatin1String("long") ? longRuntime() : runtime();
        const QString lockFolder = runtimeFolder + QStringLiteral("/vantrel");
        QVERIFY(makePrivateFolder(lockFolder));
        const Fd lock(takeLock(lockFolder));
        QVERIFY(lock.get() >= 0);
        QCOMPARE(socketPath(lockFolder).size() >= qsizetype(sizeof(sockaddr_un::sun_path)), holder == "long");
        const Fd backlog(holder == "backlog" ? listenAt(socketPath(lockFolder)) : -1);
        QLocalServer server;
        int connections = 0;
        connect(&server, &QLocalServer::newConnection, this, [&] {
            while (QLocalSocket *socket = server.nextPendingConnection()) {
                ++connections;
                if (holder == "drops")
                    socket->abort();
            }
        });
        if (holder == "backlog")
            QVERIFY(backlog.get() >= 0);
        else if (holder == "silent" || holder == "drops")
            QVERIFY(server.listen(QFile::decodeName(socketPath(lockFolder))));

        Client &later = launch(runtimeFolder);
        QTRY_VERIFY_WITH_TIMEOUT(later.exited(), launchMs);
        QCOMPARE(later.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(later.process.exitCode(), 1);
        QCOMPARE(later.err.count(noAnswer), 1);
        QCOMPARE(service.count("GET", "/auth/me"), 0);
        if (holder == "silent" || holder == "drops")
            QVERIFY(connections > 0);
    }

    // A holder that lets go of its lock without answering: the launch, finding the lock free once
    // its wait is over, takes it and runs, and answers the next launch.
    void aLaunchTakesTheLockItsSilentHolderLetGo()
    {
        QVERIFY(makePrivateFolder(folder()));
        Fd lock(takeLock(folder()));
        QVERIFY(lock.get() >= 0);
        const Fd listening(listenAt(socketPath(folder())));
        QVERIFY(listening.get() >= 0);
        // Let go as soon as the launch is through, on a thread that waits for nothing else.
        std::atomic<int> heard{-1};
        std::thread holder([&] {
            heard.store(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
            lock.reset();
        });
        Client &later = launch();
        holder.join();
        const Fd heardFd(heard.load());
        QVERIFY(heardFd.get() >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(service.count("GET", "/auth/me") > 0 || later.exited(), launchMs);
        QVERIFY2(!later.exited(), later.err.constData());
        Client &next = launch();
        QTRY_VERIFY_WITH_TIMEOUT(next.exited(), launchMs);
        QCOMPARE(next.process.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(later.err.contains(shown), launchMs);
    }

    // Eight connections that say nothing, as many as the holder takes at once: they are let go,
    // and a launch among them still has its window shown.
    void idleConnectionsKeepNoLaunchOut()
    {
        Client &first = launch();
        waitUntilUp();
        std::vector<std::unique_ptr<QLocalSocket>> idle;
        for (int i = 0; i < SingleInstance::maxPending; ++i) {
            idle.push_back(std::make_unique<QLocalSocket>());
            idle.back()->connectToServer(QFile::decodeName(socketPath(folder())));
            QVERIFY(idle.back()->waitForConnected());
        }
        Client &later = launch();
        QTRY_VERIFY_WITH_TIMEOUT(later.exited(), launchMs);
        QCOMPARE(later.process.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(first.err.contains(shown), launchMs);
        for (const auto &socket : idle)
            QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QLocalSocket::UnconnectedState, launchMs);
        QVERIFY(!first.exited());
    }

    // A runtime folder others may enter is left as it is and not trusted: the client runs without
    // the lock and says so once.
    void aFolderOthersMayEnterIsNotTrusted()
    {
        QVERIFY(makePrivateFolder(folder()));
        QVERIFY(::chmod(QFile::encodeName(folder()).constData(), 0755) == 0);
        Client &client = launch();
        waitUntilUp();
        QTRY_VERIFY_WITH_TIMEOUT(client.err.contains(noCheck), launchMs);
        QCOMPARE(client.err.count(noCheck), 1);
        QVERIFY(!client.exited());
        QCOMPARE(modeOf(folder()), mode_t(0755));
        QVERIFY(!QFileInfo::exists(QFile::decodeName(lockPath(folder()))));
    }

    // In-process: the lock goes with its holder, and a request reaches it with the launcher's
    // token and is answered.
    void theLockGoesWithItsHolder()
    {
        qputenv("XDG_ACTIVATION_TOKEN", "token-1");
        {
            SingleInstance holder(folder());
            QCOMPARE(holder.claim(), SingleInstance::Claim::first);
            // Made here, private from the start.
            QCOMPARE(modeOf(folder()), mode_t(0700));
            QVERIFY(holder.listen());
            QSignalSpy shownSpy(&holder, &SingleInstance::showRequested);
            LaterLaunch later(folder());
            QTRY_VERIFY_WITH_TIMEOUT(later.done(), launchMs);
            QCOMPARE(later.claim(), SingleInstance::Claim::second);
            QCOMPARE(shownSpy.size(), 1);
            QCOMPARE(shownSpy.at(0).at(0).toByteArray(), QByteArray("token-1"));
            // Answered requests take no room from the next: more of them than the budget.
            for (int i = 1; i <= SingleInstance::maxPending + 2; ++i) {
                LaterLaunch again(folder());
                QTRY_VERIFY_WITH_TIMEOUT(again.done(), launchMs);
                QCOMPARE(again.claim(), SingleInstance::Claim::second);
                QCOMPARE(shownSpy.size(), 1 + i);
            }
        }
        qunsetenv("XDG_ACTIVATION_TOKEN");
        SingleInstance next(folder());
        QCOMPARE(next.claim(), SingleInstance::Claim::first);
        QCOMPARE(SingleInstance(QString()).claim(), SingleInstance::Claim::unguarded);
    }

    // A folder or a lock that is not the user's alone is not trusted, nor changed: no claim, and a
    // reason to say.
    void aPlaceNotTheUsersAloneIsNotTrusted_data()
    {
        QTest::addColumn<QString>("place");
        QTest::newRow("folder others may enter") << QStringLiteral("folder 0755");
        QTest::newRow("folder its group may enter") << QStringLiteral("folder 0750");
        QTest::newRow("folder others may pass") << QStringLiteral("folder 0701");
        QTest::newRow("folder a link") << QStringLiteral("folder link");
        QTest::newRow("folder another user's") << QStringLiteral("folder nobody");
        QTest::newRow("lock a link") << QStringLiteral("lock link");
        QTest::newRow("lock a folder") << QStringLiteral("lock folder");
        QTest::newRow("lock a pipe") << QStringLiteral("lock pipe");
        QTest::newRow("lock another user's") << QStringLiteral("lock nobody");
    }
    void aPlaceNotTheUsersAloneIsNotTrusted()
    {
        QFETCH(QString, place);
        if (place.endsWith(QLatin1String("nobody")) && ::getuid() != 0)
            QSKIP("Handing a file to another user takes root");
        const QByteArray dir = QFile::encodeName(folder());
        const QByteArray lock = lockPath(folder());
        const QByteArray elsewhere = QFile::encodeName(runtime()) + "/elsewhere";
        QVERIFY(::mkdir(elsewhere.constData(), 0700) == 0);
        if (place == "folder link") {
            QVERIFY(::symlink(elsewhere.constData(), dir.constData()) == 0);
        } else {
            QVERIFY(makePrivateFolder(folder()));
            if (place.startsWith(QLatin1String("folder 0")))
                QVERIFY(::chmod(dir.constData(), mode_t(place.mid(7).toUInt(nullptr, 8))) == 0);
            else if (place == "folder nobody")
                QVERIFY(::chown(dir.constData(), nobody, nobody) == 0);
            else if (place == "lock link")
                QVERIFY(::symlink((elsewhere + "/lock").constData(), lock.constData()) == 0);
            else if (place == "lock folder")
                QVERIFY(::mkdir(lock.constData(), 0700) == 0);
            else if (place == "lock pipe")
                QVERIFY(::mkfifo(lock.constData(), 0600) == 0);
            else if (place == "lock nobody")
                QVERIFY(Fd(::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)).get() >= 0
                        && ::chown(lock.constData(), nobody, nobody) == 0);
        }
        struct stat before {};
        QCOMPARE(::lstat(dir.constData(), &before), 0);
        struct stat lockBefore {};
        const bool hadLock = ::lstat(lock.constData(), &lockBefore) == 0;

        SingleInstance instance(folder());
        QCOMPARE(instance.claim(), SingleInstance::Claim::unguarded);
        QVERIFY(!instance.problem().isEmpty());
        QVERIFY(!instance.listening());
        struct stat after {};
        QCOMPARE(::lstat(dir.constData(), &after), 0);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_uid, before.st_uid);
        struct stat lockAfter {};
        QCOMPARE(::lstat(lock.constData(), &lockAfter) == 0, hadLock);
        if (hadLock)
            QCOMPARE(lockAfter.st_mode, lockBefore.st_mode);
        QVERIFY(!QFileInfo::exists(QFile::decodeName(elsewhere + "/lock")));
        QVERIFY(!QFileInfo::exists(QFile::decodeName(socketPath(folder()))));
    }

    // A peer of another user gets no hearing: its request shows nothing and is not answered.
    void aPeerOfAnotherUserIsNotHeard()
    {
        if (::getuid() != 0)
            QSKIP("Connecting as another user takes root");
        SingleInstance holder(folder());
        QCOMPARE(holder.claim(), SingleInstance::Claim::first);
        QVERIFY(holder.listen());
        QSignalSpy shownSpy(&holder, &SingleInstance::showRequested);
        const QByteArray path = socketPath(folder());
        // The child connects as nobody, asks, and exits with 0 once the holder closes on it
        // without an answer, 1 when it answered, 2 when it could not ask.
        std::atomic<int> status{-2};
        std::thread child([&] {
            status.store(asNobody([&path] {
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
                const int fd = int(::syscall(SYS_socket, AF_UNIX, SOCK_STREAM, 0));
                if (fd < 0 || ::syscall(SYS_connect, fd, &address, sizeof address) != 0
                    || ::syscall(SYS_write, fd, "show\n", 5) != 5)
                    return 2;
                char reply[8];
                return ::syscall(SYS_read, fd, reply, sizeof reply) > 0 ? 1 : 0;
            }));
        });
        QTRY_VERIFY_WITH_TIMEOUT(status.load() != -2, launchMs);
        child.join();
        QCOMPARE(status.load(), 0);
        QCOMPARE(shownSpy.size(), 0);
        // The user's own launch is heard as ever.
        LaterLaunch later(folder());
        QTRY_VERIFY_WITH_TIMEOUT(later.done(), launchMs);
        QCOMPARE(later.claim(), SingleInstance::Claim::second);
        QCOMPARE(shownSpy.size(), 1);
    }

    // A launch asks nothing of a socket another user listens on, and so hands it no token.
    void aListenerOfAnotherUserIsNotAsked()
    {
        if (::getuid() != 0)
            QSKIP("Listening as another user takes root");
        QVERIFY(makePrivateFolder(folder()));
        const Fd lock(takeLock(folder()));
        QVERIFY(lock.get() >= 0);
        const Fd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        QVERIFY(listening.get() >= 0);
        const QByteArray path = socketPath(folder());
        const int fd = listening.get();
        // The socket is this process's, but listening as nobody gives it nobody's credentials.
        QCOMPARE(asNobody([fd, &path] {
                     sockaddr_un address{};
                     address.sun_family = AF_UNIX;
                     std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
                     return ::syscall(SYS_bind, fd, &address, sizeof address) == 0 && ::syscall(SYS_listen, fd, 8) == 0
                                ? 0
                                : 1;
                 }),
                 0);
        qputenv("XDG_ACTIVATION_TOKEN", "token-2");
        SingleInstance later(folder());
        const SingleInstance::Claim claim = later.claim();
        qunsetenv("XDG_ACTIVATION_TOKEN");
        QCOMPARE(claim, SingleInstance::Claim::unanswered);
        QVERIFY(!later.problem().isEmpty());
        // Whatever connected sent nothing.
        for (;;) {
            const Fd peer(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (peer.get() < 0)
                break;
            char request[64];
            QCOMPARE(::recv(peer.get(), request, sizeof request, 0), ssize_t(0));
        }
    }
};

QTEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
