// The sidebar of a large organisation: 5,000 bots and 2,000 rooms. Only what is in view is built,
// yet every item stays reachable by the keyboard and by screen readers, and nothing keeps the idle
// sidebar busy.

#include "app/accountfooter.h"
#include "app/navigator.h"
#include "app/pinnedtiles.h"
#include "app/sidebarlist.h"
#include "app/sidebarrows.h"
#include "app/sidebarstyles.h"
#include "app/sidebarview.h"
#include "session/session.h"
#include "standin/standin.h"
#include "support/testsupport.h"
#include "ui/motion.h"
#include "ui/ticker.h"

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int botCount = 5000;
constexpr int roomCount = 2000;
const char *const colors[] = {"bleu", "rose", "vert", "ambre", "violet", "orange", "turquoise"};
const char *const shapes[] = {"idle", "egg", "hexagon", "play", "wink", "wide"};

QList<Bot> manyBots(int n)
{
    QList<Bot> bots;
    bots.reserve(n);
    for (int i = 0; i < n; ++i) {
        Bot b;
        b.id = QStringLiteral("b%1").arg(i);
        b.name = QStringLiteral("Bot %1").arg(i);
        b.role = QStringLiteral("Helper");
        b.color = QLatin1String(colors[i % std::size(colors)]);
        b.shape = QLatin1String(shapes[i % std::size(shapes)]);
        if (i % 3 == 0)
            b.lastMessage = Bot::LastMessage{QStringLiteral("Reply %1").arg(i), std::nullopt};
        bots << b;
    }
    return bots;
}

QList<Room> manyRooms(int n)
{
    QList<Room> rooms;
    rooms.reserve(n);
    for (int i = 0; i < n; ++i) {
        Room r;
        r.id = QStringLiteral("r%1").arg(i);
        r.name = QStringLiteral("Room %1").arg(i);
        r.bots << Room::Member{QStringLiteral("b%1").arg(i), QStringLiteral("Bot %1").arg(i)}
               << Room::Member{QStringLiteral("b%1").arg(i + 1), QStringLiteral("Bot %1").arg(i + 1)};
        r.unread = i % 2 == 0;
        rooms << r;
    }
    return rooms;
}

int builtCount(const SidebarView &sidebar)
{
    return int(sidebar.tiles().size() + sidebar.botRows().size() + sidebar.roomRows().size());
}

QAccessibleInterface *a11y(QObject *o)
{
    return QAccessible::queryAccessibleInterface(o);
}

} // namespace

class TestSidebarScale : public QObject {
    Q_OBJECT
    standin::Server server;
    QTemporaryDir home;
    Session *session = nullptr;
    Navigator *nav = nullptr;
    SidebarView *sidebar = nullptr;

    // A shown sidebar holding the large organisation, three bots pinned.
    void open(int height = 900)
    {
        sidebar = new SidebarView(session, nav);
        sidebar->resize(300, height);
        sidebar->show();
        sidebar->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(sidebar));
        sidebar->model()->setBots(manyBots(botCount));
        sidebar->model()->setRooms(manyRooms(roomCount));
        QTRY_COMPARE(session->api()->inFlight(), 0); // the load the showing started: nothing served
    }

    QScrollBar *scrollBar() const { return sidebar->findChild<QScrollArea *>()->verticalScrollBar(); }

