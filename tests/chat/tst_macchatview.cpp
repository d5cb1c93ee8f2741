// The chat window against the stand-in: loading, paging, the thread's stream, sending, reactions
// and the model choice, as the state of the view shows them.

#include "tst_macchatfixture.h"

#include "chat/macchatlayout.h"
#include "chat/macchatview.h"
#include "composer/maccomposer.h"
#include "conversation/bubble.h"
#include "conversation/decorations.h"
#include "conversation/mentionlist.h"
#include "conversation/messagelist.h"
#include "conversation/thinkingrow.h"

#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>

using namespace chatfixture;

class TestMacChatView : public QObject {
    Q_OBJECT
    Service svc;
    Session *session = nullptr;
    MacChatView *view = nullptr;

    MacChatView *open(const QString &bot = QStringLiteral("b1"), std::optional<QString> thread = std::nullopt,
                      bool newThread = false)
    {
        view = new MacChatView(session, bot, nullptr);
        view->conversation()->setThreadID(std::move(thread));
        view->conversation()->setNewThread(newThread);
        view->resize(800, 600);
        view->show();
        return view;
    }

    // The thread is on screen with a page and its stream open.
    bool shown(const QString &thread)
    {
        const std::string channel = ("thread:" + thread).toStdString();
        return view->conversation()->thread() == thread && !view->conversation()->messages().isEmpty()
               && svc.server.openStreams(channel) == 1;
    }
    // ...and nothing but the live loop runs: both first pages (the second is asked for once the
    // stream is open) and the details are in.
    bool settled(const QString &thread = QStringLiteral("t1"))
    {
        return shown(thread) && svc.count("GET", ("/api/threads/" + thread + "/messages").toStdString()) >= 2
               && view->conversation()->tasksRunning() == 1;
    }

    std::string push(const char *event, const QJsonObject &data, const QString &thread = QStringLiteral("t1"))
    {
        return svc.server.pushEvent(("thread:" + thread).toStdString(), event, dump(data));
    }

private slots:
    void initTestCase() { QVERIFY(svc.start()); }

    void init()
    {
        svc.script();
        session = svc.newSession();
    }

    void cleanup()
    {
        delete view;
        view = nullptr;
        delete session;
        session = nullptr;
    }

    // ---- Loading ---------------------------------------------------------------------------------

    void opensTheFirstThreadNotCalledNewThread_data()
    {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("expected");
        QTest::newRow("second of three") << QStringList{"New thread", "Plans", "New thread"} << "t-1";
        QTest::newRow("first") << QStringList{"Plans", "Other"} << "t-0";
        QTest::newRow("all new") << QStringList{"New thread", "New thread"} << "";
        QTest::newRow("none") << QStringList{} << "";
    }
    void opensTheFirstThreadNotCalledNewThread()
    {
        QFETCH(QStringList, titles);
        QFETCH(QString, expected);
        QJsonArray list;
        for (int i = 0; i < titles.size(); ++i) {
            const QString id = QStringLiteral("t-%1").arg(i);
            list.append(threadJson(id, titles[i], "u1"));
            svc.server.on("GET", ("/api/threads/" + id).toStdString(),
                          SReply::json(dump(threadJson(id, titles[i], "u1"))));
            svc.server.on("GET", ("/api/threads/" + id + "/messages").toStdString(), pageReply(page({"u9", "a9"})));
        }
        svc.server.on("GET", "/api/bots/b1/threads", SReply::json(dump(list)));
        open();
        QTRY_COMPARE(svc.count("GET", "/api/bots/b1/threads"), 1);
        if (expected.isEmpty()) {
            QTRY_VERIFY(view->conversation()->tasksRunning() == 0);
            QVERIFY(!view->conversation()->thread());
            QVERIFY(view->conversation()->messages().isEmpty());
            QCOMPARE(svc.count("GET", "/api/events"), 0);
        } else {
            QTRY_VERIFY(settled(expected));
        }
        // The bot came from the session's list and the team was asked for once.
        QCOMPARE(svc.count("GET", "/api/bots/b1"), 0);
        QCOMPARE(view->conversation()->name(), QStringLiteral("Atlas"));
        QTRY_COMPARE(view->conversation()->team().size(), 2);
    }

    void aGivenThreadSkipsTheThreadList()
    {
        open(QStringLiteral("b1"), QStringLiteral("t1"));
        QTRY_VERIFY(settled());
        QTRY_VERIFY(view->conversation()->info().has_value());
        QCOMPARE(svc.count("GET", "/api/bots/b1/threads"), 0);
        QCOMPARE(ids(view->conversation()->messages()), (QStringList{"u1", "a1"}));
    }

    void aNewConversationLoadsNoThread()
    {
        open(QStringLiteral("b1"), std::nullopt, true);
        QTRY_COMPARE(svc.count("GET", "/api/team"), 1);
        QTRY_COMPARE(view->conversation()->tasksRunning(), 0);
        QVERIFY(!view->conversation()->thread());
        QCOMPARE(svc.count("GET", "/api/bots/b1/threads"), 0);
        QCOMPARE(svc.count("GET", "/api/threads/t1/messages"), 0);
        QCOMPARE(svc.count("GET", "/api/events"), 0);
    }

    void theFirstPageIsLoadedTwice()
    {
        open();
        QTRY_VERIFY(settled());
        // Once before connecting, once from the fresh stream's open.
        QTRY_COMPARE(svc.count("GET", "/api/threads/t1/messages"), 2);
        const auto seen = svc.server.requests("GET", "/api/threads/t1/messages");
        QCOMPARE(seen.front().target, std::string("/api/threads/t1/messages?limit=50"));
        QCOMPARE(svc.server.requests("GET", "/api/events").front().query, std::string("thread_id=t1"));
    }

    void anUnknownBotIsAskedForAndAFailureLeavesTheDefaults()
    {
        svc.server.on("GET", "/api/bots/b9", SReply::error(500, "down"));
        svc.server.on("GET", "/api/bots/b9/threads", SReply::json("[]"));
        open(QStringLiteral("b9"));
        QTRY_COMPARE(svc.count("GET", "/api/bots/b9/threads"), 1);
        QVERIFY(!view->conversation()->bot());
        QCOMPARE(view->conversation()->name(), QString());
        QCOMPARE(view->conversation()->color(), QStringLiteral("gris"));
        QCOMPARE(view->conversation()->shape(), QStringLiteral("idle"));
    }

    void theModelsAreOfferedOnlyWhenSelectable()
    {
        svc.server.on("GET", "/api/models", SReply::json(R"([
            {"id":"m1","provider":"openai","available":true,"selectable":true,"allowed":true},
            {"id":"m2","provider":"openai","available":"true","selectable":true,"allowed":true},
            {"id":"m3","provider":"openai","available":true,"selectable":true}])"));
        open();
        QTRY_COMPARE(view->conversation()->models().size(), 1);
        QCOMPARE(view->conversation()->models().first().itemID(), QStringLiteral("m1"));
    }

    void aThreadOfSomeoneElseAsksForNoModels()
    {
        svc.server.on("GET", "/api/threads/t1", SReply::json(dump(threadJson("t1", "First", "u2"))));
        open();
        QTRY_VERIFY(view->conversation()->info().has_value());
        QTRY_COMPARE(view->conversation()->tasksRunning(), 1); // only the live loop is left
        QCOMPARE(svc.count("GET", "/api/models"), 0);
        QVERIFY(!view->conversation()->offersModelChoice());
    }

    // ---- Paging ----------------------------------------------------------------------------------

