#include "client/origin.h"
#include "platform/appgroup.h"
#include "platform/badge.h"
#include "platform/cookiejar.h"
#include "session/directory.h"
#include "session/session.h"
#include "standin/standin.h"
#include "support/answergate.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkCookie>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <QCoroTask>

#include <sys/stat.h>

using SReply = standin::Reply;

namespace {

template <class T>
T wait(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}
void wait(QCoro::Task<> &&task)
{
    QCoro::waitFor(std::move(task));
}

const char *const readyMe =
    R"({"user":{"id":"u1","email":"ada@example.test","name":"Ada"},"org":{"id":"o1","name":"Org"},"permissions":{"approve_any":true}})";
const char *const otherMe =
    R"({"user":{"id":"u2","email":"bo@example.test","name":"Bo"},"org":{"id":"o1","name":"Org"}})";

std::string botJson(const char *id, const char *name, bool pinned = false, const char *extra = "")
{
    return std::string(R"({"id":")") + id + R"(","name":")" + name + R"(","role":"r","pinned":)"
           + (pinned ? "true" : "false") + R"(,"color":"bleu","shape":"round")" + extra + "}";
}

// Appends rather than prepends: GCC 12 misreads `"[" + std::string&&` as an overlapping copy.
std::string jsonArray(std::initializer_list<std::string> items)
{
    std::string out = "[";
    for (const std::string &item : items)
        out.append(out.size() > 1 ? "," : "").append(item);
    return out + "]";
}

int mode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestSession : public QObject {
    Q_OBJECT
    standin::Server server;
    QTemporaryDir home;
    Session *session = nullptr;

    void serveReady()
    {
        server.on("GET", "/auth/me", SReply::json(readyMe));
        server.on("GET", "/api/bots", SReply::json(jsonArray({botJson("b1", "Ada", true), botJson("b2", "Bo")})));
        server.on("GET", "/api/inbox", SReply::json(R"({"counts":{"total":0}})"));
        server.on("GET", "/api/tool-approvals?status=pending", SReply::json("[]"));
        server.on("GET", "/api/questions?status=pending", SReply::json("[]"));
        server.on("GET", "/api/secret-requests?status=pending", SReply::json("[]"));
    }

    void bootReady()
    {
        serveReady();
        wait(session->account()->boot());
        QCOMPARE(session->phase(), Session::Phase::ready);
        QTRY_COMPARE(session->directory()->bots().size(), 2);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(testsupport::isolateWithStandIn(home, server));
    }

    void init()
    {
        server.clearScripts();
        server.clearRequests();
        appgroup::remove(QStringLiteral("cookie"));
        QFile::remove(WidgetSnapshot::fileURL());
        session = new Session(home.filePath(QStringLiteral("cookies-%1").arg(QTest::currentTestFunction())));
    }

    void cleanup()
    {
        // Deleting the store with requests in flight must leave nothing waiting.
        delete session;
        session = nullptr;
    }

    void startsEmpty()
    {
        QCOMPARE(session->phase(), Session::Phase::loading);
        QVERIFY(session->needs().inbox.isNull());
        QVERIFY(!session->needs().loaded);
        QCOMPARE(session->needsCount(), 0);
        QVERIFY(Session::mentions(session->needs().inbox).isEmpty());
        QCOMPARE(session->connection(), Session::Connection::online);
    }

    void bootPhases_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("hasMe");
        QTest::newRow("no user") << 200 << QByteArray("{}") << int(Session::Phase::signedOut) << true;
        QTest::newRow("user without org")
            << 200 << QByteArray(R"({"user":{"id":"u","email":"e"}})") << int(Session::Phase::noOrg) << true;
        QTest::newRow("user and org") << 200 << QByteArray(readyMe) << int(Session::Phase::ready) << true;
        QTest::newRow("401") << 401 << QByteArray(R"({"error":"unauthorized"})") << int(Session::Phase::signedOut)
                             << false;
        QTest::newRow("500") << 500 << QByteArray("oops") << int(Session::Phase::signedOut) << false;
        QTest::newRow("undecodable") << 200 << QByteArray(R"({"user":{"id":1}})") << int(Session::Phase::offline)
                                     << false;
    }
    void bootPhases()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, phase);
        QFETCH(bool, hasMe);
        server.on("GET", "/auth/me", SReply::json(body.toStdString(), status));
        server.on("GET", "/api/bots", SReply::json("[]"));
        wait(session->account()->boot());
        QCOMPARE(int(session->phase()), phase);
        QCOMPARE(session->account()->me().has_value(), hasMe);
    }

    void bootRefusedIsOffline()
    {
        server.stop();
        wait(session->account()->boot());
        QVERIFY(server.start());
        QCOMPARE(session->phase(), Session::Phase::offline);
    }

    // The bots load is out when the ready phase is announced: what that phase builds (the
    // sidebar) joins it instead of queueing another behind it.
    void readyPhaseFindsTheBotsLoadOut()
    {
        serveReady();
        bool loadingWhenAnnounced = false;
        connect(session, &Session::phaseChanged, this, [&](Session::Phase phase) {
            if (phase == Session::Phase::ready)
                loadingWhenAnnounced = session->directory()->loadingBots();
        });
        wait(session->account()->boot());
        QCOMPARE(session->phase(), Session::Phase::ready);
        QVERIFY(loadingWhenAnnounced);
        QTRY_COMPARE(session->directory()->bots().size(), 2);
        QCOMPARE(server.requests("GET", "/api/bots").size(), size_t(1));
    }

    void bootOfflineKeepsMe()
    {
        bootReady();
        server.on("GET", "/auth/me", [] {
            SReply r;
            r.drop = true;
            return r;
        }());
        wait(session->account()->boot());
        QCOMPARE(session->phase(), Session::Phase::offline);
        QVERIFY(session->account()->me() && session->account()->me()->user);
    }

    void bootSharesCookie()
    {
        appgroup::setValue(QStringLiteral("cookie"), QStringLiteral("old=1"));
        server.on("GET", "/auth/me", SReply::json(R"({"user":{"id":"u","email":"e"}})"));
        wait(session->account()->boot());
        // A boot that does not reach ready leaves the copy alone.
        QCOMPARE(appgroup::value(QStringLiteral("cookie")).toString(), QStringLiteral("old=1"));

        serveReady();
        wait(session->account()->boot());
        QVERIFY(appgroup::value(QStringLiteral("cookie")).isUndefined()); // no cookie: removed

        server.on(
            "GET", "/auth/me",
            SReply::json(readyMe).cookie("a", "1", "Path=/; Max-Age=3600").cookie("b", "2", "Path=/; Max-Age=3600"));
        wait(session->account()->boot());
        QCOMPARE(appgroup::value(QStringLiteral("cookie")).toString(), QStringLiteral("a=1; b=2"));
        // The next request carries them.
        wait(session->account()->loadPrefs());
        QCOMPARE(server.requests("GET", "/api/me/prefs").back().header("cookie"), std::string("a=1; b=2"));
    }

    void signInWithPassword()
    {
        serveReady();
        server.on("POST", "/auth/password", SReply::json("{}").cookie("sid", "secret", "Path=/; Max-Age=3600"));
        const auto error = wait(
            session->account()->signIn(QStringLiteral(" Ada@Example.test "), QStringLiteral("pw \"x\"")));
        QVERIFY(!error);
        QCOMPARE(session->phase(), Session::Phase::ready);
        const auto posts = server.requests("POST", "/auth/password");
        QCOMPARE(posts.size(), size_t(1));
        const auto body = JSON::parse(QByteArray::fromStdString(posts[0].body));
        QCOMPARE(body->subscript(QStringLiteral("email"))->toString(), QStringLiteral(" Ada@Example.test "));
        QCOMPARE(body->subscript(QStringLiteral("password"))->toString(), QStringLiteral("pw \"x\""));
        QCOMPARE(server.requests("GET", "/auth/me").size(), size_t(1));
        QCOMPARE(server.requests("GET", "/auth/me").front().header("cookie"), std::string("sid=secret"));
        // The jar keeps the cookie across launches, privately.
        QCOMPARE(mode(home.filePath(QStringLiteral("cookies-signInWithPassword"))), 0600);
    }

    void signInFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong password") << "/auth/password" << 401 << QByteArray(R"({"error":"unauthorized"})")
                                        << "Wrong email or password.";
        QTest::newRow("password empty 200") << "/auth/password" << 200 << QByteArray() << "";
        QTest::newRow("wrong code") << "/auth/verify" << 401 << QByteArray(R"({"error":"unauthorized"})")
                                    << "Wrong or expired code.";
        QTest::newRow("locked") << "/auth/verify" << 429 << QByteArray(R"({"error":"Too many tries"})")
                                << "Too many tries";
    }
    void signInFailures()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        wait(session->account()->boot()); // 404 from the stand-in: signed out
        QCOMPARE(session->phase(), Session::Phase::signedOut);
        server.on("POST", path.toStdString(), SReply::text(body.toStdString(), status, "application/json"));
        QSignalSpy resets(session->account(), &Account::meChanged);
        const auto error = path == QLatin1String("/auth/password")
                               ? wait(session->account()->signIn(QStringLiteral("a@b"), QStringLiteral("x")))
                               : wait(session->account()->verify(QStringLiteral("a@b"), QStringLiteral("123456")));
        QVERIFY(error);
        if (!message.isEmpty())
            QCOMPARE(error->description(), message);
        else
            QCOMPARE(error->kind(), Error::Kind::Decode);
        QCOMPARE(session->phase(), Session::Phase::signedOut);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(server.requests("GET", "/auth/me").size(), size_t(1)); // no boot after a failure
    }

    void signInWithCode()
    {
        server.on("POST", "/auth/code", SReply::text("", 200, "application/json"));
        QVERIFY(!wait(session->account()->sendCode(QStringLiteral("ada@example.test"))));
        QCOMPARE(server.requests("GET", "/auth/me").size(), size_t(0));
        server.on("POST", "/auth/code", SReply::error(500, "mail is down"));
        const auto failed = wait(session->account()->sendCode(QStringLiteral("ada@example.test")));
        QVERIFY(failed);
        QCOMPARE(failed->description(), QStringLiteral("mail is down"));

        serveReady();
        server.on("POST", "/auth/verify", SReply::json(R"({"ok":true})"));
        QVERIFY(!wait(session->account()->verify(QStringLiteral("ada@example.test"), QStringLiteral("123456"))));
        QCOMPARE(session->phase(), Session::Phase::ready);
        QCOMPARE(server.requests("POST", "/auth/verify").front().body,
                 std::string(R"({"code":"123456","email":"ada@example.test"})"));
    }

    void signOut_data()
    {
        QTest::addColumn<bool>("online");
        QTest::newRow("online") << true;
        QTest::newRow("offline") << false;
    }
    void signOut()
    {
        QFETCH(bool, online);
        server.on("GET", "/auth/me", SReply::json(readyMe).cookie("sid", "s1", "Path=/; Max-Age=3600"));
        serveReady();
        server.on("GET", "/auth/me", SReply::json(readyMe).cookie("sid", "s1", "Path=/; Max-Age=3600"));
        server.on("GET", "/api/inbox", SReply::json(R"({"counts":{"badge":3}})"));
        wait(session->account()->boot());
        QTRY_COMPARE(session->directory()->bots().size(), 2);
        wait(session->loadNeeds());
        QVERIFY(QFile::exists(WidgetSnapshot::fileURL()));
        QVERIFY(!appgroup::value(QStringLiteral("cookie")).isUndefined());
        session->board()->setWorkingBots({QStringLiteral("b1")});
        session->board()->setBotsVersion(4);
        session->setConnection(Session::Connection::reconnecting);

        QList<QString> order;
        connect(session->account(), &Account::meChanged, this, [&] { order << QStringLiteral("me"); });
        connect(session, &Session::needsChanged, this, [&] { order << QStringLiteral("needs"); });
        connect(session, &Session::phaseChanged, this, [&] { order << QStringLiteral("phase"); });
        connect(session->directory(), &Directory::botsChanged, this, [&] { order << QStringLiteral("bots"); });
        connect(session->account(), &Account::pinnedBotsChanged, this, [&] { order << QStringLiteral("pins"); });
        session->account()->setPinnedBotsField(QStringList{QStringLiteral("b1")});
        order.clear();
        // What acts for the user hears of the sign-out before the service does.
        int logoutsSeen = -1;
        connect(session->account(), &Account::signingOut, this, [&] {
            order << QStringLiteral("signing out");
            logoutsSeen = int(server.requests("POST", "/auth/logout").size());
        });

        if (!online)
            server.stop();
        wait(session->account()->signOut());
        if (!online)
            QVERIFY(server.start());

        QCOMPARE(logoutsSeen, 0);
        QCOMPARE(order, (QList<QString>{"signing out", "me", "needs", "phase", "bots", "pins"}));
        QCOMPARE(session->phase(), Session::Phase::signedOut);
        QVERIFY(!session->account()->me());
        QVERIFY(!session->needs().loaded);
        QVERIFY(!session->account()->pinnedBots());
        QVERIFY(!session->lastSnapshot());
        QVERIFY(!QFile::exists(WidgetSnapshot::fileURL()));
        QVERIFY(appgroup::value(QStringLiteral("cookie")).isUndefined());
        QVERIFY(session->cookieJar()->cookieHeader(serviceOrigin()).isEmpty());
        QCOMPARE(Badge::instance()->count(), 0);
        // What the reset does not own stays.
        QCOMPARE(session->board()->workingBots(), QSet<QString>{QStringLiteral("b1")});
        QCOMPARE(session->board()->botsVersion(), 4);
        QCOMPARE(session->connection(), Session::Connection::reconnecting);
        if (online) {
            const auto logout = server.requests("POST", "/auth/logout");
            QCOMPARE(logout.size(), size_t(1));
            QVERIFY(!logout[0].hasHeader("content-type"));
            QCOMPARE(logout[0].header("cookie"), std::string("sid=s1"));
        }
    }

    void unauthorizedAnywhereResets()
    {
        bootReady();
        server.on("GET", "/api/rooms", SReply::error(401, "unauthorized"));
        auto r = wait(session->request<std::optional<QList<Room>>>(QStringLiteral("/api/rooms")));
        QVERIFY(!r.ok());
        QCOMPARE(session->phase(), Session::Phase::signedOut);
        QVERIFY(session->directory()->bots().isEmpty());
    }

    // An answer to an earlier question (a window's boot asked while signed out, a request or a
    // stream of an earlier sign-in) that comes late says nothing about the sign-in of now: the
    // newer boot's answer stands whichever comes first.
    void aLateAnswerLeavesANewerSignInAlone_data()
    {
        QTest::addColumn<QString>("asked"); // a boot, a request or a stream
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("staleFirst"); // the old answer comes before the newer boot's
        const QByteArray refusal(R"({"error":"unauthorized"})");
        for (const bool first : {false, true}) {
            const char *when = first ? "before" : "after";
            QTest::addRow("boot answered 401, %s the newer boot", when) << "boot" << 401 << refusal << first;
            QTest::addRow("boot answered with no user, %s the newer boot", when)
                << "boot" << 200 << QByteArray("{}") << first;
            QTest::addRow("boot answered 404, %s the newer boot", when)
                << "boot" << 404 << QByteArray(R"({"error":"not found"})") << first;
            QTest::addRow("request answered 401, %s the newer boot", when) << "request" << 401 << refusal << first;
            QTest::addRow("stream answered 401, %s the newer boot", when) << "stream" << 401 << refusal << first;
        }
    }
    void aLateAnswerLeavesANewerSignInAlone()
    {
        QFETCH(QString, asked);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, staleFirst);
        serveReady();
        const auto old = testsupport::closedGate();
        const auto newer = testsupport::closedGate();
        const auto release = qScopeGuard([old, newer] {
            old->open();
            newer->open();
        });
        const std::string path = asked == QLatin1String("boot")      ? "/auth/me"
                                 : asked == QLatin1String("request") ? "/api/rooms"
                                                                     : "/api/events";
        server.on("GET", path, testsupport::heldBy(old, SReply::json(body.toStdString(), status)));
        QObject streamOwner;
        auto first = [](Session *s, QString what, QObject *owner) -> QCoro::Task<> {
            if (what == QLatin1String("boot"))
                co_await s->account()->boot();
            else if (what == QLatin1String("request"))
                co_await s->request<JSON>(QStringLiteral("/api/rooms"));
            else
                co_await s->events()->follow(QStringLiteral("board=1"), {}, {}, {}, owner);
        }(session, asked, &streamOwner);
        QTRY_VERIFY(old->reached());

        server.clearScripts();
        serveReady();
        server.on("GET", "/auth/me", testsupport::heldBy(newer, SReply::json(readyMe)));
        auto second = session->account()->boot();
        QTRY_VERIFY(newer->reached());
        for (const auto &gate : staleFirst ? QList{old, newer} : QList{newer, old}) {
            gate->open();
            QCoro::waitFor(gate == old ? first : second);
        }

        QCOMPARE(session->phase(), Session::Phase::ready);
        QVERIFY(session->account()->me() && session->account()->me()->user);
    }

    // A boot asked before a sign-out and answered after it does not sign the user back in.
    void aBootAskedBeforeSignOutIsDropped()
    {
        bootReady();
        const auto gate = testsupport::closedGate();
        const auto release = qScopeGuard([gate] { gate->open(); });
        server.on("GET", "/auth/me", testsupport::heldBy(gate, SReply::json(readyMe)));
        auto late = session->account()->boot();
        QTRY_VERIFY(gate->reached());
        wait(session->account()->signOut());
        QCOMPARE(session->phase(), Session::Phase::signedOut);

        gate->open();
        QCoro::waitFor(late);
        QCOMPARE(session->phase(), Session::Phase::signedOut);
        QVERIFY(!session->account()->me());
    }

    void prefs_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hasResult");
        QTest::addColumn<QStringList>("pinned");
        QTest::addColumn<bool>("pinnedPresent");
        QTest::newRow("no list") << 200 << QByteArray("{}") << true << QStringList() << false;
        QTest::newRow("empty list") << 200 << QByteArray(R"({"pinned_bots":[]})") << true << QStringList() << true;
        QTest::newRow("list") << 200 << QByteArray(R"({"pinned_bots":["b2","b1"]})") << true << QStringList{"b2", "b1"}
                              << true;
        QTest::newRow("null") << 200 << QByteArray("null") << false << QStringList() << false;
        QTest::newRow("failure") << 500 << QByteArray("{}") << false << QStringList() << false;
        QTest::newRow("wrong type") << 200 << QByteArray(R"({"pinned_bots":"b1"})") << false << QStringList() << false;
    }
    void prefs()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, hasResult);
        QFETCH(QStringList, pinned);
        QFETCH(bool, pinnedPresent);
        server.on("GET", "/api/me/prefs", SReply::json(body.toStdString(), status));
        const auto result = wait(session->account()->loadPrefs());
        QCOMPARE(result.has_value(), hasResult);
        QCOMPARE(session->account()->pinnedBots().has_value(), pinnedPresent);
        if (pinnedPresent)
            QCOMPARE(*session->account()->pinnedBots(), pinned);
    }

    void setPinnedBots()
    {
        server.on("PATCH", "/api/me/prefs", SReply::json("{}"));
        QSignalSpy spy(session->account(), &Account::pinnedBotsChanged);
        wait(session->account()->setPinnedBots({}));
        QCOMPARE(spy.size(), 1); // absent to empty is a change
        wait(session->account()->setPinnedBots({QStringLiteral("b1"), QStringLiteral("b2")}));
        QCOMPARE(spy.size(), 2);
        wait(session->account()->setPinnedBots({QStringLiteral("b1"), QStringLiteral("b2")}));
        QCOMPARE(spy.size(), 2); // equal list: stored silently, still sent
        wait(session->account()->setPinnedBots({QStringLiteral("b2"), QStringLiteral("b1")}));
        QCOMPARE(spy.size(), 3); // order matters
        const auto patches = server.requests("PATCH", "/api/me/prefs");
        QCOMPARE(patches.size(), size_t(4));
        QCOMPARE(patches[3].body, std::string(R"({"pinned_bots":["b2","b1"]})"));
        QCOMPARE(patches[3].header("content-type"), std::string("application/json"));

        // The server's list has the last word when it sends one.
        server.on("PATCH", "/api/me/prefs", SReply::json(R"({"pinned_bots":["b9"]})"));
        wait(session->account()->setPinnedBots({QStringLiteral("b1")}));
        QCOMPARE(*session->account()->pinnedBots(), QStringList{QStringLiteral("b9")});

        // Offline: the local list stands.
        server.stop();
        wait(session->account()->setPinnedBots({QStringLiteral("b3")}));
        QVERIFY(server.start());
        QCOMPARE(*session->account()->pinnedBots(), QStringList{QStringLiteral("b3")});
    }

    void newestPinSaveWins()
    {
        // The first save's answer comes back last; the second save is what the user wants.
        server.once("PATCH", "/api/me/prefs", [] {
            SReply r = SReply::json(R"({"pinned_bots":["first"]})");
            r.delayMs = 300;
            return r;
        }());
        server.once("PATCH", "/api/me/prefs", SReply::json(R"({"pinned_bots":["second"]})"));
        auto first = session->account()->setPinnedBots({QStringLiteral("first")});
        QTRY_COMPARE(server.requests("PATCH", "/api/me/prefs").size(), size_t(1));
        wait(session->account()->setPinnedBots({QStringLiteral("second")}));
        QCoro::waitFor(first);
        QCOMPARE(*session->account()->pinnedBots(), QStringList{QStringLiteral("second")});
    }

    // A reply to a prefs load or pin save of one sign-in arrives after that sign-in ended.
    void stalePrefsReplyIsDropped_data()
    {
        QTest::addColumn<bool>("save");       // a pin save, else a prefs load
        QTest::addColumn<QString>("end");     // how the first sign-in ends
        QTest::addColumn<QByteArray>("next"); // who signs in next; empty: nobody
        for (const bool save : {false, true}) {
            const char *what = save ? "pin save" : "prefs load";
            QTest::addRow("%s, sign-out, another user", what) << save << "sign-out" << QByteArray(otherMe);
            QTest::addRow("%s, 401, another user", what) << save << "401" << QByteArray(otherMe);
            QTest::addRow("%s, 401, nobody yet", what) << save << "401" << QByteArray();
            QTest::addRow("%s, sign-out, same user again", what) << save << "sign-out" << QByteArray(readyMe);
        }
    }
    void stalePrefsReplyIsDropped()
    {
        QFETCH(bool, save);
        QFETCH(QString, end);
        QFETCH(QByteArray, next);
        bootReady();
        const std::string method = save ? "PATCH" : "GET";
        server.once(method, "/api/me/prefs", [] {
            SReply r = SReply::json(R"({"pinned_bots":["b1","b2"]})");
            r.delayMs = 400;
            return r;
        }());
        const QStringList pins{QStringLiteral("b1"), QStringLiteral("b2")};
        auto slow = save ? session->account()->setPinnedBots(pins)
                         : [](Session *s) -> QCoro::Task<> { co_await s->account()->loadPrefs(); }(session);
        QTRY_COMPARE(server.requests(method, "/api/me/prefs").size(), size_t(1));

        if (end == QLatin1String("sign-out")) {
            wait(session->account()->signOut());
        } else {
            server.on("GET", "/api/rooms", SReply::error(401, "unauthorized"));
            wait(session->request<JSON>(QStringLiteral("/api/rooms")));
        }
        QCOMPARE(session->phase(), Session::Phase::signedOut);
        if (!next.isEmpty()) {
            server.on("GET", "/auth/me", SReply::json(next.toStdString()));
            wait(session->account()->boot());
            QCOMPARE(session->phase(), Session::Phase::ready);
        }
        QVERIFY(!session->account()->pinnedBots());

        QCoro::waitFor(slow);
        QVERIFY2(!session->account()->pinnedBots(),
                 qPrintable(session->account()->pinnedBots().value_or(QStringList()).join(u',')));

        // The next user's own load still counts.
        if (!next.isEmpty()) {
            server.on("GET", "/api/me/prefs", SReply::json(R"({"pinned_bots":["b2"]})"));
            const auto own = wait(session->account()->loadPrefs());
            QVERIFY(own);
            QCOMPARE(session->account()->pinnedBots(), std::optional<QStringList>(QStringList{QStringLiteral("b2")}));
        }
    }

    void postAndClear()
    {
        server.on("POST", "/api/questions/q1/answer", SReply::json("{}"));
        server.on("POST", "/api/questions/q1/dismiss", SReply::text("", 204, "application/json"));
        QVERIFY(!wait(session->post(QStringLiteral("/api/questions/q1/answer"),
                                    QMap<QString, QString>{{QStringLiteral("answer"), QStringLiteral("yes")}})));
        const auto failed = wait(session->post(QStringLiteral("/api/questions/q1/dismiss")));
        QVERIFY(failed);
        QCOMPARE(failed->kind(), Error::Kind::Decode);
        const auto seen = server.requests();
        QCOMPARE(seen[0].body, std::string(R"({"answer":"yes"})"));
        QVERIFY(!seen[1].hasHeader("content-type"));
        QVERIFY(seen[1].body.empty());

        server.on("DELETE", "/api/bots/b%2F1/threads", SReply::json("42"));
        QVERIFY(!wait(session->clearThreads(QStringLiteral("b/1"))));
        server.on("DELETE", "/api/bots/b2/threads", SReply::error(403, "Not yours"));
        QCOMPARE(wait(session->clearThreads(QStringLiteral("b2")))->description(), QStringLiteral("Not yours"));
    }

    void deletedWhileRequestsRun()
    {
        server.on("GET", "/auth/me", [] {
            SReply r = SReply::json(readyMe);
            r.delayMs = 200;
            return r;
        }());
        QPointer<Session> guard(session);
        session->account()->boot();
        session->loadNeeds();
        QTRY_VERIFY(session->api()->inFlight() >= 5);
    }

    void observedFieldRules()
    {
        QSignalSpy phase(session, &Session::phaseChanged);
        session->setPhase(Session::Phase::loading);
        QCOMPARE(phase.size(), 0);
        QSignalSpy needs(session, &Session::needsChanged);
        session->setNeeds(session->needs());
        session->setNeeds(session->needs());
        QCOMPARE(needs.size(), 2); // always notifies
        QSignalSpy me(session->account(), &Account::meChanged);
        session->account()->setMe(session->account()->me());
        QCOMPARE(me.size(), 1);
        QSignalSpy bots(session->directory(), &Directory::botsChanged);
        session->directory()->setBots({});
        QCOMPARE(bots.size(), 0);
        QSignalSpy working(session->board(), &Board::workingBotsChanged);
        session->board()->setWorkingBots({QStringLiteral("a")});
        session->board()->setWorkingBots({QStringLiteral("a")});
        QCOMPARE(working.size(), 1);
        QSignalSpy deleted(session->board(), &Board::deletedChanged);
        session->board()->setDeleted(Board::Deleted{QStringLiteral("bot"), QStringLiteral("b1")});
        session->board()->setDeleted(Board::Deleted{QStringLiteral("bot"), QStringLiteral("b1")});
        QCOMPARE(deleted.size(), 1);
    }

    void rights_data()
    {
        QTest::addColumn<QByteArray>("me");
        QTest::addColumn<bool>("approve");
        QTest::addColumn<bool>("roomOwn");
        QTest::addColumn<bool>("roomOther");
        QTest::addColumn<bool>("roomNoCreator");
        QTest::addColumn<bool>("threadOther");
        QTest::newRow("signed out") << QByteArray() << false << false << false << false << false;
        QTest::newRow("no permissions") << QByteArray(R"({"user":{"id":"u1","email":"e"}})") << false << true << false
                                        << false << false;
        QTest::newRow("approve false") << QByteArray(
            R"({"user":{"id":"u1","email":"e"},"permissions":{"approve_any":false}})")
                                       << false << true << false << false << false;
        QTest::newRow("approve and edit")
            << QByteArray(R"({"user":{"id":"u1","email":"e"},"permissions":{"approve_any":true,"edit_any":true}})")
            << true << true << true << true << false;
    }
    void rights()
    {
        QFETCH(QByteArray, me);
        QFETCH(bool, approve);
        QFETCH(bool, roomOwn);
        QFETCH(bool, roomOther);
        QFETCH(bool, roomNoCreator);
        QFETCH(bool, threadOther);
        if (!me.isEmpty())
            session->account()->setMe(decodeJsonText<Me>(me, KeyStyle::SnakeCase));
        QCOMPARE(session->canApprove(), approve);
        Room room{QStringLiteral("r"), QStringLiteral("R"), {}, QStringLiteral("u1"), {}, {}, {}, {}};
        QCOMPARE(session->canEdit(room), roomOwn);
        room.createdBy = QStringLiteral("u2");
        QCOMPARE(session->canEdit(room), roomOther);
        room.createdBy.reset();
        QCOMPARE(session->canEdit(room), roomNoCreator);
        ChatThread thread{QStringLiteral("t"), QStringLiteral("T"), QStringLiteral("now"), {}, {}, {}, {}, {}, {}, {}};
        QVERIFY(session->canEdit(thread)); // no creator: anyone
        thread.createdBy = QStringLiteral("u2");
        QCOMPARE(session->canEdit(thread), threadOther);
        thread.createdBy = QStringLiteral("u1");
        QCOMPARE(session->canEdit(thread), !me.isEmpty());
    }

    void needsLoad()
    {
        bootReady();
        server.on("GET", "/api/inbox",
                  SReply::json(R"({"counts":{"total":5,"tool_approvals":2,"thread_mentions":1}})"));
        server.on("GET", "/api/tool-approvals?status=pending",
                  SReply::json(R"([{"approval_id":"a1"},{"approval_id":"a2"}])"));
        server.on("GET", "/api/questions?status=pending", SReply::json(R"([{"question_id":"q1"}])"));
        wait(session->loadNeeds());
        QVERIFY(session->needs().loaded);
        QCOMPARE(session->needsCount(), 7);

        // One failing request changes nothing.
        server.on("GET", "/api/questions?status=pending", SReply::error(500, "down"));
        server.on("GET", "/api/tool-approvals?status=pending", SReply::json("[]"));
        QSignalSpy spy(session, &Session::needsChanged);
        wait(session->loadNeeds());
        QCOMPARE(spy.size(), 0);
        QCOMPARE(session->needs().approvals.size(), 2);
    }

    void staleNeedsLoadIsDropped()
    {
        bootReady();
        // The first load answers slowly with an approval that is decided meanwhile.
        server.once("GET", "/api/tool-approvals?status=pending", [] {
            SReply r = SReply::json(R"([{"approval_id":"old"}])");
            r.delayMs = 300;
            return r;
        }());
        auto slow = session->loadNeeds();
        QTRY_COMPARE(server.requests("GET", "/api/tool-approvals").size(), size_t(1));
        wait(session->loadNeeds());
        QCOMPARE(session->needs().approvals.size(), 0);
        QCoro::waitFor(slow);
        QCOMPARE(session->needs().approvals.size(), 0);
    }

    void newestBotLoadWins()
    {
        bootReady();
        server.once("GET", "/api/bots", [] {
            SReply r = SReply::json(jsonArray({botJson("old", "Old")}));
            r.delayMs = 300;
            return r;
        }());
        server.once("GET", "/api/bots", SReply::json(jsonArray({botJson("new", "New")})));
        auto slow = session->directory()->loadBots();
        QTRY_COMPARE(server.requests("GET", "/api/bots").size(), size_t(2)); // boot's load and the slow one
        wait(session->directory()->loadBots());
        QCOMPARE(session->directory()->bots().first().id, QStringLiteral("new"));
        QCoro::waitFor(slow);
        QCOMPARE(session->directory()->bots().first().id, QStringLiteral("new"));
    }

    void staleBotLoadIsDropped()
    {
        bootReady();
        server.once("GET", "/api/bots", [] {
            SReply r = SReply::json(jsonArray({botJson("a1", "Ada's")}));
            r.delayMs = 300;
            return r;
        }());
        auto slow = session->directory()->loadBots();
        QTRY_COMPARE(server.requests("GET", "/api/bots").size(), size_t(2));
        wait(session->account()->signOut());
        // The next user's own list fails to load, so nothing would replace the stale one.
        server.on("GET", "/auth/me", SReply::json(otherMe));
        server.on("GET", "/api/bots", SReply::error(500, "down"));
        wait(session->account()->boot());
        QCOMPARE(session->phase(), Session::Phase::ready);
        QCoro::waitFor(slow);
        QVERIFY(session->directory()->bots().isEmpty());
    }

    void needsLoadDroppedAfterSignOut()
    {
        bootReady();
        server.on("GET", "/api/inbox", [] {
            SReply r = SReply::json(R"({"counts":{"badge":9}})");
            r.delayMs = 200;
            return r;
        }());
        auto load = session->loadNeeds();
        session->account()->resetLocal();
        QCoro::waitFor(load);
        QVERIFY(!session->needs().loaded);
        QCOMPARE(session->needsCount(), 0);
    }

    void snapshotWrittenOnChangeOnly()
    {
        bootReady();
        const QString path = WidgetSnapshot::fileURL();
        QVERIFY(!QFile::exists(path)); // needs not loaded yet
        server.on("GET", "/api/tool-approvals?status=pending",
                  SReply::json(R"([{"approval_id":"a1","bot_id":"b1","tool":"web  search\n now","thread_id":"t1"}])"));
        wait(session->loadNeeds());
        QVERIFY(QFile::exists(path));
        const auto written = WidgetSnapshot::fromJson(readFile(path));
        QVERIFY(written);
        QCOMPARE(*written, *session->lastSnapshot());
        QCOMPARE(written->count, 1);
        QCOMPARE(written->items.size(), 1);
        QCOMPARE(written->items[0].summary, QStringLiteral("Wants to use web search now"));
        QCOMPARE(written->items[0].kind, std::optional<QString>(QStringLiteral("tool_approval")));
        QCOMPARE(written->items[0].name, QStringLiteral("Ada"));
        QCOMPARE(written->bots.size(), 1); // b1 is pinned by its own flag
        QCOMPARE(written->all->size(), 2);

        QCOMPARE(mode(path), 0600);
        QCOMPARE(mode(QFileInfo(path).absolutePath()), 0700);
        appgroup::setValue(QStringLiteral("cookie"), QStringLiteral("x=1"));
        QCOMPARE(mode(QFileInfo(path).absolutePath() + QStringLiteral("/shared-defaults.json")), 0600);

        // The same content again is not written.
        QFile::remove(path);
        wait(session->loadNeeds());
        QVERIFY(!QFile::exists(path));
        session->account()->setPinnedBotsField(QStringList{QStringLiteral("b2")});
        QVERIFY(!QFile::exists(path)); // pins alone do not trigger a build
        session->directory()->setBots(session->directory()->bots());
        QVERIFY(QFile::exists(path)); // an equal bot list still rebuilds, and the pins changed
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
