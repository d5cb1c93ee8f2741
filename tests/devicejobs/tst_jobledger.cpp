// The ledger of jobs taken on this computer under what can go wrong with its file: a folder that
// is missing or cannot be written, a link put at its paths, a damaged file, a second client
// writing it too or holding its lock, and more settled entries than it keeps. A job runs at most
// once through all of them, one whose start cannot be recorded does not run, and the window never
// waits for the lock.

#include "client/origin.h"
#include "devicejobs/devicejobstore.h"
#include "devicejobs/jobledger.h"
#include "platform/timescale.h"

#include "enginefakes.h"
#include "jobfixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QtTest>

#include <algorithm>
#include <tuple>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace jobfixture;
using namespace enginefakes;

namespace {

const QString unrecorded = QStringLiteral("Vantrel couldn't record this command, so it didn't run it");

// A shell job that adds a line to HOME/ran-<id> each time it runs.
QJsonObject countedJob(const QString &id, const QString &status = QStringLiteral("pending"))
{
    return shellJob(id, QStringLiteral("echo x >> \"$HOME/ran-%1\"").arg(id), status);
}

QJsonObject onceJob(const QString &id)
{
    const QJsonObject payload{{"engine", "claude"}, {"prompt", "hi"}, {"model", ""}, {"system", ""}};
    return QJsonObject{{"id", id},       {"kind", "chat"},  {"status", "pending"}, {"command", ""},
                       {"bot_id", "b1"}, {"user_id", "u1"}, {"payload", payload}};
}

// The ledger's entry of a job of the signed-in user "u1" on the stand-in.
QByteArray entryOf(JobKind kind, const QString &id, char state)
{
    const QString scope = serviceOrigin().toString() + u'\n' + QStringLiteral("u1");
    return JobLedger::keyOf(scope, JobKey{kind, id}) + ' ' + state + '\n';
}

// A key of the ledger tests that use no store.
QByteArray keyOf(const QString &id)
{
    return JobLedger::keyOf(QStringLiteral("u1"), JobKey{JobKind::shell, id});
}

// The lock of the ledger at `path`, taken through an open file description of its own, as another
// client takes it.
class HeldLock {
public:
    explicit HeldLock(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        m_fd = ::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC,
                      0600);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0)
            release();
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;
    bool held() const { return m_fd >= 0; }
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// Which file is at `path`, and when it was last written; none when there is none.
std::optional<std::tuple<ino_t, time_t, long>> identityOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return std::tuple(st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

class TestJobLedger : public QObject {
    Q_OBJECT
    Stores s;

    void receive(const QJsonObject &job, DeviceJobStore *store = nullptr)
    {
        (store ? store : s.store)->receive(jobEvent(job));
    }

    // How often the counting job of `id` ran.
    int runs(const QString &id) const
    {
        QFile f(s.env.home() + QStringLiteral("/ran-") + id);
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    }

    // Requests already sent reach the stand-in before the answer to a later one.
    void marker()
    {
        const int markers = s.count("GET", "/api/marker");
        (void)QCoro::waitFor(s.session->request<OK>(QStringLiteral("/api/marker")));
        QTRY_COMPARE(s.count("GET", "/api/marker"), markers + 1);
        QTest::qWait(150);
    }

    // A new store over the ledger at `path`, as the next launch makes it.
    void launchOn(const QString &path)
    {
        delete s.store;
        s.store = new DeviceJobStore(s.session, nullptr, path);
    }

    QString at(const QString &relative) const { return s.env.root.filePath(relative); }

private slots:
    void initTestCase()
    {
        QVERIFY(s.setUp());
        for (const char *tool : {"claude", "codex", "grok"})
            if (QFileInfo::exists(QStringLiteral("/usr/local/bin/") + QLatin1String(tool))
                || QFileInfo::exists(QStringLiteral("/opt/homebrew/bin/") + QLatin1String(tool)))
                QSKIP("a machine-wide coding-agent tool is installed");
    }

    void init()
    {
        timescale::setFactor(0.01);
        s.init();
        const QString tmp = at(QStringLiteral("tmp"));
        QDir().mkpath(tmp);
        qputenv("TMPDIR", tmp.toUtf8());
        QDir(at(QStringLiteral("ledgers"))).removeRecursively();
        QVERIFY(QDir().mkpath(at(QStringLiteral("ledgers"))));
        s.policy(QStringLiteral("always"));
    }

    void cleanup()
    {
        s.cleanup();
        JobLedger::lockWait = std::chrono::milliseconds(2000);
        qunsetenv("TMPDIR");
    }

    // ---- Failing closed -------------------------------------------------------------------------

    // A job under "always", delivered, then delivered again to the next launch over the same
    // ledger: it runs at most once. Where the start cannot be written, it does not run at all and
    // its result says why; a link at the ledger's paths is never written through. The suite runs
    // as root, which writes any folder whatever its mode: "unwritable folder" is a folder path
    // that is a regular file, which holds for root too; "read-only folder" (mode 0500) is added
    // only where the tests do not run as root.
    void runsAtMostOnce_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("runs");
        QTest::addColumn<bool>("recorded"); // its start could be written
        QTest::newRow("missing folder") << "missing folder" << 1 << true;
        QTest::newRow("unwritable folder") << "unwritable folder" << 0 << false;
        if (::geteuid() != 0)
            QTest::newRow("read-only folder") << "read-only folder" << 0 << false;
        QTest::newRow("link at the ledger's path") << "link" << 0 << false;
        QTest::newRow("link at its temporary path") << "temporary link" << 0 << false;
        QTest::newRow("link at its lock's path") << "lock link" << 0 << false;
        // The entries before the junk say the job was settled here.
        QTest::newRow("valid entries, then 300 KB of junk") << "junk" << 0 << true;
    }

    void runsAtMostOnce()
    {
        QFETCH(QString, state);
        QFETCH(int, runs);
        QFETCH(bool, recorded);
        QString path = at(QStringLiteral("ledgers/device-jobs"));
        const QString target = at(QStringLiteral("target"));
        QVERIFY(writeScript(target, "not the ledger\n"));
        QVERIFY(
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        if (state == u"missing folder") {
            path = at(QStringLiteral("ledgers/missing/deeper/device-jobs"));
        } else if (state == u"unwritable folder") {
            QVERIFY(writeScript(at(QStringLiteral("ledgers/file")), "a file\n"));
            path = at(QStringLiteral("ledgers/file/device-jobs"));
        } else if (state == u"read-only folder") {
            QVERIFY(QDir().mkpath(at(QStringLiteral("ledgers/ro"))));
            QVERIFY(QFile::setPermissions(at(QStringLiteral("ledgers/ro")), QFile::ReadOwner | QFile::ExeOwner));
            path = at(QStringLiteral("ledgers/ro/device-jobs"));
        } else if (state == u"link") {
            QVERIFY(QFile::link(target, path));
        } else if (state == u"temporary link") {
            QVERIFY(QFile::link(target, path + QStringLiteral(".tmp")));
        } else if (state == u"lock link") {
            QVERIFY(QFile::link(target, path + QStringLiteral(".lock")));
        } else if (state == u"junk") {
            QByteArray file = entryOf(JobKind::shell, QStringLiteral("other"), 's') + entryOf(JobKind::shell, "j", 'd');
            for (int i = 0; file.size() < 300 * 1024 + 100; ++i)
                file += QByteArray::number(i * 7919) + " junk\xff\xfe" + QByteArray(i % 90, 'x') + (i % 5 ? "\n" : " ");
            QVERIFY(writeScript(path, file));
        }
        const QByteArray targetBefore = "not the ledger\n";
        const mode_t targetMode = modeOf(target);

        launchOn(path);
        receive(countedJob("j"));
        if (recorded && runs == 1)
            QTRY_COMPARE(s.count("POST", "/api/device-jobs/j/result"), 1);
        if (!recorded) {
            QTRY_COMPARE(s.count("POST", "/api/device-jobs/j/result"), 1);
            QCOMPARE(s.result("j"), (QJsonObject{{"stdout", ""}, {"stderr", unrecorded}, {"exit_code", 127}}));
            QVERIFY(s.job("j"));
            QCOMPARE(s.job("j")->status, QStringLiteral("done"));
            QCOMPARE(s.job("j")->output, std::optional(unrecorded));
        }
        if (state == u"junk") {
            // A job the file does not know runs, and its start rewrites the file.
            receive(countedJob("k"));
            QTRY_COMPARE(s.count("POST", "/api/device-jobs/k/result"), 1);
        }
        marker();
        QCOMPARE(this->runs("j"), runs);

        // The next launch is given the job again, by the list and as approved elsewhere.
        launchOn(path);
        s.server.on("GET", "/api/device-jobs",
                    standin::Reply::json(QJsonDocument(QJsonArray{countedJob("j")}).toJson().toStdString()));
        QCoro::waitFor(s.store->refresh());
        receive(countedJob("j", QStringLiteral("approved")));
        marker();
        QVERIFY(!s.job("j") || !s.job("j")->started);
        QCOMPARE(this->runs("j"), runs);
        if (recorded)
            QCOMPARE(s.count("POST", "/api/device-jobs/j/result"), runs);
        delete s.store;
        s.store = nullptr;

        // A link is left as it was, and so is what it points to.
        QFile t(target);
        QVERIFY(t.open(QIODevice::ReadOnly));
        QCOMPARE(t.readAll(), targetBefore);
        QCOMPARE(modeOf(target), targetMode);
        if (state == u"junk") {
            // Rewritten with what was valid in it, then the job that ran since.
            QFile ledger(path);
            QVERIFY(ledger.open(QIODevice::ReadOnly));
            QCOMPARE(ledger.readAll(), entryOf(JobKind::shell, QStringLiteral("other"), 's')
                                           + entryOf(JobKind::shell, QStringLiteral("j"), 'd')
                                           + entryOf(JobKind::shell, QStringLiteral("k"), 'd'));
        }
        if (state == u"read-only folder")
            QVERIFY(QFile::setPermissions(at(QStringLiteral("ledgers/ro")),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // A coding-agent job accepted while its start cannot be recorded is not run: its result says
    // why, and the next launch does not run it either.
    void engineJobFailsClosed()
    {
        QVERIFY(install(s.env, QStringLiteral("claude"), "echo '{\"result\":\"done\",\"is_error\":false}'\n"));
        const QString path = at(QStringLiteral("ledgers/device-jobs"));
        QVERIFY(writeScript(at(QStringLiteral("target")), "not the ledger\n"));
        QVERIFY(QFile::link(at(QStringLiteral("target")), path));
        launchOn(path);
        receive(onceJob("e"));
        QTRY_COMPARE(s.count("POST", "/api/device-jobs/e/result"), 1);
        QCOMPARE(s.result("e"), (QJsonObject{{"stdout", ""}, {"stderr", unrecorded}, {"exit_code", 1}}));
        launchOn(path);
        receive(onceJob("e"));
        marker();
        QTRY_COMPARE(s.count("POST", "/api/device-jobs/e/result"), 2);
        QCOMPARE(recorded(s.env, QStringLiteral("claude"), QStringLiteral("argv")), QByteArray());
    }

    // ---- A second writer ------------------------------------------------------------------------

    // Two clients of the user on this computer (a stale one, another desktop session) are given
    // the same job under "always": exactly one runs it, and the other neither runs nor reports it,
    // not even when it is given the job again.
    void oneOfTwoClientsRunsAJob_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("shell") << "shell";
        QTest::newRow("coding agent") << "engine";
    }

    void oneOfTwoClientsRunsAJob()
    {
        QFETCH(QString, kind);
        const bool shell = kind == u"shell";
        QVERIFY(install(s.env, QStringLiteral("claude"),
                        "echo x >> \"$HOME/ran-e\"; echo '{\"result\":\"done\",\"is_error\":false}'\n"));
        const QString path = at(QStringLiteral("ledgers/device-jobs"));
        const QString id = shell ? QStringLiteral("j") : QStringLiteral("e");
        const QJsonObject job = shell ? countedJob(id) : onceJob(id);
        launchOn(path);
        auto *other = new DeviceJobStore(s.session, nullptr, path);
        receive(job);
        receive(job, other);
        QTRY_COMPARE(s.count("POST", ("/api/device-jobs/" + id + "/result").toStdString()), 1);
        receive(job);
        receive(job, other);
        marker();
        QCOMPARE(runs(id), 1);
        QCOMPARE(s.count("POST", ("/api/device-jobs/" + id + "/result").toStdString()), 1);
        QCOMPARE(s.store->jobs().size() + other->jobs().size(), shell ? 1 : 0);
        delete other;
    }

    // The lock is taken around every write: while another client holds it, a start is not
    // recorded (and so does not happen); once it lets go, it is.
    void writesTakeTheLock()
    {
        const QString path = at(QStringLiteral("ledgers/device-jobs"));
        JobLedger::lockWait = std::chrono::milliseconds(50);
        const QByteArray key = JobLedger::keyOf(QStringLiteral("u1"), JobKey{JobKind::shell, QStringLiteral("j")});
        JobLedger ledger(path);
        ledger.markSettled(JobLedger::keyOf(QStringLiteral("u1"), JobKey{JobKind::shell, QStringLiteral("before")}));
        QVERIFY(ledger.save());
        QCOMPARE(modeOf(path + QStringLiteral(".lock")), mode_t(0600));

        const int held = ::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(held >= 0);
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
        QCOMPARE(recordStart(ledger, key), JobLedger::Start::unwritten);
        ::close(held);
        QCOMPARE(recordStart(ledger, key), JobLedger::Start::recorded);
        QCOMPARE(JobLedger(path).state(key), std::optional(JobLedger::State::started));
    }

    // ---- What the file keeps --------------------------------------------------------------------

    // A start whose end was never handled is never dropped to make room, however many settled
    // entries follow it (a burst declined under "never"): after a crash that job must not run
    // again. Of the settled entries the newest `capacity` stay, so the file stays bounded.
    void aStartIsNeverForgotten_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::newRow("settled here") << "here";
        QTest::newRow("settled by another client") << "other";
        QTest::newRow("read from the file") << "file";
    }

    void aStartIsNeverForgotten()
    {
        QFETCH(QString, writer);
        const QString path = at(QStringLiteral("ledgers/device-jobs"));
        const QByteArray running = keyOf(QStringLiteral("running"));
        const auto settledKey = [](int i) { return keyOf(QString::number(i)); };
        const int burst = JobLedger::capacity + 500;
        if (writer == u"file") {
            QByteArray file = running + " s\n";
            for (int i = 0; i < burst; ++i)
                file += settledKey(i) + " d\n";
            QVERIFY(writeScript(path, file));
            QCOMPARE(JobLedger(path).state(running), std::optional(JobLedger::State::started));
        } else {
            JobLedger ledger(path);
            QCOMPARE(recordStart(ledger, running), JobLedger::Start::recorded);
            JobLedger other(path);
            JobLedger &settler = writer == u"here" ? ledger : other;
            for (int i = 0; i < burst; ++i)
                settler.markSettled(settledKey(i));
            QVERIFY(settler.save());
            QCOMPARE(settler.state(running), std::optional(JobLedger::State::started));
        }
        // One more write, by a client that read the file.
        {
            JobLedger next(path);
            next.markSettled(settledKey(burst));
            QVERIFY(next.save());
        }

        const JobLedger reread(path);
        QCOMPARE(reread.state(running), std::optional(JobLedger::State::started));
        const int oldestKept = burst + 1 - JobLedger::capacity;
        QVERIFY(!reread.state(settledKey(oldestKept - 1)));
        for (const int i : {oldestKept, burst - 1, burst})
            QCOMPARE(reread.state(settledKey(i)), std::optional(JobLedger::State::settled));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().count('\n'), JobLedger::capacity + 1);
    }

    // Quitting (or the store going) writes the ledger only when something in it changed: with
    // nothing new the file stays as it was, the same file written at the same time, or is not
    // made at all.
    void nothingChangedWritesNothing_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("no file yet") << "none";
        QTest::newRow("a file of earlier jobs") << "earlier";
        QTest::newRow("a job run and saved since") << "run";
    }

    void nothingChangedWritesNothing()
    {
        QFETCH(QString, before);
        const QString path = at(QStringLiteral("ledgers/device-jobs"));
        if (before == u"earlier")
            QVERIFY(writeScript(path, entryOf(JobKind::shell, QStringLiteral("old"), 'd')));
        launchOn(path);
        if (before == u"earlier") {
            // Known already: nothing changes.
            receive(countedJob("old"));
            marker();
        } else if (before == u"run") {
            receive(countedJob("j"));
            QTRY_COMPARE(s.count("POST", "/api/device-jobs/j/result"), 1);
            // Its end is written soon after.
            const auto saved = [&] {
                QFile f(path);
                return f.open(QIODevice::ReadOnly) && f.readAll() == entryOf(JobKind::shell, QStringLiteral("j"), 'd');
            };
            QTRY_VERIFY(saved());
        }
        const auto identity = identityOf(path);
        QCOMPARE(identity.has_value(), before != u"none");
        s.store->endAll();
        delete s.store;
        s.store = nullptr;
        QCOMPARE(identityOf(path), identity);
    }

    // ---- A lock held by another client ----------------------------------------------------------

    // A lock another client holds never holds this ledger up: a save returns at once, unsaved,
    // and a retry writes it once the lock is free; a start waits in the event loop and is recorded
    // then, in the same write, or fails closed once its wait passes the bound.
    void aHeldLockNeverBlocks()
    {
        const QString path = at(QStringLiteral("ledgers/device-jobs"));
        JobLedger::lockWait = std::chrono::minutes(1);
        JobLedger ledger(path);
        HeldLock lock(path);
        QVERIFY(lock.held());
        ledger.markSettled(keyOf(QStringLiteral("settled")));
        std::optional<JobLedger::Start> started;
        QObject context;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!ledger.save());
        ledger.markStarted(keyOf(QStringLiteral("j")), &context, [&](JobLedger::Start start) { started = start; });
        // Far inside the bound: neither waited for the lock.
        QVERIFY(clock.elapsed() < 30'000);
        QVERIFY(!started);
        QVERIFY(ledger.hasUnsaved());
        QVERIFY(!QFile::exists(path));

        lock.release();
        QTRY_COMPARE(started, std::optional(JobLedger::Start::recorded));
        QVERIFY(!ledger.hasUnsaved());
        {
            const JobLedger reread(path);
            QCOMPARE(reread.state(keyOf(QStringLiteral("j"))), std::optional(JobLedger::State::started));
            QCOMPARE(reread.state(keyOf(QStringLiteral("settled"))), std::optional(JobLedger::State::settled));
        }

        // Past the bound the start fails closed, and nothing of it is written.
        JobLedger::lockWait = std::chrono::milliseconds(100);
        HeldLock again(path);
        QVERIFY(again.held());
        started.reset();
        ledger.markStarted(keyOf(QStringLiteral("k")), &context, [&](JobLedger::Start start) { started = start; });
        QTRY_COMPARE(started, std::optional(JobLedger::Start::unwritten));
        again.release();
        QVERIFY(!JobLedger(path).state(keyOf(QStringLiteral("k"))));
    }

    // While another client holds the lock past the bound, five jobs under "always" each fail
    // closed (not run, their results say why), and the window is never held up meanwhile: a
    // 100 ms timer keeps firing, through the waits and through a quit. The bound is the real one;
    // a gap near it would be a wait on this thread.
    void aHeldLockNeverHoldsTheWindow()
    {
        QCOMPARE(JobLedger::lockWait, std::chrono::milliseconds(2000));
        timescale::setFactor(1);
        const QString path = at(QStringLiteral("ledgers/device-jobs"));
        launchOn(path);
        HeldLock lock(path);
        QVERIFY(lock.held());

        QElapsedTimer clock;
        qint64 last = 0;
        qint64 widest = 0;
        int ticks = 0;
        QTimer tick;
        tick.setInterval(100);
        connect(&tick, &QTimer::timeout, &s.context, [&] {
            const qint64 now = clock.elapsed();
            widest = std::max(widest, now - last);
            last = now;
            ++ticks;
        });
        clock.start();
        tick.start();
        const QStringList ids{"j1", "j2", "j3", "j4", "j5"};
        for (const QString &id : ids)
            receive(countedJob(id));
        for (const QString &id : ids)
            QTRY_COMPARE_WITH_TIMEOUT(s.count("POST", ("/api/device-jobs/" + id + "/result").toStdString()), 1, 30'000);
        for (const QString &id : ids) {
            QCOMPARE(s.result(id), (QJsonObject{{"stdout", ""}, {"stderr", unrecorded}, {"exit_code", 127}}));
            QCOMPARE(runs(id), 0);
        }
        // What the failures settled is unsaved: quitting tries once and goes on.
        s.store->endAll();
        const int atQuit = ticks;
        QTRY_VERIFY(ticks >= atQuit + 2);
        tick.stop();
        QVERIFY2(widest < 1000, qPrintable(QStringLiteral("the window stood still for %1 ms").arg(widest)));
    }

    // A start that waits for another client's lock: recorded and run once the lock is free, unless
    // the job is stopped (it waits for the user again), denied or signed out meanwhile; then it
    // never starts, not even once the lock is free. A job given after the lock is free marks that
    // every waiting start has been served.
    void aStartWaitingForTheLock_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("shell, lock let go") << "shell"
                                            << "nothing";
        QTest::newRow("shell, stopped") << "shell"
                                        << "stop";
        QTest::newRow("shell, denied") << "shell"
                                       << "deny";
        QTest::newRow("shell, signed out") << "shell"
                                           << "sign out";
        QTest::newRow("coding agent, lock let go") << "engine"
                                                   << "nothing";
        QTest::newRow("coding agent, signed out") << "engine"
                                                  << "sign out";
    }

    void aStartWaitingForTheLock()
    {
        QFETCH(QString, kind);
        QFETCH(QString, meanwhile);
        const bool shell = kind == u"shell";
        const bool willRun = meanwhile == u"nothing";
        // Its run lasts, so that a start that should not have happened is still seen at the end.
        QVERIFY(install(s.env, QStringLiteral("claude"),
                        "echo x >> \"$HOME/ran-e\"; echo '{\"result\":\"done\",\"is_error\":false}'\n"
                            + QByteArray(willRun ? "" : "sleep 1000.71\n")));
        JobLedger::lockWait = std::chrono::minutes(1);
        const QString path = at(QStringLiteral("ledgers/device-jobs"));
        launchOn(path);
        HeldLock lock(path);
        QVERIFY(lock.held());
        const QString id = shell ? QStringLiteral("j") : QStringLiteral("e");
        const std::string result = "/api/device-jobs/" + id.toStdString() + "/result";
        if (shell) {
            receive(shellJob(id, QStringLiteral("echo x >> \"$HOME/ran-j\"") + (willRun ? "" : "; sleep 1000.71")));
            QTRY_VERIFY(s.store->isQueued(id));
        } else {
            receive(onceJob(id));
            QTRY_COMPARE(s.store->engineJobs()->recordingCount(), 1);
        }
        QVERIFY(!s.job(id) || !s.job(id)->started);

        if (meanwhile == u"stop") {
            s.store->stop(id);
            QVERIFY(!s.store->isQueued(id));
            QCOMPARE(s.store->waitingJobs().size(), 1);
        } else if (meanwhile == u"deny") {
            s.store->deny(JobKind::shell, id);
            QVERIFY(!s.job(id));
            QTRY_COMPARE(s.count("POST", "/api/device-jobs/j/deny"), 1);
        } else if (meanwhile == u"sign out") {
            QCoro::waitFor(s.session->account()->signOut());
            QCOMPARE(s.session->phase(), Session::Phase::signedOut);
        }
        lock.release();
        if (meanwhile == u"sign out")
            QCoro::waitFor(s.session->account()->boot());

        receive(countedJob("k"));
        QTRY_COMPARE(s.count("POST", "/api/device-jobs/k/result"), 1);
        QCOMPARE(this->runs("k"), 1);
        if (willRun) {
            QTRY_COMPARE(s.count("POST", result), 1);
            QTRY_COMPARE(this->runs(id), 1);
            if (!shell)
                QCOMPARE(s.result(id).value("stdout").toString(), QStringLiteral("done"));
            return;
        }
        // Started with k at the latest, and still running, had it started.
        QCOMPARE(s.store->runningCount(), 0);
        QCOMPARE(s.store->engineJobs()->runningCount(), 0);
        QCOMPARE(s.store->engineJobs()->recordingCount(), 0);
        marker();
        QCOMPARE(this->runs(id), 0);
        QCOMPARE(s.count("POST", result), 0);
        QVERIFY(processesWith("1000.71").isEmpty());
        if (meanwhile == u"stop") {
            QCOMPARE(s.store->waitingJobs().size(), 1);
            QVERIFY(!s.job(id)->started);
        }
    }
};

QTEST_GUILESS_MAIN(TestJobLedger)
#include "tst_jobledger.moc"
