#pragma once
// What the device-job tests share: the signed-in stand-in (support/signedinfixture.h), a private
// home and PATH for the children, fake tools, and a look into /proc for what a job left running.

#include "devicejobs/devicejobstore.h"
#include "session/session.h"
#include "standin/standin.h"
#include "support/signedinfixture.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <QCoroTask>

namespace jobfixture {

inline const char readyMe[] =
    R"({"user":{"id":"u1","email":"ada@example.test","name":"Ada"},"org":{"id":"o1","name":"Org"}})";
inline const char otherMe[] =
    R"({"user":{"id":"u2","email":"bo@example.test","name":"Bo"},"org":{"id":"o1","name":"Org"}})";

// A file with the given text, made executable.
inline bool writeScript(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(text);
    f.close();
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A private HOME and a PATH of <root>/bin then the system folders, for this process and its
// children. Each reset() starts both empty.
class Environment {
public:
    QTemporaryDir root;

    QString home() const { return root.filePath(QStringLiteral("home")); }
    QString bin() const { return root.filePath(QStringLiteral("bin")); }

    void reset()
    {
        QDir(home()).removeRecursively();
        QDir(bin()).removeRecursively();
        QDir().mkpath(home());
        QDir().mkpath(bin());
        qputenv("HOME", home().toUtf8());
        qputenv("PATH", (bin() + QStringLiteral(":/usr/bin:/bin")).toUtf8());
        qunsetenv("XAI_API_KEY");
    }
};

// Records the start of `key` in `ledger`, waiting (in the event loop) for what it found.
inline JobLedger::Start recordStart(JobLedger &ledger, const QByteArray &key)
{
    std::optional<JobLedger::Start> found;
    const QObject context;
    ledger.markStarted(key, &context, [&](JobLedger::Start start) { found = start; });
    (void)QTest::qWaitFor([&] { return found.has_value(); }, 60'000);
    return found.value_or(JobLedger::Start::unwritten);
}

// The data text of a "device_job" board event.
inline QString jobEvent(const QJsonObject &job)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("data"), job}}).toJson(QJsonDocument::Compact));
}

inline QJsonObject shellJob(const QString &id, const QString &command,
                            const QString &status = QStringLiteral("pending"))
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("command"), command},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("bot_id"), QStringLiteral("b1")},
                       {QStringLiteral("thread_id"), QStringLiteral("t1")}};
}

// The processes still alive (zombies left out) in a process group.
inline QList<qint64> processesInGroup(qint64 pgid)
{
    QList<qint64> out;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "pid (comm) state ppid pgrp ...": comm may hold anything, so read after its last ')'.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 3 || fields.at(0) == "Z")
            continue;
        if (fields.at(2).toLongLong() == pgid)
            out.append(pid);
    }
    return out;
}

// The processes still alive whose command line holds `marker`. Only those with this test's own
// private HOME count, so a copy of the test running beside it (another build, another checkout)
// is not mistaken for what this one left behind.
inline QList<qint64> processesWith(const QByteArray &marker)
{
    const QByteArray home = qgetenv("HOME");
    QList<qint64> out;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid == QCoreApplication::applicationPid())
            continue;
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!cmdline.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        if (line.mid(line.lastIndexOf(')') + 2).startsWith('Z'))
            continue;
        if (!cmdline.readAll().replace('\0', ' ').contains(marker))
            continue;
        QFile environment(QStringLiteral("/proc/") + entry + QStringLiteral("/environ"));
        if (!home.isEmpty() && environment.open(QIODevice::ReadOnly)
            && !environment.readAll().split('\0').contains(QByteArrayLiteral("HOME=") + home))
            continue;
        out.append(pid);
    }
    return out;
}

using testsupport::bodyOf;

// A store on a session signed in as "u1" to a stand-in that answers the device-job requests:
// registration, an empty job list, the policy "ask", decisions and results.
class Stores : public testsupport::SignedInFixture {
public:
    Environment env;
    DeviceJobStore *store = nullptr;
    QObject context;
    int running = 0; // starts that have not returned

    bool setUp() { return env.root.isValid() && SignedInFixture::start(); }

    void init()
    {
        env.reset();
        server.clearScripts();
        server.clearRequests();
        session = newBootedAs(readyMe, QStringLiteral("jobs"));
        server.on("POST", "/api/devices", standin::Reply::json(R"({"ok":true})"));
        server.on("GET", "/api/device-jobs", standin::Reply::json("[]"));
        server.fallback([](const standin::Request &r) {
            if (r.method == "POST" && r.path.rfind("/api/device-jobs/", 0) == 0)
                return standin::Reply::json(R"({"ok":true})");
            return standin::Reply::error(404, "not found");
        });
        policy("ask");
        server.clearRequests();
        // Each test starts on a computer that has taken no job yet.
        QFile::remove(JobLedger::defaultPath());
        store = new DeviceJobStore(session);
        running = 0;
    }

    void cleanup()
    {
        delete store;
        store = nullptr;
        QTRY_COMPARE(running, 0);
        delete session;
        session = nullptr;
        server.fallback(nullptr);
    }

    void start()
    {
        ++running;
        QCoro::connect(store->start(), &context, [this] { --running; });
    }

    // The device's run policy as GET "/api/sessions" gives it.
    void policy(const QString &macRun)
    {
        server.on("GET", "/api/sessions",
                  standin::Reply::json(
                      QStringLiteral(R"({"current":{"id":"s1","mac_run":"%1"},"sessions":[{"id":"s1"}]})")
                          .arg(macRun)
                          .toStdString()));
    }

    std::optional<DeviceJob> job(const QString &id) const
    {
        for (const DeviceJob &j : store->jobs())
            if (j.id == id)
                return j;
        return std::nullopt;
    }

    QStringList ids() const
    {
        QStringList out;
        for (const DeviceJob &j : store->jobs())
            out << j.id;
        return out;
    }

    // The body of the one result post of a job (empty when there is none).
    QJsonObject result(const QString &id) const
    {
        const auto posts = server.requests("POST", "/api/device-jobs/" + id.toStdString() + "/result");
        return posts.size() == 1 ? bodyOf(posts.front()) : QJsonObject();
    }
};

// The process group a command printed as "group <pid>" (its shell's $$).
inline qint64 groupFrom(const QString &output)
{
    static const QRegularExpression pattern(QStringLiteral("group (\\d+)"));
    return pattern.match(output).captured(1).toLongLong();
}

} // namespace jobfixture
