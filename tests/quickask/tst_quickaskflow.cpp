// Quick Ask's state and ask against the stand-in, with no widget: the bot list and the chosen
// bot, the ask's requests in order, following the thread until the answer settles, cancelling,
// and what the panel is told when something fails.

#include "quickaskfixture.h"

#include "quickask/quickaskmodel.h"

#include <QGuiApplication>
#include <QRegularExpression>

using namespace quickaskfixture;
using SReply = standin::Reply;

class TestQuickAskFlow : public QObject {
    Q_OBJECT
    Service svc;
    QuickAskModel *model = nullptr;

    QuickAskModel *open()
    {
        model = new QuickAskModel(svc.session, svc.prefs.get());
        model->start();
        return model;
    }
    void ready()
    {
        open();
        QTRY_VERIFY(!model->bots().isEmpty());
    }
    void ask(const QString &text)
    {
        model->setDraft(text);
        model->submit();
    }
    // Every request the client started has had its answer handled.
    void drained() { QTRY_COMPARE(svc.session->api()->inFlight(), 0); }
    static Bot bot(const QString &id)
    {
        Bot b;
        b.id = id;
        b.name = id.toUpper();
        return b;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(!qobject_cast<QGuiApplication *>(QCoreApplication::instance()));
        QVERIFY(svc.start());
    }
    void init() { svc.reset(); }
    void cleanup()
    {
        delete model;
        model = nullptr;
    }

    // ---- The chosen bot ------------------------------------------------------------------------

    void selectedBot_data()
    {
        QTest::addColumn<QStringList>("bots");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("expected"); // empty: none
        QTest::newRow("stored and present") << QStringList{"a", "b", "c"} << "b"
                                            << "b";
        QTest::newRow("nothing stored: the first") << QStringList{"a", "b"} << ""
                                                   << "a";
        QTest::newRow("stored but gone: the first") << QStringList{"a", "b"} << "z"
                                                    << "a";
        QTest::newRow("no bots") << QStringList{} << "a"
                                 << "";
        QTest::newRow("no bots, nothing stored") << QStringList{} << ""
                                                 << "";
    }
    void selectedBot()
    {
        QFETCH(QStringList, bots);
        QFETCH(QString, selected);
        QFETCH(QString, expected);
        QList<Bot> list;
        for (const QString &id : bots)
            list << bot(id);
        const std::optional<Bot> got = QuickAskModel::selectedBot(list, selected);
        QCOMPARE(got ? got->id : QString(), expected);
    }

    void loadsTheBotsAndKeepsTheChoiceUntilAChipIsPicked()
    {
        svc.prefs->setValue(QuickAskModel::botKey, QStringLiteral("b-gone"));
        ready();
        QCOMPARE(svc.count("GET", "/api/bots"), 1);
        QCOMPARE(model->selectedBot()->id, model->bots().first().id);
        QCOMPARE(model->selected(), QStringLiteral("b-gone"));
        const QString second = model->bots().at(1).id;
        model->choose(second);
        QCOMPARE(model->selectedBot()->id, second);
        QCOMPARE(svc.prefs->stringValue(QuickAskModel::botKey), std::optional<QString>(second));
    }

    void aPhaseChangeLoadsTheBotsAgain()
    {
        ready();
        QVERIFY(model->bots().size() > 1);
        svc.server.on(
            "GET", "/api/bots",
            SReply::json(
                R"([{"id":"b-new","name":"New","role":"","color":"bleu","shape":"idle","pinned":false,"visibility":"org"}])"));
        svc.session->setPhase(Session::Phase::offline);
        QCOMPARE(model->bots().size() > 1, true);
        svc.session->setPhase(Session::Phase::ready);
        QTRY_COMPARE(model->bots().size(), 1);
        QCOMPARE(model->selectedBot()->id, QStringLiteral("b-new"));
    }

    // ---- The ask -------------------------------------------------------------------------------

