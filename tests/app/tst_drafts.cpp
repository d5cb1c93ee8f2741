// What the user wrote and has not sent stays with its conversation: text typed for one bot, or a
// draft the local model wrote, comes back with its caret when the user opens another bot and a
// room and returns, never shows in another conversation's composer, and a sign-out forgets it.

#include "app/appstores.h"
#include "app/mainsplit.h"
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "chat/macchatlayout.h"
#include "chat/macchatview.h"
#include "composer/draftstore.h"
#include "composer/maccomposer.h"
#include "inbox/inboxstore.h"
#include "rooms/macroomlayout.h"
#include "rooms/macroomview.h"

#include "appfixture.h"

using namespace appfixture;

namespace {

class ScriptedModel : public LanguageModel {
public:
    QList<QPointer<ModelReply>> replies;
    bool isAvailable() const override { return true; }
    ModelReply *respond(const QString &, const QString &, QObject *owner) override
    {
        auto *reply = new ModelReply(owner);
        replies.append(reply);
        return reply;
    }
};

} // namespace

class TestDrafts : public QObject {
    Q_OBJECT
    Service service;
    Session *session = nullptr;
    Navigator *nav = nullptr;
    InboxStore *inbox = nullptr;
    AppStores *stores = nullptr;

    static MacComposer *composerOf(MainSplit *split)
    {
        if (auto *chat = qobject_cast<MacChatView *>(split->detail()))
            return chat->chatLayout()->composer();
        if (auto *room = qobject_cast<MacRoomView *>(split->detail()))
            return room->roomLayout()->composer();
        return nullptr;
    }
    // Opens a bot or a room from the sidebar's navigator and waits for its screen.
    MacComposer *open(MainSplit *split, const MacSelection &selection)
    {
        nav->setSelection(selection);
        const char *property = selection.isRoom() ? "roomID" : "botID";
        [&] { QTRY_VERIFY(split->detail() && split->detail()->property(property).toString() == selection.id); }();
        if (auto *chat = qobject_cast<MacChatView *>(split->detail()))
            chat->flushScreen();
        if (auto *room = qobject_cast<MacRoomView *>(split->detail()))
            room->flushScreen();
        return composerOf(split);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(service.start());
        session = service.newSession(QStringLiteral("drafts"));
        Service::giveDemoCookie(session);
        wait(session->account()->boot());
        QCOMPARE(session->phase(), Session::Phase::ready);
        nav = new Navigator(this);
        inbox = new InboxStore(session, this);
        stores = new AppStores(session, inbox, nullptr, this);
    }

    void cleanupTestCase() { delete session; }

    void oneChatScreenKeepsEachBotsDraftApart()
    {
        MacChatView chat(session, QStringLiteral("b-atlas"), nullptr);
        chat.resize(900, 700);
        chat.show();
        chat.flushScreen();
        MacComposer *composer = chat.chatLayout()->composer();
        QTest::keyClicks(composer->field(), QStringLiteral("Only for Atlas"));
        QCOMPARE(chat.conversation()->draft(), QStringLiteral("Only for Atlas"));
        chat.setBotID(QStringLiteral("b-forge"));
        chat.flushScreen();
        // Return here would send to Forge: there is nothing to send.
        QCOMPARE(chat.conversation()->draft(), QString());
        QCOMPARE(composer->draft(), QString());
        QVERIFY(!composer->canSend());
        chat.setBotID(QStringLiteral("b-atlas"));
        chat.flushScreen();
        QCOMPARE(composer->draft(), QStringLiteral("Only for Atlas"));
        composer->field()->clear();
    }

    void aDraftStaysWithItsConversation()
    {
        const MacSelection atlas = MacSelection::bot(QStringLiteral("b-atlas"));
        const MacSelection scout = MacSelection::bot(QStringLiteral("b-scout"));
        const MacSelection launch = MacSelection::room(QStringLiteral("r-launch"));
        nav->setSelection(atlas);
        auto window = std::make_unique<MainWindow>(session, nav, stores);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->resize(1200, 800);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY(window->mainSplit());
        MainSplit *split = window->mainSplit();

        // Typed for Atlas, the caret moved back into the text.
        MacComposer *composer = open(split, atlas);
        QVERIFY(composer);
        QTest::keyClicks(composer->field(), QStringLiteral("Ship it Friday"));
        QTest::keyClick(composer->field(), Qt::Key_Left);
        QTest::keyClick(composer->field(), Qt::Key_Left);
        QCOMPARE(composer->caret(), 12);

        // Neither another bot nor a room shows it.
        composer = open(split, scout);
        QCOMPARE(composer->draft(), QString());
        QTest::keyClicks(composer->field(), QStringLiteral("For Scout"));
        composer = open(split, launch);
        QCOMPARE(composer->draft(), QString());
        QTest::keyClicks(composer->field(), QStringLiteral("For the room"));

        // Back: each has its own, with its caret.
        composer = open(split, atlas);
        QCOMPARE(composer->draft(), QStringLiteral("Ship it Friday"));
        QCOMPARE(composer->caret(), 12);
        composer = open(split, scout);
        QCOMPARE(composer->draft(), QStringLiteral("For Scout"));
        QCOMPARE(composer->caret(), 9);
        composer = open(split, launch);
        QCOMPARE(composer->draft(), QStringLiteral("For the room"));

        // A draft the local model writes for Scout comes back too.
        composer = open(split, scout);
        composer->field()->clear();
        ScriptedModel model;
        composer->setLanguageModel(&model);
        Message asked;
        asked.id = QStringLiteral("m1");
        asked.role = QStringLiteral("assistant");
        asked.kind = QStringLiteral("text");
        asked.status = QStringLiteral("completed");
        asked.content = QStringLiteral("Which day?");
        composer->startDraft({asked});
        QTRY_VERIFY(!model.replies.isEmpty() && model.replies.last());
        model.replies.last()->deliver(QStringLiteral("Thursday works"));
        QCOMPARE(composer->draft(), QStringLiteral("Thursday works"));
        composer = open(split, atlas);
        QCOMPARE(composer->draft(), QStringLiteral("Ship it Friday"));
        composer = open(split, scout);
        QCOMPARE(composer->draft(), QStringLiteral("Thursday works"));

        // Sign-out forgets them all, and the room still open when it came keeps nothing after it.
        open(split, launch);
        session->account()->resetLocal();
        QCOMPARE(DraftStore::of(session)->size(), 0);
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(DraftStore::of(session)->size(), 0);
    }
};

QTEST_MAIN(TestDrafts)
#include "tst_drafts.moc"
