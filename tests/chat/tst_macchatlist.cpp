// The message list and the screen around it: only visible rows are built, the list opens at the
// end and follows it, offers the pill when a reply lands far below, jumps to the user's own
// message, holds still while older rows go in above, its thin scroll bar, and the bottom bar's
// keys and parts.

#include "support/chatmessages.h"

#include "chat/macchatlayout.h"
#include "chat/quotebar.h"
#include "composer/maccomposer.h"
#include "conversation/bubble.h"
#include "conversation/decorations.h"
#include "conversation/messagelist.h"
#include "conversation/messagerows.h"
#include "markdown/blockview.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include <QLabel>
#include <QPaintEngine>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

namespace {

using chatmessages::msg;

QList<Message> many(int n, const QString &prefix = QStringLiteral("m"))
{
    QList<Message> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i)
        out.append(msg(prefix + QString::number(i), QStringLiteral("Message number %1 with a little text.").arg(i),
                       i % 2 ? QStringLiteral("assistant") : QStringLiteral("user")));
    return out;
}

// A paint device that only counts the runs of text drawn on it.
class TextItemCounter : public QPaintDevice {
public:
    explicit TextItemCounter(QSize size) : m_size(size) {}
    int items() const { return m_engine.items; }
    QPaintEngine *paintEngine() const override { return &m_engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return 1;
        }
    }

private:
    struct Engine : QPaintEngine {
        int items = 0;
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath &) override {}
        void drawTextItem(const QPointF &, const QTextItem &) override { ++items; }
        Type type() const override { return User; }
    };
    QSize m_size;
    mutable Engine m_engine;
};


// Runs of two rows by one of three bots or one of two people; every fiftieth run of the third bot
// offers choices that the next row answers, and another one offers them unanswered.
QList<Message> room(int n)
{
    QList<Message> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        const int author = (i / 2) % 5;
        Message m = msg(QStringLiteral("r%1").arg(i), QStringLiteral("Row %1 of the room, some words long.").arg(i),
                        author < 3 ? QStringLiteral("assistant") : QStringLiteral("user"));
        if (author < 3)
            m.botId = QStringLiteral("b%1").arg(author);
        if (i % 50 == 5 || i % 50 == 25)
            m.content = QStringLiteral("Which?\n```options\nYes\nNo\n```");
        else if (i % 50 == 6)
            m.content = QStringLiteral("No");
        out.append(m);
    }
    return out;
}

// A line over the first row of each bot's run, naming the bot.
MessageList::RowHeaders senderLines()
{
    MessageList::RowHeaders lines;
    lines.has = [](const QList<Message> &rows, qsizetype i) {
        const Message &m = rows.at(i);
        return m.botId && (i == 0 || rows.at(i - 1).botId != m.botId);
    };
    lines.make = [](const QList<Message> &rows, qsizetype i) {
        return MessageList::RowHeader{QStringLiteral("Bot ") + rows.at(i).botId.value_or(QString()),
                                      QStringLiteral("bleu"), QStringLiteral("egg")};
    };
    return lines;
}
} // namespace

class TestMacChatList : public QObject {
    Q_OBJECT
    std::unique_ptr<MessageList> list;

    void open(const QList<Message> &rows)
    {
        list = std::make_unique<MessageList>(nullptr);
        list->resize(800, 600);
        list->setInsets(50, 80);
        list->show();
        list->setRows(rows);
    }


    // Every built row shows the sender line and the chosen option the whole thread gives it,
    // with the line just above its bubble and counted in its height.
    void checkDecorations(const QList<Message> &rows)
    {
        const MessageList::RowHeaders lines = senderLines();
        const QHash<QString, QString> chosen = chosenOptions(rows);
        int built = 0;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const Message &m = rows.at(i);
            MacBubble *bubble = list->bubble(m.id);
            QWidget *line = list->rowHeader(m.id);
            if (!bubble) {
                QVERIFY2(!line, qPrintable(m.id));
                continue;
            }
            ++built;
            QCOMPARE(bubble->chosen(), chosen.contains(m.id) ? std::optional(chosen.value(m.id)) : std::nullopt);
            QVERIFY2(bool(line) == lines.has(rows, i), qPrintable(m.id));
            const int head = line ? MessageList::headerHeight : 0;
            QCOMPARE(list->rowRect(m.id).height(), bubble->height() + head);
            if (line) {
                QCOMPARE(line->accessibleName(), lines.make(rows, i).name);
                QCOMPARE(line->geometry().top(), bubble->geometry().top() - head);
            }
        }
        QVERIFY(built > 0);
    }

    // Each row's top follows the row above it, however the heights changed.
    void checkTops(const QList<Message> &rows)
    {
        for (qsizetype i = 1; i < rows.size(); ++i)
            QCOMPARE(list->rowRect(rows.at(i).id).top(),
                     list->rowRect(rows.at(i - 1).id).bottom() + 1 + MessageList::spacing);
    }

    // The first built row and the first that reaches into the view.
    std::pair<qsizetype, qsizetype> builtRows(const QList<Message> &rows) const
    {
        qsizetype first = -1;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (!list->bubble(rows.at(i).id))
                continue;
            if (first < 0)
                first = i;
            if (list->rowRect(rows.at(i).id).bottom() >= list->scrollValue())
                return {first, i};
        }
        return {first, -1};
    }

