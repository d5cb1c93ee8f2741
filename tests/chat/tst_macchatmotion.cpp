// How the chat window moves, stepped on the shared ticker's clock: new rows enter (the user's
// grow from their corner, replies rise) and the rows they push slide, a row whose parts grow later
// grows with them, a picked chip flies into its message, the bottom bar springs around the quote
// bar, the "New messages" pill rises and fades, reactions spring in, out and along, and option
// chips reveal one after another and recolour after a choice. Under reduce motion everything is
// simply there, and nothing keeps the ticker once settled.

#include "support/chatmessages.h"

#include "chat/macchatlayout.h"
#include "chat/quotebar.h"
#include "composer/maccomposer.h"
#include "conversation/actionsbar.h"
#include "conversation/bubble.h"
#include "conversation/decorations.h"
#include "conversation/messagelist.h"
#include "conversation/optionchips.h"
#include "conversation/thinkingrow.h"
#include "markdown/blockview.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/spring.h"
#include "ui/theme.h"
#include "ui/ticker.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QtTest>

#include <memory>

namespace {

using chatmessages::msg;

QList<Message> many(int n)
{
    QList<Message> out;
    for (int i = 0; i < n; ++i)
        out << msg(QStringLiteral("m%1").arg(i), QStringLiteral("Message %1 with a little text.").arg(i),
                   i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"));
    return out;
}

double fadeOf(QWidget *w)
{
    if (auto *row = qobject_cast<RowEffect *>(w->graphicsEffect()))
        return row->opacity();
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(w->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

} // namespace

class TestMacChatMotion : public QObject {
    Q_OBJECT
    std::shared_ptr<double> now = std::make_shared<double>(10000);

    // Moves the shared clock on and delivers the frame.
    void step(double seconds)
    {
        *now += seconds;
        Ticker::instance()->tick();
    }
    void settle() { step(5); }

private slots:
    void initTestCase()
    {
        Theme::applyAppearance(QStringLiteral("light"));
        Ticker::instance()->setClock([this] { return *now; });
    }
    void cleanupTestCase() { Ticker::instance()->setClock({}); }
    void init() { Motion::instance()->setReduceMotion(false); }
    void cleanup() { Motion::instance()->setReduceMotion(false); }

    // ---- Rows --------------------------------------------------------------------------------------

    void newRowsEnterByKind_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("reduce");
        QTest::newRow("user") << "user" << false;
        QTest::newRow("bot") << "assistant" << false;
        QTest::newRow("user, reduce motion") << "user" << true;
        QTest::newRow("bot, reduce motion") << "assistant" << true;
    }
    void newRowsEnterByKind()
    {
        QFETCH(QString, role);
        QFETCH(bool, reduce);
        const bool user = role == QLatin1String("user");
        MessageList list(nullptr);
        list.resize(800, 600);
        list.show();
        QList<Message> rows = many(4);
        list.setRows(rows);
        QTRY_VERIFY(list.animateInserts());
        Motion::instance()->setReduceMotion(reduce);

        rows << msg(QStringLiteral("new"), QStringLiteral("Fresh"), role);
        list.setRows(rows);
        MacBubble *b = list.bubble(QStringLiteral("new"));
        QVERIFY(b);
        if (reduce) {
            // No frames run under reduce motion: the row is there at once, fully drawn.
            const MessageList::RowMotion m = list.rowMotion(QStringLiteral("new"));
            QCOMPARE(m.opacity, 1.0);
            QCOMPARE(m.scale, 1.0);
            QCOMPARE(m.dy, 0);
            QVERIFY(!b->graphicsEffect());
            return;
        }
        MessageList::RowMotion m = list.rowMotion(QStringLiteral("new"));
        QCOMPARE(m.opacity, 0.0);
        QCOMPARE(m.scale, user ? 0.96 : 1.0);
        QCOMPARE(m.dy, user ? 0 : 6);
        step(0.08);
        m = list.rowMotion(QStringLiteral("new"));
        QVERIFY(m.opacity > 0 && m.opacity < 1);
        if (user) {
            QVERIFY(m.scale > 0.96 && m.scale < 1);
            auto *effect = qobject_cast<RowEffect *>(b->graphicsEffect());
            QVERIFY(effect);
            QCOMPARE(effect->scale(), m.scale);
            QCOMPARE(effect->opacity(), m.opacity);
        } else {
            QVERIFY(m.dy > 0 && m.dy < 6);
            QCOMPARE(b->y(), list.rowRect(QStringLiteral("new")).y() - list.scrollValue() + m.dy);
        }
        b->grab(); // draws through the effect
        settle();
        m = list.rowMotion(QStringLiteral("new"));
        QCOMPARE(m.opacity, 1.0);
        QCOMPARE(m.scale, 1.0);
        QCOMPARE(m.dy, 0);
        QVERIFY(!b->graphicsEffect());
        QVERIFY(!Ticker::instance()->isSubscribed(&list));
    }

    void rowsMovedByANewLastRowSlide_data()
    {
        QTest::addColumn<bool>("reduce");
        QTest::newRow("motion") << false;
        QTest::newRow("reduce motion") << true;
    }
    void rowsMovedByANewLastRowSlide()
    {
        QFETCH(bool, reduce);
        MessageList list(nullptr);
        list.resize(800, 600);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QList<Message> rows = many(30);
        list.setRows(rows);
        QTRY_VERIFY(list.animateInserts());
        settle();
        Motion::instance()->setReduceMotion(reduce);
        const QString key = QStringLiteral("m29");
        MacBubble *b = list.bubble(key);
        const int before = b->y();
        const auto place = [&] { return list.rowRect(key).y() - list.scrollValue(); };

        // A reply at the end, the list at its end: the rows above go up by its height.
        rows << msg(QStringLiteral("new"), QStringLiteral("A reply\nof a few\nlines"));
        list.setRows(rows);
        QCOMPARE(list.bubble(key), b);
        QVERIFY(place() < before);
        if (reduce) {
            QCOMPARE(list.rowMotion(key).dy, 0);
            QCOMPARE(b->y(), place());
            return;
        }
        // They start where they were and spring to their place.
        QCOMPARE(b->y(), before);
        QCOMPARE(list.rowMotion(key).dy, before - place());
        step(0.05);
        const Spring spring(0.3, 0.85);
        const double expected = (before - place()) * (1 - spring.value(0.05));
        QVERIFY(std::abs(list.rowMotion(key).dy - expected) <= 1);
        QVERIFY(b->y() < before && b->y() > place());
        settle();
        QCOMPARE(b->y(), place());
        QCOMPARE(list.rowMotion(key).dy, 0);
        QVERIFY(!Ticker::instance()->isSubscribed(&list));

        // A row that grows while the last row stays is no animated change: the rows above jump.
        const QString above = QStringLiteral("m28");
        rows[29].content += QStringLiteral("\n\nand a second paragraph\n\nand a third");
        list.setRows(rows);
        QCOMPARE(list.rowMotion(above).dy, 0);
        QCOMPARE(list.bubble(above)->y(), list.rowRect(above).y() - list.scrollValue());
    }

    void partsThatGrowLaterGrowTheirRow()
    {
        MessageList list(nullptr);
        list.resize(800, 600);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        list.setRows(many(3));
        MacBubble *b = list.bubble(QStringLiteral("m1"));
        const int before = list.rowRect(QStringLiteral("m1")).height();
        // As an image that finishes loading would: a block asks for more room on its own.
        b->blockViews().constFirst()->setMinimumHeight(200);
        QTRY_VERIFY(list.rowRect(QStringLiteral("m1")).height() > before + 150);
        QCOMPARE(b->height(), list.rowRect(QStringLiteral("m1")).height());
        QVERIFY(b->body()->geometry().bottom() < b->height());

        // The footer too.
        auto *footer = new QLabel(QStringLiteral("one line"));
        list.setFooter(footer);
        const int content = list.contentHeight();
        footer->setText(QStringLiteral("one\ntwo\nthree\nfour"));
        QTRY_VERIFY(list.contentHeight() > content + 2 * footer->fontMetrics().height());
    }

    // ---- The chip's flight ------------------------------------------------------------------------

    void aPickedChipFliesIntoItsMessage_data()
    {
        QTest::addColumn<bool>("reduce");
        QTest::addColumn<bool>("answered");
        QTest::newRow("flies") << false << true;
        QTest::newRow("reduce motion") << true << true;
        QTest::newRow("no message comes") << false << false;
    }
    void aPickedChipFliesIntoItsMessage()
    {
        QFETCH(bool, reduce);
        QFETCH(bool, answered);
        MessageList list(nullptr);
        list.resize(800, 600);
        list.setInsets(40, 80);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QList<Message> rows{msg(QStringLiteral("u1"), QStringLiteral("Help"), QStringLiteral("user")),
                            msg(QStringLiteral("a1"), QStringLiteral("Which?\n\n```options\nRed\nBlue\n```"))};
        MessageList::Actions actions;
        actions.onPick = [&](const QString &choice) {
            if (!answered)
                return;
            Message pending = msg(QStringLiteral("pending-1"), choice, QStringLiteral("user"),
                                  QStringLiteral("sending"));
            pending.clientId = QStringLiteral("c1");
            rows << pending;
            list.setRows(rows);
        };
        list.setActions(actions);
        list.setRows(rows);
        QTRY_VERIFY(list.animateInserts());
        settle();
        Motion::instance()->setReduceMotion(reduce);
        auto *chips = list.bubble(QStringLiteral("a1"))->findChild<MacOptionChips *>();
        QVERIFY(chips && chips->isInteractive());
        OptionChip *chip = chips->chips().at(1);
        const QRect chipFrame(list.viewport()->mapFromGlobal(chip->mapToGlobal(QPoint(0, 0))), chip->size());

        chip->click();
        if (reduce || !answered) {
            QVERIFY(!list.isFlying());
            if (!answered) {
                // The pick waits a moment for its message, then gives up.
                QVERIFY(list.awaitsFlight());
                step(MessageList::flightWait + 0.1);
                QVERIFY(!list.awaitsFlight());
                QVERIFY(!Ticker::instance()->isSubscribed(&list));
            } else {
                QVERIFY(!list.bubble(QStringLiteral("c1"))->body()->graphicsEffect());
            }
            return;
        }
        QVERIFY(list.isFlying());
        MacBubble *target = list.bubble(QStringLiteral("c1"));
        QCOMPARE(target->matchId(), QStringLiteral("pick-Blue"));
        // The bubble waits hidden while the chip's look starts from the chip's frame.
        QCOMPARE(fadeOf(target->body()), 0.0);
        QCOMPARE(list.flightRect().toRect(), chipFrame);
        step(MessageList::flightSeconds / 2);
        const QRectF mid = list.flightRect();
        const QRect end(target->mapTo(list.viewport(), target->body()->geometry().topLeft()), target->body()->size());
        QVERIFY(mid.center().y() > chipFrame.center().y());
        QVERIFY(list.flightProgress() > 0 && list.flightProgress() < 1);
        list.viewport()->grab(); // paints the flight
        step(MessageList::flightSeconds);
        QVERIFY(!list.isFlying());
        QVERIFY(!target->body()->graphicsEffect());
        QVERIFY(end.contains(mid.center().toPoint()) || mid.center().y() < end.center().y());
        settle();
        QVERIFY(!Ticker::instance()->isSubscribed(&list));
    }

    // ---- Bottom bar ---------------------------------------------------------------------------------

    void theQuoteBarSpringsInAndOut_data()
    {
        QTest::addColumn<bool>("reduce");
        QTest::newRow("motion") << false;
        QTest::newRow("reduce motion") << true;
    }
    void theQuoteBarSpringsInAndOut()
    {
        QFETCH(bool, reduce);
        Motion::instance()->setReduceMotion(reduce);
        MacChatLayout layout(nullptr);
        layout.resize(900, 700);
        layout.show();
        QVERIFY(QTest::qWaitForWindowExposed(&layout));
        MacChatLayout::Inputs in;
        in.name = QStringLiteral("Atlas");
        in.rows = many(3);
        layout.setInputs(in);
        const int bare = layout.barStackHeight();
        const int composerTop = layout.composer()->mapTo(&layout, QPoint(0, 0)).y();

        in.replyTo = in.rows.at(1);
        layout.setInputs(in);
        MacQuoteBar *bar = layout.quoteBar();
        QVERIFY(bar);
        if (reduce) {
            QVERIFY(!layout.isBarAnimating());
            QCOMPARE(fadeOf(bar), 1.0);
            QVERIFY(layout.barStackHeight() > bare);
            in.replyTo.reset();
            layout.setInputs(in);
            QVERIFY(!layout.leavingQuoteBar());
            QCOMPARE(layout.barStackHeight(), bare);
            return;
        }
        QVERIFY(layout.isBarAnimating());
        QCOMPARE(fadeOf(bar), 0.0);
        QCOMPARE(layout.barStackHeight(), bare);
        const int startY = bar->mapTo(&layout, QPoint(0, 0)).y();
        step(0.08);
        QVERIFY(fadeOf(bar) > 0 && fadeOf(bar) < 1);
        QVERIFY(layout.barStackHeight() > bare);
        settle();
        QVERIFY(!layout.isBarAnimating());
        QCOMPARE(fadeOf(bar), 1.0);
        const int full = layout.barStackHeight();
        // It came down from 8 points above its place; the composer never moved.
        QCOMPARE(bar->mapTo(&layout, QPoint(0, 0)).y(), startY + 8);
        QCOMPARE(layout.composer()->mapTo(&layout, QPoint(0, 0)).y(), composerTop);
        QVERIFY(!Ticker::instance()->isSubscribed(&layout));

        // Dropping the quote: it fades out where it was while the bar closes up.
        in.replyTo.reset();
        layout.setInputs(in);
        QVERIFY(!layout.quoteBar());
        MacQuoteBar *leaving = layout.leavingQuoteBar();
        QVERIFY(leaving);
        QVERIFY(leaving->testAttribute(Qt::WA_TransparentForMouseEvents));
        step(0.08);
        QVERIFY(fadeOf(leaving) < 1);
        QVERIFY(layout.barStackHeight() < full);
        settle();
        QVERIFY(!layout.leavingQuoteBar());
        QCOMPARE(layout.barStackHeight(), bare);
        QVERIFY(!Ticker::instance()->isSubscribed(&layout));
    }

    void thePillRisesAndFades()
    {
        MacChatLayout layout(nullptr);
        layout.resize(900, 700);
        layout.show();
        QVERIFY(QTest::qWaitForWindowExposed(&layout));
        MacChatLayout::Inputs in;
        in.rows = many(60);
        layout.setInputs(in);
        QTRY_VERIFY(layout.list()->animateInserts());
        layout.list()->setScrollValue(0);
        QVERIFY(layout.list()->far());

        in.rows << msg(QStringLiteral("late"), QStringLiteral("A reply far below"));
        layout.setInputs(in);
        settle(); // the row's own entrance
        QVERIFY(layout.list()->unseen());
        MacNewMessagesPill *pill = layout.pill();
        QVERIFY(pill->isVisible());
        QCOMPARE(layout.pillShown(), 1.0);
        const int rest = pill->y();

        // Leaving far from the end again and coming back: the pill fades out and in, rising.
        layout.list()->scrollToEnd();
        settle(); // the scroll
        settle(); // the pill's exit, which began when the end was reached
        QVERIFY(!layout.list()->unseen());
        QVERIFY(!pill->isVisible());
        layout.list()->setScrollValue(0);
        in.rows << msg(QStringLiteral("later"), QStringLiteral("Another"));
        layout.setInputs(in);
        QVERIFY(layout.list()->unseen());
        QCOMPARE(layout.pillShown(), 0.0);
        step(0.05);
        QVERIFY(pill->isVisible());
        QVERIFY(layout.pillShown() > 0 && layout.pillShown() < 1);
        QVERIFY(pill->y() > rest && pill->y() <= rest + 12);
        QVERIFY(fadeOf(pill) < 1);
        settle();
        QCOMPARE(pill->y(), rest);
        QCOMPARE(fadeOf(pill), 1.0);
        QVERIFY(!Ticker::instance()->isSubscribed(&layout));
    }

    // ---- Bubble parts --------------------------------------------------------------------------------

    void theThinkingRowFadesInAndCrossFades_data()
    {
        QTest::addColumn<bool>("reduce");
        QTest::newRow("motion") << false;
        QTest::newRow("reduce motion") << true;
    }
    void theThinkingRowFadesInAndCrossFades()
    {
        QFETCH(bool, reduce);
        Motion::instance()->setReduceMotion(reduce);
        QWidget host;
        auto *row = new MacThinkingRow(QStringLiteral("bleu"), MacThinkingRow::thinkingText(), &host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        if (reduce) {
            QVERIFY(!row->isAnimating());
            row->setLabel(QStringLiteral("Searching the web"));
            QVERIFY(!row->fadingLabel());
            QCOMPARE(row->label(), QStringLiteral("Searching the web"));
            return;
        }
        QVERIFY(row->isAnimating());
        QCOMPARE(fadeOf(row), 0.0);
        settle();
        QCOMPARE(fadeOf(row), 1.0);
        QVERIFY(!Ticker::instance()->isSubscribed(row));

        row->setLabel(QStringLiteral("Searching the web"));
        QCOMPARE(row->label(), QStringLiteral("Searching the web"));
        QCOMPARE(row->accessibleName(), QStringLiteral("Searching the web"));
        QLabel *old = row->fadingLabel();
        QVERIFY(old);
        QCOMPARE(old->text(), MacThinkingRow::thinkingText());
        step(MacThinkingRow::fadeSeconds / 2);
        QVERIFY(fadeOf(old) > 0 && fadeOf(old) < 1);
        QVERIFY(fadeOf(row->labelWidget()) > 0 && fadeOf(row->labelWidget()) < 1);
        settle();
        QVERIFY(!row->fadingLabel());
        QCOMPARE(fadeOf(row->labelWidget()), 1.0);
        QVERIFY(!Ticker::instance()->isSubscribed(row));
    }

    void hoveredReactionsSpringToTheirSize()
    {
        bool picking = false;
        MacMessageActions bar([](const QString &) {}, {}, {}, [&] { return picking; }, [&](bool on) { picking = on; });
        bar.hover(2, true);
        QCOMPARE(bar.reactionScale(2), 1.35);
        QCOMPARE(bar.displayedScale(2), 1.0);
        step(0.04);
        QVERIFY(bar.displayedScale(2) > 1 && bar.displayedScale(2) < 1.35);
        QVERIFY(bar.displayedScale(1) > 1 && bar.displayedScale(1) < 1.1);
        settle();
        QCOMPARE(bar.displayedScale(2), 1.35);
        QCOMPARE(bar.displayedScale(3), 1.1);
        QVERIFY(!bar.isAnimating());
        QVERIFY(!Ticker::instance()->isSubscribed(&bar));
        // The capsule's 6 points of room below it still count as the bar.
        QCOMPARE(bar.sizeHint().height(), 36);
    }

    void theReactionGridBlooms()
    {
        ReactionGrid grid([](const QString &) {});
        auto *bloom = grid.findChild<MacBloom *>();
        QVERIFY(bloom);
        QCOMPARE(bloom->scale(), 0.92);
        QCoreApplication::processEvents(); // it starts once shown
        QVERIFY(bloom->isShown());
        step(0.05);
        QVERIFY(bloom->scale() > 0.92 && bloom->scale() < 1);
        QVERIFY(bloom->opacity() > 0 && bloom->opacity() < 1);
        settle();
        QCOMPARE(bloom->scale(), 1.0);
        QCOMPARE(bloom->opacity(), 1.0);
        QVERIFY(!Ticker::instance()->isSubscribed(bloom));
    }

    // ---- Reactions ----------------------------------------------------------------------------------

    void reactionsSpringInOutAndAlong()
    {
        const Spring spring(ReactionsRow::response, ReactionsRow::damping);
        const QString up = QStringLiteral("\U0001F44D");
        const QString fire = QStringLiteral("\U0001F525");
        const QString heart = QStringLiteral("\u2764\uFE0F");
        using Reactions = QMap<QString, QStringList>;
        Message m = msg(QStringLiteral("a1"), QStringLiteral("Hi"));
        m.reactions = Reactions{{fire, {QStringLiteral("u2")}}};
        QWidget host;
        host.resize(600, 200);
        auto *b = new MacBubble(m, QStringLiteral("bleu"), nullptr, &host);
        b->setMyID(QStringLiteral("u1"));
        b->setGeometry(0, 0, 600, b->heightForWidth(600));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        ReactionsRow *row = b->reactionsRow();
        QVERIFY(row);
        QVERIFY(!row->isAnimating());
        const QRectF fireAt = row->look(fire)->frame;

        // A heart comes in ahead of the fire (U+2764 before U+1F525), fading in and shrinking from
        // 1.2 about its centre; the fire slides along, blends into my colours and counts up.
        m.reactions = Reactions{{fire, {QStringLiteral("u2"), QStringLiteral("u1")}}, {heart, {QStringLiteral("u3")}}};
        b->setMessage(m);
        QCOMPARE(row->look(heart)->opacity, 0.0);
        QCOMPARE(row->look(heart)->scale, ReactionsRow::enterScale);
        const QRectF heartAt = row->look(heart)->frame;
        QCOMPARE(row->look(fire)->frame, fireAt);
        step(0.05);
        const double p = spring.value(0.05);
        auto heartLook = row->look(heart);
        QVERIFY(std::abs(heartLook->opacity - std::clamp(p, 0.0, 1.0)) < 1e-6);
        QVERIFY(std::abs(heartLook->scale - (1 + (ReactionsRow::enterScale - 1) * (1 - p))) < 1e-6);
        auto fireLook = row->look(fire);
        QVERIFY(fireLook->frame.x() > fireAt.x());
        QVERIFY(fireLook->mine > 0 && fireLook->mine < 1);
        QCOMPARE(fireLook->countFrom, 1);
        QCOMPARE(fireLook->count, 2);
        QVERIFY(fireLook->roll > 0 && fireLook->roll < 1);
        row->grab(); // draws mid-way
        settle();
        heartLook = row->look(heart);
        fireLook = row->look(fire);
        QCOMPARE(heartLook->opacity, 1.0);
        QCOMPARE(heartLook->scale, 1.0);
        QCOMPARE(heartLook->frame, heartAt); // it came in where it stays
        QCOMPARE(fireLook->frame.x(), heartLook->frame.right() + ReactionsRow::spacing);
        QCOMPARE(fireLook->mine, 1.0);
        QCOMPARE(fireLook->countFrom, 2);
        QCOMPARE(QRectF(b->reactionChips().last()->geometry()), fireLook->frame);
        QVERIFY(!row->isAnimating());
        QVERIFY(!Ticker::instance()->isSubscribed(row));

        // The heart goes: no longer a chip to press, it fades out growing where it stood while the
        // fire slides back.
        m.reactions = Reactions{{fire, {QStringLiteral("u2"), QStringLiteral("u1")}}};
        b->setMessage(m);
        QCOMPARE(b->reactionChips().size(), 1);
        step(0.05);
        heartLook = row->look(heart);
        QVERIFY(heartLook);
        QVERIFY(heartLook->opacity > 0 && heartLook->opacity < 1);
        QVERIFY(heartLook->scale > 1 && heartLook->scale < ReactionsRow::enterScale);
        QVERIFY(row->look(fire)->frame.x() < fireLook->frame.x());
        settle();
        QVERIFY(!row->look(heart));
        QCOMPARE(row->look(fire)->frame.x(), fireAt.x());

        // The last one goes: the row fades out as a whole and keeps its room until it has.
        const int full = b->heightForWidth(600);
        m.reactions.reset();
        b->setMessage(m);
        QVERIFY(!b->reactionsRow());
        QPointer<ReactionsRow> leaving = b->leavingReactionsRow();
        QVERIFY(leaving);
        QCOMPARE(b->heightForWidth(600), full);
        step(0.05);
        QVERIFY(leaving->rowOpacity() > 0 && leaving->rowOpacity() < 1);
        QVERIFY(leaving->rowScale() > 1 && leaving->rowScale() < ReactionsRow::enterScale);
        settle();
        QTRY_VERIFY(!leaving);
        QVERIFY(b->heightForWidth(600) < full);

        // A first reaction brings the row in as a whole, not chip by chip.
        m.reactions = Reactions{{up, {QStringLiteral("u2")}}};
        b->setMessage(m);
        row = b->reactionsRow();
        QVERIFY(row);
        QCOMPARE(row->rowOpacity(), 0.0);
        QCOMPARE(row->rowScale(), ReactionsRow::enterScale);
        QCOMPARE(row->look(up)->opacity, 1.0);
        QCOMPARE(row->look(up)->scale, 1.0);
        step(0.05);
        QVERIFY(row->rowOpacity() > 0 && row->rowOpacity() < 1);
        settle();
        QCOMPARE(row->rowOpacity(), 1.0);
        QCOMPARE(row->rowScale(), 1.0);
        QVERIFY(!Ticker::instance()->isSubscribed(row));
    }

    void reactionsChangeAtOnceUnderReduceMotion()
    {
        Motion::instance()->setReduceMotion(true);
        const QString up = QStringLiteral("\U0001F44D");
        const QString fire = QStringLiteral("\U0001F525");
        Message m = msg(QStringLiteral("a1"), QStringLiteral("Hi"));
        QWidget host;
        auto *b = new MacBubble(m, QStringLiteral("bleu"), nullptr, &host);
        b->setGeometry(0, 0, 600, b->heightForWidth(600));
        host.show();
        m.reactions = QMap<QString, QStringList>{{up, {QStringLiteral("u2")}}};
        b->setMessage(m);
        ReactionsRow *row = b->reactionsRow();
        QVERIFY(row);
        QCOMPARE(row->rowOpacity(), 1.0);
        QCOMPARE(row->rowScale(), 1.0);
        m.reactions = QMap<QString, QStringList>{{up, {QStringLiteral("u2"), QStringLiteral("u3")}},
                                                 {fire, {QStringLiteral("u2")}}};
        b->setMessage(m);
        QCOMPARE(row->look(fire)->opacity, 1.0);
        QCOMPARE(row->look(fire)->scale, 1.0);
        QCOMPARE(row->look(up)->countFrom, 2);
        QVERIFY(!row->isAnimating());
        m.reactions.reset();
        b->setMessage(m);
        QVERIFY(!b->reactionsRow());
        QVERIFY(!b->leavingReactionsRow());
    }

    // ---- Option chips -------------------------------------------------------------------------------

    void aChoiceRecoloursTheChipsAfterAPause_data()
    {
        QTest::addColumn<bool>("reduce");
        QTest::newRow("motion") << false;
        QTest::newRow("reduce motion") << true;
    }
    void aChoiceRecoloursTheChipsAfterAPause()
    {
        QFETCH(bool, reduce);
        QWidget host;
        host.resize(600, 300);
        auto *b = new MacBubble(msg(QStringLiteral("a1"), QStringLiteral("Which?\n\n```options\nRed\nBlue\n```")),
                                QStringLiteral("bleu"), nullptr, &host);
        b->setActions({[](const QString &) {}, {}, {}, {}});
        b->setGeometry(0, 0, 600, b->heightForWidth(600));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        settle(); // the reveal
        QPointer<MacOptionChips> chips = b->findChild<MacOptionChips *>();
        QVERIFY(chips && chips->isInteractive());
        Motion::instance()->setReduceMotion(reduce);
        const QString blue = QStringLiteral("Blue");
        const QString red = QStringLiteral("Red");
        const MacOptionChips::Look open = MacOptionChips::lookFor(blue, std::nullopt, std::nullopt);
        const MacOptionChips::Look picked = MacOptionChips::lookFor(blue, blue, std::nullopt);
        const MacOptionChips::Look other = MacOptionChips::lookFor(red, blue, std::nullopt);
        QCOMPARE(picked.border, Theme::withAlpha(Theme::accent(), 0.7));
        QCOMPARE(picked.tint, Theme::withAlpha(Theme::accent(), 0.45));
        QCOMPARE(other.text, Theme::muted());
        QCOMPARE(other.border, Theme::hairline());

        // As in the chat: the choice comes, and with it the chips lose their pick. They stay the
        // same chips, so that their colours can change.
        b->setChosen(blue);
        b->setActions({});
        QCOMPARE(b->findChild<MacOptionChips *>(), chips.data());
        QVERIFY(!chips->isInteractive());
        QVERIFY(chips->chips().at(1)->isChecked());
        if (reduce) {
            QVERIFY(!chips->isRecolouring());
            QCOMPARE(chips->currentLook(blue).border, picked.border);
            QCOMPARE(chips->currentLook(red).text, other.text);
            return;
        }
        step(MacOptionChips::chosenDelay - 0.02);
        QCOMPARE(chips->chosenProgress(), 0.0);
        QCOMPARE(chips->currentLook(blue).border, open.border);
        QCOMPARE(chips->currentLook(red).text, Theme::ink());
        step(0.02 + MacOptionChips::chosenFade / 2);
        QVERIFY(chips->chosenProgress() > 0 && chips->chosenProgress() < 1);
        const QColor tint = chips->currentLook(blue).tint;
        QVERIFY(tint.alphaF() > 0 && tint.alphaF() < picked.tint.alphaF());
        chips->chips().at(1)->grab(); // draws mid-way
        settle();
        QVERIFY(!chips->isRecolouring());
        QCOMPARE(chips->currentLook(blue).border, picked.border);
        QCOMPARE(chips->currentLook(blue).tint, picked.tint);
        QCOMPARE(chips->currentLook(red).text, other.text);
        QVERIFY(!Ticker::instance()->isSubscribed(chips));
    }

    void chipsRevealOnTheTicker()
    {
        QWidget host;
        MacOptionChips chips(
            {"A", "B", "C"}, [](const QString &) {}, &host);
        const QSize full = chips.sizeHint();
        const double t0 = *now;
        QVERIFY(chips.isRevealing());
        QCOMPARE(chips.shown(), std::optional<int>(0));
        // Waiting chips keep their room: the row has its full size from the start.
        for (OptionChip *chip : chips.chips())
            QVERIFY(chip->isHidden());
        QCOMPARE(chips.sizeHint(), full);
        chips.advanceReveal(t0 + 0.05);
        QCOMPARE(chips.shown(), std::optional<int>(2));
        QVERIFY(!chips.chips().at(1)->isHidden());
        QVERIFY(chips.chips().at(2)->isHidden());
        QVERIFY(chips.chips().at(0)->reveal() > chips.chips().at(1)->reveal());
        chips.advanceReveal(t0 + 0.13);
        QCOMPARE(chips.shown(), std::optional<int>());
        QVERIFY(chips.isRevealing()); // the last fade is still under way
        chips.advanceReveal(t0 + 0.3);
        QVERIFY(!chips.isRevealing());
        for (OptionChip *chip : chips.chips())
            QCOMPARE(chip->reveal(), 1.0);
        QCOMPARE(chips.sizeHint(), full);
        QVERIFY(!Ticker::instance()->isSubscribed(&chips));

        // Reduce motion arriving mid-reveal shows every chip at once.
        MacOptionChips second(
            {"A", "B"}, [](const QString &) {}, &host);
        QVERIFY(second.isRevealing());
        Motion::instance()->setReduceMotion(true);
        QVERIFY(!second.isRevealing());
        QVERIFY(!second.chips().at(1)->isHidden());
    }
};

QTEST_MAIN(TestMacChatMotion)
#include "tst_macchatmotion.moc"
