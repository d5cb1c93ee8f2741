#include "app/accountfooter.h"
#include "app/navigator.h"
#include "app/pinnedtiles.h"
#include "app/sidebarrows.h"
#include "app/sidebarstyles.h"
#include "app/sidebarview.h"
#include "chat/macbotinfo.h"
#include "platform/preferences.h"
#include "platform/timescale.h"
#include "session/directory.h"
#include "session/session.h"
#include "standin/standin.h"
#include "support/testsupport.h"
#include "ui/motion.h"
#include "ui/sidebaritem.h"
#include "ui/theme.h"
#include "support/answergate.h"

#include <QAccessible>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <QCoroTask>

#include <memory>

using SReply = standin::Reply;

using testsupport::AnswerGate;

namespace {

Bot makeBot(const QString &id, const QString &name, const QJsonObject &extra = {})
{
    QJsonObject o{{"id", id},        {"name", name},    {"role", "Helper"},
                  {"pinned", false}, {"color", "bleu"}, {"shape", "idle"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    Bot b;
    b.id = o.value("id").toString();
    b.name = o.value("name").toString();
    b.role = o.value("role").toString();
    b.color = o.value("color").toString();
    b.shape = o.value("shape").toString();
    if (o.contains("visibility"))
        b.visibility = o.value("visibility").toString();
    if (o.contains("is_primary"))
        b.isPrimary = o.value("is_primary").toBool();
    if (o.contains("last_message"))
        b.lastMessage = Bot::LastMessage{o.value("last_message").toObject().value("content").toString(), std::nullopt};
    return b;
}

QJsonObject botObject(const Bot &b)
{
    QJsonObject o{{"id", b.id},      {"name", b.name},   {"role", b.role},
                  {"pinned", false}, {"color", b.color}, {"shape", b.shape}};
    if (b.isPrimary)
        o.insert("is_primary", *b.isPrimary);
    if (b.visibility)
        o.insert("visibility", *b.visibility);
    if (b.lastMessage)
        o.insert("last_message", QJsonObject{{"content", b.lastMessage->content}});
    return o;
}

// "a,b*,c": bots a, b and c in that order, b the primary one.
QList<Bot> botsFrom(const QString &list)
{
    QList<Bot> bots;
    for (QString id : list.split(',', Qt::SkipEmptyParts)) {
        const bool primary = id.endsWith('*');
        if (primary)
            id.chop(1);
        bots << makeBot(id, id.toUpper(), primary ? QJsonObject{{"is_primary", true}} : QJsonObject{});
    }
    return bots;
}

std::string botsJson(const QList<Bot> &bots)
{
    QJsonArray array;
    for (const Bot &b : bots)
        array.append(botObject(b));
    return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

Room makeRoom(const QString &id, const QString &name, const QStringList &members,
              std::optional<QString> last = std::nullopt, std::optional<bool> unread = std::nullopt)
{
    Room r;
    r.id = id;
    r.name = name;
    for (const QString &m : members)
        r.bots << Room::Member{m, m.toUpper()};
    if (last)
        r.lastMessage = Bot::LastMessage{*last, std::nullopt};
    r.unread = unread;
    return r;
}

std::string roomsJson(const QList<Room> &rooms)
{
    QJsonArray array;
    for (const Room &r : rooms) {
        QJsonArray members;
        for (const Room::Member &m : r.bots)
            members.append(QJsonObject{{"id", m.id}, {"name", m.name}});
        QJsonObject o{{"id", r.id}, {"name", r.name}, {"bots", members}};
        if (r.lastMessage)
            o.insert("last_message", QJsonObject{{"content", r.lastMessage->content}});
        if (r.unread)
            o.insert("unread", *r.unread);
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

Me user(const QString &id, std::optional<QString> name, const QString &email = QStringLiteral("ada@example.test"))
{
    Me me;
    me.user = Me::User{id, email, std::move(name)};
    return me;
}

template <class Item>
QStringList idsOf(const QList<Item *> &items)
{
    QStringList ids;
    for (Item *item : items) {
        if constexpr (std::is_same_v<Item, RoomRow>)
            ids << item->room().id;
        else
            ids << item->bot().id;
    }
    return ids;
}

QStringList patchedLists(const standin::Server &server)
{
    QStringList out;
    for (const standin::Request &r : server.requests("PATCH", "/api/me/prefs")) {
        QStringList ids;
        for (const QJsonValue &v : QJsonDocument::fromJson(QByteArray::fromStdString(r.body))["pinned_bots"].toArray())
            ids << v.toString();
        out << ids.join(',');
    }
    return out;
}

QAccessibleInterface *a11y(QObject *o)
{
    return QAccessible::queryAccessibleInterface(o);
}

// Pixels of the accent colour within 3 pixels of a control's edge, where a focus ring lies.
int accentPixels(QWidget *w)
{
    const QImage image = w->grab().toImage();
    const QColor accent = Theme::accent();
    const int band = int(std::ceil(3 * image.devicePixelRatio()));
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (x >= band && x < image.width() - band && y >= band && y < image.height() - band)
                continue;
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 128
                && std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green())
                           + std::abs(c.blue() - accent.blue())
                       < 60)
                ++count;
        }
    }
    return count;
}

} // namespace

class TestSidebar : public QObject {
    Q_OBJECT
    standin::Server server;
    QTemporaryDir home;
    Session *session = nullptr;
    Navigator *nav = nullptr;

    QPointer<QObject> boardOwner;
    bool boardDone = false;

    void startBoard()
    {
        boardOwner = new QObject(this);
        boardDone = false;
        QCoro::connect(session->board()->connectBoard(boardOwner), this, [this] { boardDone = true; });
    }