private slots:
    void initTestCase()
    {
        Theme::applyAppearance(QStringLiteral("light"));
        // Scroll moves land at once; the rules do not depend on the animation.
        Motion::instance()->setReduceMotion(true);
    }
    void cleanup() { list.reset(); }

    void onlyVisibleRowsAreBuilt()
    {
        open(many(10000));
        QVERIFY(list->materialisedCount() > 0);
        QVERIFY(list->materialisedCount() < 40);
        QVERIFY(list->contentHeight() > 100000);
        // It opens at the end.
        QCOMPARE(list->scrollValue(), list->verticalScrollBar()->maximum());
        QVERIFY(list->bubble(QStringLiteral("m9999")));
        QVERIFY(!list->bubble(QStringLiteral("m0")));
        QVERIFY(list->atBottom());
        QVERIFY(list->isMeasured(QStringLiteral("m9999")));
        QVERIFY(!list->isMeasured(QStringLiteral("m10")));

        // Scrolling to the top builds the rows there and drops those at the end.
        list->setScrollValue(0);
        QVERIFY(list->bubble(QStringLiteral("m0")));
        QVERIFY(!list->bubble(QStringLiteral("m9999")));
        QVERIFY(list->materialisedCount() < 40);
        QVERIFY(list->far());
    }

    void decorationsFollowTheRowsOnScreen()
    {
        QList<Message> rows = room(3000);
        list = std::make_unique<MessageList>(nullptr);
        list->resize(800, 600);
        list->setInsets(50, 80);
        list->setRowHeaders(senderLines());
        list->show();
        list->setRows(rows);
        list->flush();
        checkDecorations(rows);
        if (QTest::currentTestFailed())
            return;

        // Scrolled back to the oldest rows and to the middle, the rows built there have theirs.
        list->setScrollValue(0);
        list->flush();
        checkDecorations(rows);
        QVERIFY(list->bubble(QStringLiteral("r5")));
        QCOMPARE(list->bubble(QStringLiteral("r5"))->chosen(), QStringLiteral("No"));
        list->setScrollValue(list->contentHeight() / 2);
        list->flush();
        checkDecorations(rows);
        if (QTest::currentTestFailed())
            return;

        // A built row above the view grows: what the user reads stays put, every row below it
        // moves down, and the rows on screen keep their lines.
        auto [above, seen] = builtRows(rows);
        QVERIFY(above >= 0 && seen > above);
        QVERIFY(list->rowRect(rows.at(above).id).bottom() < list->scrollValue());
        const QString seenKey = rows.at(seen).id;
        const int seenAt = list->rowRect(seenKey).top() - list->scrollValue();
        rows[above].content = QStringLiteral("A much longer row now.\n\n").repeated(12);
        list->setRows(rows);
        list->flush();
        QCOMPARE(list->rowRect(seenKey).top() - list->scrollValue(), seenAt);
        checkTops(rows);
        checkDecorations(rows);
        if (QTest::currentTestFailed())
            return;

        // A bot's row goes in above the row on screen that starts its run: the line moves up to
        // the new row. Then a row above the view goes.
        qsizetype starts = -1;
        for (qsizetype i = seen; i < rows.size() && starts < 0; ++i)
            if (list->rowHeader(rows.at(i).id) && i > 0 && !rows.at(i - 1).botId)
                starts = i;
        QVERIFY(starts > 0);
        Message early = rows.at(starts);
        early.id = QStringLiteral("inserted");
        rows.insert(starts, early);
        list->setRows(rows);
        list->flush();
        QVERIFY(list->rowHeader(QStringLiteral("inserted")));
        QVERIFY(!list->rowHeader(rows.at(starts + 1).id));
        checkDecorations(rows);
        rows.removeAt(above);
        list->setRows(rows);
        list->flush();
        checkTops(rows);
        checkDecorations(rows);
    }

    void theEndIsFollowedWhileTheUserIsThere()
    {
        auto rows = many(40);
        open(rows);
        rows.append(msg("a-new", "A reply"));
        list->setRows(rows);
        QCOMPARE(list->scrollValue(), list->verticalScrollBar()->maximum());
        QVERIFY(!list->unseen());
    }

    void aReplyFarBelowRaisesThePill()
    {
        auto rows = many(40);
        open(rows);
        QTRY_VERIFY(list->animateInserts());
        list->setScrollValue(0);
        QVERIFY(list->far());
        const QRect before = list->rowRect(QStringLiteral("m1"));
        const int value = list->scrollValue();
        rows.append(msg("a-new", "A reply"));
        list->setRows(rows);
        QVERIFY(list->unseen());
        // What the user reads stays where it was.
        QCOMPARE(list->scrollValue(), value);
        QCOMPARE(list->rowRect(QStringLiteral("m1")), before);
        list->scrollToEnd();
        QTRY_VERIFY(!list->unseen());
        QVERIFY(list->atBottom());
    }

    void aReplyNearTheEndMovesNothing()
    {
        auto rows = many(40);
        open(rows);
        QTRY_VERIFY(list->animateInserts());
        list->setScrollValue(list->verticalScrollBar()->maximum() - 100);
        QCOMPARE(list->distanceClass(), 1);
        const int value = list->scrollValue();
        rows.append(msg("a-new", "A reply"));
        list->setRows(rows);
        QVERIFY(!list->unseen());
        QCOMPARE(list->scrollValue(), value);
    }

    void theUsersOwnMessageIsBroughtIntoView()
    {
        auto rows = many(40);
        open(rows);
        QTRY_VERIFY(list->animateInserts());
        list->setScrollValue(0);
        rows.append(msg("u-new", "Mine", QStringLiteral("user"), QStringLiteral("sending")));
        list->setRows(rows);
        QTRY_VERIFY(list->atBottom());
        QVERIFY(!list->unseen());
        QVERIFY(list->bubble(QStringLiteral("u-new")));
    }

    void olderRowsGoInAboveWithoutMovingTheView()
    {
        auto rows = many(30, QStringLiteral("n"));
        open(rows);
        int loads = 0;
        MessageList::Actions actions;
        actions.onLoadOlder = [&] { ++loads; };
        list->setActions(actions);
        list->setHasMore(true);
        list->setScrollValue(0);
        QVERIFY(list->placeholder()->isVisible());
        QTRY_COMPARE(loads, 1);
        list->setLoadingOlder(true);
        QCOMPARE(list->placeholder()->accessibleName(), QStringLiteral("Loading earlier messages"));
        QVERIFY(list->holdBottom());
        const QString seen = QStringLiteral("n3");
        const int seenY = list->rowRect(seen).top() - list->scrollValue();
        list->setLoadingOlder(false);
        list->setRows(many(20, QStringLiteral("o")) + rows);
        // The rows that were in view are where they were; the new ones wait to fade in.
        QCOMPARE(list->rowRect(seen).top() - list->scrollValue(), seenY);
        QCOMPARE(list->fresh().size(), 20);
        QVERIFY(list->fresh().contains(QStringLiteral("o0")));
        QTRY_VERIFY(list->fresh().isEmpty());
        QTRY_VERIFY(!list->holdBottom());
        // The placeholder is judged again for the new first row once it is in view.
        list->setScrollValue(0);
        QTRY_COMPARE(loads, 2);
    }

    void theOpeningPageDoesNotAnimate()
    {
        open({});
        QVERIFY(!list->animateInserts());
        list->setRows(many(5));
        QVERIFY(!list->animateInserts());
        QTRY_VERIFY(list->animateInserts());
        list->setRows({});
        QVERIFY(!list->animateInserts());
    }

    void theScrollBarIsThinAndDrawnOverTheMessages()
    {
        open(many(3));
        QCoreApplication::processEvents();
        ScrollBar *bar = list->scrollBar();
        QVERIFY(!bar->isVisible());
        const QRect column = list->rowRect(QStringLiteral("m0"));

        // Taller than the view: the bar shows over the messages' right edge, between the insets,
        // and the column neither narrows nor moves.
        list->setRows(many(80));
        QVERIFY(bar->isVisible());
        QCOMPARE(list->viewport()->width(), list->width());
        QCOMPARE(list->rowRect(QStringLiteral("m0")).x(), column.x());
        QCOMPARE(list->rowRect(QStringLiteral("m0")).width(), column.width());
        const QRect area = list->viewport()->geometry();
        const QRect at = bar->geometry().translated(-area.topLeft());
        QCOMPARE(bar->parentWidget(), list.get());
        QVERIFY(at.width() <= 8);
        QCOMPARE(at.right(), area.width() - 1);
        QCOMPARE(at.top(), 50);
        QCOMPARE(at.bottom(), area.height() - 80 - 1);

        // No track: off the handle the list shows through.
        const QRectF idle = bar->handleRect();
        QVERIFY(idle.bottom() > bar->height() / 2); // at the end
        const QImage image = list->viewport()->grab().toImage();
        QCOMPARE(image.pixelColor(at.left() + bar->width() / 2, at.top() + 4), Theme::background());

        // A faint handle in the muted colour; under the pointer wider and stronger.
        QCOMPARE(bar->handleColor().rgb(), Theme::muted().rgb());
        QVERIFY(bar->handleColor().alphaF() < 0.5);
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        QCoreApplication::sendEvent(bar, &enter);
        QVERIFY(bar->isHot());
        QVERIFY(bar->handleRect().width() > idle.width());
        QCOMPARE(bar->handleRect().right(), idle.right());
        QVERIFY(bar->handleColor().alphaF() > 0.5);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(bar, &leave);
        QCOMPARE(bar->handleRect(), idle);
        Theme::applyAppearance(QStringLiteral("dark"));
        QCOMPARE(bar->handleColor().rgb(), Theme::color(Theme::Role::muted, Theme::Side::Dark).rgb());
        Theme::applyAppearance(QStringLiteral("light"));

        // It moves the list, and follows what else moves it.
        bar->setValue(100);
        QCOMPARE(list->scrollValue(), 100);
        QVERIFY(bar->handleRect().top() < idle.top());
        QWheelEvent wheel(QPointF(400, 300), list->viewport()->mapToGlobal(QPointF(400, 300)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(list->viewport(), &wheel);
        QVERIFY(list->scrollValue() > 100);
        QCOMPARE(bar->value(), list->scrollValue());
        list->setRows(many(3));
        QVERIFY(!bar->isVisible());
    }

    void rowsOfferActionsOnceStored()
    {
        QList<Message> rows{msg("a1", "Which?\n```options\nRed\nBlue\n```"), msg("u1", "Blue", QStringLiteral("user")),
                            msg("pending-1", "Hi", QStringLiteral("user"), QStringLiteral("sending")),
                            msg("pending-2", "Lost", QStringLiteral("user"), QStringLiteral("failed")),
                            msg("a2", "Again?\n```options\nYes\nNo\n```")};
        open(rows);
        MessageList::Actions actions;
        actions.onReact = [](const Message &, const QString &) {};
        actions.onQuote = [](const Message &) {};
        actions.onThread = [](const Message &) {};
        actions.onPick = [](const QString &) {};
        list->setActions(actions);
        const auto acts = [&](const char *key) { return list->bubble(QString::fromLatin1(key))->actions(); };
        QVERIFY(acts("u1").onReact && acts("u1").onQuote && acts("u1").onThread);
        QVERIFY(!acts("u1").onPick);
        QVERIFY(!acts("pending-1").onReact && !acts("pending-1").onQuote && !acts("pending-1").onThread);
        QVERIFY(!acts("pending-2").onReact);
        // Answered choices take no more picks; open ones do.
        QVERIFY(!acts("a1").onPick);
        QCOMPARE(list->bubble(QStringLiteral("a1"))->chosen(), QStringLiteral("Blue"));
        QVERIFY(acts("a2").onPick);
    }

    void hoverFollowsRowsUnderARestingPointer()
    {
        open(many(200));
        MessageList::Actions actions;
        actions.onReact = [](const Message &, const QString &) {};
        list->setActions(actions);
        QVERIFY(QTest::qWaitForWindowExposed(list.get()));
        const QPoint at = list->viewport()->rect().center();
        QTest::mouseMove(list->viewport(), at);
        const auto under = [&]() -> MacBubble * {
            for (int i = 0; i < 200; ++i) {
                MacBubble *b = list->bubble(QStringLiteral("m%1").arg(i));
                if (b && b->isVisible() && b->geometry().contains(at))
                    return b;
            }
            return nullptr;
        };
        QTRY_VERIFY(under() && under()->hovering());
        QPointer<MacBubble> first = under();

        // The list moves, the pointer does not: the row now under it is hovered, the old one not.
        list->setScrollValue(list->scrollValue() - 300);
        QTRY_VERIFY(under() && under() != first.data() && under()->hovering());
        QVERIFY(!first || !first->hovering());
    }

    // A row that moved under the resting pointer shows its bar only while it stays there: the
    // bar goes with the row when the list scrolls on, and when the pointer leaves the list
    // (over the header, say), though that row never saw the pointer enter.
    void barsGoWithTheRowsAndThePointer()
    {
        open(many(200));
        MessageList::Actions actions;
        actions.onReact = [](const Message &, const QString &) {};
        list->setActions(actions);
        QVERIFY(QTest::qWaitForWindowExposed(list.get()));
        const QPoint at = list->viewport()->rect().center();
        QTest::mouseMove(list->viewport(), at);
        const auto under = [&]() -> MacBubble * {
            for (int i = 0; i < 200; ++i) {
                MacBubble *b = list->bubble(QStringLiteral("m%1").arg(i));
                if (b && b->isVisible() && b->geometry().contains(at))
                    return b;
            }
            return nullptr;
        };
        const auto bars = [&] {
            QList<MacBubble *> shown;
            for (int i = 0; i < 200; ++i) {
                MacBubble *b = list->bubble(QStringLiteral("m%1").arg(i));
                if (b && b->actionBar() && b->actionBar()->isVisible())
                    shown << b;
            }
            return shown;
        };
        QTRY_VERIFY(under() && under()->actionBar() && under()->actionBar()->isVisible());
        QPointer<MacBubble> first = under();

        // New content moves another row under the pointer: its bar shows, the old row's goes.
        list->setScrollValue(list->scrollValue() - 300);
        QTRY_VERIFY(under() && under() != first.data() && under()->actionBar());
        QTRY_COMPARE(bars(), QList<MacBubble *>{under()});
        QVERIFY(!first || !first->actionBar());

        // The pointer leaves the list: no bar stays behind.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(list->viewport(), &leave);
        QTRY_VERIFY(bars().isEmpty());
        QVERIFY(!under()->hovering());
    }

    // A long reply is laid out once for the column's width; hovering it, showing its bar,
    // measuring it again and repainting it lay nothing out again, and only the lines in view
    // are drawn.
    void aLongMessageIsLaidOutOncePerWidth()
    {
        QString text;
        while (text.size() < 200000)
            text += QStringLiteral("word ");
        const int before = BlockText::layoutCount();
        open({msg("u1", "Tell me everything", QStringLiteral("user")), msg("a1", text)});
        MessageList::Actions actions;
        actions.onReact = [](const Message &, const QString &) {};
        list->setActions(actions);
        QVERIFY(QTest::qWaitForWindowExposed(list.get()));
        list->flush();
        QCoreApplication::processEvents();
        MacBubble *bubble = list->bubble(QStringLiteral("a1"));
        QVERIFY(bubble);
        BlockText *prose = bubble->findChild<BlockText *>();
        QVERIFY(prose);
        // Its natural width, and the width it shows at: nothing narrower on the way.
        QVERIFY2(BlockText::layoutCount() - before <= 2,
                 qPrintable(QString::number(BlockText::layoutCount() - before)));

        const int shown = BlockText::layoutCount();
        const int width = bubble->width();
        QCOMPARE(bubble->heightForWidth(width), bubble->height());
        QVERIFY(prose->sizeHint().width() > prose->width());
        QCOMPARE(prose->heightForWidth(prose->width()), prose->height());
        QTest::mouseMove(list->viewport(), list->viewport()->rect().center());
        QTRY_VERIFY(bubble->actionBar() && bubble->actionBar()->isVisible());
        list->flush();
        list->viewport()->repaint();
        QTest::qWait(50);
        QCOMPARE(BlockText::layoutCount(), shown);

        // Drawing a strip of it draws only the lines there, however tall the text is.
        QVERIFY(prose->height() > 10 * list->viewport()->height());
        TextItemCounter strip(prose->size());
        const QRect exposed(0, prose->height() / 2, prose->width(), 40);
        prose->render(&strip, QPoint(), QRegion(exposed));
        const int lineHeight = QFontMetrics(prose->font()).lineSpacing();
        QVERIFY(strip.items() > 0);
        QVERIFY2(strip.items() <= 40 / lineHeight + 2, qPrintable(QString::number(strip.items())));
        QCOMPARE(BlockText::layoutCount(), shown);

        // Another width lays it out once more.
        list->resize(700, 600);
        list->flush();
        QCoreApplication::processEvents();
        list->viewport()->repaint();
        QVERIFY(BlockText::layoutCount() - shown <= 1);
    }

    // The same for a long code block: it shows as one unwrapped text, and a strip of it draws
    // only the lines there.
    void aLongCodeBlockDrawsOnlyTheLinesInView()
    {
        QString code = QStringLiteral("```\n");
        for (int i = 0; i < 3000; ++i)
            code += QStringLiteral("line %1 of a long listing\n").arg(i);
        code += QStringLiteral("```");
        open({msg("u1", "Show me the log", QStringLiteral("user")), msg("a1", code)});
        QVERIFY(QTest::qWaitForWindowExposed(list.get()));
        list->flush();
        MacBubble *bubble = list->bubble(QStringLiteral("a1"));
        QVERIFY(bubble);
        QWidget *text = bubble->findChild<QWidget *>(QStringLiteral("codeText"));
        QVERIFY(text);
        QVERIFY(text->height() > 10 * list->viewport()->height());
        TextItemCounter strip(text->size());
        const QRect exposed(0, text->height() / 2, text->width(), 40);
        text->render(&strip, QPoint(), QRegion(exposed));
        const int lineHeight = QFontMetrics(text->font()).lineSpacing();
        QVERIFY(strip.items() > 0);
        QVERIFY2(strip.items() <= 40 / lineHeight + 2, qPrintable(QString::number(strip.items())));
    }

    void aPendingRowKeepsItsPlaceWhenStored()
    {
        Message pending = msg("pending-1", "Hi", QStringLiteral("user"), QStringLiteral("sending"));
        pending.clientId = QStringLiteral("c1");
        open({msg("a0", "Hello"), pending});
        MacBubble *b = list->bubble(QStringLiteral("c1"));
        QVERIFY(b);
        Message stored = msg("u1", "Hi", QStringLiteral("user"));
        stored.clientId = QStringLiteral("c1");
        list->setRows({msg("a0", "Hello"), stored});
        QCOMPARE(list->bubble(QStringLiteral("c1")), b);
        QCOMPARE(b->message().id, QStringLiteral("u1"));
    }

    // ---- The screen around the list ------------------------------------------------------------------

    void suggestionsTakeTheKeys()
    {
        MacChatLayout layout(nullptr);
        layout.resize(900, 700);
        QList<MentionOption> inserted;
        MacChatLayout::Actions actions;
        actions.onMention = [&](const MentionOption &o) { inserted << o; };
        int sends = 0;
        actions.onSend = [&] { ++sends; };
        layout.setActions(actions);
        MacChatLayout::Inputs in;
        in.draft = QStringLiteral("hi");
        layout.setInputs(in);
        // Without suggestions the keys pass and Return sends.
        QVERIFY(!layout.moveHighlight(1));
        QVERIFY(!layout.acceptSuggestion());
        layout.composer()->returnPressed();
        QCOMPARE(sends, 1);

        in.mentions = {{QStringLiteral("Sam"), {}, true},
                       {QStringLiteral("Ria"), {}, true},
                       {QStringLiteral("Quill"), QStringLiteral("Bot"), false}};
        layout.setInputs(in);
        QCOMPARE(layout.pick(), 0);
        layout.composer()->returnPressed();
        QCOMPARE(sends, 1);
        QCOMPARE(inserted.last().name, QStringLiteral("Sam"));
        QVERIFY(layout.moveHighlight(-1));
        QCOMPARE(layout.pick(), 2);
        QVERIFY(layout.moveHighlight(1));
        QCOMPARE(layout.pick(), 0);
        QVERIFY(layout.moveHighlight(1));
        QVERIFY(layout.composer()->keyHandler(Qt::Key_Tab));
        QCOMPARE(inserted.last().name, QStringLiteral("Ria"));
        // A new list of suggestions starts at the first again.
        in.mentions.removeFirst();
        layout.setInputs(in);
        QCOMPARE(layout.pick(), 0);
        QCOMPARE(layout.mentionList()->rows().size(), 2);
        layout.mentionList()->rows().at(1)->click();
        QCOMPARE(inserted.last().name, QStringLiteral("Quill"));
    }

    // An accessory whose cards have all gone (the last device job folded) takes no room and lies
    // over nothing: the composer that moves up into its place still gets its clicks.
    void anEmptiedAccessoryTakesNoClicks()
    {
        MacChatLayout layout(nullptr);
        layout.resize(900, 700);
        auto *stack = new QWidget;
        auto *box = new QVBoxLayout(stack);
        box->setContentsMargins(0, 0, 0, 0);
        auto *card = new QWidget;
        card->setFixedHeight(120);
        box->addWidget(card);
        layout.setAccessory(stack);
        layout.show();
        QVERIFY(QTest::qWaitForWindowExposed(&layout));
        QTRY_COMPARE(stack->height(), 120);
        card->setFixedHeight(0);
        // The bar shrinks to the composer once the accessory's layout asks again.
        QTRY_COMPARE(layout.composer()->y(), 0);
        QTest::qWait(50);
        const QRect now(layout.composer()->mapTo(&layout, QPoint(0, 0)), layout.composer()->size());
        QWidget *hit = layout.childAt(now.topLeft() + QPoint(30, 10));
        QVERIFY(hit);
        QVERIFY2(hit == layout.composer() || layout.composer()->isAncestorOf(hit), qPrintable(hit->objectName()));
    }

    void theQuoteBarNamesTheAuthor_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("speaker");
        QTest::addColumn<QString>("author");
        QTest::newRow("speaker") << "assistant"
                                 << "Sam"
                                 << "Sam";
        QTest::newRow("mine") << "user"
                              << ""
                              << "You";
        QTest::newRow("bot") << "assistant"
                             << ""
                             << "Atlas";
    }
    void theQuoteBarNamesTheAuthor()
    {
        QFETCH(QString, role);
        QFETCH(QString, speaker);
        QFETCH(QString, author);
        MacChatLayout layout(nullptr);
        layout.resize(900, 700);
        Message m = msg("m7", "Quoted", role);
        if (!speaker.isEmpty())
            m.speaker = speaker;
        MacChatLayout::Inputs in;
        in.name = QStringLiteral("Atlas");
        in.replyTo = m;
        layout.setInputs(in);
        QCOMPARE(layout.replyKey(), QStringLiteral("m7false"));
        QVERIFY(layout.quoteBar());
        QCOMPARE(layout.quoteBar()->title(), QStringLiteral("Quoting ") + author);
        in.branch = true;
        layout.setInputs(in);
        QCOMPARE(layout.replyKey(), QStringLiteral("m7true"));
        QCOMPARE(layout.quoteBar()->title(), QStringLiteral("New thread from ") + author);
        in.replyTo.reset();
        layout.setInputs(in);
        QVERIFY(!layout.quoteBar());
        QVERIFY(!layout.replyKey());
    }

    void theHeaderOpensTheInfoAndShowsPrivacy()
    {
        MacChatLayout layout(nullptr);
        layout.resize(1400, 700);
        int infos = 0;
        MacChatLayout::Actions actions;
        actions.onInfo = [&] { ++infos; };
        layout.setActions(actions);
        MacChatLayout::Inputs in;
        in.name = QStringLiteral("Ledger");
        in.isPrivate = true;
        in.hint = QStringLiteral("A hint");
        layout.setInputs(in);
        layout.show();
        QVERIFY(layout.header()->showsPrivate());
        QCOMPARE(layout.header()->toolTip(), QStringLiteral("Bot Info"));
        QCOMPARE(layout.header()->nameLabel()->text(), QStringLiteral("Ledger"));
        layout.header()->click();
        QCOMPARE(infos, 1);
        QVERIFY(layout.hintLabel()->isVisible());
        QCOMPARE(layout.hintLabel()->text(), QStringLiteral("A hint"));
        // The bottom bar stays within 760 points however wide the window.
        QCOMPARE(layout.bottomBar()->width(), 760);
        in.isPrivate = false;
        layout.setInputs(in);
        QVERIFY(!layout.header()->showsPrivate());
    }
};

QTEST_MAIN(TestMacChatList)
#include "tst_macchatlist.moc"
