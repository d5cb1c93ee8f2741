// The notification layer over the session bus (the tests run under a private one) against a fake
// daemon on a connection of its own: what Notify gets, replacing and withdrawing, answers from the
// daemon and forgeries from anyone else, and a bus with no daemon at all.

#include "platform/notifications.h"
#include "platform/notificationsfake.h"

#include "support/fakenotificationdaemon.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QtTest>

namespace {

NotificationRequest request(const QString &job, const QString &body = QStringLiteral("make all"), bool sound = true)
{
    return NotificationRequest{QStringLiteral("macrun-") + job,
                               QStringLiteral("A bot wants to run on this Mac"),
                               body,
                               QStringLiteral("MACRUN"),
                               job,
                               sound,
                               false,
                               std::nullopt};
}

} // namespace

class TestNotifications : public QObject {
    Q_OBJECT
    int m_connections = 0;
    FakeNotificationDaemon *daemon = nullptr;
    FreedesktopNotifications *client = nullptr;
    QList<NotificationResponse> answers;

    QString nextName() { return QStringLiteral("notifications-test-%1").arg(++m_connections); }

    // The client, with the approvals' category whose answers are recorded.
    void makeClient()
    {
        client = new FreedesktopNotifications(QDBusConnection::sessionBus());
        client->setCategory({QStringLiteral("MACRUN"),
                             {{QStringLiteral("approve"), QStringLiteral("Approve"), false},
                              {QStringLiteral("deny"), QStringLiteral("Deny"), true}}},
                            client, [this](const NotificationResponse &r) { answers.append(r); });
    }

    // Posts and waits until the daemon has named the notification; its daemon id.
    uint shown(const NotificationRequest &r)
    {
        const qsizetype before = daemon->calls.size();
        client->post(r);
        if (!QTest::qWaitFor([&] { return daemon->calls.size() > before; }, 20000))
            return 0;
        const uint id = daemon->ids.last();
        // Signals for this id are taken only once the client knows it; a busy machine can hold
        // the reply back for a while.
        if (!QTest::qWaitFor([&] { return client->daemonId(r.identifier) == id; }, 20000))
            return 0;
        return id;
    }