    void serve(const QList<Bot> &bots, const QList<Room> &rooms, const std::string &prefs = "{}")
    {
        server.on("GET", "/api/bots", SReply::json(botsJson(bots)));
        server.on("GET", "/api/rooms", SReply::json(roomsJson(rooms)));
        server.on("GET", "/api/me/prefs", SReply::json(prefs));
        server.on("PATCH", "/api/me/prefs", [](const standin::Request &r) { return SReply::json(r.body); });
    }

private slots:
    void labelHintsFollowTheirText()
    {
        SidebarLabel label(QStringLiteral("Ops"), sidebarfont::font(14), Theme::Role::ink);
        const QSize shortHint = label.sizeHint();
        label.setText(QStringLiteral("Operations and releases"));
        QVERIFY(label.sizeHint().width() > shortHint.width());
        QCOMPARE(label.sizeHint().height(), shortHint.height());
        // One line: a line break measures as a space.
        label.setText(QStringLiteral("Operations and\nreleases"));
        SidebarLabel spaced(QStringLiteral("Operations and releases"), sidebarfont::font(14), Theme::Role::ink);
        QCOMPARE(label.sizeHint(), spaced.sizeHint());
        label.setText(QStringLiteral("Ops"));
        QCOMPARE(label.sizeHint(), shortHint);
    }

    void initTestCase()
    {
        testsupport::failOnUnexpectedWarnings();
        QVERIFY(home.isValid());
        QVERIFY(testsupport::isolateWithStandIn(home, server));
        timescale::setFactor(0.01);
    }

    void init()
    {
        server.clearScripts();
        server.clearRequests();
        Preferences::instance()->remove(Account::pinnedBotsKey);
        Preferences::instance()->remove(Account::pinnedBotsUserKey);
        Motion::instance()->setReduceMotion(false);
        Theme::applyAppearance("light");
        session = new Session(home.filePath("cookies"));
        session->account()->setMe(user("u1", QStringLiteral("Ada Lovelace")));
        nav = new Navigator;
    }

    void cleanup()
    {
        if (boardOwner) {
            delete boardOwner.data();
            QTRY_VERIFY(boardDone);
        }
        delete nav;
        delete session;
        nav = nullptr;
        session = nullptr;
    }

    // Runs first: the entrance belongs to the first sidebar of the process.
    void entrancePlaysOnlyInFirstSidebar()
    {
        if (SidebarView::hasCascaded())
            QSKIP("another sidebar of this process played the entrance already");
        SidebarView first(session, nav);
        QVERIFY(!first.shown());
        first.model()->setBots(botsFrom("a*,b,c,d,e,f,g,h"));
        QVERIFY(first.shown());
        QVERIFY(SidebarView::hasCascaded());
        // Tiles first, then the bot rows after the last tile.
        QStringList order;
        for (BotTile *t : first.tiles())
            order << QString::number(t->findChild<Cascade *>()->index());
        for (BotRow *r : first.botRows())
            order << QString::number(r->findChild<Cascade *>()->index());
        QCOMPARE(order.join(','), QStringLiteral("0,1,2,3,4,5,6,7"));
        QVERIFY(first.tiles().first()->findChild<Cascade *>()->shown());

        SidebarView second(session, nav);
        QVERIFY(second.shown());
        second.model()->setBots(botsFrom("a,b"));
        QVERIFY(!second.tiles().first()->findChild<Cascade *>());
        QVERIFY(!second.tiles().first()->graphicsEffect());
    }

    void cascadeFades()
    {
        QWidget host;
        host.resize(50, 50);
        auto *item = new QWidget(&host);
        auto *cascade = new Cascade(item, 2, false);
        auto *effect = qobject_cast<SidebarPaintEffect *>(item->graphicsEffect());
        QVERIFY(effect);
        QCOMPARE(effect->opacity(), 0.0);
        QCOMPARE(effect->offset(), QPointF(0, 8));
        QCOMPARE(Cascade::delayFor(10), 0.3);
        QCOMPARE(Cascade::hiddenOffset(true), QPointF());
        host.show();
        cascade->setShown(true);
        QTRY_VERIFY(!cascade->isAnimating());
        QVERIFY(!item->graphicsEffect()); // in place, painted directly again
    }

    void sections_data()
    {
        QTest::addColumn<QString>("bots");
        QTest::addColumn<QString>("prefs");
        QTest::addColumn<int>("rooms");
        QTest::addColumn<QStringList>("tiles");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("patches");

        QTest::newRow("default pins in the service's order") << "a,b,c*,d,e,f,g,h"
                                                             << "{}" << 2 << QStringList{"a", "b", "c", "d", "e", "f"}
                                                             << QStringList{"g", "h"} << QStringList{"c,a,b,d,e,f"};
        QTest::newRow("empty service list: no tiles")
            << "a,b,c"
            << R"({"pinned_bots":[]})" << 0 << QStringList{} << QStringList{"a", "b", "c"} << QStringList{};
        QTest::newRow("unknown and repeated pins") << "a,b,c"
                                                   << R"({"pinned_bots":["x","c","a","c"]})" << 1
                                                   << QStringList{"a", "c"} << QStringList{"b"} << QStringList{};
        QTest::newRow("all pinned: no Bots section")
            << "a,b"
            << R"({"pinned_bots":["a","b"]})" << 1 << QStringList{"a", "b"} << QStringList{} << QStringList{};
    }

    void sections()
    {
        QFETCH(QString, bots);
        QFETCH(QString, prefs);
        QFETCH(int, rooms);
        QFETCH(QStringList, tiles);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, patches);
        QList<Room> roomList;
        for (int i = 0; i < rooms; ++i)
            roomList << makeRoom(QStringLiteral("r%1").arg(i), QStringLiteral("Room %1").arg(i), {"a"});
        serve(botsFrom(bots), roomList, prefs.toStdString());

