// The chat's conversation on its own, against the stand-in, with no widget anywhere (the test runs
// without a GUI application, where making one would abort): loading, paging, sending and merging,
// failed sends, and late results that must not land.

#include "tst_macchatfixture.h"

#include "chat/chatconversation.h"

#include <QGuiApplication>
#include <QSignalSpy>

using namespace chatfixture;

class TestChatConversation : public QObject {
    Q_OBJECT
    Service svc;
    Session *session = nullptr;
    ChatConversation *conv = nullptr;

    ChatConversation *open(const QString &bot = QStringLiteral("b1"), std::optional<QString> thread = std::nullopt,
                           bool newThread = false)
    {
        conv = new ChatConversation(session, bot);
        conv->setThreadID(std::move(thread));
        conv->setNewThread(newThread);
        conv->start();
        return conv;
    }

    // The thread is loaded and its stream open...
    bool shown(const QString &thread)
    {
        const std::string channel = ("thread:" + thread).toStdString();
        return conv->thread() == thread && !conv->messages().isEmpty() && svc.server.openStreams(channel) == 1;
    }
    // ...and nothing but the live loop runs.
    bool settled(const QString &thread = QStringLiteral("t1"))
    {
        return shown(thread) && svc.count("GET", ("/api/threads/" + thread + "/messages").toStdString()) >= 2
               && conv->tasksRunning() == 1;
    }

    static SReply sentReply(const QString &thread, const QJsonObject &user, const QJsonValue &assistant = QJsonValue())
    {
        QJsonObject o{{"thread", threadJson(thread)}, {"user", user}};
        if (assistant.isObject())
            o.insert("assistant", assistant);
        return SReply::json(dump(o));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(!qobject_cast<QGuiApplication *>(QCoreApplication::instance()));
        QVERIFY(svc.start());
    }

    void init()
    {
        svc.script();
        session = svc.newSession();
    }

    void cleanup()
    {
        delete conv;
        conv = nullptr;
        delete session;
        session = nullptr;
    }

    // ---- Loading ---------------------------------------------------------------------------------

    void nothingIsAskedBeforeStart()
    {
        conv = new ChatConversation(session, QStringLiteral("b1"));
        conv->setThreadID(QStringLiteral("t1"));
        QCoreApplication::processEvents();
        QCOMPARE(svc.server.requests("GET", "/api/team").size() + svc.server.requests("GET", "/api/threads/t1").size(),
                 size_t(0));
        QCOMPARE(conv->tasksRunning(), 0);
        QVERIFY(!conv->thread());
    }

    void loadsTheBotTheTeamAndTheLatestThread()
    {
        open();
        QSignalSpy spy(conv, &ChatConversation::changed);
        QTRY_VERIFY(settled());
        QTRY_VERIFY(conv->info().has_value());
        QVERIFY(!spy.isEmpty());
        QCOMPARE(conv->name(), QStringLiteral("Atlas"));
        QCOMPARE(conv->team().size(), 2);
        QCOMPARE(ids(conv->messages()), (QStringList{"u1", "a1"}));
        QCOMPARE(svc.count("GET", "/api/bots/b1/threads"), 1);
        QCOMPARE(svc.server.requests("GET", "/api/events").front().query, std::string("thread_id=t1"));
    }

    void aNewBotLoadsAgainAndResetsTheThread()
    {
        open();
        QTRY_VERIFY(settled());
        conv->setDraft(QStringLiteral("kept"));
        conv->setBotID(QStringLiteral("b2"));
        QCOMPARE(conv->name(), QStringLiteral("Quill"));
        QTRY_VERIFY(settled(QStringLiteral("t2")));
        QCOMPARE(ids(conv->messages()), (QStringList{"u20", "a20"}));
        // What was written for Atlas stays Atlas's: Quill's composer starts empty, and Atlas's
        // text is back when the chat returns to it.
        QCOMPARE(conv->draft(), QString());
        QTRY_COMPARE(svc.server.openStreams("thread:t1"), 0);
        conv->setBotID(QStringLiteral("b1"));
        QCOMPARE(conv->draft(), QStringLiteral("kept"));
    }

