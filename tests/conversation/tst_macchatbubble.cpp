// The message bubble: which side a message sits on, what it shows for each status, its quote
// preview, reactions, menu and action bar, emojis drawn in the colour face, how a streaming reply
// updates it, that its last block always fits inside it, and selecting and copying its prose.

#include "support/chatmessages.h"

#include "conversation/actionsbar.h"
#include "conversation/bubble.h"
#include "conversation/messagelist.h"
#include "conversation/messagerows.h"
#include "conversation/optionchips.h"
#include "conversation/sendingpill.h"
#include "conversation/thinkingrow.h"
#include "markdown/blockview.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/theme.h"
#include "ui/ticker.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QPaintEngine>
#include <QMenu>
#include <QScrollBar>
#include <QtTest>

#include <cmath>

namespace {

using chatmessages::msg;

QStringList menuTexts(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            out << a->text();
    return out;
}

// Catches the links the bubble would open.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

// The point of a text where its first link is drawn.
QPoint linkPoint(BlockText *text)
{
    for (int y = 0; y < text->height(); y += 2)
        for (int x = 0; x < text->width(); x += 2)
            if (!text->linkAt(QPoint(x, y)).isEmpty())
                return {x, y};
    return {-1, -1};
}

// Records the text a widget draws: each run's text, font and pen.
class TextRecorder : public QPaintDevice {
public:
    struct Run {
        QString text;
        QFont font;
        QColor pen;
    };
    QList<Run> runs;

    explicit TextRecorder(QSize size) : m_size(size), m_engine(this) {}
    QPaintEngine *paintEngine() const override { return &m_engine; }
    // The runs that draw any of `text`.
    QList<Run> drawing(const QString &text) const
    {
        QList<Run> out;
        for (const Run &run : runs)
            if (run.text.contains(text))
                out << run;
        return out;
    }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            return m_size.width() * 254 / 960;
        case PdmHeightMM:
            return m_size.height() * 254 / 960;
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    class Engine : public QPaintEngine {
    public:
        explicit Engine(TextRecorder *device) : QPaintEngine(QPaintEngine::AllFeatures), m_device(device) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        Type type() const override { return QPaintEngine::User; }
        void drawTextItem(const QPointF &, const QTextItem &item) override
        {
            m_device->runs.append({item.text(), item.font(), painter()->pen().color()});
        }
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawImage(const QRectF &, const QImage &, const QRectF &, Qt::ImageConversionFlags) override {}
        void drawPath(const QPainterPath &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawRects(const QRectF *, int) override {}
        void drawLines(const QLineF *, int) override {}
        void drawEllipse(const QRectF &) override {}
        void drawPoints(const QPointF *, int) override {}

    private:
        TextRecorder *m_device;
    };
    QSize m_size;
    mutable Engine m_engine;
};

QString firstFamily(const QFont &font)
{
    return font.families().value(0, font.family());
}

} // namespace

class TestMacChatBubble : public QObject {
    Q_OBJECT
    LinkCatcher links;

private slots:
    void initTestCase()
    {
        Theme::applyAppearance(QStringLiteral("light"));
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &links, "open");
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    void init() { links.opened.clear(); }

    void sidesFollowTheUserRule_data()
    {
        QTest::addColumn<QVariant>("role");
        QTest::addColumn<QVariant>("botId");
        QTest::addColumn<QVariant>("userId");
        QTest::addColumn<bool>("user");
        QTest::newRow("role user") << QVariant("user") << QVariant() << QVariant() << true;
        QTest::newRow("role assistant") << QVariant("assistant") << QVariant() << QVariant("u1") << false;
        QTest::newRow("no role, user id") << QVariant() << QVariant() << QVariant("u1") << true;
        QTest::newRow("no role, bot id") << QVariant() << QVariant("b1") << QVariant("u1") << false;
    }
    void sidesFollowTheUserRule()
    {
        QFETCH(QVariant, role);
        QFETCH(QVariant, botId);
        QFETCH(QVariant, userId);
        QFETCH(bool, user);
        Message m = msg("m1", "Hello", role.isValid() ? std::optional(role.toString()) : std::nullopt);
        if (botId.isValid())
            m.botId = botId.toString();
        if (userId.isValid())
            m.userId = userId.toString();
        QWidget host;
        host.resize(600, 400);
        auto *b = new MacBubble(m, QStringLiteral("violet"), nullptr, &host);
        host.show();
        b->setGeometry(0, 0, 600, b->heightForWidth(600));
        QCOMPARE(b->isUser(), user);
        // The user's bubble sits trailing with 80 points free before it; others leading.
        const QRect body = b->body()->geometry();
        if (user) {
            QCOMPARE(body.right(), 599);
            QCOMPARE(b->fill(), QColor(0x8B, 0x5C, 0xF6));
        } else {
            QCOMPARE(body.left(), 0);
            QCOMPARE(b->fill(), Theme::fill());
        }
        QVERIFY(body.width() <= 520);
    }

