// The room screen against the demo organisation, as a user meets it: a populated room with sender
// lines and its members in the header, paging back, the details popover, writing with a mention
// that brings a bot in after the confirmation, and the bot's streamed reply followed to the end.
// Keeps screenshots of the room and its details, light and dark.

#include "client/origin.h"
#include "composer/maccomposer.h"
#include "conversation/bubble.h"
#include "conversation/messagelist.h"
#include "platform/timescale.h"
#include "rooms/macroomdetails.h"
#include "rooms/macroomlayout.h"
#include "rooms/macroomview.h"
#include "session/session.h"
#include "standin/demo.h"
#include "standin/demorooms.h"
#include "standin/standin.h"
#include "support/signedinfixture.h"
#include "support/testsupport.h"
#include "ui/scrollbar.h"
#include "ui/theme.h"

#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QtTest>

class TestMacRoomView : public QObject {
    Q_OBJECT
    standin::Server server;
    QTemporaryDir home;
    Session *session = nullptr;
    MacRoomView *view = nullptr;

    MacRoomLayout *layout() const { return view->roomLayout(); }
    RoomConversation *room() const { return view->conversation(); }

    void openRoom(const QString &id = QStringLiteral("r-launch"))
    {
        view = new MacRoomView(session, id, nullptr);
        view->resize(1000, 760);
        view->show();
        QTRY_VERIFY_WITH_TIMEOUT(room()->room() && !room()->messages().isEmpty()
                                     && server.openStreams(("room:" + id).toStdString()) == 1,
                                 15000);
        view->flushScreen();
    }

    void save(QWidget *widget, const QString &name)
    {
        QCursor::setPos(widget->mapToGlobal(QPoint(widget->width() + 400, widget->height() + 400)));
        view->flushScreen();
        layout()->list()->flush();
        QCoreApplication::processEvents();
        const QImage image = widget->grab().toImage();
        QVERIFY(!image.isNull());
        const QString path = QDir(testsupport::artifactsDir()).filePath(name);
        QVERIFY2(image.save(path), qPrintable(path));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(testsupport::isolateWithStandIn(home, server));
        timescale::setFactor(0.001);
        standin::installDemo(server);
        standin::installDemoRooms(server);
    }

    void init()
    {
        Theme::applyAppearance(QStringLiteral("light"));
        session = new Session(home.filePath(QStringLiteral("cookies")));
        testsupport::SignedInFixture::giveDemoCookie(session);
        Me me;
        me.user = Me::User{QStringLiteral("u-demo"), QString::fromLatin1(standin::demo::email),
                           QStringLiteral("Dana Demo")};
        me.permissions = QMap<QString, bool>{{QStringLiteral("edit_any"), true}};
        session->account()->setMe(me);
    }

    void cleanup()
    {
        delete view;
        view = nullptr;
        delete session;
        session = nullptr;
    }

