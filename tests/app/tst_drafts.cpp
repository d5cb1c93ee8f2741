// What the user wrote and has not sent stays with its conversation: text typed for one bot, or a
// draft the local model wrote, comes back with its caret when the user opens another bot and a
// room and returns, never shows in another conversation's composer; a sign-out the user chose
// forgets it, a forced one keeps it for the same user's next sign-in.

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
        wait(session->account()->signOut());
        QCOMPARE(session->phase(), Session::Phase::signedOut);
        QCOMPARE(DraftStore::of(session)->size(), 0);
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(DraftStore::of(session)->size(), 0);
    }

    // A sign-out the user did not choose (the service answers 401, the cookie expired) takes
    // nothing they wrote: signing in again as the same user brings each draft back, the one being
    // typed when it came too. A sign-out they chose, or another user signing in, leaves none.
    void draftsAfterASignOut_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("back");
        QTest::newRow("a 401") << "401" << true;
        QTest::newRow("an expired cookie") << "expired" << true;
        QTest::newRow("a chosen sign-out") << "chosen" << false;
        QTest::newRow("another user") << "other" << false;
    }
    void draftsAfterASignOut()
    {
        QFETCH(QString, how);
        QFETCH(bool, back);
        service.reset();
        const auto signIn = [this] {
            QCOMPARE(wait(session->account()->signIn(QString::fromLatin1(standin::demo::email),
                                                     QString::fromLatin1(standin::demo::password))),
                     std::nullopt);
            QCOMPARE(session->phase(), Session::Phase::ready);
        };
        if (session->phase() != Session::Phase::ready)
            signIn();
        if (QTest::currentTestFailed())
            return;
        const QString me = session->account()->me()->user->id;
        const MacSelection atlas = MacSelection::bot(QStringLiteral("b-atlas"));
        const MacSelection scout = MacSelection::bot(QStringLiteral("b-scout"));
        nav->setSelection(atlas);
        auto window = std::make_unique<MainWindow>(session, nav, stores);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->resize(1200, 800);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY(window->mainSplit());
        MacComposer *composer = open(window->mainSplit(), atlas);
        QTest::keyClicks(composer->field(), QStringLiteral("For Atlas"));
        // Scout's chat is still open, its draft typed, when the sign-out comes.
        composer = open(window->mainSplit(), scout);
        QTest::keyClicks(composer->field(), QStringLiteral("Typing for Scout"));

        if (how == QLatin1String("401") || how == QLatin1String("other")) {
            service.server.once("GET", "/api/drafts-test", standin::Reply::error(401, "unauthorized"));
            wait(session->request<JSON>(QStringLiteral("/api/drafts-test")));
        } else if (how == QLatin1String("expired")) {
            // The jar lets the session cookie go; the service no longer knows a request without it.
            for (QNetworkCookie cookie : session->cookieJar()->cookiesForUrl(serviceOrigin())) {
                cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(-1));
                session->cookieJar()->setCookiesFromUrl({cookie}, serviceOrigin());
            }
            QVERIFY(session->cookieJar()->cookieHeader(serviceOrigin()).isEmpty());
            wait(session->account()->boot());
        } else {
            wait(session->account()->signOut());
        }
        QCOMPARE(session->phase(), Session::Phase::signedOut);
        QTRY_VERIFY(!window->mainSplit());
        // The chats that were on screen are gone, and have left what they held.
        deliverQueued();

        if (how == QLatin1String("other"))
            service.server.on("GET", "/auth/me",
                              standin::Reply::json(R"({"user":{"id":"u-sam","email":"sam@vantrel.test",)"
                                                   R"("name":"Sam Lee"},"org":{"id":"o-demo",)"
                                                   R"("name":"Demo Co","role":"member"}})"));
        signIn();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(session->account()->me()->user->id == me, how != QLatin1String("other"));
        QTRY_VERIFY(window->mainSplit());
        composer = open(window->mainSplit(), atlas);
        QCOMPARE(composer->draft(), back ? QStringLiteral("For Atlas") : QString());
        composer->field()->clear();
        composer = open(window->mainSplit(), scout);
        QCOMPARE(composer->draft(), back ? QStringLiteral("Typing for Scout") : QString());
        composer->field()->clear();
        window.reset();
        deliverQueued();
        QCOMPARE(DraftStore::of(session)->size(), 0);
    }
};

QTEST_MAIN(TestDrafts)
#include "tst_drafts.moc"
