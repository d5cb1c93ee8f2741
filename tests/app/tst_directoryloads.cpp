// The organisation's bots and rooms are loaded once per session, not once per view: two main
// windows, their sidebars, their chats and their floating job cards read the session's directory,
// and the service sees one bot list load per reason. Open chats and rooms follow the board: a
// renamed or deleted bot shows in the chat's header, a deleted thread or room is closed. The
// palette, Quick Ask and the Notifications pane read the same list: with every view alive, a
// renamed or added bot or a deleted room shows in each, for one load of the changed list.

#include "app/appstores.h"
#include "app/mainsplit.h"
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "app/sidebarview.h"
#include "chat/macchatview.h"
#include "devicejobs/devicejobstore.h"
#include "devicejobs/jobcards.h"
#include "inbox/inboxstore.h"
#include "palette/palettemodel.h"
#include "quickask/quickaskmodel.h"
#include "rooms/macroomview.h"
#include "rooms/roomconversation.h"
#include "session/directory.h"
#include "settings/notificationspane.h"
#include "settings/settingsform.h"

#include "appfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>

#include <algorithm>

using namespace appfixture;
using SReply = standin::Reply;

namespace {

std::string botList(const QList<std::pair<QString, QString>> &bots)
{
    QJsonArray array;
    for (const auto &[id, name] : bots)
        array.append(QJsonObject{
            {"id", id}, {"name", name}, {"role", "Helper"}, {"pinned", false}, {"color", "bleu"}, {"shape", "idle"}});
    return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

std::string changed(const char *what, const QString &id, bool deleted)
{
    QJsonObject data{{"what", what}, {"id", id}};
    if (deleted)
        data.insert(QStringLiteral("op"), QStringLiteral("delete"));
    return QJsonDocument(QJsonObject{{"data", data}}).toJson(QJsonDocument::Compact).toStdString();
}

using ListedBot = std::pair<QString, QString>; // id, name

// The demo organisation's bots, as the stand-in lists them.
const QList<ListedBot> demoBots = {{"b-atlas", "Atlas"}, {"b-quill", "Quill"}, {"b-ledger", "Ledger"},
                                   {"b-scout", "Scout"}, {"b-forge", "Forge"}, {"b-pixel", "Pixel"},
                                   {"b-relay", "Relay"}};

std::string roomList(const QStringList &ids)
{
    QJsonArray array;
    for (const QString &id : ids)
        array.append(QJsonObject{{"id", id},
                                 {"name", id},
                                 {"bots", QJsonArray{QJsonObject{{"id", "b-atlas"}, {"name", "Atlas"}}}}});
    return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

QStringList sortedNames(const QList<Bot> &bots)
{
    QStringList out;
    for (const Bot &b : bots)
        out << b.name;
    out.sort();
    return out;
}

QStringList sortedNames(const QList<ListedBot> &bots)
{
    QStringList out;
    for (const auto &row : bots)
        out << row.second;
    out.sort();
    return out;
}

// The names of the pane's "Muted bots" switches.
QStringList mutedNames(const NotificationsPane &pane)
{
    QStringList out;
    for (const auto *sw : pane.findChildren<settingsform::Switch *>(QRegularExpression(QStringLiteral("^muted:"))))
        out << sw->accessibleDescription();
    out.sort();
    return out;
}

QStringList paletteBotNames(const CommandPaletteModel &palette)
{
    QStringList out;
    for (const CommandPaletteModel::Item &item : palette.items()) {
        if (item.target && item.target->isBot())
            out << item.name;
    }
    out.sort();
    return out;
}

} // namespace

Q_DECLARE_METATYPE(QList<ListedBot>)

class TestDirectoryLoads : public QObject {
    Q_OBJECT
    Service service;
    Session *session = nullptr;
    InboxStore *inbox = nullptr;
    AppStores *stores = nullptr;
    DeviceJobStore *jobs = nullptr;
    QObject *boardOwner = nullptr;

    std::unique_ptr<MainWindow> makeWindow(Navigator *nav)
    {
        AppServices services;
        QPointer<DeviceJobStore> store = jobs;
        QPointer<Session> s = session;
        services.floatingJobs = [s, store](FloatingDeviceJobs::Open open, QWidget *owner) -> QWidget * {
            return new FloatingDeviceJobs(s, store, std::move(open), owner);
        };
        auto window = std::make_unique<MainWindow>(session, nav, stores, services);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->resize(1100, 700);
        window->show();
        return window;
    }

    static SidebarView *sidebarOf(MainWindow &window)
    {
        return window.mainSplit() ? qobject_cast<SidebarView *>(window.mainSplit()->sidebar()) : nullptr;
    }
    template <class View>
    static View *detailOf(MainWindow &window)
    {
        return window.mainSplit() ? qobject_cast<View *>(window.mainSplit()->detail()) : nullptr;
    }

    int botLoads() const { return service.count("GET", "/api/bots"); }

    // The windows' stores open the board once the session is ready; without them, the test does.
    void startBoard()
    {
        if (!QTest::qWaitFor([this] { return service.server.openStreams("board") > 0; }, 2000)) {
            boardOwner = new QObject(this);
            session->board()->connectBoard(boardOwner);
        }
        QTRY_COMPARE(service.server.openStreams("board"), 1);
        // The stand-in counts the stream open before the client has read its answer: the open's
        // refresh has begun once the thread counter, which only a board flush moves, has moved,
        // and it is over once nothing is pending or out.
        QTRY_VERIFY(session->board()->threadsVersion() > 0);
        QTRY_VERIFY(session->board()->pending().isEmpty());
        QTRY_COMPARE(session->api()->inFlight(), 0);
    }

    // Lets a "changed" event through its quarter-second coalescing and the loads it starts.
    void settle()
    {
        QTRY_VERIFY(session->board()->pending().isEmpty());
        QTRY_COMPARE(session->api()->inFlight(), 0);
    }

private slots:
    void initTestCase() { QVERIFY(service.start()); }

    void init()
    {
        QTRY_COMPARE(service.server.openStreams(), 0);
        service.reset();
        session = service.newSession(QStringLiteral("directory"));
        Service::giveDemoCookie(session);
        inbox = new InboxStore(session);
        jobs = new DeviceJobStore(session);
        stores = new AppStores(session, inbox, jobs);
    }

    void cleanup()
    {
        delete boardOwner;
        boardOwner = nullptr;
        delete stores;
        delete jobs;
        delete inbox;
        delete session;
        stores = nullptr;
        jobs = nullptr;
        inbox = nullptr;
        session = nullptr;
    }

    void oneLoadPerReason()
    {
        wait(session->account()->boot()); // start-up
        QCOMPARE(session->phase(), Session::Phase::ready);
        Navigator navA, navB;
        navA.setSelection(MacSelection::bot(QStringLiteral("b-atlas")));
        navB.setSelection(MacSelection::bot(QStringLiteral("b-atlas")));
        auto first = makeWindow(&navA);
        auto second = makeWindow(&navB);
        QTRY_VERIFY(sidebarOf(*first) && sidebarOf(*second));
        QTRY_VERIFY(!sidebarOf(*first)->model()->bots().isEmpty() && !sidebarOf(*second)->model()->bots().isEmpty());
        QTRY_VERIFY(!sidebarOf(*first)->model()->rooms().isEmpty() && !sidebarOf(*second)->model()->rooms().isEmpty());
        QTRY_VERIFY(detailOf<MacChatView>(*first) && detailOf<MacChatView>(*second));
        MacChatView *chatA = detailOf<MacChatView>(*first);
        MacChatView *chatB = detailOf<MacChatView>(*second);
        QTRY_VERIFY(chatA->conversation()->bot() && chatB->conversation()->bot());
        QCOMPARE(service.count("GET", "/api/bots/b-atlas"), 0); // the chats found it listed

        // Start-up: one load each, for both windows, their sidebars, chats and cards; the board's
        // first open loads nothing the directory already holds.
        startBoard();
        QCOMPARE(botLoads(), 1);
        QCOMPARE(service.count("GET", "/api/rooms"), 1);

        // A bot was renamed: one load, and both open chats show the new name.
        service.server.on("GET", "/api/bots",
                          SReply::json(botList({{"b-atlas", "Atlas Prime"}, {"b-quill", "Quill"}})));
        service.server.pushEvent("board", "changed", changed("bot", QStringLiteral("b-atlas"), false));
        QTRY_COMPARE(chatA->conversation()->bot() ? chatA->conversation()->bot()->name : QString(),
                     QStringLiteral("Atlas Prime"));
        QTRY_COMPARE(chatB->conversation()->bot() ? chatB->conversation()->bot()->name : QString(),
                     QStringLiteral("Atlas Prime"));
        settle();
        QCOMPARE(botLoads(), 2);
        QCOMPARE(sidebarOf(*first)->model()->bots().size(), 2);
        QCOMPARE(sidebarOf(*second)->model()->bots().size(), 2);

        // The bot was deleted: both headers fall back to no bot.
        service.server.on("GET", "/api/bots", SReply::json(botList({{"b-quill", "Quill"}})));
        service.server.pushEvent("board", "changed", changed("bot", QStringLiteral("b-atlas"), true));
        QTRY_VERIFY(!chatA->conversation()->bot() && !chatB->conversation()->bot());
        settle();
        QCOMPARE(botLoads(), 3);
    }

    // A main split made for a signed-in session asks for the rooms while it is built, beside the
    // start-up's bots, rather than when its sidebar is first shown; the sidebar joins that load.
    void roomsGoOutWithTheSignedInScreen()
    {
        wait(session->account()->boot());
        QCOMPARE(session->phase(), Session::Phase::ready);
        QCOMPARE(service.count("GET", "/api/rooms"), 0);
        Navigator nav;
        MainSplit split(session, &nav, AppServices{});
        QTRY_COMPARE(service.count("GET", "/api/rooms"), 1);
        split.resize(1100, 700);
        split.show();
        SidebarView *sidebar = qobject_cast<SidebarView *>(split.sidebar());
        QVERIFY(sidebar);
        QTRY_VERIFY(!sidebar->model()->rooms().isEmpty());
        settle();
        QCOMPARE(service.count("GET", "/api/rooms"), 1);
        QCOMPARE(botLoads(), 1);
    }

    void openChatLearnsItsThreadWasDeleted()
    {
        wait(session->account()->boot());
        Navigator nav;
        nav.setSelection(MacSelection::bot(QStringLiteral("b-atlas")));
        auto window = makeWindow(&nav);
        QTRY_VERIFY(detailOf<MacChatView>(*window));
        MacChatView *chat = detailOf<MacChatView>(*window);
        QTRY_VERIFY(chat->conversation()->thread());
        const QString thread = *chat->conversation()->thread();
        QTRY_VERIFY(!chat->conversation()->messages().isEmpty());
        QTRY_COMPARE(service.server.openStreams("thread:" + thread.toStdString()), 1);
        startBoard();

        // Another thread's deletion leaves this one alone.
        service.server.pushEvent("board", "changed", changed("thread", QStringLiteral("t-elsewhere"), true));
        settle();
        QCOMPARE(chat->conversation()->thread(), std::optional<QString>(thread));
        QVERIFY(!chat->conversation()->messages().isEmpty());

        // A change of threads brings this one's details again.
        const int details = service.count("GET", "/api/threads/" + thread.toStdString());
        service.server.pushEvent("board", "changed", changed("thread", thread, false));
        QTRY_COMPARE(service.count("GET", "/api/threads/" + thread.toStdString()), details + 1);
        settle();

        service.server.pushEvent("board", "changed", changed("thread", thread, true));
        QTRY_VERIFY(!chat->conversation()->thread());
        QVERIFY(chat->conversation()->messages().isEmpty());
        QVERIFY(!chat->conversation()->info());
        QTRY_COMPARE(service.server.openStreams("thread:" + thread.toStdString()), 0);
        settle();
        QVERIFY(!chat->conversation()->thread());
    }

    void openRoomLearnsItWasDeleted()
    {
        wait(session->account()->boot());
        Navigator nav;
        nav.setSelection(MacSelection::room(QStringLiteral("r-launch")));
        auto window = makeWindow(&nav);
        QTRY_VERIFY(detailOf<MacRoomView>(*window));
        RoomConversation *room = detailOf<MacRoomView>(*window)->conversation();
        QTRY_VERIFY(room->room());
        QTRY_COMPARE(service.server.openStreams("room:r-launch"), 1);
        startBoard();

        // A change of rooms brings the room's record again.
        const int records = service.count("GET", "/api/rooms/r-launch");
        service.server.pushEvent("board", "changed", changed("room", QStringLiteral("r-launch"), false));
        QTRY_COMPARE(service.count("GET", "/api/rooms/r-launch"), records + 1);
        settle();

        service.server.pushEvent("board", "changed", changed("room", QStringLiteral("r-launch"), true));
        QTRY_VERIFY(room->isClosed());
        QVERIFY(!room->room());
        QVERIFY(room->messages().isEmpty());
        QTRY_COMPARE(service.server.openStreams("room:r-launch"), 0);
        // Nothing brings it back.
        service.server.pushEvent("board", "changed", changed("room", QStringLiteral("r-launch"), false));
        settle();
        QVERIFY(!room->room());
    }

    void everyViewFollowsTheBoard_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QList<ListedBot>>("bots"); // served after the event; empty: the demo's
        QTest::addColumn<QStringList>("rooms");     // served after the event; empty: the demo's
        QTest::addColumn<QString>("chatHeader");    // the open chat's bot afterwards

        QList<ListedBot> renamed = demoBots;
        renamed[0].second = QStringLiteral("Atlas Prime");
        QList<ListedBot> added = demoBots;
        added << ListedBot{QStringLiteral("b-nova"), QStringLiteral("Nova")};
        QTest::newRow("bot renamed") << "bot"
                                     << "b-atlas" << false << renamed << QStringList() << "Atlas Prime";
        QTest::newRow("bot added") << "bot"
                                   << "b-nova" << false << added << QStringList() << "Atlas";
        QTest::newRow("room deleted") << "room"
                                      << "r-launch" << true << QList<ListedBot>() << QStringList{"r-ops", "r-design"}
                                      << "Atlas";
    }
    void everyViewFollowsTheBoard()
    {
        QFETCH(QString, what);
        QFETCH(QString, id);
        QFETCH(bool, deleted);
        QFETCH(QList<ListedBot>, bots);
        QFETCH(QStringList, rooms);
        QFETCH(QString, chatHeader);

        wait(session->account()->boot());
        QCOMPARE(session->phase(), Session::Phase::ready);
        Navigator chatNav, roomNav;
        chatNav.setSelection(MacSelection::bot(QStringLiteral("b-atlas")));
        roomNav.setSelection(MacSelection::room(QStringLiteral("r-launch")));
        auto chatWindow = makeWindow(&chatNav);
        auto roomWindow = makeWindow(&roomNav);
        QTRY_VERIFY(sidebarOf(*chatWindow) && detailOf<MacChatView>(*chatWindow) && detailOf<MacRoomView>(*roomWindow));
        SidebarView *sidebar = sidebarOf(*chatWindow);
        MacChatView *chat = detailOf<MacChatView>(*chatWindow);
        RoomConversation *room = detailOf<MacRoomView>(*roomWindow)->conversation();

        CommandPaletteModel palette(session, CommandPaletteModel::Hooks{});
        QSignalSpy paletteLoaded(&palette, &CommandPaletteModel::loadFinished);
        palette.load();
        QuickAskModel quickAsk(session);
        quickAsk.start();
        SettingsEnv env;
        env.session = session;
        NotificationsPane pane(env);
        QSignalSpy paneBots(&pane, &NotificationsPane::botsLoaded);
        pane.show();

        const QStringList before = sortedNames(demoBots);
        QTRY_COMPARE(sortedNames(sidebar->model()->bots()), before);
        QTRY_VERIFY(!sidebar->model()->rooms().isEmpty());
        QTRY_VERIFY(paletteLoaded.size() > 0);
        QCOMPARE(paletteBotNames(palette), before);
        QTRY_COMPARE(sortedNames(quickAsk.bots()), before);
        QTRY_VERIFY(paneBots.size() > 0);
        QCOMPARE(mutedNames(pane), before);
        QTRY_VERIFY(chat->conversation()->bot());
        QTRY_VERIFY(room->room());
        QTRY_COMPARE(room->bots().value(QStringLiteral("b-atlas")).name, QStringLiteral("Atlas"));

        startBoard();
        const int botLoads = service.count("GET", "/api/bots");
        const int roomLoads = service.count("GET", "/api/rooms");

        if (!bots.isEmpty())
            service.server.on("GET", "/api/bots", SReply::json(botList(bots)));
        if (!rooms.isEmpty())
            service.server.on("GET", "/api/rooms", SReply::json(roomList(rooms)));
        service.server.pushEvent("board", "changed", changed(what.toLatin1().constData(), id, deleted));

        if (what == u"bot") {
            const QStringList after = sortedNames(bots);
            QTRY_COMPARE(sortedNames(session->directory()->bots()), after);
            QTRY_COMPARE(sortedNames(sidebar->model()->bots()), after);
            QTRY_COMPARE(paletteBotNames(palette), after);
            QTRY_COMPARE(sortedNames(palette.bots()), after);
            QTRY_COMPARE(sortedNames(quickAsk.bots()), after);
            QTRY_COMPARE(mutedNames(pane), after);
            QTRY_COMPARE(chat->conversation()->bot() ? chat->conversation()->bot()->name : QString(), chatHeader);
            for (const auto &[botId, name] : std::as_const(bots))
                QTRY_COMPARE(room->bots().value(botId).name, name);
            settle();
            QCOMPARE(service.count("GET", "/api/bots"), botLoads + 1);
            QCOMPARE(service.count("GET", "/api/rooms"), roomLoads);
        } else {
            QTRY_VERIFY(room->isClosed());
            QVERIFY(!room->room());
            QTRY_VERIFY(std::none_of(sidebar->model()->rooms().cbegin(), sidebar->model()->rooms().cend(),
                                     [&](const Room &r) { return r.id == id; }));
            QTRY_VERIFY(!session->directory()->room(id));
            settle();
            QCOMPARE(sidebar->model()->rooms().size(), rooms.size());
            // Nothing that lists bots changed or asked again.
            QCOMPARE(service.count("GET", "/api/rooms"), roomLoads + 1);
            QCOMPARE(service.count("GET", "/api/bots"), botLoads);
            QCOMPARE(sortedNames(quickAsk.bots()), before);
            QCOMPARE(mutedNames(pane), before);
            QCOMPARE(paletteBotNames(palette), before);
            QCOMPARE(chat->conversation()->bot() ? chat->conversation()->bot()->name : QString(), chatHeader);
        }
    }
};

QTEST_MAIN(TestDirectoryLoads)
#include "tst_directoryloads.moc"