    void aPopulatedRoomShowsSendersMembersAndHidesSilentReplies()
    {
        openRoom();
        QCOMPARE(layout()->header()->avatarCount(), 3);
        QCOMPARE(layout()->header()->accessibleName(), QStringLiteral("Launch planning details"));
        QVERIFY(room()->hasMore());
        const QList<Message> rows = room()->rows();
        for (const Message &m : rows)
            QVERIFY(m.content != QStringLiteral("(pass)"));
        QVERIFY(room()->messages().size() > rows.size());
        layout()->list()->flush();
        // The newest run of a bot has its sender line; the user's rows have none.
        const Message &last = rows.last();
        QVERIFY(layout()->list()->rowHeader(last.id) != nullptr);
        QCOMPARE(layout()->list()->rowHeader(last.id)->accessibleName(), QStringLiteral("Scout"));
        QVERIFY(layout()->list()->atBottom());
        for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
            Theme::applyAppearance(theme);
            save(view, QStringLiteral("room-%1.png").arg(theme));
        }
    }

    // The user's own bubbles: the panel fill a shade towards the ink, mixed in Oklab, on both sides.
    void theUsersOwnBubbles()
    {
        openRoom();
        QString own;
        for (const Message &m : room()->rows())
            if (m.userId == QStringLiteral("u-demo") && !m.botId)
                own = m.id;
        QVERIFY(!own.isEmpty());
        layout()->list()->flush();
        layout()->list()->scrollToKey(own, MessageList::Edge::bottom, false);
        const QList<std::pair<QString, QColor>> sides = {{QStringLiteral("light"), QColor(212, 211, 209)},
                                                         {QStringLiteral("dark"), QColor(54, 53, 51)}};
        for (const auto &[theme, expected] : sides) {
            Theme::applyAppearance(theme);
            layout()->list()->flush();
            MacBubble *bubble = layout()->list()->bubble(own);
            QVERIFY(bubble);
            QVERIFY(bubble->isUser());
            const QColor fill = bubble->fill();
            QVERIFY2(std::abs(fill.red() - expected.red()) <= 1 && std::abs(fill.green() - expected.green()) <= 1
                         && std::abs(fill.blue() - expected.blue()) <= 1,
                     qPrintable(fill.name()));
            save(view, QStringLiteral("room-own-bubbles-%1.png").arg(theme));
        }
    }

    void scrollingBackLoadsOlderMessages()
    {
        openRoom();
        const qsizetype before = room()->messages().size();
        layout()->list()->setScrollValue(0);
        QTRY_VERIFY_WITH_TIMEOUT(room()->messages().size() > before && !room()->loadingOlder(), 15000);
        QVERIFY(!room()->hasMore());
        QCOMPARE(room()->messages().first().id, QStringLiteral("r-launch-h0"));
    }

    void theDetailsPopover()
    {
        openRoom();
        layout()->header()->click();
        QVERIFY(layout()->detailsShown());
        MacRoomDetails *details = layout()->details();
        QVERIFY(details);
        QCOMPARE(details->sectionTitles(), (QStringList{"Room rules", "Bots", "Add a bot"}));
        QCOMPARE(details->width(), MacRoomDetails::popoverWidth);
        QVERIFY(details->height() <= MacRoomDetails::maxHeight);
        QVERIFY(qobject_cast<ScrollBar *>(details->scrollArea()->verticalScrollBar()));
        QStringList adds;
        for (QAbstractButton *b : details->addButtons())
            adds << b->accessibleName();
        QCOMPARE(adds, (QStringList{"Add Forge", "Add Ledger", "Add Pixel", "Add Relay"}));
        for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
            Theme::applyAppearance(theme);
            save(view, QStringLiteral("room-details-%1.png").arg(theme));
        }
        // "Add" writes the mention and closes the popover; nothing is sent.
        layout()->details()->addButtons().at(1)->click();
        QVERIFY(!layout()->detailsShown());
        QCOMPARE(room()->draft(), QStringLiteral("@Ledger "));
        QCOMPARE(server.requests("POST", "/api/rooms/r-launch/messages").size(), size_t(0));
    }

    void detailsSections_data()
    {
        QTest::addColumn<std::optional<QString>>("rules");
        QTest::addColumn<int>("members");
        QTest::addColumn<int>("addable");
        QTest::addColumn<QStringList>("sections");
        QTest::addColumn<QString>("count");
        QTest::newRow("no rules, no members, none to add")
            << std::optional<QString>() << 0 << 0 << QStringList{"Bots"} << "0 bots";
        QTest::newRow("empty rules, one member")
            << std::optional<QString>(QString()) << 1 << 0 << QStringList{"Bots"} << "1 bot";
        QTest::newRow("rules of one space, five members, one to add")
            << std::optional<QString>(QStringLiteral(" ")) << 5 << 1 << QStringList{"Room rules", "Bots", "Add a bot"}
            << "5 bots";
    }
    void detailsSections()
    {
        QFETCH(std::optional<QString>, rules);
        QFETCH(int, members);
        QFETCH(int, addable);
        QFETCH(QStringList, sections);
        QFETCH(QString, count);
        QList<Bot> m, a;
        for (int i = 0; i < members + addable; ++i) {
            Bot b;
            b.id = QStringLiteral("b%1").arg(i);
            b.name = QStringLiteral("Bot %1").arg(i);
            b.color = QStringLiteral("vert");
            b.shape = QStringLiteral("egg");
            (i < members ? m : a).append(b);
        }
        QList<Bot> added;
        MacRoomDetails details(QStringLiteral("Room"), rules, m, a, [&](const Bot &b) { added << b; });
        QCOMPARE(details.sectionTitles(), sections);
        QCOMPARE(details.findChild<QLabel *>(QStringLiteral("detailsCount"))->text(), count);
        const QList<QLabel *> labels = details.findChildren<QLabel *>();
        const bool noBots = std::any_of(labels.cbegin(), labels.cend(),
                                        [](const QLabel *l) { return l->text() == QStringLiteral("No bots"); });
        QCOMPARE(noBots, members == 0);
        QCOMPARE(details.addButtons().size(), addable);
        if (addable) {
            details.addButtons().first()->click();
            QCOMPARE(added.size(), 1);
            QCOMPARE(added.first().id, a.first().id);
        }
    }

    void theHighlightWrapsAndTheOptionsMark()
    {
        openRoom();
        room()->setDraft(QStringLiteral("@"));
        view->flushScreen();
        // Three members, then four bots to add.
        QCOMPARE(layout()->mentionOptions().size(), 7);
        QCOMPARE(layout()->mentionList()->rows().at(0)->accessibleDescription(), QStringLiteral("Generalist"));
        QCOMPARE(layout()->mentionList()->rows().at(3)->accessibleDescription(), QStringLiteral("Add to room"));
        QCOMPARE(layout()->pick(), 0);
        QVERIFY(layout()->moveHighlight(-1));
        QCOMPARE(layout()->pick(), 6);
        QVERIFY(layout()->moveHighlight(1));
        QCOMPARE(layout()->pick(), 0);
        // Clicking the second option writes it at once.
        layout()->mentionList()->rows().at(1)->click();
        QCOMPARE(room()->draft(), QStringLiteral("@Quill "));
        view->flushScreen();
        QVERIFY(layout()->mentionOptions().isEmpty());
        QVERIFY(!layout()->moveHighlight(1));
        QVERIFY(!layout()->acceptSuggestion());
    }

    void writingWithAMentionBringsTheBotIn()
    {
        openRoom();
        MacComposer *composer = layout()->composer();
        composer->field()->setFocus();
        QTest::keyClicks(composer->field(), QStringLiteral("Can @le"));
        view->flushScreen();
        QCOMPARE(layout()->mentionOptions().size(), 1);
        QCOMPARE(layout()->mentionOptions().first().name, QStringLiteral("Ledger"));
        QVERIFY(layout()->mentionList()->isVisible());
        QTest::keyClick(composer->field(), Qt::Key_Return); // takes the suggestion, sends nothing
        QCOMPARE(room()->draft(), QStringLiteral("Can @Ledger "));
        QTest::keyClicks(composer->field(), QStringLiteral("check the budget?"));
        QTest::keyClick(composer->field(), Qt::Key_Return);
        view->flushScreen();
        QVERIFY(layout()->confirmBar());
        QCOMPARE(layout()->confirmBar()->title(), QStringLiteral("Add Ledger to Launch planning?"));
        // Escape withdraws the question and keeps the draft.
        QTest::keyClick(composer->field(), Qt::Key_Escape);
        view->flushScreen();
        QVERIFY(!layout()->confirmBar());
        QCOMPARE(room()->draft(), QStringLiteral("Can @Ledger check the budget?"));
        QTest::keyClick(composer->field(), Qt::Key_Return);
        view->flushScreen();
        QVERIFY(layout()->confirmBar());
        layout()->confirmBar()->addButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(room()->members().size(), 4, 15000);
        // The reply streams in and the list follows it to the end.
        QTRY_VERIFY_WITH_TIMEOUT(room()->messages().last().status == QStringLiteral("completed")
                                     && room()->messages().last().botId == QStringLiteral("b-ledger"),
                                 15000);
        view->flushScreen();
        layout()->list()->flush();
        QTRY_VERIFY_WITH_TIMEOUT(layout()->list()->atBottom() && !layout()->list()->isScrollAnimating(), 15000);
        QCOMPARE(layout()->header()->avatarCount(), 4);
    }
};

QTEST_MAIN(TestMacRoomView)
#include "tst_macroomview.moc"
