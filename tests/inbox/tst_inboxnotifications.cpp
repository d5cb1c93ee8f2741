// The inbox's notifications end to end: answers decide the need at the stand-in and reload the
// needs once; and, under a private bus, what a notification daemon is asked to show, a forged
// answer ignored, and the launcher entry's count.

#include "inbox/inboxstore.h"
#include "platform/badge.h"
#include "platform/notifications.h"
#include "platform/notificationsfake.h"
#include "platform/preferences.h"
#include "platform/timescale.h"
#include "session/session.h"
#include "standin/standin.h"
#include "support/answergate.h"
#include "support/fakenotificationdaemon.h"
#include "support/testsupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTemporaryDir>
#include <QtTest>

#include <QCoroTask>

using SReply = standin::Reply;

namespace {
const char *const readyMe =
    R"({"user":{"id":"u1","email":"ada@example.test","name":"Ada"},"org":{"id":"o1","name":"Org"},"permissions":{"approve_any":true}})";
const char *const approvalsPath = "/api/tool-approvals?status=pending";
} // namespace

// Receives the launcher entry's Update signals.
class LauncherListener : public QObject {
    Q_OBJECT
public:
    QList<QVariantMap> updates;
public slots:
    void onUpdate(const QString &, const QVariantMap &properties) { updates.append(properties); }
};

class TestInboxNotifications : public QObject {
    Q_OBJECT
    standin::Server server;
    QTemporaryDir home;
    Session *session = nullptr;
    InboxStore *store = nullptr;
    int m_connections = 0;

    void serveReady(const char *approvals, const char *inbox = "{}")
    {
        server.on("GET", "/auth/me", SReply::json(readyMe));
        server.on("GET", "/api/bots", SReply::json("[]"));
        server.on("GET", "/api/me/prefs", SReply::json("{}"));
        server.on("GET", "/api/inbox", SReply::json(inbox));
        server.on("GET", approvalsPath, SReply::json(approvals));
        server.on("GET", "/api/questions?status=pending", SReply::json("[]"));
        server.on("GET", "/api/secret-requests?status=pending", SReply::json("[]"));
    }

    // Signed in, the needs loaded once and seen by a first look, then the given needs arrive.
    void arrive(const char *approvals, const char *inbox = "{}")
    {
        serveReady("[]");
        QCoro::waitFor(session->account()->boot());
        QCOMPARE(session->phase(), Session::Phase::ready);
        QCoro::waitFor(session->loadNeeds());
        store->scan();
        QVERIFY(store->seen());
        serveReady(approvals, inbox);
        QCoro::waitFor(session->loadNeeds());
        store->scan();
    }

