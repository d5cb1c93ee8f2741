// Switching rooms in the main window: each room id gets a freshly built room screen, and what
// room one still had under way (an older page, a send that fails and would put its text back, the
// reloads after a mention) never lands in room two's screen; the failed send waits in room one
// for the user's return.

#include "app/appstores.h"
#include "app/mainsplit.h"
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "conversation/messagelist.h"
#include "inbox/inboxstore.h"
#include "rooms/macroomlayout.h"
#include "rooms/macroomview.h"
#include "rooms/roomoutbox.h"
#include "support/answergate.h"

#include "appfixture.h"

using namespace appfixture;

class TestRoomSwitch : public QObject {
    Q_OBJECT
    Service service;
    Session *session = nullptr;
    Navigator *nav = nullptr;
    InboxStore *inbox = nullptr;
    AppStores *stores = nullptr;

    static MacRoomView *roomOf(MainSplit *split)
    {
        return split ? qobject_cast<MacRoomView *>(split->detail()) : nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(service.start());
        session = service.newSession(QStringLiteral("rooms"));
        Service::giveDemoCookie(session);
        wait(session->account()->boot());
        QCOMPARE(session->phase(), Session::Phase::ready);
        nav = new Navigator(this);
        inbox = new InboxStore(session, this);
        stores = new AppStores(session, inbox, nullptr, this);
    }

    void cleanupTestCase() { delete session; }

    void lateResultsOfTheRoomLeftAreDropped()
    {
        service.reset();
        auto post = testsupport::closedGate();
        auto older = testsupport::closedGate();
        service.server.on("POST", "/api/rooms/r-launch/messages",
                          testsupport::heldBy(post, standin::Reply::error(500, "Launch is closed.")));
        service.server.on(
            "GET", "/api/rooms/r-launch/messages",
            standin::Reply::json(
                R"([{"id":"l1","role":"user","user_id":"u-demo","content":"Hi","status":"completed","kind":"text"}])")
                .header("x-has-more", "true"));
        service.server.on(
            "GET", "/api/rooms/r-launch/messages?limit=50&before=l1",
            testsupport::heldBy(
                older,
                standin::Reply::json(
                    R"([{"id":"l0","role":"user","user_id":"u-demo","content":"Old","status":"completed","kind":"text"}])")));

        nav->setSelection(MacSelection::room(QStringLiteral("r-launch")));
        MainWindow window(session, nav, stores);
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.resize(1200, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(window.mainSplit());
        MainSplit *split = window.mainSplit();
        QTRY_VERIFY_WITH_TIMEOUT(roomOf(split) && roomOf(split)->conversation()->hasMore(), 15000);
        QPointer<MacRoomView> first = roomOf(split);
        QCOMPARE(first->roomID(), QStringLiteral("r-launch"));

        // Room one: an older page and a send, both held by the service.
        first->conversation()->loadOlder();
        first->conversation()->setDraft(QStringLiteral("Only for launch @Atlas"));
        first->conversation()->send();
        QTRY_VERIFY_WITH_TIMEOUT(post->reached() && older->reached(), 15000);

        // Room two: a screen of its own.
        nav->setSelection(MacSelection::room(QStringLiteral("r-ops")));
        QTRY_VERIFY_WITH_TIMEOUT(roomOf(split) && roomOf(split)->roomID() == QStringLiteral("r-ops"), 15000);
        MacRoomView *second = roomOf(split);
        QVERIFY(second != first.data());
        QTRY_VERIFY_WITH_TIMEOUT(!second->conversation()->messages().isEmpty(), 15000);
        const QList<Message> shown = second->conversation()->messages();
        QTRY_VERIFY_WITH_TIMEOUT(!first, 15000);
        // An open room reads its record again when the board says rooms changed; once left, never.
        const int recordReads = service.count("GET", "/api/rooms/r-launch");

        // Room one's answers arrive now: the failed send, the page.
        post->open();
        older->open();
        QTRY_COMPARE_WITH_TIMEOUT(service.count("POST", "/api/rooms/r-launch/messages"), 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(
            service.server.requests("GET", "/api/rooms/r-launch/messages?limit=50&before=l1").size() == 1, 15000);
        // The post's answer has been handled once the outbox has no post left.
        RoomOutbox *outbox = RoomOutbox::of(session);
        QTRY_COMPARE_WITH_TIMEOUT(outbox->postsRunning(), 0, 15000);
        QCOMPARE(second->conversation()->draft(), QString());
        QVERIFY(!second->conversation()->error());
        QCOMPARE(second->conversation()->messages(), shown);
        QCOMPARE(service.count("GET", "/api/rooms/r-launch"), recordReads);

        // Back in room one, the failed send waits with its text and the offer to put it back.
        nav->setSelection(MacSelection::room(QStringLiteral("r-launch")));
        QTRY_VERIFY_WITH_TIMEOUT(roomOf(split) && roomOf(split)->roomID() == QStringLiteral("r-launch"), 15000);
        MacRoomView *again = roomOf(split);
        QTRY_VERIFY_WITH_TIMEOUT(!again->conversation()->messages().isEmpty(), 15000);
        again->flushScreen();
        MessageList *list = again->roomLayout()->list();
        list->flush();
        const Message failed = list->rowAt(list->rowCount() - 1);
        QVERIFY(isFailedSend(failed));
        QCOMPARE(failed.content, QStringLiteral("Only for launch @Atlas"));
        QCOMPARE(failed.error, std::optional<QString>(QStringLiteral("Launch is closed.")));
        auto *putBack = list->findChild<QAbstractButton *>(QStringLiteral("putBack"));
        QVERIFY(putBack);
        putBack->click();
        QCOMPARE(again->conversation()->draft(), QStringLiteral("Only for launch @Atlas"));
        QVERIFY(again->conversation()->outgoing().isEmpty());
        nav->setSelection(std::nullopt);
    }
};

QTEST_MAIN(TestRoomSwitch)
#include "tst_roomswitch.moc"
