// A room on its own, against the stand-in, with no widget anywhere: the load order, paging and
// merging, the hidden rows, the live "changed" events, sending with its pending row, the add-bot
// confirmation, failures, and results that arrive after the room was left.

#include "roomfixture.h"

#include "rooms/roomconversation.h"
#include "rooms/roomoutbox.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <atomic>

using namespace roomfixture;

class TestRoomConversation : public QObject {
    Q_OBJECT
    Service svc;
    Session *session = nullptr;
    RoomConversation *conv = nullptr;

    RoomConversation *open(const QString &room = QStringLiteral("r1"))
    {
        conv = new RoomConversation(session, room);
        conv->start();
        return conv;
    }
    // Loaded, its stream open, and only the live loop still running.
    bool settled(const QString &room = QStringLiteral("r1"))
    {
        // The first page, then again once the stream opened fresh.
        return conv->room() && !conv->messages().isEmpty()
               && svc.server.openStreams(("room:" + room).toStdString()) == 1
               && svc.count("GET", ("/api/rooms/" + room + "/messages?limit=50").toStdString()) >= 2
               && conv->tasksRunning() == 2;
    }
    static QString idOf(const QJsonObject &o) { return o.value("id").toString(); }
    // How often the first page has been asked for.
    int pages() const { return svc.count("GET", "/api/rooms/r1/messages?limit=50"); }

private slots:
    void initTestCase() { QVERIFY(svc.start()); }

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

    // ---- Loading -------------------------------------------------------------------------------