    // ---- Paging ----------------------------------------------------------------------------------

    void olderPagesGoInFrontOnceAtATime()
    {
        auto gate = closedGate();
        svc.server.on("GET", "/api/threads/t1/messages?limit=50", pageReply(page({"u5", "a5"}), "true"));
        svc.server.on("GET", "/api/threads/t1/messages?limit=50&before=u5",
                      heldBy(gate, pageReply(page({"u3", "a3", "u5"}), "false")));
        open();
        QTRY_VERIFY(settled());
        QVERIFY(conv->hasMore());
        conv->requestOlder();
        QVERIFY(conv->loadingOlder());
        QTRY_VERIFY(gate->reached());
        conv->requestOlder();
        gate->open();
        QTRY_VERIFY(!conv->loadingOlder());
        QCOMPARE(ids(conv->messages()), (QStringList{"u3", "a3", "u5", "a5"}));
        QVERIFY(!conv->hasMore());
        QCOMPARE(svc.count("GET", "/api/threads/t1/messages?limit=50&before=u5"), 1);
    }

    // A failed page shows its error and leaves the way open to ask again.
    void aFailedOlderPageCanBeAskedForAgain()
    {
        svc.server.on("GET", "/api/threads/t1/messages?limit=50", pageReply(page({"u5"}), "true"));
        svc.server.on("GET", "/api/threads/t1/messages?limit=50&before=u5", SReply::error(503, "Busy, try later"));
        open();
        QTRY_VERIFY(settled());
        conv->requestOlder();
        QTRY_VERIFY(!conv->loadingOlder());
        QCOMPARE(conv->error(), QStringLiteral("Busy, try later"));
        QVERIFY(conv->hasMore());
        svc.server.on("GET", "/api/threads/t1/messages?limit=50&before=u5", pageReply(page({"u4"}), "false"));
        conv->requestOlder();
        QTRY_COMPARE(ids(conv->messages()), (QStringList{"u4", "u5"}));
        QCOMPARE(svc.count("GET", "/api/threads/t1/messages?limit=50&before=u5"), 2);
    }

    // ---- Sending and merging ---------------------------------------------------------------------

    void aSendShowsAPendingRowUntilItsReplyMerges()
    {
        auto gate = closedGate();
        svc.server.on("POST", "/api/threads/t1/messages",
                      heldBy(gate, sentReply("t1", userMsg("u2", "Hello"), botMsg("a2", "", "pending"))));
        open();
        QTRY_VERIFY(settled());
        conv->setDraft(QStringLiteral("  Hello \n"));
        conv->send();
        QCOMPARE(conv->draft(), QString());
        QCOMPARE(conv->outgoing().size(), 1);
        QCOMPARE(conv->rows().last().content, QStringLiteral("Hello"));
        QCOMPARE(conv->rows().last().status, QStringLiteral("sending"));
        QTRY_VERIFY(gate->reached());
        const QJsonObject body = svc.lastBody("POST", "/api/threads/t1/messages");
        QCOMPARE(body.value("content").toString(), QStringLiteral("Hello"));
        QVERIFY(!body.value("client_id").toString().isEmpty());
        gate->open();
        QTRY_VERIFY(conv->outgoing().isEmpty());
        QCOMPARE(ids(conv->messages()), (QStringList{"u1", "a1", "u2", "a2"}));
        QVERIFY(conv->busy());
        QCOMPARE(conv->shape(), QStringLiteral("thinking"));
    }

