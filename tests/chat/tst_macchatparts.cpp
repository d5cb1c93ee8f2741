// The chat's smaller parts: the action bar's reactions, swipe to reply, the quote bar, the
// option chips' reveal, the rows' chosen options, and the header's rocking.

#include "support/chatmessages.h"

#include "chat/macchatlayout.h"
#include "chat/quotebar.h"
#include "conversation/actionsbar.h"
#include "conversation/bubble.h"
#include "conversation/decorations.h"
#include "conversation/messagerows.h"
#include "conversation/optionchips.h"
#include "conversation/swipe.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/theme.h"
#include "ui/ticker.h"

#include <QApplication>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>

namespace {

using chatmessages::msg;

using S = MacSwipeToReply;

S::Sample ev(int phase, double dx, double dy = 0, bool inverted = false)
{
    S::Sample s;
    s.phase = phase;
    s.dx = dx;
    s.dy = dy;
    s.inverted = inverted;
    return s;
}

// A swipe of `travel` points to the right in steps, natural scrolling off.
void swipe(S &gesture, double travel, int endPhase = S::ended)
{
    gesture.handleScroll(ev(S::began, 0));
    double done = 0;
    while (done < travel) {
        const double step = std::min(5.0, travel - done);
        gesture.handleScroll(ev(S::changed, -step));
        done += step;
    }
    gesture.handleScroll(ev(endPhase, 0));
}

} // namespace

class TestMacChatParts : public QObject {
    Q_OBJECT

private slots:
    void init() { Motion::instance()->setReduceMotion(false); }

    // ---- Action bar ----------------------------------------------------------------------------

    // Every entry of both lists, by its code points (variation selectors included).
    void theReactionListsAreFixed_data()
    {
        QTest::addColumn<bool>("quick");
        QTest::addColumn<int>("position");
        QTest::addColumn<QList<uint>>("codePoints");
        const QList<QList<uint>> quick = {{0x1F44D}, {0x2764, 0xFE0F}, {0x1F602}, {0x1F389}, {0x1F440}};
        const QList<QList<uint>> more = {{0x1F64F}, {0x1F525}, {0x2705},  {0x1F4AF},        {0x1F680},        {0x1F44F},
                                         {0x1F914}, {0x1F605}, {0x1F60D}, {0x1F64C},        {0x1F44E},        {0x1F622},
                                         {0x1F62E}, {0x1F91D}, {0x1F4A1}, {0x2B50, 0xFE0F}, {0x26A1, 0xFE0F}, {0x1F3AF},
                                         {0x1F4CC}, {0x1FAE1}, {0x1F60E}, {0x1F92F},        {0x1F973},        {0x274C}};
        for (int i = 0; i < quick.size(); ++i)
            QTest::addRow("quick %d", i + 1) << true << i << quick.at(i);
        for (int i = 0; i < more.size(); ++i)
            QTest::addRow("more %d", i + 1) << false << i << more.at(i);
    }
    void theReactionListsAreFixed()
    {
        QFETCH(bool, quick);
        QFETCH(int, position);
        QFETCH(QList<uint>, codePoints);
        QCOMPARE(quickReactions().size(), 5);
        QCOMPARE(moreReactions().size(), 24);
        const QString emoji = (quick ? quickReactions() : moreReactions()).at(position);
        QCOMPARE(emoji.toUcs4(), codePoints);
        // The full list is the quick ones, then the others.
        QCOMPARE(allReactions().size(), 29);
        QCOMPARE(allReactions().at(quick ? position : 5 + position), emoji);
    }

    void hoveredReactionsMagnifyTheirNeighbours_data()
    {
        QTest::addColumn<int>("hovered");
        QTest::addColumn<QList<double>>("scales");
        QTest::newRow("third") << 2 << QList<double>{1, 1.1, 1.35, 1.1, 1};
        QTest::newRow("first") << 0 << QList<double>{1.35, 1.1, 1, 1, 1};
    }
    void hoveredReactionsMagnifyTheirNeighbours()
    {
        QFETCH(int, hovered);
        QFETCH(QList<double>, scales);
        bool picking = false;
        MacMessageActions bar([](const QString &) {}, {}, {}, [&] { return picking; }, [&](bool on) { picking = on; });
        bar.hover(hovered, true);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(bar.reactionScale(i), scales.at(i));
        Motion::instance()->setReduceMotion(true);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(bar.reactionScale(i), 1.0);
    }

