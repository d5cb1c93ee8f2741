// One client per user and desktop session, with real client processes against the stand-in in a
// private home and runtime folder: a second launch has the first show its window and exits 0, and
// a device job delivered while both were started runs once. Beside them, the lock on its own: it
// goes with its holder, and the folder it lives in must be the user's alone.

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
#include <QNetworkCookie>
#include <QProcess>
#include <QSignalSpy>

#include <sys/stat.h>

using namespace appfixture;

namespace {

constexpr int launchMs = 90000;

// A client process of build/bin/vantrel, its error output gathered as it comes.
struct Client {
    QProcess process;
    QByteArray err;
    bool exited() const { return process.state() == QProcess::NotRunning; }
};

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
    Service service;
    QTemporaryDir root;
    std::vector<std::unique_ptr<Client>> clients;

    QString home() const { return root.filePath(QStringLiteral("home")); }
    QString runtime() const { return root.filePath(QStringLiteral("run")); }

    Client &launch()
    {
        auto client = std::make_unique<Client>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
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
        for (const QString &dir : {home(), runtime(), service.home.filePath(QStringLiteral("data")),
                                   service.home.filePath(QStringLiteral("config"))}) {
            QDir(dir).removeRecursively();
            QVERIFY(QDir().mkpath(dir));
        }
        QVERIFY(QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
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

    // In-process: the lock goes with its holder, a request reaches it with the launcher's token,
    // and a folder someone else could enter is made private first.
    void theLockGoesWithItsHolder()
    {
        const QString folder = runtime() + QStringLiteral("/lock");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                                  | QFile::ExeOther));
        qputenv("XDG_ACTIVATION_TOKEN", "token-1");
        {
            SingleInstance holder(folder);
            QCOMPARE(holder.claim(), SingleInstance::Claim::first);
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
            QCOMPARE(info.st_mode & 0777, 0700u);
            QVERIFY(holder.listen());
            QSignalSpy shown(&holder, &SingleInstance::showRequested);
            SingleInstance later(folder);
            QCOMPARE(later.claim(), SingleInstance::Claim::second);
            QTRY_COMPARE(shown.size(), 1);
            QCOMPARE(shown.at(0).at(0).toByteArray(), QByteArray("token-1"));
        }
        qunsetenv("XDG_ACTIVATION_TOKEN");
        SingleInstance next(folder);
        QCOMPARE(next.claim(), SingleInstance::Claim::first);
        QCOMPARE(SingleInstance(QString()).claim(), SingleInstance::Claim::unguarded);
    }
};

QTEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