    void aReplyTheStreamDeliveredIsNotAddedTwice()
    {
        auto gate = closedGate();
        svc.server.on("POST", "/api/threads/t1/messages",
                      heldBy(gate, sentReply("t1", userMsg("u2", "Hey"), botMsg("a2", "", "pending"))));
        open();
        QTRY_VERIFY(settled());
        conv->setDraft(QStringLiteral("Hey"));
        conv->send();
        QTRY_VERIFY(gate->reached());
        svc.server.pushEvent("thread:t1", "message.new", dump(userMsg("u2", "Hey")));
        QTRY_COMPARE(conv->messages().size(), 3);
        gate->open();
        QTRY_VERIFY(conv->outgoing().isEmpty());
        QCOMPARE(ids(conv->messages()), (QStringList{"u1", "a1", "u2", "a2"}));
    }

    // Sends made while a new conversation's thread is being made wait for it and post there.
    void aNewConversationMakesOneThreadForAllItsSends()
    {
        auto gate = closedGate();
        svc.server.on("POST", "/api/bots/b1/threads",
                      heldBy(gate, SReply::json(dump(threadJson("t3", "New thread", "u1")))));
        svc.server.on("GET", "/api/threads/t3", SReply::json(dump(threadJson("t3", "New thread", "u1"))));
        svc.server.on("GET", "/api/threads/t3/messages", pageReply(QJsonArray()));
        svc.server.on("POST", "/api/threads/t3/messages", standin::Handler([](const standin::Request &r) {
                          const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
                          const QString content = body.value("content").toString();
                          return sentReply("t3", userMsg("s-" + content, content, body.value("client_id").toString()));
                      }));
        open(QStringLiteral("b1"), std::nullopt, true);
        QTRY_COMPARE(conv->tasksRunning(), 0);
        conv->setDraft(QStringLiteral("one"));
        conv->send();
        QTRY_VERIFY(gate->reached());
        conv->setDraft(QStringLiteral("two"));
        conv->send();
        QCOMPARE(conv->rows().size(), 2);
        gate->open();
        QTRY_VERIFY(conv->outgoing().isEmpty());
        QTRY_COMPARE(svc.count("POST", "/api/threads/t3/messages"), 2);
        QCOMPARE(svc.count("POST", "/api/bots/b1/threads"), 1);
        QCOMPARE(conv->thread(), QStringLiteral("t3"));
        QTRY_COMPARE(svc.server.openStreams("thread:t3"), 1);
    }

    // ---- Failed sends ----------------------------------------------------------------------------

    // With nothing typed since, the text, its files and its quote go back to the composer; with
    // new text there, the send stays in the list, failed, to be put back after that text.
    void aFailedSendLosesNothing_data()
    {
        QTest::addColumn<bool>("typedSince");
        QTest::newRow("composer empty") << false;
        QTest::newRow("typed since") << true;
    }
    void aFailedSendLosesNothing()
    {
        QFETCH(bool, typedSince);
        auto gate = closedGate();
        svc.server.on("POST", "/api/threads/t1/messages", heldBy(gate, SReply::error(500, "The bot is unavailable.")));
        open();
        QTRY_VERIFY(settled());
        const Message quoted = conv->messages().first();
        conv->startReply(quoted, false);
        conv->setDraft(QStringLiteral("Are you there?"));
        Attachment file;
        file.id = QStringLiteral("f1");
        conv->setFiles({file});
        conv->send();
        QVERIFY(conv->files().isEmpty());
        QVERIFY(!conv->replyTo());
        QTRY_VERIFY(gate->reached());
        if (typedSince)
            conv->setDraft(QStringLiteral("Something else"));
        gate->open();
        QTRY_COMPARE(conv->error(), QStringLiteral("The bot is unavailable."));
        QCOMPARE(conv->replyTo()->id, quoted.id);
        if (!typedSince) {
            QVERIFY(conv->outgoing().isEmpty());
            QCOMPARE(conv->draft(), QStringLiteral("Are you there?"));
            QCOMPARE(conv->files(), QList<Attachment>{file});
            return;
        }
        QCOMPARE(conv->draft(), QStringLiteral("Something else"));
        QCOMPARE(conv->outgoing().size(), 1);
        const Message failedRow = conv->rows().last();
        QCOMPARE(failedRow.status, QStringLiteral("failed"));
        conv->restoreFailed(failedRow.id);
        QVERIFY(conv->outgoing().isEmpty());
        QCOMPARE(conv->draft(), QStringLiteral("Something else\nAre you there?"));
        QCOMPARE(conv->files(), QList<Attachment>{file});
    }