    void aLateExitDoesNotClearTheNeighbour()
    {
        bool picking = false;
        MacMessageActions bar([](const QString &) {}, {}, {}, [&] { return picking; }, [&](bool on) { picking = on; });
        bar.hover(1, true);
        bar.hover(2, true);
        bar.hover(1, false);
        QCOMPARE(bar.hovered(), 2);
        bar.hover(2, false);
        QVERIFY(!bar.hovered());
        MacMessageActions pinned([](const QString &) {}, {}, {}, [&] { return picking; },
                                 [&](bool on) { picking = on; }, 4);
        QCOMPARE(pinned.reactionScale(4), 1.35);
    }

    void theBarEndsWithWhatTheMessageOffers()
    {
        bool picking = false;
        QStringList calls;
        MacMessageActions plain([&](const QString &e) { calls << e; }, {}, {}, [&] { return picking; },
                                [&](bool on) { picking = on; });
        QVERIFY(!plain.hasDivider());
        QVERIFY(!plain.quoteButton() && !plain.threadButton());
        QCOMPARE(plain.moreButton()->accessibleName(), QStringLiteral("More reactions"));
        plain.quickButtons().at(0)->click();
        QCOMPARE(calls, QStringList{quickReactions().first()});
        QCOMPARE(plain.quickButtons().at(3)->accessibleName(), QStringLiteral("React ") + quickReactions().at(3));

        MacMessageActions full([&](const QString &e) { calls << e; }, [&] { calls << "quote"; },
                               [&] { calls << "thread"; }, [&] { return picking; }, [&](bool on) { picking = on; });
        QVERIFY(full.hasDivider());
        QCOMPARE(full.quoteButton()->accessibleName(), QStringLiteral("Quote"));
        QCOMPARE(full.threadButton()->accessibleName(), QStringLiteral("Start thread"));
        full.quoteButton()->click();
        full.threadButton()->click();
        QCOMPARE(calls.mid(1), (QStringList{"quote", "thread"}));
    }

    void theGridClosesBeforeItReacts()
    {
        bool picking = false;
        QList<bool> pickingWhenReacting;
        MacMessageActions bar([&](const QString &) { pickingWhenReacting << picking; }, {}, {}, [&] { return picking; },
                              [&](bool on) { picking = on; });
        bar.show();
        bar.moreButton()->click();
        QVERIFY(picking);
        QTRY_VERIFY(bar.grid() && bar.grid()->isVisible());
        QCOMPARE(bar.grid()->buttons().size(), 29);
        bar.grid()->buttons().at(7)->click();
        QCOMPARE(pickingWhenReacting, QList<bool>{false});
        QVERIFY(!picking);
    }

    // The opener only opens: pressed again while the grid is open, it leaves the grid open; a
    // press anywhere else closes it.
    void pressingMoreWhileOpenKeepsTheGrid()
    {
        bool picking = false;
        QStringList reacted;
        MacMessageActions bar([&](const QString &e) { reacted << e; }, {}, {}, [&] { return picking; },
                              [&](bool on) { picking = on; });
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QTest::mouseClick(bar.moreButton(), Qt::LeftButton);
        QTRY_VERIFY(bar.grid() && bar.grid()->isVisible());
        QPointer<ReactionGrid> grid = bar.grid();
        QCOMPARE(QApplication::activePopupWidget(), grid.data());

        // The popup has the mouse, as on the desktop: a press on the button reaches the grid.
        const QPoint more = bar.moreButton()->mapToGlobal(bar.moreButton()->rect().center());
        QVERIFY(!grid->rect().contains(grid->mapFromGlobal(more)));
        QTest::mouseClick(grid, Qt::LeftButton, {}, grid->mapFromGlobal(more));
        QCoreApplication::processEvents();
        QVERIFY(grid && grid->isVisible());
        QVERIFY(picking);
        QCOMPARE(bar.grid(), grid.data());
        QVERIFY(reacted.isEmpty());

        const QPoint elsewhere = bar.mapToGlobal(QPoint(1, bar.height() - 1));
        QTest::mouseClick(grid, Qt::LeftButton, {}, grid->mapFromGlobal(elsewhere));
        QTRY_VERIFY(!grid || !grid->isVisible());
        QVERIFY(!picking);
        QVERIFY(reacted.isEmpty());
    }