        SidebarView sidebar(session, nav);
        QCoro::waitFor(sidebar.model()->load());
        QTRY_COMPARE(idsOf(sidebar.tiles()), tiles); // a pin list from the service shows on the next turn
        QCOMPARE(idsOf(sidebar.botRows()), rows);
        QCOMPARE(sidebar.showsBotsSection(), !rows.isEmpty());
        QCOMPARE(sidebar.roomRows().size(), rooms);
        QCOMPARE(sidebar.showsRoomsSection(), rooms > 0);
        QCOMPARE(patchedLists(server), patches);
        QCOMPARE(server.requests("GET", "/api/bots").size(), size_t(1));
        QCOMPARE(server.requests("GET", "/api/rooms").size(), size_t(1));
    }

    void failuresKeepWhatIsShown()
    {
        const QList<Bot> bots = botsFrom("a,b");
        serve(bots, {makeRoom("r", "R", {})});
        SidebarView sidebar(session, nav);
        QCoro::waitFor(sidebar.model()->load());
        QCOMPARE(sidebar.model()->bots(), bots);
        QCOMPARE(sidebar.model()->rooms().size(), 1);

        // The lists are the session directory's: a failed reload of them keeps what is shown,
        // and so does a null one.
        server.clearRequests();
        server.on("GET", "/api/bots", SReply::error(500, "boom"));
        server.on("GET", "/api/rooms", SReply::json("null"));
        QCoro::waitFor(session->directory()->loadBots());
        QCoro::waitFor(session->directory()->loadRooms());
        QCOMPARE(sidebar.model()->bots(), bots);
        QCOMPARE(sidebar.model()->rooms().size(), 1);
        server.on("GET", "/api/bots", SReply::json("null"));
        QCoro::waitFor(session->directory()->loadBots());
        QCOMPARE(sidebar.model()->bots(), bots);

        // A load whose bot list fails still loads rooms and preferences.
        session->account()->resetLocal();
        session->account()->setMe(user("u1", QStringLiteral("Ada Lovelace")));
        server.clearRequests();
        server.on("GET", "/api/rooms", SReply::json(roomsJson({makeRoom("r", "R", {})})));
        QCoro::waitFor(sidebar.model()->load());
        QVERIFY(sidebar.model()->bots().isEmpty());
        QCOMPARE(sidebar.model()->rooms().size(), 1);
        QCOMPARE(server.requests("GET", "/api/bots").size(), size_t(1));
        QCOMPARE(server.requests("GET", "/api/me/prefs").size(), size_t(1));
    }

    void hidingDropsTheLoad()
    {
        serve(botsFrom("a,b"), {makeRoom("r", "R", {})});
        auto *sidebar = new SidebarView(session, nav);
        sidebar->resize(300, 600);
        sidebar->show(); // starts the load
        sidebar->hide(); // before any reply could arrive
        QTRY_COMPARE(server.requests("GET", "/api/bots").size(), size_t(1));
        QTRY_COMPARE(session->api()->inFlight(), 0);
        QCoreApplication::processEvents();
        // The bot list reached the session's directory, which every sidebar shows; the rest of
        // this sidebar's load was dropped.
        QCOMPARE(server.requests("GET", "/api/rooms").size(), size_t(0));
        QCOMPARE(server.requests("GET", "/api/me/prefs").size(), size_t(0));

        // Closed for good while its request is out: the reply finds nobody to write to.
        sidebar->show();
        QTRY_COMPARE(server.requests("GET", "/api/rooms").size(), size_t(1));
        delete sidebar;
        QTRY_COMPARE(session->api()->inFlight(), 0);
    }

    void reloadsWhenABotStopsWorking()
    {
        serve(botsFrom("a,b"), {});
        SidebarView sidebar(session, nav);
        session->board()->setWorkingBots({"a"});
        session->board()->setWorkingBots({"a", "b"});
        QCoreApplication::processEvents();
        QCOMPARE(server.requestCount(), size_t(0));

        session->board()->setWorkingBots({"b"});
        QTRY_COMPARE(sidebar.model()->bots().size(), 2);
        QCOMPARE(server.requests("GET", "/api/bots").size(), size_t(1));
        QCOMPARE(server.requests("GET", "/api/rooms").size(), size_t(0));

        // A failed reload leaves the list; the next stop tries again.
        server.on("GET", "/api/bots", SReply::error(500, "boom"));
        session->board()->setWorkingBots({});
        QTRY_COMPARE(server.requests("GET", "/api/bots").size(), size_t(2));
        QTRY_COMPARE(session->api()->inFlight(), 0);
        QCOMPARE(sidebar.model()->bots().size(), 2);
    }