    void hasMoreFollowsTheHeader_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<bool>("hasMore");
        QTest::newRow("true") << "true" << true;
        QTest::newRow("TRUE") << "TRUE" << false;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("absent") << "" << false;
    }
    void hasMoreFollowsTheHeader()
    {
        QFETCH(QString, header);
        QFETCH(bool, hasMore);
        const std::string h = header.toStdString();
        svc.server.on("GET", "/api/threads/t1/messages?limit=50",
                      pageReply(page({"u1", "a1"}), h.empty() ? nullptr : h.c_str()));
        // The placeholder asks for what is older: nothing, with the same header.
        svc.server.on("GET", "/api/threads/t1/messages?limit=50&before=u1",
                      pageReply(QJsonArray(), h.empty() ? nullptr : h.c_str()));
        open();
        QTRY_VERIFY(settled());
        QTRY_COMPARE(svc.count("GET", "/api/threads/t1/messages?limit=50"), 2);
        QTRY_COMPARE(view->conversation()->tasksRunning(), 1); // only the live loop is left
        QCOMPARE(view->conversation()->hasMore(), hasMore);
    }

    // The placeholder above a short list is in view, so older pages load one after another
    // until the server has no more.
    void olderPagesGoInFrontWithoutDuplicates()
    {
        svc.server.on("GET", "/api/threads/t1/messages?limit=50", pageReply(page({"u5", "a5"}), "true"));
        svc.server.on("GET", "/api/threads/t1/messages?limit=50&before=u5",
                      pageReply(page({"u3", "a3", "u5"}), "true"));
        svc.server.on("GET", "/api/threads/t1/messages?limit=50&before=u3", pageReply(page({"u1", "a1"}), "false"));
        open();
        QTRY_COMPARE(ids(view->conversation()->messages()), (QStringList{"u1", "a1", "u3", "a3", "u5", "a5"}));
        QTRY_VERIFY(!view->conversation()->loadingOlder());
        QVERIFY(!view->conversation()->hasMore());
        QCOMPARE(svc.count("GET", "/api/threads/t1/messages?limit=50&before=u5"), 1);
        QCOMPARE(svc.count("GET", "/api/threads/t1/messages?limit=50&before=u3"), 1);
    }

    void anOlderPageIsAskedForOnceAtATime()
    {
        auto gate = closedGate();
        svc.server.on("GET", "/api/threads/t1/messages?limit=50", pageReply(page({"u5", "a5"}), "true"));
        svc.server.on("GET", "/api/threads/t1/messages?limit=50&before=u5",
                      standin::Handler([gate](const standin::Request &) {
                          gate->pass();
                          return pageReply(page({"u3"}), "false");
                      }));
        open();
        QTRY_VERIFY(gate->reached());
        QVERIFY(view->conversation()->loadingOlder());
        view->conversation()->requestOlder();
        view->conversation()->requestOlder();
        gate->open();
        QTRY_VERIFY(!view->conversation()->loadingOlder());
        QCOMPARE(svc.count("GET", "/api/threads/t1/messages?limit=50&before=u5"), 1);
        QCOMPARE(ids(view->conversation()->messages()), (QStringList{"u3", "u5", "a5"}));
    }

    void aFailedOlderPageShowsItsError()
    {
        svc.server.on("GET", "/api/threads/t1/messages", pageReply(page({"u5"}), "true"));
        svc.server.on("GET", "/api/threads/t1/messages?limit=50&before=u5", SReply::error(503, "Busy, try later"));
        open();
        QTRY_VERIFY(settled());
        // A reload of the newest page that succeeds clears the error again, and on a loaded machine
        // one can land in the same turn as the failure: every error shown is kept.
        QStringList shown;
        QObject watching;
        connect(view->conversation(), &ChatConversation::changed, &watching, [&] {
            if (view->conversation()->error() && !shown.contains(*view->conversation()->error()))
                shown << *view->conversation()->error();
        });
        view->conversation()->requestOlder();
        QTRY_VERIFY(!view->conversation()->loadingOlder());
        QCOMPARE(shown, QStringList{QStringLiteral("Busy, try later")});
        QCOMPARE(ids(view->conversation()->messages()), QStringList{"u5"});
    }

    // A page that failed, or brought nothing while the server still says there is more, leaves
    // the placeholder ready: scrolled out of view and back, it asks again.
    void theOlderPlaceholderAsksAgainAfterAFailedPage_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("failed") << true;
        QTest::newRow("empty") << false;
    }
    void theOlderPlaceholderAsksAgainAfterAFailedPage()
    {
        QFETCH(bool, fails);
        QJsonArray many;
        for (int i = 10; i < 40; ++i)
            many.append(i % 2 ? botMsg(QStringLiteral("a%1").arg(i), QStringLiteral("Reply %1").arg(i))
                              : userMsg(QStringLiteral("u%1").arg(i), QStringLiteral("Question %1").arg(i)));
        svc.server.on("GET", "/api/threads/t1/messages?limit=50", pageReply(many, "true"));
        const std::string older = "/api/threads/t1/messages?limit=50&before=u10";
        svc.server.on("GET", older, fails ? SReply::error(503, "Busy") : pageReply(QJsonArray(), "true"));
        open();
        QTRY_VERIFY(settled());
        view->flushScreen();
        MessageList *list = view->chatLayout()->list();
        list->flush();
        QVERIFY(list->placeholder()->isVisible());
        QCOMPARE(svc.count("GET", older), 0); // it opens at the end, the placeholder out of view

        list->setScrollValue(0);
        QTRY_COMPARE(svc.count("GET", older), 1);
        QTRY_VERIFY(!view->conversation()->loadingOlder());
        view->flushScreen();
        list->flush();
        QVERIFY(view->conversation()->hasMore());
        QVERIFY(list->placeholder()->geometry().bottom() > 0);
        // Still in view: one request per time it comes into view.
        QCoreApplication::processEvents();
        QCOMPARE(svc.count("GET", older), 1);

        list->setScrollValue(list->verticalScrollBar()->maximum());
        list->setScrollValue(0);
        QTRY_COMPARE(svc.count("GET", older), 2);
        QTRY_VERIFY(!view->conversation()->loadingOlder());
    }

    void anOlderPageOfAThreadNoLongerShownIsDropped()
    {
        auto gate = closedGate();
        svc.server.on("GET", "/api/threads/t1/messages", pageReply(page({"u5"}), "true"));
        svc.server.on("GET", "/api/threads/t1/messages?limit=50&before=u5",
                      standin::Handler([gate](const standin::Request &) {
                          gate->pass();
                          return pageReply(page({"u3"}), "false");
                      }));
        open();
        QTRY_VERIFY(gate->reached());
        view->setBotID(QStringLiteral("b2"));
        gate->open();
        QTRY_VERIFY(settled(QStringLiteral("t2")));
        QTRY_VERIFY(!view->conversation()->loadingOlder());
        QVERIFY(!ids(view->conversation()->messages()).contains("u3"));
    }

    void aReloadReplacesTheOverlappingTail()
    {
        open();
        QTRY_VERIFY(settled());
        QTRY_COMPARE(svc.count("GET", "/api/threads/t1/messages"), 2);
        // run.end asks for the latest page, which now overlaps the list from a1 on.
        QJsonArray newer = page({"a1", "u2", "a2"});
        svc.server.on("GET", "/api/threads/t1/messages", pageReply(newer, "true"));
        push("run.end", {{"message_id", "a1"}});
        QTRY_COMPARE(ids(view->conversation()->messages()), (QStringList{"u1", "a1", "u2", "a2"}));
        QVERIFY(!view->conversation()->hasMore()); // u1 stays in front, so the header is not read
        // A page that shares nothing stays after what is there.
        svc.server.on("GET", "/api/threads/t1/messages", pageReply(page({"x1", "x2"}), "true"));
        push("run.end", {{"message_id", "a2"}});
        QTRY_COMPARE(ids(view->conversation()->messages()), (QStringList{"u1", "a1", "u2", "a2", "x1", "x2"}));
        QVERIFY(!view->conversation()->hasMore());
    }

    // ---- The thread's stream ---------------------------------------------------------------------------

    void streamEventsChangeTheReply()
    {
        svc.server.on("GET", "/api/threads/t1/messages",
                      pageReply(QJsonArray{userMsg("u1", "Hi"), botMsg("a1", "", "pending")}));
        open();
        QTRY_VERIFY(settled());
        QCOMPARE(view->conversation()->shape(), QStringLiteral("thinking"));
        QVERIFY(view->conversation()->busy());
        QVERIFY(!view->conversation()->talking());

        push("run.start", {{"message_id", "a1"}});
        push("tool.start", {{"message_id", "a1"}, {"tool", "web_search"}});
        QTRY_COMPARE(view->conversation()->messages().last().liveTool, QStringLiteral("Searching the web\u2026"));
        push("tool.end", {{"message_id", "a1"}});
        push("text.delta", {{"message_id", "a1"}, {"text", "Hello"}});
        push("text.delta", {{"message_id", "a1"}, {"text", "Hello **world**"}});
        QTRY_COMPARE(view->conversation()->messages().last().content, QStringLiteral("Hello **world**"));
        QCOMPARE(view->conversation()->messages().last().status, QStringLiteral("processing"));
        QVERIFY(!view->conversation()->messages().last().liveTool);
        QVERIFY(view->conversation()->talking());
        QCOMPARE(view->conversation()->shape(), QStringLiteral("egg"));
        // The bubble on screen follows.
        view->flushScreen();
        MacBubble *bubble = view->chatLayout()->list()->bubble(QStringLiteral("a1"));
        QVERIFY(bubble);
        QCOMPARE(bubble->thinkingRow()->label(), QStringLiteral("Writing\u2026"));
        QCOMPARE(bubble->blockViews().size(), 1);

        const int before = svc.count("GET", "/api/threads/t1/messages");
        svc.server.on("GET", "/api/threads/t1/messages",
                      pageReply(QJsonArray{userMsg("u1", "Hi"), botMsg("a1", "Hello **world**")}));
        push("run.end", {{"message_id", "a1"}});
        QTRY_COMPARE(svc.count("GET", "/api/threads/t1/messages"), before + 1);
        QTRY_COMPARE(view->conversation()->messages().last().status, QStringLiteral("completed"));
        QVERIFY(!view->conversation()->busy());
        view->flushScreen();
        QVERIFY(!view->chatLayout()->list()->bubble(QStringLiteral("a1"))->thinkingRow());
    }

    void manyChangesInOneTurnReachTheScreenOnce()
    {
        open();
        QTRY_VERIFY(settled());
        view->flushScreen();
        const int before = view->screenUpdates();
        for (int i = 0; i < 100; ++i)
            view->conversation()->setDraft(QStringLiteral("draft %1").arg(i));
        QCOMPARE(view->screenUpdates(), before);
        QTRY_COMPARE(view->screenUpdates(), before + 1);
        QCOMPARE(view->chatLayout()->composer()->draft(), QStringLiteral("draft 99"));
    }

    void newMessagesAreReadWithSnakeCaseKeys()
    {
        open();
        QTRY_VERIFY(settled());
        QJsonObject m = botMsg("a7", "Fresh");
        m.insert("client_id", "c7");
        m.insert("live_tool", "Working");
        m.insert("reply_to_preview", QJsonObject{{"id", "u1"}, {"content", "text of u1"}});
        push("message.new", m);
        QTRY_COMPARE(view->conversation()->messages().size(), 3);
        const Message &got = view->conversation()->messages().last();
        QCOMPARE(got.botId, QStringLiteral("b1"));
        QCOMPARE(got.clientId, QStringLiteral("c7"));
        QCOMPARE(got.liveTool, QStringLiteral("Working"));
        QVERIFY(got.replyToPreview.has_value());
    }

    void aResumedStreamDoesNotReloadButAResetDoes()
    {
        open();
        QTRY_VERIFY(settled());
        QTRY_COMPARE(svc.count("GET", "/api/threads/t1/messages"), 2);
        push("tool.end", {{"message_id", "a1"}});
        QTRY_COMPARE(svc.server.requests("GET", "/api/events").size(), size_t(1));
        svc.server.closeStreams(); // a clean end: reconnects after the last id
        QTRY_COMPARE(svc.server.requests("GET", "/api/events").size(), size_t(2));
        QTRY_COMPARE(svc.server.openStreams("thread:t1"), 1);
        QVERIFY(svc.server.requests("GET", "/api/events").back().query.find("after=") != std::string::npos);
        QCOMPARE(svc.count("GET", "/api/threads/t1/messages"), 2);

        push("reset", {});
        // The reset itself reloads; the fresh connection after it reloads again.
        QTRY_VERIFY(svc.count("GET", "/api/threads/t1/messages") >= 3);
    }

    void aClosedStreamLoadsTheThreadOnceMore()
    {
        svc.server.on("GET", "/api/events", SReply::error(404, "gone"));
        svc.server.on("GET", "/api/threads/t1/messages", pageReply(page({"u1"})));
        open();
        QTRY_COMPARE(svc.count("GET", "/api/events"), 1);
        // Before connecting, then after the 404 ended the loop.
        QTRY_COMPARE(svc.count("GET", "/api/threads/t1/messages"), 2);
        QTRY_COMPARE(view->conversation()->tasksRunning(), 0);
    }

    // ---- Sending ----------------------------------------------------------------------------------

    void aSendShowsAPendingRowUntilTheReplyReplacesIt()
    {
        auto gate = closedGate();
        svc.server.on("POST", "/api/threads/t1/messages",
                      standin::Handler(
                          [gate](const standin::Request &r) {
            gate->pass();
            const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
            QJsonObject user = userMsg("u2", body.value("content").toString(), body.value("client_id").toString());
            return SReply::json(dump(
                QJsonObject{{"thread", threadJson("t1")}, {"user", user}, {"assistant", botMsg("a2", "", "pending")}}));
                      }));
        open();
        QTRY_VERIFY(settled());
        view->conversation()->setDraft(QStringLiteral("  Hello there \n"));
        view->conversation()->send();
        QCOMPARE(view->conversation()->draft(), QString());
        QCOMPARE(view->conversation()->outgoing().size(), 1);
        const Message pending = view->conversation()->rows().last();
        QVERIFY(pending.id.startsWith("pending-"));
        QCOMPARE(pending.status, QStringLiteral("sending"));
        QCOMPARE(pending.content, QStringLiteral("Hello there"));
        QTRY_VERIFY(gate->reached());
        gate->open();
        QTRY_VERIFY(view->conversation()->outgoing().isEmpty());
        QCOMPARE(ids(view->conversation()->messages()), (QStringList{"u1", "a1", "u2", "a2"}));
        QCOMPARE(view->conversation()->rows().size(), 4);
        // The stored message keeps the pending row's identity.
        QCOMPARE(view->conversation()->messages().at(2).clientId, pending.clientId);
        const QJsonObject body = svc.lastBody("POST", "/api/threads/t1/messages");
        QCOMPARE(body.value("content").toString(), QStringLiteral("Hello there"));
        QCOMPARE(body.value("client_id").toString(), *pending.clientId);
        QVERIFY(!body.contains("quote") && !body.contains("attachment_ids"));
        QCOMPARE(view->conversation()->shape(), QStringLiteral("thinking"));
    }

    void returnInTheComposerSends()
    {
        svc.server.on("POST", "/api/threads/t1/messages",
                      SReply::json(dump(QJsonObject{{"thread", threadJson("t1")}, {"user", userMsg("u2", "Typed")}})));
        open();
        QTRY_VERIFY(settled());
        view->flushScreen();
        QPlainTextEdit *field = view->chatLayout()->composer()->field();
        QTest::keyClicks(field, QStringLiteral("Typed"));
        QTRY_COMPARE(view->conversation()->draft(), QStringLiteral("Typed"));
        // Shift-Return breaks the line; Return sends.
        QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(view->conversation()->draft(), QStringLiteral("Typed\n"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(svc.count("POST", "/api/threads/t1/messages"), 1);
        QCOMPARE(svc.lastBody("POST", "/api/threads/t1/messages").value("content").toString(), QStringLiteral("Typed"));
        QCOMPARE(view->conversation()->draft(), QString());
        view->flushScreen();
        QCOMPARE(field->toPlainText(), QString());
    }

    void whiteSpaceAloneIsNotSent()
    {
        open();
        QTRY_VERIFY(settled());
        view->conversation()->setDraft(QStringLiteral(" \n\t "));
        view->conversation()->send();
        QCOMPARE(view->conversation()->draft(), QStringLiteral(" \n\t "));
        QVERIFY(view->conversation()->outgoing().isEmpty());
    }

    void attachmentsGoWithAnEmptyText()
    {
        svc.server.on("POST", "/api/threads/t1/messages",
                      SReply::json(dump(QJsonObject{{"thread", threadJson("t1")}, {"user", userMsg("u2", "")}})));
        open();
        QTRY_VERIFY(settled());
        Attachment a;
        a.id = QStringLiteral("f1");
        Attachment noId;
        noId.filename = QStringLiteral("x.png");
        view->conversation()->setFiles({a, noId});
        view->conversation()->send();
        QVERIFY(view->conversation()->files().isEmpty());
        QCOMPARE(view->conversation()->rows().last().attachments->size(), 2);
        QTRY_COMPARE(svc.count("POST", "/api/threads/t1/messages"), 1);
        const QJsonObject body = svc.lastBody("POST", "/api/threads/t1/messages");
        QCOMPARE(body.value("content").toString(), QString());
        QCOMPARE(body.value("attachment_ids").toArray(), QJsonArray{"f1"});
    }

    void aPickedOptionLeavesTheComposerAlone()
    {
        open();
        QTRY_VERIFY(settled());
        view->conversation()->setDraft(QStringLiteral("half typed"));
        Attachment a;
        a.id = QStringLiteral("f1");
        view->conversation()->setFiles({a});
        view->conversation()->send(QStringLiteral("  Option A "));
        QCOMPARE(view->conversation()->draft(), QStringLiteral("half typed"));
        QCOMPARE(view->conversation()->files().size(), 1);
        QCOMPARE(view->conversation()->rows().last().content, QStringLiteral("  Option A "));
        QTRY_COMPARE(svc.count("POST", "/api/threads/t1/messages"), 1);
        const QJsonObject body = svc.lastBody("POST", "/api/threads/t1/messages");
        QCOMPARE(body.value("content").toString(), QStringLiteral("  Option A "));
        QVERIFY(!body.contains("attachment_ids"));
    }

    void aQuoteCarriesItsPreviewAndId()
    {
        svc.server.on("POST", "/api/threads/t1/messages",
                      SReply::json(dump(QJsonObject{{"thread", threadJson("t1")}, {"user", userMsg("u2", "Agreed")}})));
        open();
        QTRY_VERIFY(settled());
        Message quoted = view->conversation()->messages().last();
        quoted.content = QString(300, u'x');
        view->conversation()->startReply(quoted, false);
        view->conversation()->setDraft(QStringLiteral("Agreed"));
        view->conversation()->send();
        QVERIFY(!view->conversation()->replyTo());
        const JSON preview = *view->conversation()->rows().last().replyToPreview;
        QCOMPARE(preview.subscript("content")->toString().size(), 200);
        QCOMPARE(preview.subscript("id")->toString(), QStringLiteral("a1"));
        QTRY_VERIFY(view->conversation()->outgoing().isEmpty());
        QCOMPARE(svc.lastBody("POST", "/api/threads/t1/messages").value("quote").toString(), QStringLiteral("a1"));
        // The stored message had no preview and takes the one the pending row showed.
        QCOMPARE(view->conversation()->messages().last().replyToPreview, preview);
    }

    void aThreadFromAMessageSwitchesToTheNewThread()
    {
        svc.server.on("POST", "/api/threads/t1/messages",
                      SReply::json(
                          dump(QJsonObject{{"thread", threadJson("t2")}, {"user", userMsg("u20", "Branch")}})));
        open();
        QTRY_VERIFY(settled());
        view->conversation()->startReply(view->conversation()->messages().last(), true);
        view->conversation()->setDraft(QStringLiteral("Branch"));
        view->conversation()->send();
        QVERIFY(view->conversation()->outgoing().isEmpty()); // a branch shows no pending row
        QCOMPARE(view->conversation()->draft(), QString());
        QTRY_VERIFY(settled(QStringLiteral("t2")));
        QCOMPARE(ids(view->conversation()->messages()), (QStringList{"u20", "a20"}));
        QCOMPARE(svc.lastBody("POST", "/api/threads/t1/messages").value("reply_to").toString(), QStringLiteral("a1"));
        QTRY_COMPARE(svc.server.openStreams("thread:t1"), 0);
    }

    void aNewConversationCreatesItsThread()
    {
        svc.server.on("POST", "/api/bots/b1/threads", SReply::json(dump(threadJson("t3", "New thread", "u1"))));
        svc.server.on("GET", "/api/threads/t3", SReply::json(dump(threadJson("t3", "New thread", "u1"))));
        svc.server.on("GET", "/api/threads/t3/messages", pageReply(QJsonArray{userMsg("u30", "Start")}));
        svc.server.on("POST", "/api/threads/t3/messages",
                      SReply::json(dump(QJsonObject{{"thread", threadJson("t3")},
                                                    {"user", userMsg("u30", "Start")},
                                                    {"assistant", botMsg("a30", "", "pending")}})));
        open(QStringLiteral("b1"), std::nullopt, true);
        QTRY_COMPARE(view->conversation()->tasksRunning(), 0);
        QVERIFY(view->conversation()->messages().isEmpty());
        view->conversation()->setDraft(QStringLiteral("Start"));
        view->conversation()->send();
        QTRY_VERIFY(view->conversation()->thread() == QStringLiteral("t3"));
        QCOMPARE(svc.lastBody("POST", "/api/bots/b1/threads"), QJsonObject());
        QCOMPARE(svc.count("POST", "/api/threads/t3/messages"), 1);
        QTRY_COMPARE(svc.server.openStreams("thread:t3"), 1);
        QTRY_VERIFY(view->conversation()->info().has_value());
    }

    void aFailedSendLosesNothing()
    {
        svc.server.on("POST", "/api/threads/t1/messages", SReply::error(500, "The bot is unavailable."));
        open();
        QTRY_VERIFY(settled());
        Message quoted = view->conversation()->messages().first();
        view->conversation()->startReply(quoted, false);
        view->conversation()->setDraft(QStringLiteral("Are you there?"));
        Attachment file;
        file.id = QStringLiteral("f1");
        view->conversation()->setFiles({file});
        view->conversation()->send();
        QVERIFY(view->conversation()->files().isEmpty());
        QTRY_COMPARE(view->conversation()->error(), QStringLiteral("The bot is unavailable."));
        // The composer was empty: the text, its files and the quote go back there, and the row goes.
        QVERIFY(view->conversation()->outgoing().isEmpty());
        QCOMPARE(ids(view->conversation()->rows()), (QStringList{"u1", "a1"}));
        QCOMPARE(view->conversation()->draft(), QStringLiteral("Are you there?"));
        QCOMPARE(view->conversation()->files(), QList<Attachment>{file});
        QCOMPARE(view->conversation()->replyTo()->id, quoted.id);
        QVERIFY(!view->conversation()->branch());

        // Sending the returned text again works as any send.
        svc.server.on("POST", "/api/threads/t1/messages",
                      SReply::json(
                          dump(QJsonObject{{"thread", threadJson("t1")}, {"user", userMsg("u2", "Are you there?")}})));
        view->conversation()->send();
        QCOMPARE(view->conversation()->outgoing().size(), 1);
        QCOMPARE(view->conversation()->rows().last().status, QStringLiteral("sending"));
        QTRY_VERIFY(view->conversation()->outgoing().isEmpty());
        QCOMPARE(view->conversation()->messages().last().id, QStringLiteral("u2"));
    }

    void aFailureKeepsTextTypedSince()
    {
        auto gate = closedGate();
        svc.server.on("POST", "/api/threads/t1/messages", standin::Handler([gate](const standin::Request &) {
                          gate->pass();
                          return SReply::error(502, "Bad gateway");
                      }));
        open();
        QTRY_VERIFY(settled());
        view->conversation()->setDraft(QStringLiteral("first"));
        view->conversation()->send();
        QTRY_VERIFY(gate->reached());
        view->conversation()->setDraft(QStringLiteral("second"));
        const Message other = view->conversation()->messages().first();
        view->conversation()->startReply(other, true);
        gate->open();
        QTRY_COMPARE(view->conversation()->error(), QStringLiteral("Bad gateway"));
        QCOMPARE(view->conversation()->draft(), QStringLiteral("second"));
        QCOMPARE(view->conversation()->replyTo()->id, other.id);
        QVERIFY(view->conversation()->branch());
        // The failed row still holds the first text.
        QCOMPARE(view->conversation()->rows().last().content, QStringLiteral("first"));
        QCOMPARE(view->conversation()->rows().last().status, QStringLiteral("failed"));
    }

    // A send that fails while the composer holds new text stays in the list, marked as failed,
    // with a button that puts its text back into the composer (after what is there) and one
    // that drops it.
    void aKeptFailureCanBePutBackOrDismissed()
    {
        auto gate = closedGate();
        svc.server.on("POST", "/api/threads/t1/messages", standin::Handler([gate](const standin::Request &) {
                          gate->pass();
                          return SReply::error(502, "Bad gateway");
                      }));
        open();
        QTRY_VERIFY(settled());
        Attachment file;
        file.id = QStringLiteral("f1");
        view->conversation()->setDraft(QStringLiteral("first"));
        view->conversation()->setFiles({file});
        view->conversation()->send();
        view->conversation()->setDraft(QStringLiteral("second"));
        view->conversation()->send();
        QTRY_VERIFY(gate->reached());
        view->conversation()->setDraft(QStringLiteral("typing on"));
        gate->open();
        QTRY_COMPARE(view->conversation()->outgoing().size(), 2);
        const auto failedRows = [&] {
            const QList<Message> rows = view->conversation()->rows();
            return std::count_if(rows.cbegin(), rows.cend(),
                                 [](const Message &m) { return m.status == QLatin1String("failed"); });
        };
        QTRY_COMPARE(failedRows(), 2);
        QCOMPARE(view->conversation()->rows().size(), 4);
        QCOMPARE(view->conversation()->draft(), QStringLiteral("typing on"));
        QVERIFY(view->conversation()->files().isEmpty());

        view->flushScreen();
        MessageList *list = view->chatLayout()->list();
        list->flush();
        const auto button = [&](int row, const char *name) -> QAbstractButton * {
            const Message m = view->conversation()->rows().at(row);
            MacBubble *b = list->bubble(m.clientId.value_or(m.id));
            return b && b->failureLabel() ? b->failureLabel()->findChild<QAbstractButton *>(QLatin1String(name))
                                          : nullptr;
        };
        QVERIFY(button(2, "putBack") && button(2, "dismiss"));
        QCOMPARE(button(2, "putBack")->accessibleName(), QStringLiteral("Put back in composer"));
        QCOMPARE(button(2, "dismiss")->accessibleName(), QStringLiteral("Dismiss"));
        // Refused sends are never stored: nothing reacts to them or quotes them.
        QVERIFY(!list->bubble(*view->conversation()->rows().at(2).clientId)->actions().onReact);

        const QString first = view->conversation()->rows().at(2).content == QLatin1String("first")
                                  ? QStringLiteral("first")
                                  : QStringLiteral("second");
        const QString other = first == QLatin1String("first") ? QStringLiteral("second") : QStringLiteral("first");
        button(2, "putBack")->click();
        QCOMPARE(view->conversation()->draft(), QStringLiteral("typing on\n") + first);
        QCOMPARE(view->conversation()->files(),
                 first == QLatin1String("first") ? QList<Attachment>{file} : QList<Attachment>{});
        QCOMPARE(view->conversation()->rows().size(), 3);
        view->flushScreen();
        list->flush();
        button(2, "dismiss")->click();
        QVERIFY(view->conversation()->outgoing().isEmpty());
        QCOMPARE(ids(view->conversation()->rows()), (QStringList{"u1", "a1"}));
        QVERIFY(!view->conversation()->draft().contains(other));
    }

    // A failed send stays where it was sent: what arrives later shows below it, so it neither
    // holds the end of the list nor keeps the "New messages" pill away.
    void aKeptFailureStaysWhereItWasSent()
    {
        QJsonArray many;
        for (int i = 0; i < 30; ++i)
            many.append(i % 2 ? botMsg(QStringLiteral("a%1").arg(i), QStringLiteral("Reply %1").arg(i))
                              : userMsg(QStringLiteral("u%1").arg(i), QStringLiteral("Question %1").arg(i)));
        svc.server.on("GET", "/api/threads/t1/messages", pageReply(many));
        svc.server.on("POST", "/api/threads/t1/messages", SReply::error(500, "Nope"));
        open();
        QTRY_VERIFY(settled());
        view->conversation()->setDraft(QStringLiteral("lost?"));
        view->conversation()->send();
        view->conversation()->setDraft(QStringLiteral("typed since"));
        QTRY_COMPARE(view->conversation()->error(), QStringLiteral("Nope"));
        QCOMPARE(view->conversation()->rows().last().status, QStringLiteral("failed"));

        view->flushScreen();
        MessageList *list = view->chatLayout()->list();
        list->flush();
        list->setScrollValue(0);
        QVERIFY(list->far());
        push("message.new", botMsg("a99", "Meanwhile, a reply"));
        QTRY_COMPARE(view->conversation()->messages().size(), 31);
        QCOMPARE(view->conversation()->rows().last().id, QStringLiteral("a99"));
        QCOMPARE(view->conversation()->rows().at(30).status, QStringLiteral("failed"));
        view->flushScreen();
        QTRY_VERIFY(list->unseen());
    }

    // In a shared thread a teammate's message is a user message like the user's own: it brings
    // a reader who scrolled back to the end of the list, with no "New messages" pill. A bot's
    // reply leaves them where they are and raises the pill.
    void aTeammatesMessageMovesTheListToTheEnd_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("moves");
        QTest::newRow("a teammate") << "u2" << true;
        QTest::newRow("a bot") << "b1" << false;
    }
    void aTeammatesMessageMovesTheListToTheEnd()
    {
        QFETCH(QString, who);
        QFETCH(bool, moves);
        QJsonArray many;
        for (int i = 0; i < 30; ++i)
            many.append(i % 2 ? botMsg(QStringLiteral("a%1").arg(i), QStringLiteral("Reply %1").arg(i))
                              : userMsg(QStringLiteral("u%1").arg(i), QStringLiteral("Question %1").arg(i)));
        svc.server.on("GET", "/api/threads/t1/messages", pageReply(many));
        svc.server.on("GET", "/api/threads/t1", SReply::json(dump(threadJson("t1", "First", "u1", true))));
        open();
        QTRY_VERIFY(settled());
        view->flushScreen();
        MessageList *list = view->chatLayout()->list();
        list->flush();
        QTRY_VERIFY(list->animateInserts());
        list->setScrollValue(0);
        QVERIFY(list->far());
        const int reading = list->scrollValue();

        QJsonObject m = who.startsWith(u'b') ? botMsg("x1", "Meanwhile, a reply") : userMsg("x1", "Sam here too");
        if (!who.startsWith(u'b')) {
            m.insert("user_id", who);
            m.insert("speaker", "Sam");
        }
        push("message.new", m);
        QTRY_COMPARE(view->conversation()->messages().size(), 31);
        view->flushScreen();
        list->flush();
        if (moves) {
            QTRY_VERIFY(list->atBottom() && !list->isScrollAnimating());
            QVERIFY(!list->unseen());
        } else {
            QTRY_VERIFY(list->unseen());
            QVERIFY(!list->isScrollAnimating());
            QCOMPARE(list->scrollValue(), reading);
        }
    }

    // A refused pick answers nothing: the choices stay open and pickable.
    void aFailedPickLeavesTheChoicesOpen()
    {
        svc.server.on("GET", "/api/threads/t1/messages",
                      pageReply(QJsonArray{userMsg("u1", "Which?"),
                                           botMsg("a1", "Pick one:\n\n```options\nRed\nBlue\n```")}));
        svc.server.on("POST", "/api/threads/t1/messages", SReply::error(500, "Nope"));
        open();
        QTRY_VERIFY(settled());
        view->conversation()->setDraft(QStringLiteral("half a thought"));
        view->conversation()->send(QStringLiteral("Blue"));
        view->flushScreen();
        MessageList *list = view->chatLayout()->list();
        QCOMPARE(list->chosenMap().value(QStringLiteral("a1")), QStringLiteral("Blue")); // while it is sent
        QTRY_COMPARE(view->conversation()->error(), QStringLiteral("Nope"));
        QCOMPARE(view->conversation()->rows().last().status, QStringLiteral("failed"));
        view->flushScreen();
        list->flush();
        QVERIFY(!list->chosenMap().contains(QStringLiteral("a1")));
        QVERIFY(!list->bubble(QStringLiteral("a1"))->chosen());
        QVERIFY(list->bubble(QStringLiteral("a1"))->actions().onPick);
        QCOMPARE(view->conversation()->draft(), QStringLiteral("half a thought"));
    }

    // With an empty composer a refused pick comes back as text; images attached meanwhile stay.
    void aFailedPickKeepsTheAttachedFiles()
    {
        svc.server.on("POST", "/api/threads/t1/messages", SReply::error(500, "Nope"));
        open();
        QTRY_VERIFY(settled());
        Attachment image;
        image.id = QStringLiteral("img1");
        view->conversation()->setFiles({image});
        view->conversation()->send(QStringLiteral("Option A"));
        QTRY_COMPARE(view->conversation()->error(), QStringLiteral("Nope"));
        QCOMPARE(view->conversation()->draft(), QStringLiteral("Option A"));
        QCOMPARE(view->conversation()->files(), QList<Attachment>{image});
        QVERIFY(view->conversation()->outgoing().isEmpty());
    }

    // Two sends before the new conversation's thread exists: one thread is made, and both
    // messages go to it.
    void twoSendsInANewConversationShareOneThread()
    {
        auto gate = closedGate();
        svc.server.on("POST", "/api/bots/b1/threads", standin::Handler([gate](const standin::Request &) {
                          gate->pass();
                          return SReply::json(dump(threadJson("t3", "New thread", "u1")));
                      }));
        svc.server.on("GET", "/api/threads/t3", SReply::json(dump(threadJson("t3", "New thread", "u1"))));
        svc.server.on("GET", "/api/threads/t3/messages", pageReply(QJsonArray()));
        svc.server.on("POST", "/api/threads/t3/messages", standin::Handler([](const standin::Request &r) {
                          const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
                          const QString content = body.value("content").toString();
                          return SReply::json(dump(QJsonObject{{"thread", threadJson("t3")},
                                                               {"user", userMsg("s-" + content, content,
                                                                                body.value("client_id").toString())}}));
                      }));
        open(QStringLiteral("b1"), std::nullopt, true);
        QTRY_COMPARE(view->conversation()->tasksRunning(), 0);
        view->conversation()->setDraft(QStringLiteral("one"));
        view->conversation()->send();
        QTRY_VERIFY(gate->reached());
        view->conversation()->setDraft(QStringLiteral("two"));
        view->conversation()->send();
        QCOMPARE(view->conversation()->rows().size(), 2);
        gate->open();
        QTRY_COMPARE(svc.count("POST", "/api/threads/t3/messages"), 2);
        QTRY_VERIFY(view->conversation()->outgoing().isEmpty());
        QCOMPARE(svc.count("POST", "/api/bots/b1/threads"), 1);
        QCOMPARE(view->conversation()->thread(), QStringLiteral("t3"));
        QStringList shown;
        for (const Message &m : view->conversation()->rows())
            shown << m.content;
        shown.sort();
        QCOMPARE(shown, (QStringList{"one", "two"}));
    }

    // The thread could not be made: every send that waited for it comes back, and none is lost.
    void aFailedThreadCreationFailsEveryWaitingSend()
    {
        auto gate = closedGate();
        svc.server.on("POST", "/api/bots/b1/threads", standin::Handler([gate](const standin::Request &) {
                          gate->pass();
                          return SReply::error(503, "Try later");
                      }));
        open(QStringLiteral("b1"), std::nullopt, true);
        QTRY_COMPARE(view->conversation()->tasksRunning(), 0);
        view->conversation()->setDraft(QStringLiteral("one"));
        view->conversation()->send();
        QTRY_VERIFY(gate->reached());
        view->conversation()->setDraft(QStringLiteral("two"));
        view->conversation()->send();
        gate->open();
        QTRY_COMPARE(view->conversation()->error(), QStringLiteral("Try later"));
        QTRY_COMPARE(view->conversation()->tasksRunning(), 0);
        QCOMPARE(svc.count("POST", "/api/bots/b1/threads"), 1);
        QVERIFY(!view->conversation()->thread());
        // The first back in the composer, the second kept in the list.
        QCOMPARE(view->conversation()->draft(), QStringLiteral("one"));
        QCOMPARE(view->conversation()->rows().size(), 1);
        QCOMPARE(view->conversation()->rows().first().content, QStringLiteral("two"));
        QCOMPARE(view->conversation()->rows().first().status, QStringLiteral("failed"));
    }

    void aFailedNewConversationKeepsNoThread()
    {
        svc.server.on("POST", "/api/bots/b1/threads", SReply::json(dump(threadJson("t3", "New thread", "u1"))));
        svc.server.on("POST", "/api/threads/t3/messages", SReply::error(500, "Nope"));
        open(QStringLiteral("b1"), std::nullopt, true);
        QTRY_COMPARE(view->conversation()->tasksRunning(), 0);
        view->conversation()->setDraft(QStringLiteral("Start"));
        view->conversation()->send();
        QTRY_COMPARE(view->conversation()->error(), QStringLiteral("Nope"));
        QVERIFY(!view->conversation()->thread());
        QCOMPARE(view->conversation()->draft(), QStringLiteral("Start"));
        QCOMPARE(svc.count("POST", "/api/bots/b1/threads"), 1);
    }

    void aReplyTheStreamDeliveredIsNotAddedTwice()
    {
        auto gate = closedGate();
        svc.server.on("POST", "/api/threads/t1/messages", standin::Handler([gate](const standin::Request &) {
                          gate->pass();
                          return SReply::json(dump(QJsonObject{{"thread", threadJson("t1")},
                                                               {"user", userMsg("u2", "Hey")},
                                                               {"assistant", botMsg("a2", "", "pending")}}));
                      }));
        open();
        QTRY_VERIFY(settled());
        view->conversation()->setDraft(QStringLiteral("Hey"));
        view->conversation()->send();
        QTRY_VERIFY(gate->reached());
        push("message.new", userMsg("u2", "Hey"));
        QTRY_COMPARE(view->conversation()->messages().size(), 3);
        // The stored message confirms the pending row before the reply arrives.
        QCOMPARE(view->conversation()->rows().size(), 3);
        gate->open();
        QTRY_VERIFY(view->conversation()->outgoing().isEmpty());
        QCOMPARE(ids(view->conversation()->messages()), (QStringList{"u1", "a1", "u2", "a2"}));
    }

    void unreachableMentionsBecomeAHint_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("hint");
        QTest::newRow("one") << QStringList{"Sam"} << "Sam can't read this chat, so wasn't notified.";
        QTest::newRow("two") << QStringList{"Sam", "Ria"} << "Sam and Ria can't read this chat, so weren't notified.";
    }
    void unreachableMentionsBecomeAHint()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, hint);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QJsonArray list;
        for (const QString &n : names)
            list.append(n);
        svc.server.on("POST", "/api/threads/t1/messages",
                      SReply::json(dump(QJsonObject{{"thread", threadJson("t1")},
                                                    {"user", userMsg("u2", "@Sam hi")},
                                                    {"unreachable_mentions", list}})));
        open();
        QTRY_VERIFY(settled());
        QStringList seen;
        connect(view, &MacChatView::stateChanged, this, [&] {
            if (view->conversation()->hint() && !seen.contains(*view->conversation()->hint()))
                seen << *view->conversation()->hint();
        });
        view->conversation()->setDraft(QStringLiteral("@Sam hi"));
        view->conversation()->send();
        QTRY_COMPARE(seen, QStringList{hint});
        // Gone after its (shrunk) six seconds.
        QTRY_VERIFY(!view->conversation()->hint());
    }

    // ---- Switching away in the middle -----------------------------------------------------------------

    void switchingBotsDropsTheReplyOfASend()
    {
        auto gate = closedGate();
        svc.server.on("POST", "/api/threads/t1/messages", standin::Handler([gate](const standin::Request &) {
                          gate->pass();
                          return SReply::json(dump(QJsonObject{{"thread", threadJson("t1")},
                                                               {"user", userMsg("u2", "Hey")},
                                                               {"assistant", botMsg("a2", "", "pending")},
                                                               {"unreachable_mentions", QJsonArray{"Sam"}}}));
                      }));
        open();
        QTRY_VERIFY(settled());
        view->conversation()->setDraft(QStringLiteral("Hey"));
        view->conversation()->send();
        QTRY_VERIFY(gate->reached());
        view->setBotID(QStringLiteral("b2"));
        QCOMPARE(view->conversation()->name(), QStringLiteral("Quill"));
        QVERIFY(view->conversation()->outgoing().isEmpty());
        QTRY_VERIFY(shown(QStringLiteral("t2")));
        gate->open();
        QTRY_COMPARE(view->conversation()->tasksRunning(), 1);
        QCOMPARE(ids(view->conversation()->messages()), (QStringList{"u20", "a20"}));
        QVERIFY(!view->conversation()->hint());
        QCOMPARE(view->conversation()->thread(), QStringLiteral("t2"));
        QTRY_COMPARE(svc.server.openStreams("thread:t1"), 0);
    }

    void switchingBotsDropsAFailureToo()
    {
        auto gate = closedGate();
        svc.server.on("POST", "/api/threads/t1/messages", standin::Handler([gate](const standin::Request &) {
                          gate->pass();
                          return SReply::error(500, "Nope");
                      }));
        open();
        QTRY_VERIFY(settled());
        view->conversation()->setDraft(QStringLiteral("Hey"));
        view->conversation()->send();
        QTRY_VERIFY(gate->reached());
        view->setBotID(QStringLiteral("b2"));
        QTRY_VERIFY(shown(QStringLiteral("t2")));
        gate->open();
        QTRY_COMPARE(view->conversation()->tasksRunning(), 1);
        QVERIFY(!view->conversation()->error());
        QCOMPARE(view->conversation()->draft(), QString());
    }

    void aPageForAnotherThreadIsDropped()
    {
        auto gate = closedGate();
        svc.server.on("GET", "/api/threads/t1/messages", standin::Handler([gate](const standin::Request &) {
                          gate->pass();
                          return pageReply(page({"u1", "a1"}));
                      }));
        open();
        QTRY_VERIFY(gate->reached());
        view->setBotID(QStringLiteral("b2"));
        QTRY_VERIFY(shown(QStringLiteral("t2")));
        gate->open();
        QTRY_COMPARE(view->conversation()->tasksRunning(), 1);
        QCOMPARE(ids(view->conversation()->messages()), (QStringList{"u20", "a20"}));
    }

    void closingTheWindowInTheMiddleIsSafe_data()
    {
        QTest::addColumn<int>("what");
        QTest::newRow("during the first page") << 0;
        QTest::newRow("while streaming") << 1;
        QTest::newRow("during a send") << 2;
    }
    void closingTheWindowInTheMiddleIsSafe()
    {
        QFETCH(int, what);
        auto gate = closedGate();
        standin::Handler held = [gate](const standin::Request &) {
            gate->pass();
            return SReply::json(dump(QJsonObject{{"thread", threadJson("t1")}, {"user", userMsg("u2", "x")}}));
        };
        if (what == 0)
            svc.server.on("GET", "/api/threads/t1/messages", held);
        else
            svc.server.on("POST", "/api/threads/t1/messages", held);
        open();
        if (what == 0) {
            QTRY_VERIFY(gate->reached());
        } else {
            QTRY_VERIFY(settled());
            if (what == 2) {
                view->conversation()->setDraft(QStringLiteral("x"));
                view->conversation()->send();
                QTRY_VERIFY(gate->reached());
            }
        }
        if (what != 1)
            QVERIFY(session->api()->inFlight() > 0); // the held request
        delete view;
        view = nullptr;
        QTRY_COMPARE(svc.server.openStreams("thread:t1"), 0);
        const int pages = svc.count("GET", "/api/threads/t1/messages");
        const int streams = svc.count("GET", "/api/events");
        gate->open();
        push("text.delta", {{"message_id", "a1"}, {"text", "late"}});
        // The held reply has gone out and come back to find the view gone...
        if (what != 1)
            QTRY_VERIFY(gate->answered());
        QTRY_COMPARE(session->api()->inFlight(), 0);
        // ...and none of the view's loops runs on: no page, no stream.
        QCoreApplication::processEvents();
        QCOMPARE(session->api()->inFlight(), 0);
        QCOMPARE(svc.count("GET", "/api/threads/t1/messages"), pages);
        QCOMPARE(svc.count("GET", "/api/events"), streams);
        QCOMPARE(svc.server.openStreams(), 0);
    }

    // ---- Reactions ----------------------------------------------------------------------------------

    void reactionsToggleByWhetherIAmListed_data()
    {
        QTest::addColumn<QJsonValue>("reactions");
        QTest::addColumn<bool>("on");
        const QString up = QStringLiteral("\U0001F44D");
        QTest::newRow("none") << QJsonValue() << true;
        QTest::newRow("mine") << QJsonValue(QJsonObject{{up, QJsonArray{"u2", "u1"}}}) << false;
        QTest::newRow("others") << QJsonValue(QJsonObject{{up, QJsonArray{"u2"}}}) << true;
        QTest::newRow("mine under another") << QJsonValue(QJsonObject{{"\u2764\uFE0F", QJsonArray{"u1"}}}) << true;
    }
    void reactionsToggleByWhetherIAmListed()
    {
        QFETCH(QJsonValue, reactions);
        QFETCH(bool, on);
        const QString up = QStringLiteral("\U0001F44D");
        QJsonObject a1 = botMsg("a1", "Hi");
        if (!reactions.isUndefined())
            a1.insert("reactions", reactions);
        svc.server.on("GET", "/api/threads/t1/messages", pageReply(QJsonArray{a1}));
        svc.server.on("PUT", "/api/messages/a1/reactions",
                      SReply::json(dump(QJsonObject{{up, QJsonArray{"u1", "u3"}}})));
        open();
        QTRY_VERIFY(settled());
        const Message before = view->conversation()->messages().first();
        view->conversation()->react(before, up);
        // Nothing changes before the server answers.
        QCOMPARE(view->conversation()->messages().first().reactions, before.reactions);
        QTRY_COMPARE(svc.count("PUT", "/api/messages/a1/reactions"), 1);
        const QJsonObject body = svc.lastBody("PUT", "/api/messages/a1/reactions");
        QCOMPARE(body.value("emoji").toString(), up);
        QCOMPARE(body.value("on").toBool(), on);
        QVERIFY(body.value("on").isBool());
        QTRY_COMPARE(
            view->conversation()->messages().first().reactions.value_or(QMap<QString, QStringList>()).value(up),
            (QStringList{"u1", "u3"}));
    }

    void aFailedReactionShowsItsError()
    {
        svc.server.on("PUT", "/api/messages/a1/reactions", SReply::error(403, "Not allowed"));
        open();
        QTRY_VERIFY(settled());
        view->conversation()->react(view->conversation()->messages().last(), QStringLiteral("\U0001F440"));
        QTRY_COMPARE(view->conversation()->error(), QStringLiteral("Not allowed"));
    }

    // ---- The model menu -----------------------------------------------------------------------------

    void theModelMenuOffersWhatTheThreadAllows()
    {
        svc.server.on("GET", "/api/models", SReply::json(R"([
            {"id":"g1","provider":"google","label":"Gemini","available":true,"selectable":true,"allowed":true},
            {"id":"o1","provider":"openai","available":true,"selectable":true,"allowed":true},
            {"id":"mac1","provider":"mac","label":"Local","available":true,"selectable":true,"allowed":true},
            {"id":"z1","provider":"other","label":"Odd","available":true,"selectable":true,"allowed":true}])"));
        QJsonObject t1 = threadJson("t1", "First", "u1");
        t1.insert("model_override", "o1");
        svc.server.on("GET", "/api/threads/t1", SReply::json(dump(t1)));
        QJsonObject chosen = t1;
        chosen.insert("model_override", "g1");
        chosen.insert("provider_override", "google");
        svc.server.on("PUT", "/api/threads/t1/model", SReply::json(dump(chosen)));
        open();
        QTRY_COMPARE(view->conversation()->models().size(), 4);
        QVERIFY(view->conversation()->offersModelChoice());
        QCOMPARE(view->conversation()->defaultModelText(), QStringLiteral("Use Atlas's default"));
        // No provider override: the entry of that id names it.
        QCOMPARE(view->conversation()->modelTag(), QStringLiteral("openai|o1"));
        const auto sections = view->conversation()->modelSections();
        QCOMPARE(sections.size(), 3);
        QCOMPARE(sections[0], (ChatConversation::ModelSection{"Google Gemini", {{"Gemini", "google|g1"}}}));
        QCOMPARE(sections[1], (ChatConversation::ModelSection{"OpenAI", {{"o1", "openai|o1"}}}));
        QCOMPARE(sections[2].title, QStringLiteral("This Computer"));

        // The composer's add menu holds the picker, the current choice checked.
        view->flushScreen();
        QVERIFY(view->plusMenu());
        QMenu *picker = view->plusMenu()->findChild<QMenu *>(QStringLiteral("modelMenu"));
        QVERIFY(picker);
        QCOMPARE(picker->title(), QStringLiteral("Model for this chat"));
        QStringList rows, checked;
        QAction *gemini = nullptr;
        for (QAction *a : picker->actions()) {
            if (a->isSeparator() && a->text().isEmpty())
                continue;
            rows << a->text();
            if (a->isChecked())
                checked << a->text();
            if (a->data().toString() == QStringLiteral("google|g1"))
                gemini = a;
        }
        QCOMPARE(rows, (QStringList{"Use Atlas's default", "Google Gemini", "Gemini", "OpenAI", "o1", "This Computer",
                                    "Local"}));
        QCOMPARE(checked, QStringList{"o1"});
        gemini->trigger();
        QTRY_COMPARE(view->conversation()->modelTag(), QStringLiteral("google|g1"));
        QCOMPARE(svc.lastBody("PUT", "/api/threads/t1/model"), (QJsonObject{{"provider", "google"}, {"model", "g1"}}));

        view->conversation()->pickModel(QString());
        QTRY_COMPARE(svc.count("PUT", "/api/threads/t1/model"), 2);
        QCOMPARE(svc.lastBody("PUT", "/api/threads/t1/model"), (QJsonObject{{"provider", ""}, {"model", ""}}));
    }

    void anOpenThreadLeavesOutMyMac()
    {
        svc.server.on("GET", "/api/models", SReply::json(R"([
            {"id":"mac1","provider":"mac","available":true,"selectable":true,"allowed":true}])"));
        QJsonObject t1 = threadJson("t1", "First", "u1", true);
        t1.insert("model_override", "zz");
        svc.server.on("GET", "/api/threads/t1", SReply::json(dump(t1)));
        open();
        QTRY_COMPARE(view->conversation()->models().size(), 1);
        QVERIFY(view->conversation()->modelSections().isEmpty());
        // An override that names no known model has no provider.
        QCOMPARE(view->conversation()->modelTag(), QStringLiteral("|zz"));
    }

    // The menu shows the thread's choice only: a pick is not checked until the service takes
    // it, and one it refuses never is.
    void aFailedModelChoiceKeepsThePreviousOne()
    {
        svc.server.on("GET", "/api/models", SReply::json(R"([
            {"id":"o1","provider":"openai","available":true,"selectable":true,"allowed":true},
            {"id":"o2","provider":"openai","available":true,"selectable":true,"allowed":true}])"));
        QJsonObject t1 = threadJson("t1", "First", "u1");
        t1.insert("model_override", "o1");
        svc.server.on("GET", "/api/threads/t1", SReply::json(dump(t1)));
        auto gate = closedGate();
        svc.server.on("PUT", "/api/threads/t1/model", standin::Handler([gate](const standin::Request &) {
                          gate->pass();
                          return SReply::error(409, "Model not allowed");
                      }));
        open();
        QTRY_VERIFY(view->conversation()->offersModelChoice());
        QTRY_COMPARE(view->conversation()->models().size(), 2);
        const auto checked = [&] {
            view->flushScreen();
            QStringList out;
            QMenu *picker = view->plusMenu() ? view->plusMenu()->findChild<QMenu *>(QStringLiteral("modelMenu"))
                                             : nullptr;
            if (picker)
                for (QAction *a : picker->actions())
                    if (a->isChecked())
                        out << a->data().toString();
            return out;
        };
        QCOMPARE(checked(), QStringList{"openai|o1"});
        QMenu *picker = view->plusMenu()->findChild<QMenu *>(QStringLiteral("modelMenu"));
        QAction *o2 = nullptr;
        for (QAction *a : picker->actions())
            if (a->data().toString() == QStringLiteral("openai|o2"))
                o2 = a;
        QVERIFY(o2);
        o2->trigger();
        QTRY_VERIFY(gate->reached());
        QCOMPARE(checked(), QStringList{"openai|o1"});
        gate->open();
        QTRY_COMPARE(view->conversation()->error(), QStringLiteral("Model not allowed"));
        QCOMPARE(view->conversation()->modelTag(), QStringLiteral("openai|o1"));
        QCOMPARE(checked(), QStringList{"openai|o1"});
    }

    void pickingWithoutAThreadSendsNothing()
    {
        open(QStringLiteral("b1"), std::nullopt, true);
        QTRY_COMPARE(view->conversation()->tasksRunning(), 0);
        view->conversation()->pickModel(QStringLiteral("openai|o1"));
        QTest::qWait(20);
        QCOMPARE(svc.count("PUT", "/api/threads/t1/model"), 0);
        QVERIFY(!view->conversation()->offersModelChoice());
    }

    // ---- Mentions, hints, reset ---------------------------------------------------------------------

    void mentionsFollowTheDraft_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("two letters") << "hi @Sa" << QStringList{"Sam"};
        QTest::newRow("bare at") << "hi @" << QStringList{"Sam", "Quill"};
        QTest::newRow("line break") << "hi @Sa\nok" << QStringList{};
        QTest::newRow("too long") << QStringLiteral("@") + QString(41, u'a') << QStringList{};
    }
    void mentionsFollowTheDraft()
    {
        QFETCH(QString, draft);
        QFETCH(QStringList, names);
        open();
        QTRY_COMPARE(view->conversation()->team().size(), 2);
        view->conversation()->setDraft(draft);
        QStringList got;
        for (const MentionOption &o : view->conversation()->mentionOptions())
            got << o.name;
        QCOMPARE(got, names);
    }

    void insertingAPersonInAClosedThreadWarns()
    {
        open();
        QTRY_VERIFY(view->conversation()->info().has_value());
        view->conversation()->setDraft(QStringLiteral("ask @Sa"));
        view->conversation()->insertMention(view->conversation()->mentionOptions().first());
        QCOMPARE(view->conversation()->draft(), QStringLiteral("ask @Sam "));
        QCOMPARE(view->conversation()->hint(),
                 QStringLiteral("Sam can't read this chat unless it's made open, so won't be notified."));
        view->conversation()->setDraft(QStringLiteral("ask @Sam x"));
        QVERIFY(view->conversation()->hint().has_value());
        view->conversation()->setDraft(QString());
        QVERIFY(!view->conversation()->hint());
    }

    // Picking from the chat's own mention list: the row's click finishes the mention in the draft.
    // A bot never brings a hint, whatever the thread; a teammate brings none in an open thread.
    void pickingFromTheMentionList_data()
    {
        QTest::addColumn<bool>("openThread");
        QTest::addColumn<QString>("draft");
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("hinted");
        QTest::newRow("a bot in a closed thread") << false << "ask @Qu"
                                                  << "Quill"
                                                  << "ask @Quill " << false;
        QTest::newRow("a bot in an open thread") << true << "ask @Qu"
                                                 << "Quill"
                                                 << "ask @Quill " << false;
        QTest::newRow("a teammate in an open thread") << true << "Thanks @Sa"
                                                      << "Sam"
                                                      << "Thanks @Sam " << false;
        QTest::newRow("a teammate in a closed thread") << false << "Thanks @Sa"
                                                       << "Sam"
                                                       << "Thanks @Sam " << true;
        QTest::newRow("only the last at") << true << "ping @x and @Qu"
                                          << "Quill"
                                          << "ping @x and @Quill " << false;
    }
    void pickingFromTheMentionList()
    {
        QFETCH(bool, openThread);
        QFETCH(QString, draft);
        QFETCH(QString, picked);
        QFETCH(QString, after);
        QFETCH(bool, hinted);
        svc.server.on("GET", "/api/threads/t1", SReply::json(dump(threadJson("t1", "First", "u1", openThread))));
        open();
        QTRY_VERIFY(settled());
        QTRY_VERIFY(view->conversation()->info() && view->conversation()->info()->open.value_or(false) == openThread);
        QTRY_COMPARE(view->conversation()->team().size(), 2);
        view->conversation()->setDraft(draft);
        MentionList *list = view->chatLayout()->mentionList();
        QTRY_VERIFY(!list->rows().isEmpty());
        QAbstractButton *row = nullptr;
        for (QAbstractButton *r : list->rows())
            if (r->accessibleName().contains(picked))
                row = r;
        QVERIFY(row);
        row->click();
        QCOMPARE(view->conversation()->draft(), after);
        QCOMPARE(view->conversation()->hint().has_value(), hinted);
        if (hinted)
            QCOMPARE(*view->conversation()->hint(),
                     picked + QStringLiteral(" can't read this chat unless it's made open, so won't be notified."));
    }

    // More than 40 characters after the last "@": nothing is offered and a pick leaves the draft as
    // it is; a teammate's pick still warns in a thread that is not open, a bot's never does.
    void aTailOf41CharactersIsLeftAlone()
    {
        open();
        QTRY_VERIFY(settled());
        QTRY_VERIFY(view->conversation()->info().has_value());
        const QString draft = QStringLiteral("hi @") + QString(41, u'a');
        view->conversation()->setDraft(draft);
        QVERIFY(view->conversation()->mentionOptions().isEmpty());
        view->conversation()->insertMention(MentionOption{QStringLiteral("Quill"), QString(), false});
        QCOMPARE(view->conversation()->draft(), draft);
        QVERIFY(!view->conversation()->hint());
        view->conversation()->insertMention(MentionOption{QStringLiteral("Sam"), QString(), true});
        QCOMPARE(view->conversation()->draft(), draft);
        QCOMPARE(view->conversation()->hint(),
                 QStringLiteral("Sam can't read this chat unless it's made open, so won't be notified."));
        // Forty characters are still a mention.
        view->conversation()->setDraft(QStringLiteral("hi @") + QString(40, u'a'));
        view->conversation()->insertMention(MentionOption{QStringLiteral("Quill"), QString(), false});
        QCOMPARE(view->conversation()->draft(), QStringLiteral("hi @Quill "));
    }

    void aResetEmptiesTheChat()
    {
        open();
        QTRY_VERIFY(settled());
        view->conversation()->afterReset();
        QVERIFY(!view->conversation()->thread());
        QVERIFY(view->conversation()->messages().isEmpty());
        QTRY_COMPARE(svc.server.openStreams("thread:t1"), 0);
    }
};

QTEST_MAIN(TestMacChatView)
#include "tst_macchatview.moc"