    void aLongMessageNeverSpansTheWholeRow()
    {
        MacBubble b(msg("m1", QString(2000, u'x')), QStringLiteral("bleu"), nullptr);
        b.show();
        b.resize(700, b.heightForWidth(700));
        QCOMPARE(b.body()->geometry().width(), 620);
    }

    void anEventIsOneCentredLine()
    {
        Message m = msg("e1", "Sam **joined**");
        m.kind = QStringLiteral("event");
        m.reactions = QMap<QString, QStringList>{{QStringLiteral("x"), {QStringLiteral("u1")}}};
        m.replyToPreview = JSON(QJsonObject{{"content", "quoted"}});
        QWidget host;
        auto *b = new MacBubble(m, QStringLiteral("bleu"), nullptr, &host);
        b->setActions({[](const QString &) {}, [](const QString &) {}, [] {}, [] {}});
        QVERIFY(b->eventLine());
        QCOMPARE(b->eventLine()->text(), QStringLiteral("Sam **joined**"));
        QVERIFY(!b->body());
        QVERIFY(!b->quotePreview());
        QVERIFY(b->reactionChips().isEmpty());
        b->setHovering(true);
        QTest::qWait(1);
        QCoreApplication::processEvents();
        QVERIFY(!b->actionBar());
        std::unique_ptr<QMenu> menu(b->buildContextMenu());
        QVERIFY(menu->actions().isEmpty());
    }

    void theLiveRowSaysWhatTheBotDoes_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QVariant>("tool");
        QTest::addColumn<QString>("label");
        QTest::newRow("thinking") << "" << QVariant() << "Thinking\u2026";
        QTest::newRow("writing") << "Some" << QVariant() << "Writing\u2026";
        QTest::newRow("tool") << "" << QVariant("Searching the web\u2026") << "Searching the web\u2026";
    }
    void theLiveRowSaysWhatTheBotDoes()
    {
        QFETCH(QString, content);
        QFETCH(QVariant, tool);
        QFETCH(QString, label);
        Message m = msg("a1", content, QStringLiteral("assistant"), QStringLiteral("processing"));
        if (tool.isValid())
            m.liveTool = tool.toString();
        MacBubble b(m, QStringLiteral("bleu"), nullptr);
        QVERIFY(b.isLive());
        QVERIFY(b.thinkingRow());
        QCOMPARE(b.thinkingRow()->label(), label);
        m.status = QStringLiteral("completed");
        b.setMessage(m);
        QVERIFY(!b.thinkingRow());
    }

    void aFailedReplyShowsItsErrorOrAFallback()
    {
        Message m = msg("a1", "Partial", QStringLiteral("assistant"), QStringLiteral("failed"));
        MacBubble b(m, QStringLiteral("bleu"), nullptr);
        QVERIFY(b.failureLabel());
        QCOMPARE(b.failureLabel()->accessibleName(), QStringLiteral("Reply failed"));
        m.error = QStringLiteral("Tool crashed");
        b.setMessage(m);
        QCOMPARE(b.failureLabel()->accessibleName(), QStringLiteral("Tool crashed"));
    }

    void aSendingRowShowsThePillAndAPickIdentity()
    {
        Message m = msg("pending-1", "Yes", QStringLiteral("user"), QStringLiteral("sending"));
        m.clientId = QStringLiteral("c1");
        MacBubble b(m, QStringLiteral("bleu"), nullptr);
        QVERIFY(b.sendingPill());
        QCOMPARE(b.matchId(), QStringLiteral("pick-Yes"));
        m.status = QStringLiteral("completed");
        b.setMessage(m);
        QVERIFY(!b.sendingPill());
        QCOMPARE(b.matchId(), QStringLiteral("row-c1"));
    }