private slots:
    void initTestCase()
    {
        testsupport::failOnUnexpectedWarnings();
        QVERIFY(home.isValid());
        QVERIFY(testsupport::isolateWithStandIn(home, server));
    }

    void init()
    {
        Motion::instance()->setReduceMotion(false);
        session = new Session(home.filePath(QStringLiteral("cookies")));
        Me me;
        me.user = Me::User{QStringLiteral("u1"), QStringLiteral("ada@example.test"), QStringLiteral("Ada")};
        session->account()->setMe(me);
        session->account()->setPinnedBotsField(QStringList{"b0", "b1", "b2"});
        nav = new Navigator;
    }

    void cleanup()
    {
        delete sidebar;
        sidebar = nullptr;
        delete nav;
        delete session;
        nav = nullptr;
        session = nullptr;
    }

    // Runs first: the entrance belongs to the first sidebar of the process.
    void buildsAndAnimatesOnlyWhatIsInView()
    {
        QVERIFY(!SidebarView::hasCascaded());
        open();
        QCOMPARE(sidebar->model()->otherBots().size(), botCount - 3);
        QCOMPARE(sidebar->model()->rooms().size(), roomCount);
        // A 900-point column holds a couple of tile rows and about a dozen rows.
        QVERIFY2(builtCount(*sidebar) < 40, qPrintable(QString::number(builtCount(*sidebar))));
        QCOMPARE(sidebar->roomRows().size(), 0);

        // The entrance plays for what is in view and is over within a second, not row by row
        // down the whole list.
        for (const Cascade *c : sidebar->findChildren<Cascade *>())
            QVERIFY(Cascade::delayFor(c->index()) < 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(!sidebar->isCascading(), 3000);

        // Only mascots on screen run on the frame clock.
        const int mascots = int(sidebar->findChildren<BotCharacter *>().size());
        QVERIFY(mascots < 60);
        QVERIFY(Ticker::instance()->subscriberCount() <= mascots);

        // At the end of the list the last room is there at once, fully drawn.
        scrollBar()->setValue(scrollBar()->maximum());
        RoomRow *last = nullptr;
        for (RoomRow *row : sidebar->roomRows()) {
            if (row->room().id == QStringLiteral("r%1").arg(roomCount - 1))
                last = row;
        }
        QVERIFY(last);
        QVERIFY(last->isVisible());
        QVERIFY(!last->graphicsEffect());
        QTRY_VERIFY(builtCount(*sidebar) < 40); // the rows above have gone

        // Hidden, nothing ticks.
        sidebar->hide();
        QCOMPARE(Ticker::instance()->subscriberCount(), 0);
        QVERIFY(!Ticker::instance()->isRunning());
    }

    void layoutFindsWhatIsInView_data()
    {
        QTest::addColumn<int>("tiles");
        QTest::addColumn<int>("bots");
        QTest::addColumn<int>("rooms");
        QTest::newRow("empty") << 0 << 0 << 0;
        QTest::newRow("tiles only, a short grid row") << 4 << 0 << 0;
        QTest::newRow("rows only") << 0 << 7 << 0;
        QTest::newRow("rooms only") << 0 << 0 << 5;
        QTest::newRow("everything") << 7 << 9 << 4;
        QTest::newRow("long lists") << 3 << 400 << 300;
    }

    // Finding the items in a band by arithmetic gives what checking every item would.
    void layoutFindsWhatIsInView()
    {
        QFETCH(int, tiles);
        QFETCH(int, bots);
        QFETCH(int, rooms);
        SidebarListLayout layout;
        layout.width = 300;
        layout.top = 48;
        layout.bottom = 70;
        layout.tiles = tiles;
        layout.bots = bots;
        layout.rooms = rooms;
        layout.headerHeight = 37;
        layout.botRowHeight = 60;
        layout.roomRowHeight = 61;
        QCOMPARE(layout.count(), tiles + (bots ? bots + 1 : 0) + (rooms ? rooms + 1 : 0));

        int bottom = layout.top;
        for (int p = 0; p < layout.count(); ++p) {
            const SidebarListLayout::Entry e = layout.entry(p);
            QCOMPARE(layout.position(e), p);
            const QRect r = layout.rect(e);
            QVERIFY(r.left() >= layout.side && r.right() < layout.width - layout.side);
            QVERIFY(r.top() >= layout.top);
            bottom = std::max(bottom, r.bottom() + 1);
        }
        QCOMPARE(layout.height(), bottom + layout.bottom);
        QCOMPARE(layout.position({SidebarListLayout::Kind::botRow, bots}), -1);
        QCOMPARE(layout.position({SidebarListLayout::Kind::roomsHeader, 0}),
                 rooms ? tiles + (bots ? bots + 1 : 0) : -1);

        for (int top = -100; top < layout.height() + 100; top += 23) {
            for (int span : {1, 50, 400}) {
                int first = -1, last = -2;
                for (int p = 0; p < layout.count(); ++p) {
                    const QRect r = layout.rect(layout.entry(p));
                    if (r.bottom() >= top && r.top() < top + span) {
                        if (first < 0)
                            first = p;
                        last = p;
                    }
                }
                const auto found = layout.span(top, top + span);
                if (first < 0)
                    QVERIFY(found.first > found.second);
                else
                    QCOMPARE(found, std::make_pair(first, last));
            }
        }
    }

    // Screen readers find every item of the list, built or not, read it and press it.
    void everyItemIsReachableForScreenReaders()
    {
        open();
        QAccessibleInterface *list = a11y(sidebar->list());
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        const int count = 3 + 1 + (botCount - 3) + 1 + roomCount;
        QCOMPARE(list->childCount(), count);
        QCOMPARE(list->child(0)->text(QAccessible::Name), QStringLiteral("Bot 0, Helper"));
        QCOMPARE(list->child(3)->role(), QAccessible::Heading);
        QCOMPARE(list->child(3)->text(QAccessible::Name), QStringLiteral("BOTS"));
        QCOMPARE(list->child(count - 1)->text(QAccessible::Name), QStringLiteral("Room 1999"));
        QCOMPARE(list->child(count - 2)->text(QAccessible::Name), QStringLiteral("Room 1998, unread"));

        // Far down the list: not built, but there.
        const int far = 4 + 4000 - 3; // "b4000"
        QAccessibleInterface *row = list->child(far);
        QVERIFY(row && row->isValid());
        QVERIFY(!row->object());
        QCOMPARE(row->text(QAccessible::Name), QStringLiteral("Bot 4000, Helper"));
        QCOMPARE(row->role(), QAccessible::Button);
        QVERIFY(row->state().offscreen);
        QVERIFY(!row->state().selected);
        QCOMPARE(row->parent()->object(), sidebar->list());
        QCOMPARE(list->indexOfChild(row), far);
        QCOMPARE(list->child(far), row); // the same interface each time

        row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(nav->selection(), std::optional(MacSelection::bot("b4000")));
        QVERIFY(row->state().selected);
        // The marker waits where the row is.
        QVERIFY(sidebar->selectionMarker()->isVisibleTo(sidebar));
        QCOMPARE(sidebar->selectionMarker()->target(), sidebar->itemRect(far));

        // Brought into view, the row is a widget, and the list hands out its interface.
        BotRow *built = sidebar->botRow("b4000");
        QVERIFY(built);
        QVERIFY(built->isSelected());
        QAccessibleInterface *widget = list->child(far);
        QCOMPARE(widget->object(), built);
        QCOMPARE(widget->parent()->object(), sidebar->list());
        QCOMPARE(list->indexOfChild(widget), far);
        QVERIFY(a11y(built)->state().selected);

        // A screen reader's focus brings a row into view, with its ring.
        QAccessibleInterface *other = list->child(far + 500);
        other->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
        BotRow *focused = qobject_cast<BotRow *>(QApplication::focusWidget());
        QVERIFY(focused);
        QCOMPARE(focused->bot().id, QStringLiteral("b4500"));
        QVERIFY(focused->showsFocusRing());

        // Items that leave the list leave it for screen readers too.
        sidebar->model()->setBots(manyBots(10));
        QCOMPARE(list->childCount(), 3 + 1 + 7 + 1 + roomCount);
        QCOMPARE(list->child(11)->text(QAccessible::Name), QStringLiteral("ROOMS"));
    }

    // Tab and the arrow keys walk on past the items that are built, scrolling as they go.
    void keyboardWalksTheWholeList()
    {
        open(500);
        BotRow *first = sidebar->botRow("b3");
        QVERIFY(first);
        first->setFocus(Qt::TabFocusReason);
        const int value = scrollBar()->value();
        for (int i = 0; i < 30; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        auto *row = qobject_cast<BotRow *>(QApplication::focusWidget());
        QVERIFY(row);
        QCOMPARE(row->bot().id, QStringLiteral("b33"));
        QVERIFY(row->showsFocusRing());
        QVERIFY(scrollBar()->value() > value);
        // It is in view, between the bar and the footer.
        const QRect inView = row->geometry().translated(0, -scrollBar()->value());
        QVERIFY(inView.top() >= 48);
        QVERIFY(inView.bottom() < sidebar->scrollArea()->viewport()->height() - sidebar->footer()->height());
        QVERIFY(sidebar->grab().save(testsupport::artifactsDir() + QStringLiteral("/sidebar-large-keyboard.png")));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QCOMPARE(qobject_cast<BotRow *>(QApplication::focusWidget())->bot().id, QStringLiteral("b33"));

        // From the last bot over the "Rooms" header to the first room; from the last room out of
        // the list to the footer.
        sidebar->botRow(QStringLiteral("b%1").arg(botCount - 1))->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        auto *room = qobject_cast<RoomRow *>(QApplication::focusWidget());
        QVERIFY(room);
        QCOMPARE(room->room().id, QStringLiteral("r0"));
        sidebar->roomRow(QStringLiteral("r%1").arg(roomCount - 1))->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), sidebar->footer()->settingsLink());

        // Space presses the item that has the focus.
        sidebar->botRow("b1234")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(nav->selection(), std::optional(MacSelection::bot("b1234")));

        // The focused row stays while the list scrolls away from it.
        scrollBar()->setValue(0);
        QCoreApplication::processEvents();
        QCOMPARE(qobject_cast<BotRow *>(QApplication::focusWidget())->bot().id, QStringLiteral("b1234"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(qobject_cast<BotRow *>(QApplication::focusWidget())->bot().id, QStringLiteral("b1235"));
    }

    // Far down the list a row still pins and unpins, reads the working bots and shows its menu.
    void farRowsBehaveLikeTheFirst()
    {
        open();
        BotRow *row = sidebar->botRow("b4321");
        QVERIFY(row);
        session->board()->setWorkingBots({"b4321"});
        QVERIFY(row->mascot()->isThinking());
        session->board()->setWorkingBots({});

        QMenu *menu = sidebar->contextMenu("b4321");
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Pin to top"));
        menu->actions().at(0)->trigger();
        delete menu;
        QTRY_VERIFY(sidebar->tile("b4321"));
        QCOMPARE(sidebar->model()->pinnedBots().size(), 4);
        QVERIFY(!sidebar->botRow("b4321"));

        // Reloading the same list keeps what is built.
        RoomRow *room = sidebar->roomRow("r1500");
        QVERIFY(room);
        QCOMPARE(room->memberMascots().size(), 2);
        sidebar->model()->setRooms(manyRooms(roomCount));
        QCOMPARE(sidebar->roomRow("r1500"), room);
    }
};

QTEST_MAIN(TestSidebarScale)
#include "tst_sidebarscale.moc"