    void loadsTheRoomTheBotsAndTheNewestPageInOrder()
    {
        QVERIFY(open()->room() == std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        // The stream's fresh opening loads the first page once more.
        QCOMPARE(svc.targets(),
                 (QStringList{"GET /api/bots", "GET /api/rooms/r1", "GET /api/rooms/r1/messages?limit=50",
                              "GET /api/events?room_id=r1", "GET /api/rooms/r1/messages?limit=50"}));
        QCOMPARE(conv->name(), QStringLiteral("Launch"));
        QCOMPARE(conv->rules(), QStringLiteral("Be kind."));
        QCOMPARE(ids(conv->messages()), (QStringList{"u1", "a1"}));
        QCOMPARE(conv->members().size(), 1);
        // The organisation's list replaced the session's: Nova may be added.
        QCOMPARE(conv->addable().size(), 1);
        QCOMPARE(conv->addable().first().name, QStringLiteral("Nova"));
        QVERIFY(!conv->hasMore());
    }

    void idsGoIntoPathsEncoded()
    {
        const QString id = QStringLiteral("r/1?x");
        svc.server.on("GET", "/api/rooms/r%2F1%3Fx", SReply::json(dump(roomJson(id, "Odd", {"b1"}))));
        svc.server.on("GET", "/api/rooms/r%2F1%3Fx/messages", pageReply(page({"u1"})));
        open(id);
        QTRY_VERIFY_WITH_TIMEOUT(conv->room().has_value() && svc.server.openStreams("room:" + id.toStdString()) == 1,
                                 10000);
        QCOMPARE(svc.server.requests("GET", "/api/events").front().query, std::string("room_id=r%2F1%3Fx"));
    }

    void aFailedBotListKeepsTheSessionsBots()
    {
        svc.server.on("GET", "/api/bots", SReply::error(500, "down"));
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        QCOMPARE(conv->bots().size(), 1);
        QVERIFY(conv->addable().isEmpty());
        QVERIFY(!conv->error());
    }

    void aFailedRoomStillLoadsMessagesAndFollows()
    {
        svc.server.on("GET", "/api/rooms/r1", SReply::error(403, "Not yours."));
        open();
        QTRY_VERIFY_WITH_TIMEOUT(!conv->messages().isEmpty() && svc.server.openStreams("room:r1") == 1, 10000);
        QVERIFY(!conv->room());
        QCOMPARE(conv->name(), QString());
        QVERIFY(conv->members().isEmpty());
    }

    void aFailedPageShowsItsError()
    {
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        svc.server.on("GET", "/api/rooms/r1/messages?limit=50", SReply::error(500, "Messages down."));
        svc.server.pushEvent("room:r1", "changed", R"({"what":"message"})");
        QTRY_COMPARE_WITH_TIMEOUT(conv->error(), std::optional<QString>(QStringLiteral("Messages down.")), 10000);
        QCOMPARE(ids(conv->messages()), (QStringList{"u1", "a1"}));
    }

    // ---- Following -----------------------------------------------------------------------------

    // The first page, asked for again only where the stream's rules say: a resumed connection and
    // a failed one (with messages loaded) reload nothing; a change of messages reloads once.
    void aResumedConnectionDoesNotReload()
    {
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        const int before = pages();
        svc.server.pushEvent("room:r1", "message.new", dump(botMsg("a5", "Hi")));
        QTRY_VERIFY_WITH_TIMEOUT(ids(conv->messages()).contains("a5"), 10000);
        svc.server.closeStreams(); // a clean end: reconnects after the last id
        QTRY_COMPARE_WITH_TIMEOUT(svc.server.requests("GET", "/api/events").size(), size_t(2), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(svc.server.openStreams("room:r1"), 1, 10000);
        QVERIFY(svc.server.requests("GET", "/api/events").back().query.find("after=") != std::string::npos);
        // The marker: a change of messages, which reloads once.
        svc.server.pushEvent("room:r1", "changed", R"({"what":"message"})");
        QTRY_COMPARE_WITH_TIMEOUT(pages(), before + 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(conv->tasksRunning(), 2, 10000);
        QCOMPARE(pages(), before + 1);
    }

    void aFailureWithMessagesLoadedDoesNotReload()
    {
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        const int before = pages();
        svc.server.pushEvent("room:r1", "message.new", dump(botMsg("a5", "Hi")));
        QTRY_VERIFY_WITH_TIMEOUT(ids(conv->messages()).contains("a5"), 10000);
        svc.server.once("GET", "/api/events", SReply::error(500, "down"));
        svc.server.once("GET", "/api/events", SReply::error(503, "still down"));
        svc.server.closeStreams();
        // Two failed attempts, then a connection that resumes after the last id.
        QTRY_COMPARE_WITH_TIMEOUT(svc.server.requests("GET", "/api/events").size(), size_t(4), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(svc.server.openStreams("room:r1"), 1, 10000);
        QVERIFY(svc.server.requests("GET", "/api/events").back().query.find("after=") != std::string::npos);
        svc.server.pushEvent("room:r1", "changed", R"({"what":"message"})");
        QTRY_COMPARE_WITH_TIMEOUT(pages(), before + 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(conv->tasksRunning(), 2, 10000);
        QCOMPARE(pages(), before + 1);
        QVERIFY(!conv->error());
    }

    // The service ends the stream (404): the room is looked at once more, and then nothing runs.
    void aStreamTheServiceEndsReloadsOnce()
    {
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        const int before = pages();
        svc.server.on("GET", "/api/events", SReply::error(404, "gone"));
        svc.server.closeStreams();
        QTRY_COMPARE_WITH_TIMEOUT(svc.server.requests("GET", "/api/events").size(), size_t(2), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(conv->tasksRunning(), 0, 10000);
        QCOMPARE(pages(), before + 1);
        QCOMPARE(svc.server.openStreams("room:r1"), 0);
    }

    // ---- Paging --------------------------------------------------------------------------------

    void pagesBackFromTheOldestLoadedMessageEvenWhenHidden()
    {
        QJsonArray first{botMsg("a0", "(pass)"), userMsg("u1", "hi"), botMsg("a1", "hello")};
        svc.server.on("GET", "/api/rooms/r1/messages?limit=50", pageReply(first, "true"));
        svc.server.on("GET", "/api/rooms/r1/messages?limit=50&before=a0", pageReply(page({"u-2", "a0"}), "true"));
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        QVERIFY(conv->hasMore());
        QCOMPARE(ids(conv->rows()), (QStringList{"u1", "a1"}));
        conv->loadOlder();
        QVERIFY(conv->loadingOlder());
        conv->loadOlder(); // ignored while one loads
        QTRY_VERIFY_WITH_TIMEOUT(!conv->loadingOlder(), 10000);
        QCOMPARE(svc.count("GET", "/api/rooms/r1/messages?limit=50&before=a0"), 1);
        QCOMPARE(ids(conv->messages()), (QStringList{"u-2", "a0", "u1", "a1"}));
        QVERIFY(conv->hasMore());

        // A first page that overlaps the newest keeps the older pages and the flag.
        svc.server.on("GET", "/api/rooms/r1/messages?limit=50",
                      pageReply(QJsonArray{userMsg("u1", "hi"), botMsg("a1", "hello"), userMsg("u2", "more")},
                                "false"));
        svc.server.pushEvent("room:r1", "changed", R"({"what":"message","id":"r1"})");
        QTRY_COMPARE_WITH_TIMEOUT(ids(conv->messages()), (QStringList{"u-2", "a0", "u1", "a1", "u2"}), 10000);
        QVERIFY(conv->hasMore());
    }

    void aFirstPageWithoutOverlapIsAppended()
    {
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        svc.server.on("GET", "/api/rooms/r1/messages?limit=50", pageReply(page({"u7", "a7"}), nullptr));
        svc.server.pushEvent("room:r1", "changed", R"({"what":"message"})");
        QTRY_COMPARE_WITH_TIMEOUT(ids(conv->messages()), (QStringList{"u1", "a1", "u7", "a7"}), 10000);
        // An empty page changes nothing.
        svc.server.on("GET", "/api/rooms/r1/messages?limit=50", pageReply(QJsonArray{}, "true"));
        const int before = svc.count("GET", "/api/rooms/r1/messages?limit=50");
        svc.server.pushEvent("room:r1", "changed", R"({"what":"message"})");
        QTRY_COMPARE_WITH_TIMEOUT(svc.count("GET", "/api/rooms/r1/messages?limit=50"), before + 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(conv->tasksRunning() == 2, 10000);
        QCOMPARE(ids(conv->messages()), (QStringList{"u1", "a1", "u7", "a7"}));
        QVERIFY(!conv->hasMore());
    }

    // ---- Live ----------------------------------------------------------------------------------

    void changedNeedles_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<int>("roomLoads");
        QTest::addColumn<int>("pageLoads");
        QTest::newRow("this room") << R"({"what":"room","id":"r1"})" << 1 << 0;
        QTest::newRow("another room") << R"({"what":"room","id":"r9"})" << 0 << 0;
        QTest::newRow("messages of any room") << R"({"what":"message","room":"r9"})" << 0 << 1;
        QTest::newRow("both") << R"({"what":"room","also":{"what":"message"},"id":"r1"})" << 1 << 1;
        QTest::newRow("a space after the colon") << R"({"what": "room","id":"r1"})" << 0 << 0;
    }
    void changedNeedles()
    {
        QFETCH(QString, data);
        QFETCH(int, roomLoads);
        QFETCH(int, pageLoads);
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        const int rooms = svc.count("GET", "/api/rooms/r1");
        const int pages = svc.count("GET", "/api/rooms/r1/messages?limit=50");
        // The service stores the marker below, so a page reloaded after it holds it too.
        svc.server.on("GET", "/api/rooms/r1/messages", pageReply(page({"u1", "a1", "a9"})));
        svc.server.pushEvent("room:r1", "changed", data.toStdString());
        // A marker after it: once it is applied, the change before it has asked for its reloads,
        // and they are done once none runs.
        svc.server.pushEvent("room:r1", "message.new", dump(botMsg("a9", "marker")));
        QTRY_VERIFY_WITH_TIMEOUT(ids(conv->messages()).contains("a9") && !conv->reloading()
                                     && conv->tasksRunning() == 2,
                                 10000);
        QCOMPARE(svc.count("GET", "/api/rooms/r1") - rooms, roomLoads);
        QCOMPARE(svc.count("GET", "/api/rooms/r1/messages?limit=50") - pages, pageLoads);
        if (roomLoads && pageLoads) {
            const QStringList seen = svc.targets();
            QVERIFY(seen.lastIndexOf("GET /api/rooms/r1") < seen.lastIndexOf("GET /api/rooms/r1/messages?limit=50"));
        }
    }

    void runEventsStreamIntoTheRows()
    {
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        svc.server.pushEvent("room:r1", "message.new", dump(botMsg("a5", "", "waiting")));
        QTRY_VERIFY_WITH_TIMEOUT(ids(conv->messages()).contains("a5"), 10000);
        QVERIFY(!ids(conv->rows()).contains("a5")); // waiting: hidden
        svc.server.pushEvent("room:r1", "text.delta", R"({"message_id":"a5","text":"Hel"})");
        QTRY_VERIFY_WITH_TIMEOUT(ids(conv->rows()).contains("a5"), 10000);
        QCOMPARE(conv->rows().last().content, QStringLiteral("Hel"));
    }

    void aFloodOfNeedlesReloadsOnceMoreAtMost()
    {
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        // The first reload is held and answers as the room was when it was asked; the second
        // answers as it is after the events below.
        auto first = closedGate();
        auto second = closedGate();
        auto calls = std::make_shared<std::atomic<int>>(0);
        const SReply stale = pageReply(QJsonArray{userMsg("u1", "text of u1"), botMsg("a1", "as stored")});
        const SReply fresh = pageReply(
            QJsonArray{userMsg("u1", "text of u1"), botMsg("a1", "live text, done"), botMsg("a9", "marker")});
        svc.server.on("GET", "/api/rooms/r1/messages?limit=50", standin::Handler([=](const standin::Request &) {
                          if (++*calls == 1) {
                              first->pass();
                              return stale;
                          }
                          second->pass();
                          return fresh;
                      }));
        const int pages = svc.count("GET", "/api/rooms/r1/messages?limit=50");
        for (int i = 0; i < 1000; ++i)
            svc.server.pushEvent("room:r1", "changed",
                                 dump(QJsonObject{{"what", "message"}, {"id", QString::number(i)}}));
        // While the first reload is out, the stream goes on: a reply streams into a message and a
        // new one arrives.
        svc.server.pushEvent("room:r1", "text.delta", R"({"message_id":"a1","text":"live text"})");
        svc.server.pushEvent("room:r1", "message.new", dump(botMsg("a9", "marker")));
        QTRY_VERIFY_WITH_TIMEOUT(ids(conv->messages()).contains("a9"), 10000);
        QVERIFY(first->reached());
        QVERIFY(conv->reloading());
        QCOMPARE(conv->messages().at(1).content, QStringLiteral("live text"));
        QCOMPARE(svc.count("GET", "/api/rooms/r1/messages?limit=50") - pages, 1);

        // The first page, asked for before those events, does not undo them; one more reload
        // covers every needle that came while it was out.
        first->open();
        QTRY_VERIFY_WITH_TIMEOUT(second->reached(), 10000);
        QCOMPARE(ids(conv->messages()), (QStringList{"u1", "a1", "a9"}));
        QCOMPARE(conv->messages().at(1).content, QStringLiteral("live text"));
        second->open();
        QTRY_VERIFY_WITH_TIMEOUT(!conv->reloading(), 10000);
        QCOMPARE(conv->messages().at(1).content, QStringLiteral("live text, done"));
        // A marker after the flood: nothing else was asked for.
        svc.server.pushEvent("room:r1", "changed", R"({"what":"room","id":"r1"})");
        QTRY_COMPARE_WITH_TIMEOUT(svc.count("GET", "/api/rooms/r1"), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!conv->reloading(), 10000);
        QCOMPARE(svc.count("GET", "/api/rooms/r1/messages?limit=50") - pages, 2);
    }

    // ---- Sending -------------------------------------------------------------------------------

    void sendsTheExactBodyWithAPendingRow()
    {
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        auto gate = closedGate();
        const QJsonObject sent{{"message", userMsg("u9", "hello")},
                               {"replies", QJsonArray{botMsg("a9", "", "pending")}}};
        svc.server.on("POST", "/api/rooms/r1/messages", heldBy(gate, SReply::json(dump(sent))));
        conv->setDraft(QStringLiteral("  hello \n"));
        conv->send();
        QCOMPARE(conv->draft(), QString());
        QCOMPARE(conv->outgoing().size(), 1);
        const Message row = conv->outgoing().first().message;
        QVERIFY(
            QRegularExpression(QStringLiteral("^pending-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                .match(row.id)
                .hasMatch());
        QCOMPARE(row.userId, std::optional<QString>(QStringLiteral("u1")));
        QCOMPARE(row.status, QStringLiteral("sending"));
        QCOMPARE(row.kind, QStringLiteral("text"));
        QVERIFY(!row.role && !row.attachments);
        QCOMPARE(conv->rows().last().id, row.id);
        QTRY_VERIFY_WITH_TIMEOUT(gate->reached(), 10000);
        QCOMPARE(svc.lastBody("POST", "/api/rooms/r1/messages"), (QJsonObject{{"content", "hello"}}));
        gate->open();
        QTRY_VERIFY_WITH_TIMEOUT(conv->outgoing().isEmpty(), 10000);
        QCOMPARE(ids(conv->messages()), (QStringList{"u1", "a1", "u9", "a9"}));
        // No "@": no reloads.
        QCOMPARE(svc.count("GET", "/api/rooms/r1"), 1);
    }

    void aStoredPostOutlivesAPageAskedBeforeIt()
    {
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        auto gate = closedGate();
        svc.server.on("GET", "/api/rooms/r1/messages", heldBy(gate, pageReply(page({"u1", "a1"}))));
        svc.server.on("POST", "/api/rooms/r1/messages",
                      SReply::json(dump(QJsonObject{{"message", userMsg("u9", "hello")}, {"replies", QJsonArray{}}})));
        svc.server.pushEvent("room:r1", "changed", R"({"what":"message"})");
        QTRY_VERIFY_WITH_TIMEOUT(gate->reached(), 10000);
        conv->setDraft(QStringLiteral("hello"));
        conv->send();
        QTRY_VERIFY_WITH_TIMEOUT(conv->outgoing().isEmpty(), 10000);
        gate->open();
        QTRY_VERIFY_WITH_TIMEOUT(!conv->reloading(), 10000);
        QCOMPARE(ids(conv->rows()), (QStringList{"u1", "a1", "u9"}));
    }

    void aWhitespaceDraftSendsNothing()
    {
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        conv->setDraft(QStringLiteral("  \n "));
        conv->send();
        QCOMPARE(conv->draft(), QStringLiteral("  \n "));
        QVERIFY(conv->outgoing().isEmpty());
    }

    void attachmentIds_data()
    {
        QTest::addColumn<QList<Attachment>>("files");
        QTest::addColumn<QJsonObject>("body");
        Attachment withId;
        withId.id = QStringLiteral("f1");
        Attachment without;
        without.filename = QStringLiteral("a.png");
        QTest::newRow("only attachments")
            << QList<Attachment>{withId, without} << QJsonObject{{"content", ""}, {"attachment_ids", QJsonArray{"f1"}}};
        QTest::newRow("none with an id") << QList<Attachment>{without}
                                         << QJsonObject{{"content", ""}, {"attachment_ids", QJsonArray{}}};
    }
    void attachmentIds()
    {
        QFETCH(QList<Attachment>, files);
        QFETCH(QJsonObject, body);
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        svc.server.on("POST", "/api/rooms/r1/messages",
                      SReply::json(dump(QJsonObject{{"message", userMsg("u9", "")}, {"replies", QJsonArray{}}})));
        conv->setFiles(files);
        conv->send();
        QVERIFY(conv->files().isEmpty());
        QCOMPARE(conv->outgoing().first().message.attachments, std::optional(files));
        QTRY_VERIFY_WITH_TIMEOUT(conv->outgoing().isEmpty(), 10000);
        QCOMPARE(svc.lastBody("POST", "/api/rooms/r1/messages"), body);
    }

    void aMentionOfAnAddableBotAsksFirst()
    {
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        svc.server.on("POST", "/api/rooms/r1/messages",
                      SReply::json(
                          dump(QJsonObject{{"message", userMsg("u9", "hi @nova")}, {"replies", QJsonArray{}}})));
        conv->setDraft(QStringLiteral("hi @nova"));
        conv->send();
        QCOMPARE(conv->confirm().size(), 1);
        QCOMPARE(conv->confirm().first().name, QStringLiteral("Nova"));
        QCOMPARE(conv->draft(), QStringLiteral("hi @nova"));
        QVERIFY(conv->outgoing().isEmpty());

        // Cancelled: nothing sent, the draft stays.
        conv->answerConfirm(false);
        QVERIFY(conv->confirm().isEmpty());
        QCOMPARE(conv->draft(), QStringLiteral("hi @nova"));

        // Asked again; an edit withdraws the question.
        conv->send();
        QCOMPARE(conv->confirm().size(), 1);
        conv->setDraft(QStringLiteral("hi @nova!"));
        QVERIFY(conv->confirm().isEmpty());
        conv->send();
        QCOMPARE(conv->confirm().size(), 1);
        QCOMPARE(svc.count("POST", "/api/rooms/r1/messages"), 0);

        // Add & Send: posted with the mention in the text; the room and page load again.
        const int rooms = svc.count("GET", "/api/rooms/r1");
        const int pages = svc.count("GET", "/api/rooms/r1/messages?limit=50");
        svc.server.on("GET", "/api/rooms/r1", SReply::json(dump(roomJson("r1", "Launch", {"b1", "b2"}))));
        conv->answerConfirm(true);
        QVERIFY(conv->confirm().isEmpty());
        QCOMPARE(conv->draft(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(svc.count("GET", "/api/rooms/r1/messages?limit=50"), pages + 1, 10000);
        QCOMPARE(svc.lastBody("POST", "/api/rooms/r1/messages"), (QJsonObject{{"content", "hi @nova!"}}));
        QTRY_COMPARE_WITH_TIMEOUT(svc.count("GET", "/api/rooms/r1"), rooms + 1, 10000);
        const QStringList seen = svc.targets();
        QVERIFY(seen.lastIndexOf("POST /api/rooms/r1/messages") < seen.lastIndexOf("GET /api/rooms/r1"));
        QTRY_COMPARE_WITH_TIMEOUT(conv->members().size(), 2, 10000);
        QVERIFY(conv->addable().isEmpty());
    }

    void aSecondSendOfTheSameMentionGoesAhead()
    {
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        svc.server.on("POST", "/api/rooms/r1/messages",
                      SReply::json(dump(QJsonObject{{"message", userMsg("u9", "@Nova")}, {"replies", QJsonArray{}}})));
        conv->setDraft(QStringLiteral("@Nova"));
        conv->send();
        QCOMPARE(conv->confirm().size(), 1);
        conv->send();
        QVERIFY(conv->confirm().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(svc.count("POST", "/api/rooms/r1/messages"), 1, 10000);
    }

    void anAtWithoutABotStillReloads()
    {
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        svc.server.on("POST", "/api/rooms/r1/messages",
                      SReply::json(dump(QJsonObject{{"message", userMsg("u9", "x")}, {"replies", QJsonArray{}}})));
        const int rooms = svc.count("GET", "/api/rooms/r1");
        const int pages = svc.count("GET", "/api/rooms/r1/messages?limit=50");
        conv->setDraft(QStringLiteral("mail ann@example.com, @Atlas"));
        conv->send();
        QVERIFY(conv->confirm().isEmpty()); // Atlas is a member
        QTRY_COMPARE_WITH_TIMEOUT(svc.count("GET", "/api/rooms/r1"), rooms + 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(svc.count("GET", "/api/rooms/r1/messages?limit=50"), pages + 1, 10000);
    }

    void theStreamsCopyIsNotAddedTwice()
    {
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        auto gate = closedGate();
        const QJsonObject sent{{"message", userMsg("u9", "hello")}, {"replies", QJsonArray{}}};
        svc.server.on("POST", "/api/rooms/r1/messages", heldBy(gate, SReply::json(dump(sent))));
        conv->setDraft(QStringLiteral("hello"));
        conv->send();
        QTRY_VERIFY_WITH_TIMEOUT(gate->reached(), 10000);
        svc.server.pushEvent("room:r1", "message.new", dump(userMsg("u9", "hello")));
        QTRY_VERIFY_WITH_TIMEOUT(ids(conv->messages()).contains("u9"), 10000);
        gate->open();
        QTRY_VERIFY_WITH_TIMEOUT(conv->outgoing().isEmpty(), 10000);
        QCOMPARE(ids(conv->messages()), (QStringList{"u1", "a1", "u9"}));
    }

    void aFailedSendComesBackIntoAnEmptyComposer()
    {
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        svc.server.on("POST", "/api/rooms/r1/messages", SReply::error(500, "Room is read-only."));
        Attachment f;
        f.id = QStringLiteral("f1");
        conv->setFiles({f});
        conv->setDraft(QStringLiteral("hello"));
        conv->send();
        QTRY_VERIFY_WITH_TIMEOUT(conv->outgoing().isEmpty(), 10000);
        QCOMPARE(conv->draft(), QStringLiteral("hello"));
        QCOMPARE(conv->files(), QList<Attachment>{f});
        QCOMPARE(conv->error(), std::optional<QString>(QStringLiteral("Room is read-only.")));
    }

    void aFailedSendWhileTypingKeepsBoth_data()
    {
        QTest::addColumn<bool>("putBack");
        QTest::newRow("put back") << true;
        QTest::newRow("dismissed") << false;
    }
    void aFailedSendWhileTypingKeepsBoth()
    {
        QFETCH(bool, putBack);
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        auto gate = closedGate();
        svc.server.on("POST", "/api/rooms/r1/messages", heldBy(gate, SReply::error(500, "Nope.")));
        Attachment f;
        f.id = QStringLiteral("f1");
        conv->setFiles({f});
        conv->setDraft(QStringLiteral("first"));
        conv->send();
        QTRY_VERIFY_WITH_TIMEOUT(gate->reached(), 10000);
        conv->setDraft(QStringLiteral("second"));
        gate->open();
        QTRY_VERIFY_WITH_TIMEOUT(!conv->outgoing().isEmpty() && isFailedSend(conv->outgoing().first().message), 10000);
        // The new draft stays, and so does the failed send, as a row that says why.
        QCOMPARE(conv->draft(), QStringLiteral("second"));
        QCOMPARE(conv->error(), std::optional<QString>(QStringLiteral("Nope.")));
        QCOMPARE(conv->outgoing().size(), 1);
        const Message failed = conv->rows().last();
        QVERIFY(isFailedSend(failed));
        QCOMPARE(failed.content, QStringLiteral("first"));
        QCOMPARE(failed.error, std::optional<QString>(QStringLiteral("Nope.")));
        QCOMPARE(failed.attachments, std::optional(QList<Attachment>{f}));
        if (putBack) {
            conv->restoreFailed(failed.id);
            QCOMPARE(conv->draft(), QStringLiteral("second\nfirst"));
            QCOMPARE(conv->files(), QList<Attachment>{f});
        } else {
            conv->dismissFailed(failed.id);
            QCOMPARE(conv->draft(), QStringLiteral("second"));
        }
        QVERIFY(conv->outgoing().isEmpty());
        QVERIFY(!ids(conv->rows()).contains(failed.id));
    }

    void aReplyThatIsNotASentRecordFails()
    {
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        svc.server.on("POST", "/api/rooms/r1/messages",
                      SReply::json(dump(QJsonObject{{"message", userMsg("u9", "x")}})));
        conv->setDraft(QStringLiteral("hello"));
        conv->send();
        QTRY_VERIFY_WITH_TIMEOUT(conv->error().has_value(), 10000);
        QCOMPARE(conv->draft(), QStringLiteral("hello"));
    }

    // ---- Leaving the room ----------------------------------------------------------------------

    void lateResultsEndWithTheRoom()
    {
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        auto postGate = closedGate();
        auto pageGate = closedGate();
        svc.server.on("POST", "/api/rooms/r1/messages", heldBy(postGate, SReply::error(500, "Too late.")));
        svc.server.on("GET", "/api/rooms/r1/messages?limit=50&before=u1", heldBy(pageGate, pageReply(page({"u0"}))));
        svc.server.on("GET", "/api/rooms/r1/messages?limit=50", pageReply(page({"u1", "a1"}), "true"));
        svc.server.pushEvent("room:r1", "changed", R"({"what":"message"})");
        QTRY_VERIFY_WITH_TIMEOUT(conv->hasMore(), 10000);
        conv->loadOlder();
        conv->setDraft(QStringLiteral("for room one"));
        conv->send();
        QTRY_VERIFY_WITH_TIMEOUT(postGate->reached() && pageGate->reached(), 10000);

        // The user goes to another room: a fresh room, and room one's loads end with its object.
        QPointer<RoomConversation> old = conv;
        delete conv;
        conv = new RoomConversation(session, QStringLiteral("r2"));
        conv->start();
        QTRY_VERIFY_WITH_TIMEOUT(settled(QStringLiteral("r2")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(svc.server.openStreams("room:r1"), 0, 10000);
        RoomOutbox *outbox = RoomOutbox::of(session);
        QCOMPARE(outbox->postsRunning(), 1);
        postGate->open();
        pageGate->open();
        // The post's answer has come once the outbox has no post left.
        QTRY_COMPARE_WITH_TIMEOUT(outbox->postsRunning(), 0, 10000);
        QVERIFY(!old);
        QCOMPARE(conv->draft(), QString());
        QVERIFY(!conv->error());
        QCOMPARE(ids(conv->messages()), (QStringList{"u20", "a20"}));
        QVERIFY(conv->outgoing().isEmpty());

        // Back in room one, the failed send waits there with its text, to be put back.
        delete conv;
        conv = new RoomConversation(session, QStringLiteral("r1"));
        conv->start();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        const Message failed = conv->rows().last();
        QVERIFY(isFailedSend(failed));
        QCOMPARE(failed.content, QStringLiteral("for room one"));
        QCOMPARE(failed.error, std::optional<QString>(QStringLiteral("Too late.")));
        conv->restoreFailed(failed.id);
        QCOMPARE(conv->draft(), QStringLiteral("for room one"));
        QVERIFY(conv->outgoing().isEmpty());
    }

    void aSignOutDropsTheFailedSends()
    {
        open();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        svc.server.on("POST", "/api/rooms/r1/messages", SReply::error(500, "Nope."));
        conv->setDraft(QStringLiteral("first"));
        conv->send();
        conv->setDraft(QStringLiteral("second"));
        QTRY_VERIFY_WITH_TIMEOUT(!conv->outgoing().isEmpty() && isFailedSend(conv->outgoing().first().message), 10000);
        session->account()->resetLocal();
        QVERIFY(conv->outgoing().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRoomConversation)
#include "tst_roomconversation.moc"