    void quotePreviews_data()
    {
        QTest::addColumn<QJsonObject>("preview");
        QTest::addColumn<QString>("quotedBot");
        QTest::addColumn<QString>("lead");
        QTest::newRow("speaker") << QJsonObject{{"content", "Hi"}, {"speaker", "Sam"}} << "Atlas"
                                 << "\u21A9 Sam  ";
        QTest::newRow("user") << QJsonObject{{"content", "Hi"}, {"role", "user"}} << "Atlas"
                              << "\u21A9 You  ";
        QTest::newRow("bot") << QJsonObject{{"content", "Hi"}} << "Atlas"
                             << "\u21A9 Atlas  ";
        QTest::newRow("nobody") << QJsonObject{{"content", "Hi"}} << ""
                                << "\u21A9 ";
        QTest::newRow("no content") << QJsonObject{{"speaker", "Sam"}} << "Atlas"
                                    << "";
        QTest::newRow("content not text") << QJsonObject{{"content", 3}, {"speaker", "Sam"}} << "Atlas"
                                          << "";
    }
    void quotePreviews()
    {
        QFETCH(QJsonObject, preview);
        QFETCH(QString, quotedBot);
        QFETCH(QString, lead);
        Message m = msg("u1", "Reply", QStringLiteral("user"));
        m.replyToPreview = JSON(preview);
        MacBubble b(m, QStringLiteral("bleu"), nullptr);
        if (!quotedBot.isEmpty())
            b.setQuotedBot(quotedBot);
        if (lead.isEmpty()) {
            QVERIFY(!b.quotePreview());
            return;
        }
        QVERIFY(b.quotePreview());
        QCOMPARE(b.quotePreview()->accessibleName(), lead + QStringLiteral("Hi"));
    }