    // A reaction's key is the service's text: shown as it is, never an Alt shortcut.
    void reactionKeysMakeNoShortcuts()
    {
        ReactionChip chip(QStringLiteral("R&D"), 2, false);
        QCOMPARE(chip.text(), QStringLiteral("R&D 2"));
        QVERIFY(chip.shortcut().isEmpty());
        chip.setCount(3, true);
        QCOMPARE(chip.text(), QStringLiteral("R&D 3"));
        QVERIFY(chip.shortcut().isEmpty());
    }

    // Many cards above the composer take at most about half the window and scroll there: the
    // first stays within reach, and the messages keep the upper half.
    void manyCardsScrollWithinHalfTheWindow()
    {
        MacChatLayout layout(nullptr);
        layout.resize(900, 700);
        auto *stack = new QWidget;
        auto *box = new QVBoxLayout(stack);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(10);
        QList<QWidget *> cards;
        for (int i = 0; i < 8; ++i) {
            auto *card = new QPushButton(QStringLiteral("Card %1").arg(i));
            card->setFixedHeight(150);
            box->addWidget(card);
            cards << card;
        }
        layout.setAccessory(stack);
        layout.show();
        QVERIFY(QTest::qWaitForWindowExposed(&layout));
        QScrollArea *scroll = layout.accessoryScroll();
        QVERIFY(scroll);
        QTRY_VERIFY(scroll->height() > 0);
        QVERIFY(scroll->height() <= layout.height() / 2);
        // The whole bar is in the window, below the header, with room for messages between.
        const QRect bar(layout.bottomBar()->mapTo(&layout, QPoint(0, 0)), layout.bottomBar()->size());
        const QRect header = layout.header()->geometry();
        QVERIFY(bar.bottom() < layout.height());
        QVERIFY(bar.top() - header.bottom() >= layout.height() / 4);
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);

        // The first card and the last can each be brought into view, and pressed.
        for (QWidget *card : {cards.first(), cards.last()}) {
            scroll->ensureWidgetVisible(card, 0, 0);
            const QRect inView(card->mapTo(scroll->viewport(), QPoint(0, 0)), card->size());
            QVERIFY(scroll->viewport()->rect().contains(inView));
            const QPoint centre = card->mapTo(&layout, card->rect().center());
            QCOMPARE(layout.childAt(centre), card);
        }