    size_t reloads() { return server.requests("GET", approvalsPath).size(); }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(testsupport::isolateWithStandIn(home, server));
        timescale::setFactor(0.001);
    }

    void init()
    {
        server.clearScripts();
        server.clearRequests();
        session = new Session(home.filePath(QStringLiteral("cookies")));
        store = new InboxStore(session);
    }

    void cleanup()
    {
        delete store;
        store = nullptr;
        QTRY_VERIFY(session->board()->pending().isEmpty());
        // A decision reloads the needs; that reload must land before its session goes.
        QTRY_COMPARE(session->api()->inFlight(), 0);
        delete session;
        session = nullptr;
    }

    // ---- Against the stand-in ------------------------------------------------------------------

    void actions_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("approve tool") << "inbox-a1"
                                      << "INBOX_APPROVE"
                                      << "/api/tool-approvals/a1/decide" << QByteArray(R"({"decision":"allow"})");
        QTest::newRow("deny tool") << "inbox-a1"
                                   << "INBOX_DENY"
                                   << "/api/tool-approvals/a1/decide" << QByteArray(R"({"decision":"deny"})");
        QTest::newRow("approve access") << "inbox-r1"
                                        << "INBOX_APPROVE"
                                        << "/api/access-requests/r1/approve" << QByteArray();
        QTest::newRow("deny access") << "inbox-r1"
                                     << "INBOX_DENY"
                                     << "/api/access-requests/r1/deny" << QByteArray();
        // The id is one encoded segment: it cannot reach another path.
        QTest::newRow("id with slash") << "inbox-../x?y"
                                       << "INBOX_DENY"
                                       << "/api/access-requests/..%2Fx%3Fy/deny" << QByteArray();
    }

    void actions()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, action);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        FakeNotifications notes;
        store->setNotifications(&notes);
        server.on("POST", path.toStdString(), SReply::json(R"({"ok":true})"));
        arrive(R"([{"approval_id":"a1","requested_for":"u1"}])",
               R"({"approvals":[{"request_id":"r1","can_decide":true},{"request_id":"../x?y","can_decide":true}]})");
        QCOMPARE(notes.shownIdentifiers(), (QStringList{"inbox-a1", "inbox-r1", "inbox-../x?y"}));

        const size_t before = reloads();
        const size_t posts = server.requests().size();
        QVERIFY(notes.answer(identifier, action));
        QCOMPARE(notes.withdrawals(), QStringList{identifier});
        QTRY_COMPARE(reloads(), before + 1);
        // A reload of our own as the marker: nothing of the decision comes after it.
        QCoro::waitFor(session->loadNeeds());
        QCOMPARE(reloads(), before + 2);
        std::vector<standin::Request> sent;
        for (const standin::Request &r : server.requests())
            if (r.method == "POST")
                sent.push_back(r);
        QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(QString::fromStdString(sent.front().path), path);
        if (body.isEmpty())
            QVERIFY(sent.front().body.empty());
        else
            QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(sent.front().body)),
                     QJsonDocument::fromJson(body));
        QVERIFY(server.requests().size() > posts);
    }

    // An id that is no path segment of its own addresses nothing: no decision, no reload. The same
    // rule holds for the cards (tst_needcards).
    void refusedIds_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("id");
        const QList<std::pair<QString, QString>> ids{{"empty", ""}, {"dot", "."}, {"dot dot", ".."}};
        for (const QString &category : {QStringLiteral("INBOX_TOOL"), QStringLiteral("INBOX_ACCESS")})
            for (const auto &[name, id] : ids)
                QTest::newRow(qPrintable(category + QLatin1Char(' ') + name)) << category << id;
    }

    void refusedIds()
    {
        QFETCH(QString, category);
        QFETCH(QString, id);
        FakeNotifications notes;
        store->setNotifications(&notes);
        server.on("POST", "/api/marker", SReply::json(R"({"ok":true})"));
        arrive("[]");
        const size_t before = reloads();
        for (const char *action : {"INBOX_APPROVE", "INBOX_DENY"})
            QVERIFY(store->handleResponse(category, id, QString::fromLatin1(action)));
        // The marker goes out after anything the answers would have sent.
        QVERIFY(!QCoro::waitFor(session->post(QStringLiteral("/api/marker"))));
        std::vector<std::string> posts;
        for (const standin::Request &r : server.requests())
            if (r.method == "POST")
                posts.push_back(r.path);
        QCOMPARE(posts, std::vector<std::string>{"/api/marker"});
        QCOMPARE(reloads(), before);
    }

    // A decision the service refuses changes nothing: the need stays, and is not announced again.
    void failedDecisionChangesNothing()
    {
        FakeNotifications notes;
        store->setNotifications(&notes);
        server.on("POST", "/api/tool-approvals/a1/decide", SReply::error(500, "broken"));
        arrive(R"([{"approval_id":"a1","requested_for":"u1"}])");
        const size_t before = reloads();
        QVERIFY(notes.answer(QStringLiteral("inbox-a1"), QStringLiteral("INBOX_APPROVE")));
        QTRY_COMPARE(reloads(), before + 1);
        QTRY_VERIFY(session->board()->pending().isEmpty());
        QCOMPARE(session->needs().approvals.size(), 1);
        QCOMPARE(session->needs().approvals.first().itemID(), QStringLiteral("a1"));
        store->scan();
        QCOMPARE(notes.posts().size(), 1);
    }

    // A change of the needs runs one scan once the store has started.
    void startObservesNeeds()
    {
        FakeNotifications notes;
        store->setNotifications(&notes);
        serveReady("[]");
        QCoro::waitFor(session->account()->boot());
        QCoro::connect(store->start(), this, [] {});
        QTRY_VERIFY(store->seen());
        serveReady(R"([{"approval_id":"a7"}])");
        QCoro::waitFor(session->loadNeeds());
        QTRY_COMPARE(notes.posts().size(), 1);
        QCOMPARE(notes.posts().first().identifier, QStringLiteral("inbox-a7"));
        session->account()->resetLocal();
        QTRY_VERIFY(!store->seen());
    }

    // ---- Under a private bus -----------------------------------------------------------------------

    // Other test programs may post to the same bus, and so to this daemon: only our own calls
    // count, and the mention, posted last, marks the end of the batch.
    void daemon()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus");
        FakeNotificationDaemon daemon(QStringLiteral("inbox-daemon-%1").arg(++m_connections));
        if (!daemon.isRunning())
            QSKIP("a notification daemon already runs on this bus");
        FreedesktopNotifications notes(QDBusConnection::sessionBus());
        store->setNotifications(&notes);
        server.on("POST", "/api/tool-approvals/a1/decide", SReply::json(R"({"ok":true})"));
        Preferences::instance()->setValue(QStringLiteral("notify.sound"), true);
        arrive(R"([{"approval_id":"a1","bot_name":"<b>Forge</b>","tool":"rm <all> & more"}])",
               R"({"mentions":[{"id":"m1","speaker":"Atlas","content":"hello"}]})");
        const QString self = QDBusConnection::sessionBus().baseService();
        const auto ours = [&] {
            QList<FakeNotificationDaemon::Call> out;
            for (const FakeNotificationDaemon::Call &call : std::as_const(daemon.calls))
                if (call.sender == self)
                    out.append(call);
            return out;
        };
        QTRY_VERIFY(!ours().isEmpty() && ours().last().summary == QStringLiteral("Atlas"));
        // One call per need: nothing is announced twice.
        QCOMPARE(ours().size(), 2);

        const FakeNotificationDaemon::Call tool = ours().at(0);
        QCOMPARE(tool.summary, QStringLiteral("<b>Forge</b>"));
        QCOMPARE(tool.body, QStringLiteral("Wants to use rm &lt;all&gt; &amp; more"));
        QCOMPARE(tool.actions, (QStringList{"INBOX_APPROVE", "Approve", "INBOX_DENY", "Deny"}));
        QCOMPARE(tool.hints.value(QStringLiteral("sound-name")), QVariant(QStringLiteral("message-new-instant")));
        // An approval stays until it is answered; a mention goes when the desktop decides.
        QCOMPARE(tool.timeout, 0);
        const FakeNotificationDaemon::Call mention = ours().at(1);
        QCOMPARE(mention.summary, QStringLiteral("Atlas"));
        QCOMPARE(mention.body, QStringLiteral("hello"));
        QVERIFY(mention.actions.isEmpty());
        QCOMPARE(mention.timeout, -1);
        QTRY_VERIFY(notes.daemonId(QStringLiteral("inbox-a1")) != 0);
        const uint id = notes.daemonId(QStringLiteral("inbox-a1"));

        // Another connection forges the daemon's answer (Deny); a call of its own to the bus
        // afterwards means the bus has passed the forgery on before the daemon's own answer
        // (Approve), which then decides once: the body tells which of the two was obeyed.
        FakeNotificationDaemon forger(QStringLiteral("inbox-forger-%1").arg(++m_connections));
        sendNotificationSignal(forger.bus(), QStringLiteral("ActionInvoked"), {id, QStringLiteral("INBOX_DENY")});
        QVERIFY(forger.bus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")));
        daemon.invoke(id, QStringLiteral("INBOX_APPROVE"));
        QTRY_COMPARE(server.requests("POST", "/api/tool-approvals/a1/decide").size(), size_t(1));
        QCOMPARE(QJsonDocument::fromJson(
                     QByteArray::fromStdString(server.requests("POST", "/api/tool-approvals/a1/decide").front().body)),
                 QJsonDocument::fromJson(R"({"decision":"allow"})"));
        QTRY_VERIFY(session->board()->pending().isEmpty());
        Preferences::instance()->remove(QStringLiteral("notify.sound"));
    }

    // The approvals on screen go when the signed-in phase ends: at once when the user signs out,
    // before the service has answered, and on a 401; one that a load answered meanwhile brings is
    // never shown. A mention, which asks nothing, stays.
    void phaseEndClosesApprovals_data()
    {
        QTest::addColumn<bool>("chosen");
        QTest::newRow("sign-out") << true;
        QTest::newRow("401") << false;
    }

    void phaseEndClosesApprovals()
    {
        QFETCH(bool, chosen);
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus");
        FakeNotificationDaemon daemon(QStringLiteral("inbox-daemon-%1").arg(++m_connections));
        if (!daemon.isRunning())
            QSKIP("a notification daemon already runs on this bus");
        FreedesktopNotifications notes(QDBusConnection::sessionBus());
        store->setNotifications(&notes);
        serveReady("[]");
        QCoro::waitFor(session->account()->boot());
        QCoro::connect(store->start(), this, [] {});
        QTRY_VERIFY(store->seen());
        serveReady(R"([{"approval_id":"a1","tool":"first"}])",
                   R"({"approvals":[{"request_id":"r1","can_decide":true}],)"
                   R"("mentions":[{"id":"m1","speaker":"Atlas","content":"hello"}]})");
        QCoro::waitFor(session->loadNeeds());
        const QString tool = QStringLiteral("inbox-a1");
        const QString access = QStringLiteral("inbox-r1");
        const QString mention = QStringLiteral("inbox-m1");
        QTRY_VERIFY(notes.daemonId(tool) && notes.daemonId(access) && notes.daemonId(mention));
        const QList<uint> approvals{notes.daemonId(tool), notes.daemonId(access)};

        // A load whose answer comes once the phase is ending.
        const auto late = testsupport::closedGate();
        server.on("GET", approvalsPath,
                  testsupport::heldBy(late, SReply::json(R"([{"approval_id":"a1","tool":"first"},)"
                                                         R"({"approval_id":"a2","tool":"late"}])")));
        bool loaded = false;
        QCoro::connect(session->loadNeeds(), this, [&] { loaded = true; });
        QTRY_VERIFY(late->reached());
        const auto logout = testsupport::closedGate();
        bool signedOut = false;
        if (chosen) {
            server.on("POST", "/auth/logout", testsupport::heldBy(logout, SReply::json("{}")));
            QCoro::connect(session->account()->signOut(), this, [&] { signedOut = true; });
            QTRY_VERIFY(logout->reached());
        } else {
            server.on("GET", "/api/expired", SReply::error(401, "unauthorized"));
            (void)QCoro::waitFor(session->request<OK>(QStringLiteral("/api/expired")));
            QCOMPARE(session->phase(), Session::Phase::signedOut);
        }
        QTRY_VERIFY(daemon.closed.contains(approvals.at(0)) && daemon.closed.contains(approvals.at(1)));
        late->open();
        QTRY_VERIFY(loaded);
        logout->open();
        QTRY_VERIFY(!chosen || signedOut);
        QCOMPARE(session->phase(), Session::Phase::signedOut);

        // What the late answer queued runs; then a post of ours marks the end of what went out.
        QCoreApplication::processEvents();
        NotificationRequest marker;
        marker.identifier = QStringLiteral("marker");
        marker.title = QStringLiteral("marker-%1").arg(m_connections);
        notes.post(marker);
        const QString self = QDBusConnection::sessionBus().baseService();
        QTRY_VERIFY(std::any_of(daemon.calls.cbegin(), daemon.calls.cend(), [&](const FakeNotificationDaemon::Call &c) {
            return c.sender == self && c.summary == marker.title;
        }));
        for (const FakeNotificationDaemon::Call &call : std::as_const(daemon.calls))
            QVERIFY2(call.sender != self || !call.body.contains(u"late"), qPrintable(call.body));
        QVERIFY(!daemon.closed.contains(notes.daemonId(mention)));
        QCOMPARE(notes.openIdentifiers(), (QStringList{"inbox-m1", "marker"}));
    }

    // No daemon on the bus: nothing waits and nothing is lost, the need stays in the inbox.
    void noDaemon()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus");
        FreedesktopNotifications notes(QDBusConnection::sessionBus());
        store->setNotifications(&notes);
        arrive(R"([{"approval_id":"a1"}])");
        QCOMPARE(session->needs().approvals.size(), 1);
        QCOMPARE(store->seen()->size(), 1);
    }

    void launcherCount()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus");
        QDBusConnection listen = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                               QStringLiteral("inbox-launcher"));
        LauncherListener listener;
        QVERIFY(listen.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                               QStringLiteral("Update"), &listener, SLOT(onUpdate(QString, QVariantMap))));
        serveReady(R"([{"approval_id":"a1"},{"approval_id":"a2"}])");
        QCoro::waitFor(session->account()->boot());
        QCoro::waitFor(session->loadNeeds());
        Badge::instance()->setCount(0);
        store->updateDockBadge();
        QTRY_VERIFY(!listener.updates.isEmpty()
                    && listener.updates.last().value(QStringLiteral("count")).toLongLong() == 2);
        QCOMPARE(listener.updates.last().value(QStringLiteral("count-visible")), QVariant(true));
        QDBusConnection::disconnectFromBus(QStringLiteral("inbox-launcher"));
    }
};

QTEST_MAIN(TestInboxNotifications)
#include "tst_inboxnotifications.moc"