    // The quote above a reply: the caption size of the row's own text, two lines at most with an
    // ellipsis where the text goes on, four points above its bubble and on its side.
    void quoteSizes_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("pixels");
        QTest::newRow("user, 13") << "user" << 13;
        QTest::newRow("bot, 13") << "assistant" << 13;
        QTest::newRow("user, 20") << "user" << 20;
    }
    void quoteSizes()
    {
        QFETCH(QString, role);
        QFETCH(int, pixels);
        QWidget row;
        QFont rowFont = row.font();
        rowFont.setPixelSize(pixels);
        row.setFont(rowFont);
        Message m = msg("m1", "Yes please.", role);
        const QString quoted = QStringLiteral(
                                   "Here is a quick take on what is left before launch: what I checked, this "
                                   "thread and this week's notes; what stands out, nothing is blocked and one "
                                   "item needs an owner; next step, a short update for the team. ")
                                   .repeated(3);
        m.replyToPreview = JSON(QJsonObject{{"content", quoted}, {"role", "assistant"}});
        auto *b = new MacBubble(m, QStringLiteral("bleu"), nullptr, &row);
        b->setQuotedBot(QStringLiteral("Quill"));
        row.resize(520, 400);
        b->setGeometry(0, 0, 520, b->heightForWidth(520));
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        ui::LinesLabel *quote = b->quotePreview();
        QVERIFY(quote);

        QCOMPARE(QFontInfo(quote->font()).pixelSize(), int(std::lround(pixels * 10.0 / 13.0)));
        const QStringList lines = quote->shownLines();
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.last().endsWith(QChar(0x2026)), qPrintable(lines.join(u'|')));
        QCOMPARE(quote->height(), 2 * QFontMetrics(quote->font()).height());

        // Right above its bubble, on the sender's side, no wider than the row's room.
        const QRect body = b->body()->geometry();
        QCOMPARE(body.top() - (quote->geometry().bottom() + 1), 4);
        if (role == QLatin1String("user"))
            QCOMPARE(quote->geometry().right(), body.right());
        else
            QCOMPARE(quote->geometry().left(), body.left());
        QVERIFY(quote->width() <= b->width() - 80);

        // A short quote takes one line, whole.
        m.replyToPreview = JSON(QJsonObject{{"content", "Ship it"}, {"role", "user"}});
        b->setMessage(m);
        QCOMPARE(quote->shownLines(), QStringList{QStringLiteral("\u21A9 You  Ship it")});
    }

    void reactionChips()
    {
        const QString up = QStringLiteral("\U0001F44D");
        const QString heart = QStringLiteral("\u2764\uFE0F");
        Message m = msg("a1", "Hi");
        m.reactions = QMap<QString, QStringList>{
            {up, {QStringLiteral("u2"), QStringLiteral("u1"), QStringLiteral("u3")}},
            {heart, {QStringLiteral("u2")}},
            {QStringLiteral("x"), {}},
        };
        QStringList reacted;
        MacBubble b(m, QStringLiteral("bleu"), nullptr);
        b.setMyID(QStringLiteral("u1"));
        b.setActions({{}, [&](const QString &e) { reacted << e; }, {}, {}});
        const auto chips = b.reactionChips();
        // Empty lists show nothing; the rest go by code point: U+2764 before U+1F44D.
        QCOMPARE(chips.size(), 2);
        QCOMPARE(chips[0]->emoji(), heart);
        QCOMPARE(chips[0]->text(), heart);
        QCOMPARE(chips[0]->accessibleName(), QStringLiteral("Reaction ") + heart + QStringLiteral(", 1"));
        QVERIFY(!chips[0]->isMine());
        QCOMPARE(chips[1]->text(), up + QStringLiteral(" 3"));
        QCOMPARE(chips[1]->accessibleName(), QStringLiteral("Reaction ") + up + QStringLiteral(", 3, yours"));
        QVERIFY(chips[1]->isMine());
        chips[1]->click();
        QCOMPARE(reacted, QStringList{up});

        // Without a react action the chips show but cannot be pressed.
        b.setActions({});
        QVERIFY(!b.reactionChips().first()->isEnabled());

        m.reactions = QMap<QString, QStringList>{{up, {}}};
        const int withRow = b.heightForWidth(500);
        b.setMessage(m);
        QVERIFY(b.reactionChips().isEmpty());
        QVERIFY(!b.reactionsRow());
        QVERIFY(b.heightForWidth(500) < withRow);
    }

    void reactionsSitOnTheSendersSide_data()
    {
        QTest::addColumn<QString>("role");
        QTest::newRow("user") << "user";
        QTest::newRow("bot") << "assistant";
    }
    void reactionsSitOnTheSendersSide()
    {
        QFETCH(QString, role);
        Message m = msg("m1", "A message of some length", role);
        m.reactions = QMap<QString, QStringList>{{QStringLiteral("\U0001F44D"), {QStringLiteral("u2")}},
                                                 {QStringLiteral("\U0001F525"),
                                                  {QStringLiteral("u2"), QStringLiteral("u3")}}};
        QWidget host;
        auto *b = new MacBubble(m, QStringLiteral("bleu"), nullptr, &host);
        b->setGeometry(0, 0, 600, b->heightForWidth(600));
        host.show();
        const auto chips = b->reactionChips();
        QCOMPARE(chips.size(), 2);
        const QRect body = b->body()->geometry();
        const QRect first(chips.first()->mapTo(b, QPoint(0, 0)), chips.first()->size());
        const QRect last(chips.last()->mapTo(b, QPoint(0, 0)), chips.last()->size());
        if (role == QLatin1String("user"))
            QCOMPARE(last.right(), body.right());
        else
            QCOMPARE(first.left(), body.left());
        QCOMPARE(last.left() - first.right() - 1, ReactionsRow::spacing);
        QVERIFY(first.top() > body.bottom());
        QVERIFY(last.bottom() < b->height());
    }

    // Qt's fallback alone draws the heart, which the text face has too, in monochrome.
    void emojisAreDrawnInTheColourFace()
    {
        if (!QFontDatabase::hasFamily(ui::colorEmojiFamily()))
            QSKIP("no colour emoji face installed");
        const QString emoji = ui::colorEmojiFamily();
        const QString heart = QStringLiteral("\u2764\uFE0F");
        const QString up = QStringLiteral("\U0001F44D");
        Message m = msg("a1", "Hi");
        m.reactions = QMap<QString, QStringList>{{heart, {QStringLiteral("u2")}},
                                                 {up,
                                                  {QStringLiteral("u1"), QStringLiteral("u2"), QStringLiteral("u3")}}};
        QWidget host;
        host.resize(500, 200);
        auto *b = new MacBubble(m, QStringLiteral("bleu"), nullptr, &host);
        b->setMyID(QStringLiteral("u1"));
        b->setGeometry(0, 0, 500, b->heightForWidth(500));
        host.show();

        // The chips: each emoji in the colour face, the count in the text face and the chip's colour.
        TextRecorder chips(b->size());
        b->render(&chips);
        // (The heart's variation selector may come as a run of its own.)
        const QString heartBase = heart.left(1);
        for (const QString &e : {heartBase, up}) {
            const auto runs = chips.drawing(e);
            QCOMPARE(runs.size(), 1);
            QCOMPARE(firstFamily(runs.first().font), emoji);
        }
        QCOMPARE(chips.drawing(heartBase).first().pen, Theme::ink());
        const auto count = chips.drawing(QStringLiteral("3"));
        QCOMPARE(count.size(), 1);
        QVERIFY(firstFamily(count.first().font) != emoji);
        QCOMPARE(count.first().pen, Theme::accent());

        // The bar's quick reactions and the grid of them all.
        MacMessageActions bar([](const QString &) {}, {}, {}, [] { return false; }, [](bool) {});
        bar.resize(bar.sizeHint());
        TextRecorder quick(bar.size());
        bar.render(&quick);
        QString drawn;
        for (const auto &run : std::as_const(quick.runs))
            drawn += run.text;
        QCOMPARE(drawn, quickReactions().join(QString()));
        for (const auto &run : std::as_const(quick.runs))
            QCOMPARE(firstFamily(run.font), emoji);
        // (Drawn at full size from the start: no bloom.)
        Motion::instance()->setReduceMotion(true);
        const auto motion = qScopeGuard([] { Motion::instance()->setReduceMotion(false); });
        ReactionGrid grid([](const QString &) {});
        grid.resize(grid.sizeHint());
        TextRecorder all(grid.size());
        grid.render(&all);
        drawn.clear();
        for (const auto &run : std::as_const(all.runs))
            drawn += run.text;
        QCOMPARE(drawn, allReactions().join(QString()));
        for (const auto &run : std::as_const(all.runs))
            QCOMPARE(firstFamily(run.font), emoji);

        // The menu's emojis, but not its words.
        b->setActions({{}, [](const QString &) {}, {}, {}});
        std::unique_ptr<QMenu> menu(b->buildContextMenu());
        QVERIFY(firstFamily(menu->actions().first()->font()) != emoji);
        for (QAction *a : menu->actions().first()->menu()->actions())
            QCOMPARE(firstFamily(a->font()), emoji);
    }

    void withoutTheColourFaceEmojisKeepTheTextFace()
    {
        QFont base = ui::font(ui::TextStyle::callout);
        const QFont f = ui::emojiFont(base, QStringLiteral("No Such Emoji Face"));
        QCOMPARE(f, base);
        QCOMPARE(f.families(), base.families());
    }

    void theContextMenuFollowsTheActions()
    {
        MacBubble b(msg("a1", "**raw** text"), QStringLiteral("bleu"), nullptr);
        std::unique_ptr<QMenu> bare(b.buildContextMenu());
        QCOMPARE(menuTexts(bare.get()), QStringList{"Copy"});
        bare->actions().first()->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("**raw** text"));

        QStringList calls;
        b.setActions(
            {{}, [&](const QString &e) { calls << e; }, [&] { calls << "quote"; }, [&] { calls << "thread"; }});
        std::unique_ptr<QMenu> full(b.buildContextMenu());
        QCOMPARE(menuTexts(full.get()), (QStringList{"React", "Copy", "Quote", "Start thread"}));
        QMenu *react = full->actions().first()->menu();
        QCOMPARE(react->actions().size(), 29);
        QCOMPARE(menuTexts(react), allReactions());
        react->actions().at(5)->trigger();
        full->actions().at(2)->trigger();
        full->actions().at(3)->trigger();
        QCOMPARE(calls, (QStringList{moreReactions().first(), "quote", "thread"}));
    }

    void theBarShowsOnHoverUnlessSwiping()
    {
        QWidget host;
        host.resize(700, 300);
        auto *b = new MacBubble(msg("a1", "Hi"), QStringLiteral("bleu"), nullptr, &host);
        b->setGeometry(0, 100, 700, b->heightForWidth(700));
        host.show();
        b->setHovering(true);
        QCoreApplication::processEvents();
        QVERIFY(!b->actionBar()); // no react action, no bar
        b->setActions({{}, [](const QString &) {}, {}, {}});
        QTRY_VERIFY(b->actionBar());
        QCOMPARE(b->actionBar()->parentWidget(), &host);
        QVERIFY(!b->actionBar()->hasDivider());
        // The bar sits 36 points above the bubble, at its leading edge.
        QCOMPARE(b->actionBar()->geometry().top(), b->mapTo(&host, b->body()->geometry().topLeft()).y() - 36);
        b->setSwiping(true);
        QVERIFY(!b->actionBar());
        b->setSwiping(false);
        QTRY_VERIFY(b->actionBar());
        // Leaving the row for the bar keeps it.
        b->setHovering(false);
        b->setBarHovering(true);
        QCoreApplication::processEvents();
        QVERIFY(b->actionBar());
        b->setBarHovering(false);
        QTRY_VERIFY(!b->actionBar());
    }

    void hidingTheHostLetsItsChildWalkFinishBeforeTheBarGoes()
    {
        // The bar is the row's sibling: when the host hides, Qt walks the host's children and
        // hides the row among them, so the bar must still be there until that walk is over.
        QWidget host;
        host.resize(700, 300);
        auto *b = new MacBubble(msg("a1", "Hi"), QStringLiteral("bleu"), nullptr, &host);
        b->setGeometry(0, 100, 700, b->heightForWidth(700));
        b->setActions({{}, [](const QString &) {}, {}, {}});
        host.show();
        b->setHovering(true);
        QTRY_VERIFY(b->actionBar());
        QPointer<MacMessageActions> bar = b->actionBar();
        host.hide();
        QVERIFY(!b->actionBar());
        QVERIFY(bar);
        QVERIFY(bar->isHidden());
        QTRY_VERIFY(!bar);
    }

    void aStreamingReplyRebuildsOnlyItsLastBlock()
    {
        MacBubble b(msg("a1", "First paragraph.", QStringLiteral("assistant"), QStringLiteral("processing")),
                    QStringLiteral("bleu"), nullptr);
        QCOMPARE(b.blockViews().size(), 1);
        const int before = b.blockBuilds();
        Message m = b.message();
        QString text = m.content;
        for (int i = 0; i < 20; ++i) {
            text += QStringLiteral(" more");
            m.content = QStringLiteral("First paragraph.\n\n") + text;
            b.setMessage(m);
        }
        QCOMPARE(b.blockViews().size(), 2);
        // The first block was built once; only the growing one was rebuilt.
        QCOMPARE(b.blockBuilds() - before, 20);
        QVERIFY(b.blockViews().first()->block().text == QStringLiteral("First paragraph."));
    }

    void optionChipsKnowTheChosenOne()
    {
        const QString text = QStringLiteral("Pick one:\n\n```options\nRed\nBlue\n```");
        QStringList picked;
        MacBubble b(msg("a1", text), QStringLiteral("bleu"), nullptr);
        b.setActions({[&](const QString &c) { picked << c; }, {}, {}, {}});
        auto chips = b.findChildren<MacOptionChips *>();
        QCOMPARE(chips.size(), 1);
        QVERIFY(chips.first()->isInteractive());
        QCOMPARE(chips.first()->matchId(QStringLiteral("Red")), QStringLiteral("pick-Red"));
        chips.first()->chips().at(1)->click();
        QCOMPARE(picked, QStringList{"Blue"});

        b.setChosen(QStringLiteral("Blue"));
        QVERIFY(!chips.first()->isInteractive());
        QVERIFY(chips.first()->chips().at(1)->isChecked());
        QVERIFY(!chips.first()->chips().at(0)->isChecked());
        QVERIFY(!chips.first()->matchId(QStringLiteral("Red")).startsWith(QStringLiteral("pick-")));
        chips.first()->chips().at(0)->click();
        QCOMPARE(picked.size(), 1);
    }

    // A reply that streams in and ends with a block of some kind: once finished, every part of
    // that block lies inside the bubble, and the list gives the row the bubble's full height.
    void theLastBlockFitsInsideTheBubble_data()
    {
        QTest::addColumn<QString>("tail");
        QTest::newRow("options") << "```options\nRed\nBlue\nGreen\n```";
        QTest::newRow("code") << "```\nlet x = 1\nlet y = 2\n```";
        QTest::newRow("table") << "| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |";
        QTest::newRow("quote") << "> quoted line\n> another";
        QTest::newRow("list") << "- one\n- two\n- three";
    }
    void theLastBlockFitsInsideTheBubble()
    {
        QFETCH(QString, tail);
        Ticker *ticker = Ticker::instance();
        auto now = std::make_shared<double>(5000);
        ticker->setClock([now] { return *now; });
        const auto restore = qScopeGuard([ticker] { ticker->setClock({}); });

        MessageList list(nullptr);
        list.resize(800, 600);
        list.setInsets(50, 80);
        MessageList::Actions actions;
        actions.onPick = [](const QString &) {};
        list.setActions(actions);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QList<Message> rows{msg("u1", "Hi", QStringLiteral("user")),
                            msg("a1", "", QStringLiteral("assistant"), QStringLiteral("processing"))};
        list.setRows(rows);
        const QString text = QStringLiteral("Here is the plan.\n\nWhich one?\n\n") + tail;
        for (int i = 8; i < text.size(); i += 8) {
            rows[1].content = text.left(i);
            list.setRows(rows);
            QCoreApplication::processEvents();
        }
        rows[1].content = text;
        rows[1].status = QStringLiteral("completed");
        list.setRows(rows);
        // Every reveal and fade runs out; the size requests they post arrive.
        *now += 5;
        ticker->tick();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();

        MacBubble *b = list.bubble(QStringLiteral("a1"));
        QVERIFY(b);
        const QRect body = b->body()->geometry();
        QVERIFY(body.bottom() < b->height());
        QCOMPARE(list.rowRect(QStringLiteral("a1")).height(), b->height());
        QCOMPARE(b->heightForWidth(b->width()), b->height());
        BlockView *last = b->blockViews().constLast();
        QList<QWidget *> parts = last->findChildren<QWidget *>();
        parts.prepend(last);
        for (QWidget *part : std::as_const(parts)) {
            if (!part->isVisibleTo(b) || qobject_cast<QScrollBar *>(part))
                continue;
            const QRect r(part->mapTo(b, QPoint(0, 0)), part->size());
            QVERIFY2(r.top() >= body.top() && r.bottom() <= body.bottom(),
                     qPrintable(part->metaObject()->className() + QStringLiteral(" ") + part->objectName()));
        }
        for (OptionChip *chip : b->findChildren<OptionChip *>())
            QCOMPARE(chip->height(), chip->sizeHint().height());
    }

    // ---- Text selection -------------------------------------------------------------------------

    void selectedProseCopiesAsPlainText()
    {
        MacBubble b(msg("a1", "Hello **world**, see [the docs](https://e.com/d).\n\n- one\n- two\n\n> quoted\n\n"
                              "```\ncode()\n```"),
                    QStringLiteral("bleu"), nullptr);
        QClipboard *clipboard = QGuiApplication::clipboard();
        TextSelection *selection = b.textSelection();
        QVERIFY(selection);
        QVERIFY(!selection->hasSelection());
        QCOMPARE(b.copyText(), b.message().content);

        selection->selectAll();
        const QString plain = QStringLiteral("Hello world, see the docs.\none\ntwo\nquoted");
        QVERIFY(selection->hasSelection());
        QCOMPARE(selection->selectedText(), plain);
        QVERIFY(selection->copy());
        QCOMPARE(clipboard->text(), plain);

        // The menu's "Copy" takes the selection; so does the keyboard's copy in any of its texts.
        clipboard->clear();
        std::unique_ptr<QMenu> menu(b.buildContextMenu());
        menu->actions().constFirst()->trigger();
        QCOMPARE(clipboard->text(), plain);
        clipboard->clear();
        QTest::keyClick(selection->texts().constLast(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(clipboard->text(), plain);

        // Without a selection "Copy" is the markdown as written.
        selection->clear();
        QVERIFY(!selection->copy());
        std::unique_ptr<QMenu> again(b.buildContextMenu());
        again->actions().constFirst()->trigger();
        QCOMPARE(clipboard->text(), b.message().content);
        // Select-all from the keyboard.
        QTest::keyClick(selection->texts().constFirst(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(selection->selectedText(), plain);
    }

    // Code selects on its own: a drag or a double click takes part of it, the keyboard copies
    // it, "Copy" takes it, and a selection in the prose ends it.
    void codeSelectsAndCopiesOnItsOwn()
    {
        QWidget host;
        host.resize(700, 300);
        auto *b = new MacBubble(msg("a1", "Run this:\n\n```\nmake check\nmake install\n```"), QStringLiteral("bleu"),
                                nullptr, &host);
        b->setGeometry(0, 20, 700, b->heightForWidth(700));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        CodeText *code = b->findChild<CodeText *>();
        QVERIFY(code);
        QCOMPARE(code->text(), QStringLiteral("make check\nmake install"));
        const QRect r = code->contentsRect();
        const int line = QFontMetrics(code->font()).lineSpacing();
        const QPoint start(r.left() + 1, r.top() + line / 2);
        const QPoint end(r.left() + QFontMetrics(code->font()).horizontalAdvance(QStringLiteral("make in")),
                         r.top() + line + line / 2);
        QTest::mousePress(code, Qt::LeftButton, {}, start);
        QTest::mouseMove(code, end);
        QTest::mouseRelease(code, Qt::LeftButton, {}, end);
        QCOMPARE(code->selectedText(), QStringLiteral("make check\nmake in"));
        QCOMPARE(b->copyText(), code->selectedText());
        QApplication::clipboard()->clear();
        code->setFocus();
        QTest::keyClick(code, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("make check\nmake in"));
        QTest::mouseDClick(code, Qt::LeftButton, {}, QPoint(r.left() + 2, r.top() + line + line / 2));
        QCOMPARE(code->selectedText(), QStringLiteral("make"));

        // Selecting prose ends the code's selection.
        TextSelection *selection = b->textSelection();
        selection->selectAll();
        QVERIFY(!code->hasSelectedText());
        QCOMPARE(b->copyText(), selection->selectedText());
    }

    void thePointerSelectsWithoutTakingLinkClicks()
    {
        QWidget host;
        host.resize(700, 300);
        auto *b = new MacBubble(msg("a1", "First paragraph here.\n\nSecond with [a link](https://e.com/x) inside."),
                                QStringLiteral("bleu"), nullptr, &host);
        b->setActions({{}, [](const QString &) {}, [] {}, {}});
        b->setGeometry(0, 60, 700, b->heightForWidth(700));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        TextSelection *selection = b->textSelection();
        const QList<BlockText *> texts = selection->texts();
        QCOMPARE(texts.size(), 2);
        const int mid0 = texts[0]->height() / 2;
        const int mid1 = texts[1]->height() / 2;

        // A drag from the first paragraph into the second selects across both. The pressed text
        // keeps the pointer for the whole drag, as the window system's grab does.
        const QPoint end = texts[0]->mapFromGlobal(texts[1]->mapToGlobal(QPoint(texts[1]->width() - 1, mid1)));
        QTest::mousePress(texts[0], Qt::LeftButton, {}, QPoint(0, mid0));
        QTest::mouseMove(texts[0], end);
        QTest::mouseRelease(texts[0], Qt::LeftButton, {}, end);
        QCOMPARE(selection->selectedText(), QStringLiteral("First paragraph here.\nSecond with a link inside."));
        QVERIFY(links.opened.isEmpty());
        QCOMPARE(b->copyText(), selection->selectedText());

        // A click on the link opens it; a plain click deselects; a double click takes a word.
        const QPoint onLink = linkPoint(texts[1]);
        QVERIFY(onLink.x() >= 0);
        QTest::mouseClick(texts[1], Qt::LeftButton, {}, onLink);
        QCOMPARE(links.opened, QList<QUrl>{QUrl("https://e.com/x")});
        QTest::mouseClick(texts[0], Qt::LeftButton, {}, QPoint(2, mid0));
        QVERIFY(!selection->hasSelection());
        QTest::mouseDClick(texts[0], Qt::LeftButton, {}, QPoint(2, mid0));
        QCOMPARE(selection->selectedText(), QStringLiteral("First"));

        // One selection at a time: selecting in another message ends this one.
        auto *other = new MacBubble(msg("a2", "Another message"), QStringLiteral("bleu"), nullptr, &host);
        other->setGeometry(0, 200, 700, other->heightForWidth(700));
        other->show();
        other->textSelection()->selectAll();
        QVERIFY(!selection->hasSelection());
        QCOMPARE(other->textSelection()->selectedText(), QStringLiteral("Another message"));

        // The row's own gestures are still there: hover brings the bar.
        b->setHovering(true);
        QTRY_VERIFY(b->actionBar());
    }

    void aSelectionEndsWithItsRow()
    {
        QList<Message> rows;
        for (int i = 0; i < 200; ++i)
            rows << msg(QStringLiteral("m%1").arg(i), QStringLiteral("Row %1 of a long thread").arg(i));
        MessageList list(nullptr);
        list.resize(700, 500);
        list.show();
        list.setRows(rows);
        MacBubble *lastRow = list.bubble(QStringLiteral("m199"));
        QVERIFY(lastRow);
        lastRow->textSelection()->selectAll();
        QPointer<TextSelection> selection = lastRow->textSelection();
        list.setScrollValue(0);
        list.flush();
        QVERIFY(!list.bubble(QStringLiteral("m199")));
        QVERIFY(!selection);
        // Selecting elsewhere afterwards finds nothing stale to clear.
        list.bubble(QStringLiteral("m0"))->textSelection()->selectAll();
        QCOMPARE(list.bubble(QStringLiteral("m0"))->textSelection()->selectedText(),
                 QStringLiteral("Row 0 of a long thread"));
    }

    void userBubblesOnLightColoursUseBlack_data()
    {
        QTest::addColumn<QString>("color");
        QTest::addColumn<bool>("light");
        QTest::newRow("ambre") << "ambre" << true;
        QTest::newRow("gris") << "gris" << true;
        QTest::newRow("creme") << "creme" << true;
        QTest::newRow("unknown is creme") << "nonesuch" << true;
        QTest::newRow("blue is bleu") << "blue" << false;
        QTest::newRow("violet") << "violet" << false;
    }
    void userBubblesOnLightColoursUseBlack()
    {
        QFETCH(QString, color);
        QFETCH(bool, light);
        QCOMPARE(isLightBotColor(color), light);
        MacBubble b(msg("u1", "Hi", QStringLiteral("user")), color, nullptr);
        QCOMPARE(b.textColor(), light ? QColor(Qt::black) : Theme::ink());
        QCOMPARE(b.tint(), light ? QColor(Qt::black) : QColor(Qt::white));
    }
};

QTEST_MAIN(TestMacChatBubble)
#include "tst_macchatbubble.moc"