    void aFailedThreadCreationFailsEveryWaitingSend()
    {
        auto gate = closedGate();
        svc.server.on("POST", "/api/bots/b1/threads", heldBy(gate, SReply::error(503, "Try later")));
        open(QStringLiteral("b1"), std::nullopt, true);
        QTRY_COMPARE(conv->tasksRunning(), 0);
        conv->setDraft(QStringLiteral("one"));
        conv->send();
        QTRY_VERIFY(gate->reached());
        conv->setDraft(QStringLiteral("two"));
        conv->send();
        gate->open();
        QTRY_COMPARE(conv->error(), QStringLiteral("Try later"));
        QTRY_COMPARE(conv->tasksRunning(), 0);
        QVERIFY(!conv->thread());
        QCOMPARE(conv->draft(), QStringLiteral("one"));
        QCOMPARE(conv->rows().size(), 1);
        QCOMPARE(conv->rows().first().content, QStringLiteral("two"));
        QCOMPARE(conv->rows().first().status, QStringLiteral("failed"));
        QCOMPARE(svc.count("POST", "/api/bots/b1/threads"), 1);
    }

    // ---- Late results ----------------------------------------------------------------------------

    // A reply, a failure or a page that comes back after the chat moved to another bot is
    // dropped, not merged into what is shown now.
    void resultsForAnotherBotAreDropped_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("send reply") << "reply";
        QTest::newRow("send failure") << "failure";
        QTest::newRow("first page") << "page";
    }
    void resultsForAnotherBotAreDropped()
    {
        QFETCH(QString, kind);
        auto gate = closedGate();
        if (kind == QLatin1String("page")) {
            svc.server.on("GET", "/api/threads/t1/messages", heldBy(gate, pageReply(page({"u1", "a1"}))));
        } else {
            const SReply answer = kind == QLatin1String("reply")
                                      ? SReply::json(dump(QJsonObject{{"thread", threadJson("t1")},
                                                                      {"user", userMsg("u2", "Hey")},
                                                                      {"assistant", botMsg("a2", "", "pending")},
                                                                      {"unreachable_mentions", QJsonArray{"Sam"}}}))
                                      : SReply::error(500, "Nope");
            svc.server.on("POST", "/api/threads/t1/messages", heldBy(gate, answer));
        }
        open();
        if (kind != QLatin1String("page")) {
            QTRY_VERIFY(settled());
            conv->setDraft(QStringLiteral("Hey"));
            conv->send();
        }
        QTRY_VERIFY(gate->reached());
        conv->setBotID(QStringLiteral("b2"));
        QTRY_VERIFY(shown(QStringLiteral("t2")));
        // A hint shows only for a while: watch for one at every change.
        bool hinted = false;
        connect(conv, &ChatConversation::changed, this, [&] { hinted = hinted || conv->hint(); });
        gate->open();
        QTRY_VERIFY(gate->answered());
        QTRY_COMPARE(conv->tasksRunning(), 1);
        QCOMPARE(ids(conv->messages()), (QStringList{"u20", "a20"}));
        QVERIFY(conv->outgoing().isEmpty());
        QVERIFY(!conv->error());
        QVERIFY(!hinted);
        QCOMPARE(conv->draft(), QString());
        QCOMPARE(conv->thread(), QStringLiteral("t2"));
    }

    // The answer to a model pick shows only in the thread it was made for, and only once it
    // comes: the choice is read from the thread's details.
    void theModelChoiceComesFromTheReply()
    {
        svc.server.on("GET", "/api/models", SReply::json(R"([
            {"id":"o1","provider":"openai","available":true,"selectable":true,"allowed":true},
            {"id":"o2","provider":"openai","available":true,"selectable":true,"allowed":true}])"));
        QJsonObject t1 = threadJson("t1", "First", "u1");
        t1.insert("model_override", "o1");
        svc.server.on("GET", "/api/threads/t1", SReply::json(dump(t1)));
        QJsonObject chosen = t1;
        chosen.insert("model_override", "o2");
        auto gate = closedGate();
        svc.server.on("PUT", "/api/threads/t1/model", heldBy(gate, SReply::json(dump(chosen))));
        open();
        QTRY_COMPARE(conv->models().size(), 2);
        QTRY_VERIFY(conv->offersModelChoice());
        conv->pickModel(QStringLiteral("openai|o2"));
        QTRY_VERIFY(gate->reached());
        QCOMPARE(conv->modelTag(), QStringLiteral("openai|o1"));
        gate->open();
        QTRY_COMPARE(conv->modelTag(), QStringLiteral("openai|o2"));
        QCOMPARE(svc.lastBody("PUT", "/api/threads/t1/model"), (QJsonObject{{"provider", "openai"}, {"model", "o2"}}));
    }

    // Gone in the middle: the held request comes back to nothing, and nothing runs on.
    void deletedInTheMiddleNothingRunsOn_data()
    {
        QTest::addColumn<int>("what");
        QTest::newRow("during the first page") << 0;
        QTest::newRow("while streaming") << 1;
        QTest::newRow("during a send") << 2;
        QTest::newRow("during a thread creation") << 3;
    }
    void deletedInTheMiddleNothingRunsOn()
    {
        QFETCH(int, what);
        auto gate = closedGate();
        const SReply answer = sentReply("t1", userMsg("u2", "x"));
        if (what == 0)
            svc.server.on("GET", "/api/threads/t1/messages", heldBy(gate, pageReply(page({"u1", "a1"}))));
        else if (what == 3)
            svc.server.on("POST", "/api/bots/b1/threads", heldBy(gate, SReply::json(dump(threadJson("t1")))));
        else
            svc.server.on("POST", "/api/threads/t1/messages", heldBy(gate, answer));
        open(QStringLiteral("b1"), std::nullopt, what == 3);
        if (what == 0) {
            QTRY_VERIFY(gate->reached());
        } else if (what == 3) {
            QTRY_COMPARE(conv->tasksRunning(), 0);
            conv->setDraft(QStringLiteral("x"));
            conv->send();
            conv->setDraft(QStringLiteral("y"));
            conv->send();
            QTRY_VERIFY(gate->reached());
        } else {
            QTRY_VERIFY(settled());
            if (what == 2) {
                conv->setDraft(QStringLiteral("x"));
                conv->send();
                QTRY_VERIFY(gate->reached());
            }
        }
        delete conv;
        conv = nullptr;
        QTRY_COMPARE(svc.server.openStreams("thread:t1"), 0);
        const int pages = svc.count("GET", "/api/threads/t1/messages");
        const int posts = svc.count("POST", "/api/threads/t1/messages");
        gate->open();
        if (what != 1)
            QTRY_VERIFY(gate->answered());
        QTRY_COMPARE(session->api()->inFlight(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(session->api()->inFlight(), 0);
        QCOMPARE(svc.count("GET", "/api/threads/t1/messages"), pages);
        QCOMPARE(svc.count("POST", "/api/threads/t1/messages"), posts);
        QCOMPARE(svc.server.openStreams(), 0);
    }
};

QTEST_GUILESS_MAIN(TestChatConversation)
#include "tst_chatconversation.moc"