    void asksInOrderAndFollowsTheThreadUntilTheAnswerSettles()
    {
        ready();
        const QString botId = model->selectedBot()->id;
        svc.server.clearRequests();
        ask(QStringLiteral("  What is new?\n\n"));
        QCOMPARE(model->question(), std::optional<QString>(QStringLiteral("What is new?")));
        QCOMPARE(model->draft(), QString());
        QCOMPARE(model->state(), QuickAskModel::State::waiting);

        QTRY_COMPARE(model->state(), QuickAskModel::State::completed);
        QCOMPARE(model->rows().first().content,
                 QStringLiteral("Good question. In short: **yes**, and `quick ask` can tell you more in the app."));
        QTRY_VERIFY(!model->asking());
        const QString thread = *model->threadID();
        const std::string t = thread.toStdString();
        // The thread's stream is closed once the answer has settled.
        QTRY_COMPARE(svc.server.openStreams("thread:" + t), 0);

        const QStringList seen = svc.targets();
        QVERIFY(seen.size() >= 4);
        QCOMPARE(seen[0].toStdString(), "POST /api/bots/" + botId.toStdString() + "/threads");
        QCOMPARE(seen[1].toStdString(), "POST /api/threads/" + t + "/messages");
        QCOMPARE(seen[2].toStdString(), "GET /api/events?thread_id=" + t);
        // Every connection first reloads the thread's newest messages.
        QCOMPARE(seen[3].toStdString(), "GET /api/threads/" + t + "/messages?limit=20");

        const auto posts = svc.server.requests("POST", "/api/bots/" + botId.toStdString() + "/threads");
        QCOMPARE(bodyOf(posts.front()), QJsonObject());
        const QJsonObject message = bodyOf(svc.server.requests("POST", "/api/threads/" + t + "/messages").front());
        QCOMPARE(message.keys(), (QStringList{"client_id", "content"}));
        QCOMPARE(message.value("content").toString(), QStringLiteral("What is new?"));
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}$"))
                    .match(message.value("client_id").toString())
                    .hasMatch());

        // A second question, answered to the end, is the marker: the first thread's stream was
        // not opened again in the meantime.
        ask(QStringLiteral("And then?"));
        QTRY_COMPARE(model->state(), QuickAskModel::State::completed);
        QVERIFY(*model->threadID() != thread);
        QCOMPARE(svc.count("GET", "/api/events?thread_id=" + t), 1);
        const QString firstClientId = message.value("client_id").toString();
        const QJsonObject second = bodyOf(
            svc.server.requests("POST", "/api/threads/" + model->threadID()->toStdString() + "/messages").front());
        QVERIFY(second.value("client_id").toString() != firstClientId);
    }

    void idsGoIntoPathsAndTheStreamQueryEncoded()
    {
        svc.server.on(
            "GET", "/api/bots",
            SReply::json(
                R"([{"id":"a/b c","name":"Odd","role":"","color":"bleu","shape":"idle","pinned":false,"visibility":"org"}])"));
        svc.server.on("POST", "/api/bots/a%2Fb%20c/threads",
                      SReply::json(R"({"id":"t/1?x&y","title":"","created_at":"2026-01-01T00:00:00Z"})"));
        svc.server.on("POST", "/api/threads/t%2F1%3Fx%26y/messages",
                      SReply::json(R"({"assistant":{"id":"m1","content":"","status":"pending","kind":"text"}})"));
        svc.server.on("GET", "/api/threads/t%2F1%3Fx%26y/messages",
                      SReply::json(R"([{"id":"m1","content":"Done","status":"completed","kind":"text"}])"));
        ready();
        ask(QStringLiteral("Hello"));
        QTRY_COMPARE(model->state(), QuickAskModel::State::completed);
        QCOMPARE(model->rows().first().content, QStringLiteral("Done"));
        const auto streams = svc.server.requests("GET", "/api/events");
        QCOMPARE(streams.size(), size_t(1));
        QCOMPARE(streams.front().query, std::string("thread_id=t%2F1%3Fx%26y"));
        QCOMPARE(streams.front().param("thread_id"), std::string("t/1?x&y"));
    }

    void aRunEventThatEndsTheRunReloadsAndEndsTheStream()
    {
        svc.server.on("POST", "/api/bots/b-atlas/threads", SReply::json(R"({"id":"t-ev","title":"","created_at":""})"));
        svc.server.on("POST", "/api/threads/t-ev/messages",
                      SReply::json(R"({"assistant":{"id":"m1","content":"","status":"pending","kind":"text"}})"));
        // Until the run ends, the stored message is still pending; then it is the failed one.
        svc.server.on("GET", "/api/threads/t-ev/messages?limit=20",
                      SReply::json(R"([{"id":"m0","content":"q","status":"completed","kind":"text"},
                                       {"id":"m1","content":"","status":"pending","kind":"text"}])"));
        ready();
        model->choose(QStringLiteral("b-atlas"));
        ask(QStringLiteral("Go"));
        QTRY_COMPARE(svc.server.openStreams("thread:t-ev"), 1);
        QTRY_COMPARE(svc.count("GET", "/api/threads/t-ev/messages?limit=20"), 1);
        svc.server.pushEvent("thread:t-ev", "text.delta", R"({"message_id":"m1","text":"Half an ans"})");
        QTRY_COMPARE(model->rows().first().content, QStringLiteral("Half an ans"));
        QCOMPARE(model->state(), QuickAskModel::State::streaming);
        // An event for another message of the thread leaves the answer as it is.
        svc.server.pushEvent("thread:t-ev", "tool.start", R"({"message_id":"m0","tool":"x"})");
        svc.server.on(
            "GET", "/api/threads/t-ev/messages?limit=20",
            SReply::json(
                R"([{"id":"m1","content":"Half an ans","status":"failed","error":"Out of credits","kind":"text"}])"));
        svc.server.pushEvent("thread:t-ev", "run.error", R"({"message_id":"m1","error":"Out of cred"})");
        QTRY_COMPARE(model->state(), QuickAskModel::State::failed);
        QTRY_COMPARE(model->rows().first().error, std::optional<QString>(QStringLiteral("Out of credits")));
        QTRY_COMPARE(svc.server.openStreams("thread:t-ev"), 0);
        QVERIFY(!model->asking());
        QVERIFY(!model->error());
    }

    void aReplyWithoutAnAssistantKeepsWaitingWithNoStream()
    {
        svc.server.on("POST", "/api/bots/b-atlas/threads",
                      SReply::json(R"({"id":"t-none","title":"","created_at":""})"));
        svc.server.on("POST", "/api/threads/t-none/messages", SReply::json(R"({"user":{"id":"u"}})"));
        ready();
        model->choose(QStringLiteral("b-atlas"));
        ask(QStringLiteral("Anyone?"));
        QTRY_COMPARE(svc.count("POST", "/api/threads/t-none/messages"), 1);
        drained();
        QCOMPARE(model->state(), QuickAskModel::State::waiting);
        QVERIFY(!model->asking());
        QCOMPARE(svc.count("GET", "/api/events"), 0);
    }

    void requestFailures_data()
    {
        QTest::addColumn<bool>("threadFails");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("thread, service text") << true << 403 << R"({"error":"You cannot use this bot."})"
                                              << "You cannot use this bot.";
        QTest::newRow("message, service text") << false << 429 << R"({"error":"Slow down."})"
                                               << "Slow down.";
        QTest::newRow("message, no text: the status text") << false << 500 << "oops"
                                                           << "internal server error";
    }
    void requestFailures()
    {
        QFETCH(bool, threadFails);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, expected);
        const SReply failure = SReply::text(body.toStdString(), status, "application/json");
        if (threadFails)
            svc.server.on("POST", "/api/bots/b-atlas/threads", failure);
        else
            svc.server.on("POST", "/api/bots/b-atlas/threads",
                          SReply::json(R"({"id":"t-f","title":"","created_at":""})"));
        svc.server.on("POST", "/api/threads/t-f/messages", failure);
        ready();
        model->choose(QStringLiteral("b-atlas"));
        ask(QStringLiteral("Will it fail?"));
        QTRY_COMPARE(model->state(), QuickAskModel::State::requestFailed);
        QCOMPARE(model->error(), std::optional<QString>(expected));
        QCOMPARE(model->question(), std::optional<QString>(QStringLiteral("Will it fail?")));
        QVERIFY(model->rows().isEmpty());
        drained();
        QCOMPARE(svc.count("GET", "/api/events"), 0);
        QCOMPARE(svc.count("POST", "/api/bots/b-atlas/threads"), 1);
        QCOMPARE(svc.count("POST", "/api/threads/t-f/messages"), threadFails ? 0 : 1);
    }

    void aBlankDraftOrNoBotSendsNothing_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<bool>("bots");
        QTest::newRow("spaces and line breaks") << " \n\t \r\n " << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("no bot") << "A real question" << false;
    }
    void aBlankDraftOrNoBotSendsNothing()
    {
        QFETCH(QString, draft);
        QFETCH(bool, bots);
        if (!bots)
            svc.server.on("GET", "/api/bots", SReply::json("[]"));
        open();
        QTRY_COMPARE(svc.count("GET", "/api/bots"), 1);
        drained();
        svc.server.clearRequests();
        ask(draft);
        QCOMPARE(model->draft(), draft);
        QCOMPARE(model->state(), QuickAskModel::State::idle);
        // A later request is the marker: nothing was sent before it.
        QCoro::waitFor(svc.session->request<JSON>(QStringLiteral("/api/team")));
        QCOMPARE(svc.targets(), (QStringList{"GET /api/team"}));
    }

    // ---- Cancelling ------------------------------------------------------------------------------

    void aSecondQuestionCancelsTheFirst()
    {
        auto gate = closedGate();
        svc.server.on("POST", "/api/bots/b-atlas/threads",
                      heldBy(gate, SReply::json(R"({"id":"t-late","title":"","created_at":""})")));
        ready();
        model->choose(QStringLiteral("b-atlas"));
        ask(QStringLiteral("First"));
        QTRY_VERIFY(gate->reached());
        model->choose(model->bots().at(1).id);
        ask(QStringLiteral("Second"));
        QTRY_COMPARE(model->state(), QuickAskModel::State::completed);
        const std::optional<QString> thread = model->threadID();
        const QList<Message> rows = model->rows();
        gate->open();
        drained();
        QCoreApplication::processEvents();
        QCOMPARE(model->question(), std::optional<QString>(QStringLiteral("Second")));
        QCOMPARE(model->threadID(), thread);
        QCOMPARE(model->rows(), rows);
        QCOMPARE(svc.count("POST", "/api/threads/t-late/messages"), 0);
        QCOMPARE(svc.count("GET", "/api/events?thread_id=t-late"), 0);
    }

    void newQuestionCancelsTheAskAndEmptiesThePanel()
    {
        auto gate = closedGate();
        svc.server.on("POST", "/api/bots/b-atlas/threads", SReply::json(R"({"id":"t-nq","title":"","created_at":""})"));
        svc.server.on("POST", "/api/threads/t-nq/messages",
                      heldBy(gate, SReply::json(
                                       R"({"assistant":{"id":"m1","content":"","status":"pending","kind":"text"}})")));
        ready();
        model->choose(QStringLiteral("b-atlas"));
        QSignalSpy focus(model, &QuickAskModel::focusRequested);
        ask(QStringLiteral("Never mind"));
        QTRY_VERIFY(gate->reached());
        QCOMPARE(model->threadID(), std::optional<QString>(QStringLiteral("t-nq")));
        model->newQuestion();
        QCOMPARE(model->state(), QuickAskModel::State::idle);
        QVERIFY(!model->threadID());
        QCOMPARE(focus.size(), 1);
        gate->open();
        drained();
        QCoreApplication::processEvents();
        QCOMPARE(model->state(), QuickAskModel::State::idle);
        QVERIFY(model->rows().isEmpty());
        QCOMPARE(svc.count("GET", "/api/events"), 0);
    }

    void aStreamingAnswerIsCancelledByNewQuestion()
    {
        svc.server.on("POST", "/api/bots/b-atlas/threads", SReply::json(R"({"id":"t-s","title":"","created_at":""})"));
        svc.server.on("POST", "/api/threads/t-s/messages",
                      SReply::json(R"({"assistant":{"id":"m1","content":"","status":"pending","kind":"text"}})"));
        svc.server.on("GET", "/api/threads/t-s/messages", SReply::json("[]"));
        ready();
        model->choose(QStringLiteral("b-atlas"));
        ask(QStringLiteral("Long one"));
        QTRY_COMPARE(svc.server.openStreams("thread:t-s"), 1);
        QTRY_COMPARE(svc.count("GET", "/api/threads/t-s/messages?limit=20"), 1);
        model->newQuestion();
        QTRY_COMPARE(svc.server.openStreams("thread:t-s"), 0);
        svc.server.pushEvent("thread:t-s", "text.delta", R"({"message_id":"m1","text":"late"})");
        QCoro::waitFor(svc.session->request<JSON>(QStringLiteral("/api/team")));
        QCoreApplication::processEvents();
        QVERIFY(model->rows().isEmpty());
        QCOMPARE(svc.count("GET", "/api/events"), 1);
    }

    // ---- Open in app -----------------------------------------------------------------------------

    void openInAppOpensTheAskedBotWithItsThread()
    {
        ready();
        const QString first = model->bots().at(0).id;
        const QString second = model->bots().at(1).id;
        std::vector<std::pair<std::optional<QString>, std::optional<QString>>> opened;
        connect(model, &QuickAskModel::openRequested, model,
                [&](const std::optional<QString> &b, const std::optional<QString> &t) { opened.emplace_back(b, t); });

        // No question: the chosen bot, no thread.
        model->choose(second);
        model->openInApp();
        QCOMPARE(opened.back().first, std::optional<QString>(second));
        QVERIFY(!opened.back().second);

        model->choose(first);
        ask(QStringLiteral("Which bot?"));
        QTRY_COMPARE(model->state(), QuickAskModel::State::completed);
        const std::optional<QString> thread = model->threadID();
        QVERIFY(thread);
        // Another chip picked after the question: the answer's bot and thread still open.
        model->choose(second);
        model->openInApp();
        QCOMPARE(opened.back().first, std::optional<QString>(first));
        QCOMPARE(opened.back().second, thread);

        // A new question forgets the old thread at once.
        auto gate = closedGate();
        svc.server.on("POST", "/api/bots/" + second.toStdString() + "/threads",
                      heldBy(gate, SReply::json(R"({"id":"t-next","title":"","created_at":""})")));
        ask(QStringLiteral("And you?"));
        QTRY_VERIFY(gate->reached());
        model->openInApp();
        QCOMPARE(opened.back().first, std::optional<QString>(second));
        QVERIFY(!opened.back().second);
        gate->open();
        QTRY_COMPARE(model->threadID(), std::optional<QString>(QStringLiteral("t-next")));

        model->openMainWindow();
        QVERIFY(!opened.back().first);
        QVERIFY(!opened.back().second);
    }
};

QTEST_GUILESS_MAIN(TestQuickAskFlow)
#include "tst_quickaskflow.moc"