        // Few cards take only their own height, without a scroll bar.
        for (int i = 1; i < cards.size(); ++i)
            cards.at(i)->hide();
        QTRY_COMPARE(scroll->height(), 150);
        QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
    }

    // ---- Swipe to reply --------------------------------------------------------------------------

    void theRubberBandApproaches72()
    {
        QCOMPARE(S::rubberBand(30), 30.0);
        QCOMPARE(S::rubberBand(40), 40.0);
        QVERIFY(std::abs(S::rubberBand(70) - 59.5) < 0.1);
        QVERIFY(S::rubberBand(400) < 72);
        QVERIFY(std::abs(S::rubberBand(40 + 32 * std::log(2.0)) - 56) < 1e-9);
    }

    void aSwipePastTheThresholdReplies()
    {
        QWidget host;
        host.show(); // the spring back runs on the frame clock, which runs for rows on screen
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        int replies = 0, haptics = 0;
        QList<bool> swiping;
        S gesture(
            &host, [&] { ++replies; }, [&](bool on) { swiping << on; }, std::nullopt, [&] { ++haptics; });
        gesture.setHovering(true);
        QVERIFY(gesture.monitorInstalled());
        swipe(gesture, 70, 0);
        QVERIFY(std::abs(gesture.offset() - 59.5) < 0.1);
        QCOMPARE(gesture.progress(), 1.0);
        QCOMPARE(haptics, 1);
        QVERIFY(gesture.handleScroll(ev(S::ended, 0)));
        QCOMPARE(replies, 1);
        QCOMPARE(swiping, (QList<bool>{true, false}));
        QTRY_COMPARE(gesture.offset(), 0.0);
    }

    void aShortOrCancelledSwipeSpringsBack()
    {
        QWidget host;
        int replies = 0;
        S gesture(&host, [&] { ++replies; }, {});
        gesture.setHovering(true);
        gesture.handleScroll(ev(S::began, 0));
        gesture.handleScroll(ev(S::changed, -30));
        QCOMPARE(gesture.offset(), 30.0);
        QCOMPARE(gesture.progress(), 30.0 / 56);
        gesture.handleScroll(ev(S::ended, 0));
        QCOMPARE(replies, 0);
        swipe(gesture, 80, S::cancelled);
        QCOMPARE(replies, 0);
    }

    void crossingTheThresholdTwiceTicksTwice()
    {
        QWidget host;
        int haptics = 0;
        S gesture(
            &host, [] {}, {}, std::nullopt, [&] { ++haptics; });
        gesture.setHovering(true);
        gesture.handleScroll(ev(S::began, 0));
        gesture.handleScroll(ev(S::changed, -70));
        gesture.handleScroll(ev(S::changed, 20));
        QVERIFY(gesture.offset() < 56);
        gesture.handleScroll(ev(S::changed, -20));
        QCOMPARE(haptics, 2);
    }

    void onlyAClearlyRightwardStartClaims_data()
    {
        QTest::addColumn<double>("dx");
        QTest::addColumn<double>("dy");
        QTest::addColumn<bool>("inverted");
        QTest::addColumn<bool>("claimed");
        QTest::newRow("vertical") << 0.0 << 8.0 << false << false;
        QTest::newRow("leftward") << 5.0 << 0.0 << false << false;
        QTest::newRow("diagonal 3 by 2") << -3.0 << 2.0 << false << false;
        QTest::newRow("rightward") << -6.0 << 1.0 << false << true;
        QTest::newRow("rightward, natural") << 6.0 << 1.0 << true << true;
    }
    void onlyAClearlyRightwardStartClaims()
    {
        QFETCH(double, dx);
        QFETCH(double, dy);
        QFETCH(bool, inverted);
        QFETCH(bool, claimed);
        QWidget host;
        S gesture(&host, [] {}, {});
        gesture.setHovering(true);
        QVERIFY(!gesture.handleScroll(ev(S::began, 0, 0, inverted)));
        QCOMPARE(gesture.handleScroll(ev(S::changed, dx, dy, inverted)), claimed);
        QCOMPARE(gesture.track().claimed, claimed);
        // Later rightward movement does not change the decision.
        QCOMPARE(gesture.handleScroll(ev(S::changed, inverted ? 10 : -10, 0, inverted)), claimed);
        QCOMPARE(gesture.offset() > 0, claimed);
    }

    void momentumIsSwallowedOnlyAfterAClaim()
    {
        QWidget host;
        S gesture(&host, [] {}, {});
        gesture.setHovering(true);
        S::Sample momentum;
        momentum.momentumPhase = S::changed;
        momentum.dx = -5;
        QVERIFY(!gesture.handleScroll(momentum));
        swipe(gesture, 20);
        QVERIFY(gesture.handleScroll(momentum));
        // A wheel without gesture phases is never taken.
        QVERIFY(!gesture.handleScroll(ev(0, -10)));
    }

    void withoutAReplyActionNothingIsWatched()
    {
        QWidget host;
        S gesture(&host, {}, {});
        gesture.setHovering(true);
        QVERIFY(!gesture.monitorInstalled());
        S pinned(
            &host, [] {}, {}, 20.0);
        pinned.setHovering(true);
        QVERIFY(!pinned.monitorInstalled());
        QCOMPARE(pinned.displayedOffset(), 20.0);
        S normal(&host, [] {}, {});
        normal.setHovering(true);
        QVERIFY(normal.monitorInstalled());
        normal.setHovering(false);
        QVERIFY(!normal.monitorInstalled());
    }

    // ---- Quote bar -------------------------------------------------------------------------------

    void theQuoteBarNamesItsTarget_data()
    {
        QTest::addColumn<bool>("branch");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("button");
        QTest::newRow("quote") << false << "Quoting Sam"
                               << "Cancel quote";
        QTest::newRow("thread") << true << "New thread from Sam"
                                << "Cancel thread";
    }
    void theQuoteBarNamesItsTarget()
    {
        QFETCH(bool, branch);
        QFETCH(QString, title);
        QFETCH(QString, button);
        int cancels = 0;
        QWidget window;
        auto *bar = new MacQuoteBar(
            msg("m1", "# Heading\n```\ncode\n```", "user"), QStringLiteral("Sam"), branch, [&] { ++cancels; }, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(bar->title(), title);
        QCOMPARE(bar->preview(), QStringLiteral("Heading code"));
        QCOMPARE(bar->cancelButton()->accessibleName(), button);
        QCOMPARE(bar->cancelButton()->shortcut(), QKeySequence(Qt::Key_Escape));
        bar->cancelButton()->click();
        QCOMPARE(cancels, 1);
        bar->set(msg("m2", "", "user"), QStringLiteral("You"), false);
        QCOMPARE(bar->preview(), QString());
        QCOMPARE(bar->title(), QStringLiteral("Quoting You"));
    }

    // ---- Option chips ------------------------------------------------------------------------------

    void chipsRevealOneAfterAnother()
    {
        QWidget host;
        MacOptionChips chips(
            {"A", "B", "C"}, [](const QString &) {}, &host);
        QCOMPARE(chips.shown(), std::optional<int>(0));
        host.show(); // the reveal runs on the frame clock, which runs for chips on screen
        QTRY_COMPARE(chips.shown(), std::optional<int>());
        for (auto *chip : chips.chips())
            QVERIFY(!chip->isHidden());
    }

    void chipsShowAtOnceWhenTheyCannotRevealOrArePicked_data()
    {
        QTest::addColumn<bool>("pickable");
        QTest::addColumn<bool>("reduce");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("no pick") << false << false << "";
        QTest::newRow("reduce motion") << true << true << "";
        QTest::newRow("chosen") << true << false << "B";
    }
    void chipsShowAtOnceWhenTheyCannotRevealOrArePicked()
    {
        QFETCH(bool, pickable);
        QFETCH(bool, reduce);
        QFETCH(QString, chosen);
        Motion::instance()->setReduceMotion(reduce);
        QWidget host;
        if (!chosen.isEmpty())
            ConversationEnvironment::setChosenOption(&host, chosen);
        MacOptionChips::PickAction pick;
        if (pickable)
            pick = [](const QString &) {};
        MacOptionChips chips({"A", "B", "C"}, pick, &host);
        QVERIFY(!chips.shown());
        QCOMPARE(chips.chosen(), chosen.isEmpty() ? std::nullopt : std::optional(chosen));
        QCOMPARE(chips.isInteractive(), pickable && chosen.isEmpty());
    }

    void aChosenTextThatIsNoChoiceSelectsNothing()
    {
        QWidget host;
        ConversationEnvironment::setChosenOption(&host, QStringLiteral("Z"));
        MacOptionChips chips(
            {"A", "B"}, [](const QString &) {}, &host);
        for (auto *chip : chips.chips())
            QVERIFY(!chip->isChecked());
        QVERIFY(!chips.matchId(QStringLiteral("A")).startsWith(QStringLiteral("pick-")));
        // Outside any chat the environment holds nothing.
        QWidget outside;
        QVERIFY(!ConversationEnvironment::chosenOption(&outside));
    }

    // ---- Rows -----------------------------------------------------------------------------------

    void chosenOptionsFindTheFirstLaterAnswer()
    {
        const QString offer = QStringLiteral("Which?\n```options\n Red \nBlue\n```");
        Message noRole = msg("u0", "Red", "user");
        noRole.role.reset();
        noRole.userId = QStringLiteral("u1");
        const QList<Message> rows{
            msg("u1", "Red", "user"),                                     // before the offer: does not count
            msg("a1", offer, "assistant"), msg("a2", "Red", "assistant"), // a bot saying it is no pick
            msg("u2", "  Blue\n", "user"), msg("u3", "Red", "user"),      msg("a3", offer, "assistant"), noRole,
            msg("a4", offer, "assistant"),
        };
        const auto chosen = chosenOptions(rows);
        QCOMPARE(chosen.value("a1"), QStringLiteral("Blue"));
        QCOMPARE(chosen.value("a3"), QStringLiteral("Red"));
        QVERIFY(!chosen.contains("a4"));
        QCOMPARE(chosen.size(), 2);
        ChosenOptionsCache cache;
        QCOMPARE(cache.compute(rows), chosen);
        QCOMPARE(cache.compute(rows), chosen);
    }

    void rowKeysPreferTheClientId()
    {
        Message m = msg("m1", "x", "user");
        QCOMPARE(rowKey(m), QStringLiteral("m1"));
        m.clientId = QStringLiteral("c1");
        QCOMPARE(rowKey(m), QStringLiteral("c1"));
    }

    // ---- Decorations -------------------------------------------------------------------------------

    void theMascotRocksAndSettles()
    {
        Ticker *ticker = Ticker::instance();
        auto now = std::make_shared<double>(1000);
        ticker->setClock([now] { return *now; });
        const auto restore = qScopeGuard([ticker] { ticker->setClock({}); });
        MacTalkingRock rock;
        rock.setOn(true);
        QVERIFY(rock.isAnimating());
        // Half way into the first swing, towards +2 degrees.
        rock.advance(*now + MacTalkingRock::swingSeconds / 2);
        QVERIFY(rock.angle() > 0 && rock.angle() <= 2);
        // Most of the way into the second swing, towards -2.
        *now += MacTalkingRock::swingSeconds * 1.8;
        rock.advance(*now);
        QVERIFY(rock.angle() < -1);
        rock.setOn(false);
        bool overshot = false;
        const double from = rock.angle();
        for (int i = 0; i < 200 && rock.isAnimating(); ++i) {
            *now += 0.01;
            rock.advance(*now);
            if ((from < 0 && rock.angle() > 0.01) || (from > 0 && rock.angle() < -0.01))
                overshot = true;
        }
        QVERIFY(!rock.isAnimating());
        QCOMPARE(rock.angle(), 0.0);
        QVERIFY(overshot);
        // Under reduce motion it never rocks.
        Motion::instance()->setReduceMotion(true);
        rock.setOn(true);
        QVERIFY(!rock.isAnimating());
        QCOMPARE(rock.angle(), 0.0);
    }

    void thePlaceholderStandsForOlderMessages()
    {
        QCOMPARE(MacOlderSkeleton::bubble(0).width, 360);
        QVERIFY(MacOlderSkeleton::bubble(1).user);
        QCOMPARE(MacOlderSkeleton::bubble(2).width, 440);
        // Narrow columns shrink a bubble to leave 80 points on its far side.
        QCOMPARE(MacOlderSkeleton::bubbleRect(2, 400).width(), 320.0);
        QCOMPARE(MacOlderSkeleton::bubbleRect(1, 400).right(), 400.0);
        QCOMPARE(MacOlderSkeleton::bubbleRect(1, 400).top(), 54.0);
        QCOMPARE(MacOlderSkeleton::sweepOffset(0, 100), -40.0);
        QCOMPARE(MacOlderSkeleton::sweepOffset(1, 100), 100.0);
        MacOlderSkeleton skeleton;
        QCOMPARE(skeleton.accessibleName(), QStringLiteral("Earlier messages"));
        skeleton.setLoading(true);
        QCOMPARE(skeleton.accessibleName(), QStringLiteral("Loading earlier messages"));
        QVERIFY(skeleton.isShimmering());
        Motion::instance()->setReduceMotion(true);
        QVERIFY(!skeleton.isShimmering());
        QCOMPARE(skeleton.accessibleName(), QStringLiteral("Loading earlier messages"));
    }
};

QTEST_MAIN(TestMacChatParts)
#include "tst_macchatparts.moc"