    static void settle() { QTest::qWait(150); }

private slots:
    void initTestCase()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus");
    }

    void init()
    {
        answers.clear();
        daemon = new FakeNotificationDaemon(nextName());
        if (!daemon->isRunning()) {
            delete daemon;
            daemon = nullptr;
            QSKIP("a notification daemon already runs on this bus");
        }
        makeClient();
    }

    void cleanup()
    {
        delete client;
        client = nullptr;
        delete daemon;
        daemon = nullptr;
    }

    // Notify gets the category's actions, the body escaped for a daemon that renders markup, and
    // the sound switch as a hint; a repeated identifier replaces.
    void notify()
    {
        const uint id = shown(request("j1", QStringLiteral("rm <x> & \"y\"\nin /home/a")));
        QVERIFY(id);
        FakeNotificationDaemon::Call call = daemon->calls.last();
        QCOMPARE(call.replaces, 0u);
        QCOMPARE(call.summary, QStringLiteral("A bot wants to run on this Mac"));
        QCOMPARE(call.body, QStringLiteral("rm &lt;x&gt; &amp; &quot;y&quot;\nin /home/a"));
        QCOMPARE(call.actions, (QStringList{"approve", "Approve", "deny", "Deny"}));
        QVERIFY(!call.hints.contains(QStringLiteral("suppress-sound")));
        QCOMPARE(call.hints.value(QStringLiteral("sound-name")), QVariant(QStringLiteral("message-new-instant")));

        QCOMPARE(shown(request("j1", QStringLiteral("again"), false)), id);
        call = daemon->calls.last();
        QCOMPARE(call.replaces, id);
        QCOMPARE(call.hints.value(QStringLiteral("suppress-sound")), QVariant(true));
        QVERIFY(!call.hints.contains(QStringLiteral("sound-name")));
        QCOMPARE(client->openIdentifiers(), QStringList{"macrun-j1"});
    }

    void plainBodyWithoutMarkup()
    {
        daemon->capabilities = {QStringLiteral("body"), QStringLiteral("actions")};
        QVERIFY(shown(request("j1", QStringLiteral("a <b> & c"))));
        QCOMPARE(daemon->calls.last().body, QStringLiteral("a <b> & c"));
    }

    // Answers count only from the daemon, for notifications we posted that are still open; the
    // category and item come from our own table.
    void answersFromTheDaemonOnly()
    {
        const uint id = shown(request("j1"));
        QVERIFY(id);
        QCOMPARE(client->owner(), daemon->uniqueName());

        FakeNotificationDaemon forger(nextName());
        QVERIFY(forger.bus().isConnected());
        sendNotificationSignal(forger.bus(), QStringLiteral("ActionInvoked"),
                               {QVariant::fromValue(id), QStringLiteral("approve")});
        daemon->invoke(id + 1, QStringLiteral("approve")); // not ours
        settle();
        QVERIFY(answers.isEmpty());

        daemon->invoke(id, QStringLiteral("deny"));
        QTRY_COMPARE(answers.size(), 1);
        QCOMPARE(answers.at(0).category, QStringLiteral("MACRUN"));
        QCOMPARE(answers.at(0).identifier, QStringLiteral("macrun-j1"));
        QCOMPARE(answers.at(0).itemId, std::optional<QString>(QStringLiteral("j1")));
        QCOMPARE(answers.at(0).action, QStringLiteral("deny"));

        // Direct checks of the gate.
        client->handleAction(id, QStringLiteral("approve"), forger.uniqueName());
        client->handleAction(id, QStringLiteral("approve"), QString());
        QCOMPARE(answers.size(), 1);
    }

    // Withdrawn or closed notifications take no answers; withdrawing closes it at the daemon.
    void withdrawAndClose()
    {
        const uint first = shown(request("j1"));
        const uint second = shown(request("j2"));
        QVERIFY(first && second && first != second);
        client->withdraw(QStringLiteral("macrun-j1"));
        QTRY_COMPARE(daemon->closed, QList<uint>{first});
        daemon->closedByUser(second);
        QTRY_COMPARE(client->openIdentifiers(), QStringList());
        daemon->invoke(first, QStringLiteral("approve"));
        daemon->invoke(second, QStringLiteral("approve"));
        settle();
        QVERIFY(answers.isEmpty());
        client->withdraw(QStringLiteral("macrun-j2"));
        settle();
        QCOMPARE(daemon->closed, QList<uint>{first});
    }

    // While the daemon has not answered: a withdrawal closes the notification once it is named, a
    // new post replaces it then; nothing waits meanwhile.
    void whileTheDaemonIsSlow()
    {
        QVERIFY(shown(request("warm")));
        daemon->hold = true;
        client->post(request("a"));
        client->post(request("b"));
        QTRY_COMPARE(daemon->calls.size(), 3);
        client->withdraw(QStringLiteral("macrun-a"));
        client->post(request("b", QStringLiteral("newer")));
        QCOMPARE(client->openIdentifiers(), (QStringList{"macrun-b", "macrun-warm"}));
        daemon->hold = false;
        daemon->release();
        const uint a = daemon->ids.at(1);
        const uint b = daemon->ids.at(2);
        QTRY_COMPARE(daemon->closed, QList<uint>{a});
        QTRY_COMPARE(daemon->calls.size(), 4);
        QCOMPARE(daemon->calls.last().replaces, b);
        QCOMPARE(daemon->calls.last().body, QStringLiteral("newer"));
    }

    // A new daemon takes over the name: what the old one showed is gone, and its ids mean nothing.
    void anotherDaemonTakesOver()
    {
        const uint id = shown(request("j1"));
        QVERIFY(id);
        daemon->stop();
        delete daemon;
        daemon = new FakeNotificationDaemon(nextName());
        QVERIFY(daemon->isRunning());
        QTRY_COMPARE(client->owner(), daemon->uniqueName());
        QCOMPARE(client->openIdentifiers(), QStringList());
        daemon->invoke(id, QStringLiteral("approve"));
        settle();
        QVERIFY(answers.isEmpty());
        // And the new one is used from now on.
        const uint again = shown(request("j1"));
        QVERIFY(again);
        QCOMPARE(daemon->calls.last().replaces, 0u);
        daemon->invoke(again, QStringLiteral("approve"));
        QTRY_COMPARE(answers.size(), 1);
    }

    // No daemon at all: posting returns at once, the call fails in the background and nothing is
    // left open.
    void noDaemon()
    {
        daemon->stop();
        QTRY_VERIFY(client->owner().isEmpty());
        client->post(request("j1"));
        QCOMPARE(client->openIdentifiers(), QStringList{"macrun-j1"});
        QTRY_COMPARE(client->openIdentifiers(), QStringList());
        client->withdraw(QStringLiteral("macrun-j1"));
    }

    // Made without a connection, the client joins the bus when it first posts: what was
    // withdrawn meanwhile never shows, what was posted does.
    void joinsTheBusOnItsFirstPost()
    {
        FreedesktopNotifications lazy;
        QVERIFY(lazy.findChildren<QDBusServiceWatcher *>().isEmpty());
        const qsizetype before = daemon->calls.size();
        lazy.post(request("gone", QStringLiteral("never shown")));
        lazy.withdraw(QStringLiteral("macrun-gone"));
        lazy.post(request("j1"));
        QCOMPARE(lazy.openIdentifiers(), QStringList{"macrun-j1"});
        QTRY_COMPARE(daemon->calls.size(), before + 1);
        QCOMPARE(daemon->calls.last().body, QStringLiteral("make all"));
        QTRY_COMPARE(lazy.daemonId(QStringLiteral("macrun-j1")), daemon->ids.last());
        QCOMPARE(lazy.findChildren<QDBusServiceWatcher *>().size(), 1);
    }

    // No bus at all: nothing is shown and nothing fails.
    void noBus()
    {
        FreedesktopNotifications offline(QDBusConnection(QStringLiteral("no such connection")));
        offline.post(request("j1"));
        offline.withdraw(QStringLiteral("macrun-j1"));
        QCOMPARE(offline.openIdentifiers(), QStringList());
    }

    // The table: a category keeps its place when replaced, others stay; answers of a category
    // whose context went are dropped.
    void categoryTable()
    {
        FakeNotifications fake;
        int inbox = 0;
        auto *context = new QObject;
        fake.setCategory({QStringLiteral("MACRUN"), {}}, &fake, [](const NotificationResponse &) {});
        fake.setCategory({QStringLiteral("INBOX_TOOL"), {}}, context, [&](const NotificationResponse &) { ++inbox; });
        fake.setCategory({QStringLiteral("MACRUN"), {{QStringLiteral("approve"), QStringLiteral("Approve"), false}}},
                         &fake, [](const NotificationResponse &) {});
        QCOMPARE(fake.categoryIds(), (QStringList{"MACRUN", "INBOX_TOOL"}));
        QCOMPARE(fake.category(QStringLiteral("MACRUN"))->actions.size(), 1);
        fake.post({QStringLiteral("inbox-1"), QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("INBOX_TOOL"),
                   QStringLiteral("1"), true, false, std::nullopt});
        QVERIFY(fake.answer(QStringLiteral("inbox-1"), QStringLiteral("INBOX_APPROVE")));
        QCOMPARE(inbox, 1);
        delete context;
        QVERIFY(fake.answer(QStringLiteral("inbox-1"), QStringLiteral("INBOX_APPROVE")));
        QCOMPARE(inbox, 1);
    }
};

QTEST_GUILESS_MAIN(TestNotifications)
#include "tst_notifications.moc"