    // A flood of presence events from the board: the reloads they ask for run one at a time, and
    // whatever asks meanwhile is answered by one more reload after it.
    void presenceFloodReloadsOneAtATime()
    {
        serve(botsFrom("a,b"), {});
        auto gate = std::make_shared<AnswerGate>();
        const std::string botsBody = botsJson(botsFrom("a,b"));
        server.on("GET", "/api/bots", [gate, botsBody](const standin::Request &) {
            gate->pass();
            return SReply::json(botsBody);
        });
        const auto reopen = qScopeGuard([gate] { gate->open(); });
        SidebarView sidebar(session, nav);
        QCoro::waitFor(sidebar.model()->load());

        QSignalSpy refreshed(session->board(), &Board::botsVersionChanged);
        startBoard();
        QTRY_COMPARE(server.openStreams("board"), 1);
        // The open's own refresh is over before the flood starts: the stand-in counts the stream
        // open before the client has read it, so wait for the refresh the open brings.
        QTRY_VERIFY(!refreshed.isEmpty());
        QTRY_VERIFY(session->board()->pending().isEmpty());
        QTRY_COMPARE(session->api()->inFlight(), 0);
        const size_t before = server.requests("GET", "/api/bots").size();

        gate->close();
        for (int i = 0; i < 500; ++i) {
            const std::string bot = "b" + std::to_string(i % 25);
            server.pushEvent("board", "presence", R"({"data":{"bot_id":")" + bot + R"(","state":"working"}})");
            server.pushEvent("board", "presence", R"({"data":{"bot_id":")" + bot + R"(","state":"idle"}})");
        }
        server.pushEvent("board", "presence", R"({"data":{"bot_id":"last","state":"working"}})");
        QTRY_VERIFY(session->board()->workingBots().contains("last"));
        QCoreApplication::processEvents();
        QCOMPARE(server.requests("GET", "/api/bots").size(), before + 1);

        // The flood is over: the reload out comes back, one more covers what came after it.
        gate->open();
        QTRY_COMPARE(server.requests("GET", "/api/bots").size(), before + 2);
        QTRY_COMPARE(session->api()->inFlight(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(server.requests("GET", "/api/bots").size(), before + 2);
        QCOMPARE(sidebar.model()->bots().size(), 2);

        // The next bot to stop working reloads again.
        session->board()->setWorkingBots({});
        QTRY_COMPARE(server.requests("GET", "/api/bots").size(), before + 3);
        QTRY_COMPARE(session->api()->inFlight(), 0);
    }

    void clicksWriteTheSelection()
    {
        SidebarView sidebar(session, nav);
        sidebar.model()->setBots(botsFrom("a,b,c,d,e,f,g"));
        sidebar.model()->setRooms({makeRoom("r1", "Ops", {"a"})});
        QSignalSpy cleared(&sidebar, &SidebarView::newThreadCleared);

        BotTile *tile = sidebar.tiles().at(1);
        tile->click();
        QCOMPARE(nav->selection(), std::optional(MacSelection::bot("b")));
        QCOMPARE(cleared.size(), 1);
        QVERIFY(tile->isSelected());
        QVERIFY(a11y(tile)->state().selected);
        QVERIFY(sidebar.selectionMarker()->isVisibleTo(&sidebar));

        sidebar.botRows().first()->click();
        QCOMPARE(nav->selection(), std::optional(MacSelection::bot("f")));
        QVERIFY(!tile->isSelected());
        QVERIFY(!a11y(tile)->state().selected);

        sidebar.roomRows().first()->click();
        QCOMPARE(nav->selection(), std::optional(MacSelection::room("r1")));
        QVERIFY(sidebar.roomRows().first()->isSelected());
        QCOMPARE(cleared.size(), 3);

        // A room and a bot with the same id are different things.
        nav->setSelection(MacSelection::room("a"));
        QVERIFY(!sidebar.tiles().first()->isSelected());
        nav->setSelection(std::nullopt);
        QVERIFY(!sidebar.selectionMarker()->isVisibleTo(&sidebar));

        // Screen readers press the row as a button.
        a11y(sidebar.tiles().first())->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(nav->selection(), std::optional(MacSelection::bot("a")));
    }

    // A click selects and may take the focus, but only the keyboard brings the focus ring.
    void focusRingOnlyFromTheKeyboard()
    {
        QList<Bot> bots = botsFrom("a,b,c,d,e,f,g");
        for (Bot &b : bots)
            b.color = "vert"; // nothing of the mascots in the accent's blue
        serve(bots, {}, R"({"pinned_bots":["a","b","c"]})");
        SidebarView sidebar(session, nav);
        sidebar.resize(300, 700);
        sidebar.show();
        sidebar.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&sidebar));
        QTRY_COMPARE(sidebar.tiles().size(), 3);
        QTRY_COMPARE(session->api()->inFlight(), 0);
        QTRY_VERIFY(!sidebar.isCascading());

        auto clickOn = [&](QWidget *w) {
            QTest::mouseClick(sidebar.windowHandle(), Qt::LeftButton, {}, w->mapTo(&sidebar, w->rect().center()));
        };
        BotTile *tile = sidebar.tiles().at(1);
        clickOn(tile);
        QCOMPARE(nav->selection(), std::optional(MacSelection::bot("b")));
        QCOMPARE(accentPixels(tile), 0);

        // The arrow keys move the focus on, and that focus shows.
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused);
        QTest::keyClick(focused, Qt::Key_Right);
        BotTile *next = sidebar.tiles().at(2);
        QTRY_VERIFY(next->hasFocus());
        QVERIFY(accentPixels(next) > 0);
        // Clicking the focused item puts the ring away.
        clickOn(next);
        QCOMPARE(accentPixels(next), 0);

        BotRow *row = sidebar.botRows().first();
        clickOn(row);
        QCOMPARE(nav->selection(), std::optional(MacSelection::bot("d")));
        QCOMPARE(accentPixels(row), 0);

        // The bar's buttons and the footer's link alike.
        clickOn(sidebar.newChatButton());
        QCOMPARE(accentPixels(sidebar.newChatButton()), 0);
        clickOn(sidebar.footer()->settingsLink());
        QCOMPARE(accentPixels(sidebar.footer()->settingsLink()), 0);
        sidebar.newChatButton()->setFocus(Qt::TabFocusReason);
        QVERIFY(accentPixels(sidebar.newChatButton()) > 0);
    }

    void newChat_data()
    {
        QTest::addColumn<QString>("bots");
        QTest::addColumn<QString>("selected"); // "b:x", "r:x" or ""
        QTest::addColumn<QString>("target");   // "" when nothing happens

        QTest::newRow("selected bot keeps its place") << "a*,b"
                                                      << "b:b"
                                                      << "b";
        QTest::newRow("room selected: the primary") << "a,b*"
                                                    << "r:b"
                                                    << "b";
        QTest::newRow("room selected, no primary: the first") << "a,b"
                                                              << "r:x"
                                                              << "a";
        QTest::newRow("nothing selected") << "a,b*"
                                          << ""
                                          << "b";
        QTest::newRow("no bots") << ""
                                 << "r:x"
                                 << "";
    }

    void newChat()
    {
        QFETCH(QString, bots);
        QFETCH(QString, selected);
        QFETCH(QString, target);
        SidebarView sidebar(session, nav);
        sidebar.model()->setBots(botsFrom(bots));
        if (selected.startsWith("b:"))
            nav->setSelection(MacSelection::bot(selected.mid(2)));
        else if (selected.startsWith("r:"))
            nav->setSelection(MacSelection::room(selected.mid(2)));
        const std::optional<MacSelection> before = nav->selection();
        QSignalSpy requested(&sidebar, &SidebarView::newThreadRequested);

        sidebar.newChatButton()->click();
        if (target.isEmpty()) {
            QCOMPARE(requested.size(), 0);
            QCOMPARE(nav->selection(), before);
            return;
        }
        QCOMPARE(nav->selection(), std::optional(MacSelection::bot(target)));
        QCOMPARE(requested.size(), 1);
        QVERIFY(!requested.first().first().toUuid().isNull());
        sidebar.newChatButton()->click();
        QCOMPARE(requested.size(), 2);
        QVERIFY(requested.at(0).first() != requested.at(1).first()); // each request is fresh
    }

    void barAndFooter()
    {
        SidebarView sidebar(session, nav);
        QSignalSpy palette(&sidebar, &SidebarView::paletteRequested);
        QSignalSpy settings(&sidebar, &SidebarView::settingsRequested);
        QCOMPARE(a11y(sidebar.searchButton())->text(QAccessible::Name), QStringLiteral("Search"));
        QVERIFY(sidebar.searchButton()->toolTip().startsWith("Search "));
        QCOMPARE(a11y(sidebar.newChatButton())->text(QAccessible::Name), QStringLiteral("New chat"));
        sidebar.searchButton()->click();
        QCOMPARE(palette.size(), 1);

        AccountFooter *footer = sidebar.footer();
        QCOMPARE(footer->name(), QStringLiteral("Ada Lovelace"));
        QCOMPARE(a11y(footer->settingsLink())->text(QAccessible::Name), QStringLiteral("Ada Lovelace, Settings"));
        QCOMPARE(footer->settingsLink()->toolTip(), QStringLiteral("Settings"));
        footer->settingsLink()->click();
        QCOMPARE(settings.size(), 1);

        Session::Needs needs;
        needs.approvals = {JSON(QJsonObject{{"approval_id", "x"}})};
        needs.loaded = true;
        session->setNeeds(needs);
        QCOMPARE(footer->inbox(), session->needsCount());
        session->account()->setMe(user("u1", std::nullopt, "grace@example.test"));
        QCOMPARE(footer->name(), QStringLiteral("grace@example.test"));
        session->account()->setMe(std::nullopt);
        QCOMPARE(footer->name(), QStringLiteral("Account"));
    }

    void footerName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("first");

        QTest::newRow("two words") << "ada lovelace"
                                   << "A"
                                   << "ada";
        QTest::newRow("one word") << "Grace"
                                  << "G"
                                  << "Grace";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        QTest::newRow("leading space") << "  bo smith"
                                       << " "
                                       << "bo";
        QTest::newRow("only spaces") << "   "
                                     << " "
                                     << "   ";
        QTest::newRow("tab is not a space") << "a\tb c"
                                            << "A"
                                            << "a\tb";
        QTest::newRow("astral first letter")
            << QString::fromUtf8("\xF0\x9D\x90\x80x y") << QString::fromUtf8("\xF0\x9D\x90\x80")
            << QString::fromUtf8("\xF0\x9D\x90\x80x");
    }

    void footerName()
    {
        QFETCH(QString, name);
        QFETCH(QString, initial);
        QFETCH(QString, first);
        QCOMPARE(AccountFooter::initial(name), initial);
        QCOMPARE(AccountFooter::firstName(name), first);
        AccountFooter footer(name, 0);
        QCOMPARE(footer.settingsLink()->accessibleName(), name + ", Settings");
    }

    void botRowTexts_data()
    {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<bool>("privateChip");

        QTest::newRow("no message") << QJsonObject{} << "No messages yet" << false;
        QTest::newRow("only white space")
            << QJsonObject{{"last_message", QJsonObject{{"content", " \n\t "}}}} << "" << false;
        QTest::newRow("runs of white space")
            << QJsonObject{{"last_message", QJsonObject{{"content", "two\n\n  **words**  "}}}} << "two **words**"
            << false;
        QTest::newRow("every ASCII space")
            << QJsonObject{{"last_message", QJsonObject{{"content", "\r\na\v\fb\t"}}}} << "a b" << false;
        QTest::newRow("no-break spaces stay")
            << QJsonObject{{"last_message", QJsonObject{{"content", QStringLiteral("\u00a0a\u00a0 \u2003b")}}}}
            << QStringLiteral("\u00a0a\u00a0 \u2003b") << false;
        QTest::newRow("private") << QJsonObject{{"visibility", "private"}} << "No messages yet" << true;
        QTest::newRow("Private in capitals is not private")
            << QJsonObject{{"visibility", "Private"}} << "No messages yet" << false;
        QTest::newRow("org") << QJsonObject{{"visibility", "org"}} << "No messages yet" << false;
    }

    void botRowTexts()
    {
        QFETCH(QJsonObject, extra);
        QFETCH(QString, preview);
        QFETCH(bool, privateChip);
        const Bot bot = makeBot("b1", "Nova", extra);
        BotRow row(bot, false, session);
        QCOMPARE(BotRow::previewText(bot), preview);
        QCOMPARE(row.previewLabel()->text(), preview);
        QCOMPARE(row.nameLabel()->text(), QStringLiteral("Nova"));
        QCOMPARE(row.chips()->showsPrivate(), privateChip);
        QCOMPARE(a11y(&row)->text(QAccessible::Name), QStringLiteral("Nova, Helper"));
        QCOMPARE(a11y(&row)->role(), QAccessible::Button);
        QCOMPARE(a11y(&row)->childCount(), 0); // one element, not its labels

        BotTile tile(bot, true, session);
        QCOMPARE(tile.chips()->showsPrivate(), privateChip);
        QCOMPARE(a11y(&tile)->text(QAccessible::Name), QStringLiteral("Nova, Helper"));
        QVERIFY(a11y(&tile)->state().selected);
    }

    void emptyRoleKeepsItsPlace()
    {
        const Bot bot = makeBot("b1", "Nova", {{"role", ""}});
        BotRow row(bot, false, session);
        QVERIFY(row.chips()->roleChip()->isTransparent());
        QVERIFY(row.chips()->roleChip()->sizeHint().width() > 0);
        BotTile tile(bot, false, session);
        BotTile other(makeBot("b2", "An uncommonly long bot name", {{"visibility", "private"}}), false, session);
        QCOMPARE(tile.sizeHint().height(), other.sizeHint().height());
    }

    void tileStarAndLean()
    {
        BotTile primary(makeBot("a", "A", {{"is_primary", true}}), false, session);
        BotTile plain(makeBot("b", "B", {{"is_primary", false}}), false, session);
        BotTile absent(makeBot("c", "C"), false, session);
        QVERIFY(primary.showsStar());
        QVERIFY(!plain.showsStar());
        QVERIFY(!absent.showsStar());
        QCOMPARE(a11y(&primary)->childCount(), 1);
        QCOMPARE(a11y(&primary)->child(0)->text(QAccessible::Name), QStringLiteral("Default bot"));

        QCOMPARE(BotTile::leanAt(50, 100), 0.0);
        QCOMPARE(BotTile::leanAt(0, 100), -1.0);
        QCOMPARE(BotTile::leanAt(100, 100), 1.0);
        QCOMPARE(BotTile::leanAt(25, 100), -0.5);
        QCOMPARE(BotTile::leanAt(-30, 100), -1.0);
        QCOMPARE(BotTile::leanAt(130, 100), 1.0);
        QCOMPARE(BotTile::leanAt(qQNaN(), 100), -1.0);
        QCOMPARE(BotTile::leanAt(51, 100), 0.0); // steps of 0.1

        // The pointer tilts the mascot; leaving sets it upright.
        primary.resize(100, BotTile::tileHeight);
        primary.show();
        QVERIFY(QTest::qWaitForWindowExposed(&primary));
        QTest::mouseMove(&primary, QPoint(90, 40));
        QTRY_COMPARE(primary.lean(), 0.8);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&primary, &leave);
        QCOMPARE(primary.lean(), 0.0);
    }

    void roomRows_data()
    {
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<QString>("last"); // "-" for none
        QTest::addColumn<int>("unread");   // -1 absent, 0 false, 1 true
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("mascots");

        QTest::newRow("last message kept as is") << QStringList{"a"} << "two\n\n  words" << -1 << "two\n\n  words"
                                                 << "Ops" << 1;
        QTest::newRow("member names") << QStringList{"a", "zz"} << "-" << 0 << "A, ZZ"
                                      << "Ops" << 2;
        QTest::newRow("no members") << QStringList{} << "-" << -1 << ""
                                    << "Ops" << 0;
        QTest::newRow("five members, two mascots") << QStringList{"a", "b", "c", "d", "e"} << "hi" << 1 << "hi"
                                                   << "Ops, unread" << 2;
    }

    void roomRows()
    {
        QFETCH(QStringList, members);
        QFETCH(QString, last);
        QFETCH(int, unread);
        QFETCH(QString, preview);
        QFETCH(QString, label);
        QFETCH(int, mascots);
        const Room room = makeRoom("r1", "Ops", members, last == "-" ? std::nullopt : std::optional(last),
                                   unread < 0 ? std::nullopt : std::optional(unread == 1));
        RoomRow row(room, botsFrom("a,b"), false, session);
        QCOMPARE(row.previewLabel()->text(), preview);
        QCOMPARE(a11y(&row)->text(QAccessible::Name), label);
        QCOMPARE(row.showsUnreadDot(), unread == 1);
        QCOMPARE(row.memberMascots().size(), mascots);
    }

    void roomMemberMascots()
    {
        QList<Bot> bots = botsFrom("a");
        bots[0].color = "vert";
        bots[0].shape = "egg";
        const Room room = makeRoom("r1", "Ops", {"a", "ghost"});
        RoomRow row(room, bots, false, session);
        const QList<BotCharacter *> m = row.memberMascots();
        QCOMPARE(m.at(0)->shape(), QStringLiteral("egg"));
        QCOMPARE(m.at(0)->colorName(), QStringLiteral("vert"));
        QCOMPARE(m.at(1)->shape(), QStringLiteral("idle"));
        QCOMPARE(m.at(1)->colorName(), QStringLiteral("gris"));
        QCOMPARE(m.at(0)->mascotSize(), 34.0);

        session->board()->setWorkingBots({"a", "ghost"});
        QCOMPARE(m.at(0)->shape(), QStringLiteral("thinking"));
        QCOMPARE(m.at(1)->shape(), QStringLiteral("thinking"));
        QCOMPARE(m.at(1)->colorName(), QStringLiteral("gris"));
        session->board()->setWorkingBots({});
        QCOMPARE(m.at(0)->shape(), QStringLiteral("egg"));
    }

    void mascotThinksAndBounces()
    {
        Bot bot = makeBot("a", "A", {{"shape", "hexagon"}});
        BotRow row(bot, false, session);
        SidebarBloub *mascot = row.mascot();
        QCOMPARE(mascot->shape(), QStringLiteral("hexagon"));
        session->board()->setWorkingBots({"a"});
        QVERIFY(mascot->isThinking());
        session->board()->setWorkingBots({});
        QCOMPARE(mascot->shape(), QStringLiteral("hexagon"));

        QCOMPARE(mascot->bounceCount(), 0);
        row.setBot(bot); // same content: no bounce
        QCOMPARE(mascot->bounceCount(), 0);
        bot.lastMessage = Bot::LastMessage{"hello", std::nullopt};
        row.setBot(bot); // none to some
        QCOMPARE(mascot->bounceCount(), 1);
        row.setBot(bot);
        QCOMPARE(mascot->bounceCount(), 1);
        bot.lastMessage->createdAt = "2024-01-01T00:00:00Z"; // same content
        row.setBot(bot);
        QCOMPARE(mascot->bounceCount(), 1);
        bot.lastMessage.reset(); // some to none
        row.setBot(bot);
        QCOMPARE(mascot->bounceCount(), 2);

        QCOMPARE(SidebarBloub::bounceScale(0), QSizeF(1, 1));
        QCOMPARE(SidebarBloub::bounceScale(0.09), QSizeF(1.08, 0.92));
        QCOMPARE(SidebarBloub::bounceScale(0.19), QSizeF(0.96, 1.05));
        QCOMPARE(SidebarBloub::bounceScale(SidebarBloub::bounceSeconds), QSizeF(1, 1));
        QCOMPARE(SidebarBloub::reducedOpacity(0.92), 0.68);
        QCOMPARE(SidebarBloub::reducedOpacity(1.05), 1.0);
    }

    void reduceMotionKeepsMascotsUpright()
    {
        Motion::instance()->setReduceMotion(true);
        BotTile tile(makeBot("a", "A"), false, session);
        tile.mascot()->setLean(1);
        auto *effect = qobject_cast<SidebarPaintEffect *>(tile.mascot()->graphicsEffect());
        QVERIFY(!effect || qFuzzyIsNull(effect->rotation()));
        Motion::instance()->setReduceMotion(false);
    }

    void itemFill_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<bool>("hovering");
        QTest::addColumn<int>("fill"); // -1 none

        QTest::newRow("rest") << false << false << false << -1;
        QTest::newRow("hover") << false << false << true << int(Theme::Role::hover);
        QTest::newRow("pressed beats hover") << false << true << true << int(Theme::Role::fill);
        QTest::newRow("selected shows only the marker") << true << true << true << -1;
    }

    void itemFill()
    {
        QFETCH(bool, selected);
        QFETCH(bool, pressed);
        QFETCH(bool, hovering);
        QFETCH(int, fill);
        const std::optional<Theme::Role> role = SidebarItemStyle::fillRole(selected, pressed, hovering);
        QCOMPARE(role ? int(*role) : -1, fill);
    }

    void headersAndFades()
    {
        SectionHeader header("Rooms");
        QCOMPARE(header.displayText(), QStringLiteral("ROOMS"));
        QCOMPARE(a11y(&header)->role(), QAccessible::Heading);
        QCOMPARE(a11y(&header)->text(QAccessible::Name), QStringLiteral("ROOMS"));
        QCOMPARE(SectionHeader("mixed Case").displayText(), QStringLiteral("MIXED CASE"));

        EdgeFade fade(EdgeFade::Edge::bottom);
        QVERIFY(fade.testAttribute(Qt::WA_TransparentForMouseEvents));

        // A row under the footer's fade still takes the click.
        serve(botsFrom("a"), {}, R"({"pinned_bots":[]})");
        SidebarView sidebar(session, nav);
        sidebar.resize(300, 200);
        sidebar.show();
        QTRY_COMPARE(sidebar.botRows().size(), 1);
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        BotRow *row = sidebar.botRows().first();
        QTRY_VERIFY(row->isVisible() && row->height() > 0);
        const QPoint inFade = row->mapTo(&sidebar, QPoint(row->width() / 2, row->height() / 2));
        const EdgeFade *bottom = nullptr;
        for (const EdgeFade *f : sidebar.findChildren<EdgeFade *>()) {
            if (f->edge() == EdgeFade::Edge::bottom)
                bottom = f;
        }
        QVERIFY(bottom && bottom->geometry().contains(inFade));
        QVERIFY(!sidebar.footer()->geometry().contains(inFade));
        // Through the window, so the click goes to whatever lies under that point.
        QTest::mouseClick(sidebar.windowHandle(), Qt::LeftButton, {}, inFade);
        QCOMPARE(nav->selection(), std::optional(MacSelection::bot("a")));
    }

    void aResetFromTheSidebarsSheetClosesIt()
    {
        serve({}, {});
        server.on("DELETE", "/api/bots/b/threads", SReply::json("{}"));
        SidebarView sidebar(session, nav);
        sidebar.model()->setBots(botsFrom("a,b"));
        sidebar.contextMenu("b")->actions().at(1)->trigger();
        QPointer<MacBotInfo> sheet = sidebar.infoSheet();
        QVERIFY(sheet);
        sheet->reset();
        QTRY_VERIFY(!sheet);
        QCOMPARE(server.requests("DELETE", "/api/bots/b/threads").size(), size_t(1));
        QVERIFY(!sidebar.infoBot());
    }

    void contextMenus()
    {
        serve({}, {});
        SidebarView sidebar(session, nav);
        sidebar.model()->setBots(botsFrom("a,b,c,d,e,f,g"));
        QSignalSpy info(&sidebar, &SidebarView::infoBotChanged);

        QMenu *menu = sidebar.contextMenu("a");
        QCOMPARE(menu->actions().size(), 2);
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Unpin"));
        QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("Bot Info"));
        menu->actions().at(1)->trigger();
        QCOMPARE(info.size(), 1);
        QCOMPARE(sidebar.infoBot()->id, QStringLiteral("a"));
        // The entry opens the bot's sheet over the window; closing it clears the bot.
        QPointer<MacBotInfo> sheet = sidebar.infoSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->bot().id, QStringLiteral("a"));
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QTRY_COMPARE(server.requests("GET", "/api/bots/a/profile").size(), size_t(1));
        sheet->close();
        QTRY_VERIFY(!sheet);
        QVERIFY(!sidebar.infoBot());
        QCOMPARE(info.size(), 2);
        menu->actions().at(0)->trigger();
        delete menu;
        QTRY_COMPARE(idsOf(sidebar.tiles()), (QStringList{"b", "c", "d", "e"}));
        QCOMPARE(idsOf(sidebar.botRows()), (QStringList{"a", "f", "g"}));
        QTRY_COMPARE(patchedLists(server), QStringList{"b,c,d,e"});

        menu = sidebar.contextMenu("g");
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Pin to top"));
        menu->actions().at(0)->trigger();
        delete menu;
        QTRY_COMPARE(idsOf(sidebar.tiles()), (QStringList{"b", "c", "d", "e", "g"}));
        QTRY_COMPARE(session->api()->inFlight(), 0);
    }

    void rendersLightAndDark()
    {
        QList<Bot> bots;
        bots << makeBot("atlas", "Atlas",
                        {{"is_primary", true},
                         {"role", "Generalist"},
                         {"color", "bleu"},
                         {"shape", "idle"},
                         {"last_message", QJsonObject{{"content", "Your report is ready."}}}})
             << makeBot("juniper", "Juniper", {{"role", "Research"}, {"color", "vert"}, {"shape", "egg"}})
             << makeBot("quill", "Quill",
                        {{"role", "Writer"}, {"color", "orange"}, {"shape", "hexagon"}, {"visibility", "private"}})
             << makeBot("sage", "Sage", {{"role", "Support"}, {"color", "rose"}, {"shape", "idle"}})
             << makeBot("echo", "Echo", {{"role", ""}, {"color", "ambre"}, {"shape", "egg"}})
             << makeBot("pixel", "Pixel Perfect Designer",
                        {{"role", "Design systems"}, {"color", "violet"}, {"shape", "idle"}})
             << makeBot("orbit", "Orbit",
                        {{"role", "Ops"},
                         {"color", "turquoise"},
                         {"shape", "hexagon"},
                         {"last_message", QJsonObject{{"content", "Deploy finished:\n\n  all green"}}}})
             << makeBot("ledger", "Ledger",
                        {{"role", "Finance"}, {"color", "encre"}, {"shape", "idle"}, {"visibility", "private"}});
        QList<Room> rooms;
        rooms << makeRoom("launch", "Launch plan", {"atlas", "sage"}, QStringLiteral("Ship it on Friday?"), true)
              << makeRoom("crit", "Design crit", {"pixel", "quill", "echo"});
        serve(bots, rooms);
        session->board()->setWorkingBots({"sage", "orbit"});
        nav->setSelection(MacSelection::bot("juniper"));

        SidebarView sidebar(session, nav);
        sidebar.resize(300, 820);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        QTRY_COMPARE(sidebar.roomRows().size(), 2);
        QTRY_VERIFY(!sidebar.isCascading());
        QTRY_COMPARE(session->api()->inFlight(), 0);
        QCOMPARE(sidebar.tiles().size(), 6);
        QVERIFY(sidebar.tiles().at(3)->mascot()->isThinking());

        for (const char *side : {"light", "dark"}) {
            Theme::applyAppearance(side);
            QCoreApplication::processEvents();
            const QImage image = sidebar.grab().toImage();
            const QString path = testsupport::artifactsDir() + QStringLiteral("/sidebar-%1.png").arg(side);
            QVERIFY(image.save(path));
            // The background is the sidebar colour of that side.
            QCOMPARE(image.pixelColor(2, image.height() / 2).rgb(), Theme::sidebar().rgb());
        }
        Theme::applyAppearance("light");

        // Two pins, a short window scrolled to the middle, the pointer over a row.
        session->account()->setPinnedBotsField(QStringList{"atlas", "quill"});
        sidebar.resize(300, 460);
        QTRY_COMPARE(sidebar.tiles().size(), 2);
        QScrollArea *scroll = sidebar.findChild<QScrollArea *>();
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QCoreApplication::sendEvent(sidebar.botRows().at(1), &enter);
        QCOMPARE(sidebar.botRows().at(1)->fillRole(), std::optional(Theme::Role::hover));
        // The picture once the moved mascots have landed and the hover fill is in.
        QTRY_VERIFY(sidebar.botRows().at(1)->findChildren<QVariantAnimation *>(Qt::FindDirectChildrenOnly).isEmpty());
        for (BotRow *row : sidebar.botRows())
            QTRY_VERIFY(!row->mascot()->isConcealed());
        QVERIFY(sidebar.grab().save(testsupport::artifactsDir() + "/sidebar-scrolled.png"));
    }
};

QTEST_MAIN(TestSidebar)
#include "tst_sidebar.moc"
