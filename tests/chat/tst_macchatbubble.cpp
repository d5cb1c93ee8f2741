// The message bubble: which side a message sits on, what it shows for each status, its quote
// preview, reactions, menu and action bar, and how a streaming reply updates it.

#include "chat/actionsbar.h"
#include "chat/blockview.h"
#include "chat/bubble.h"
#include "chat/chatrows.h"
#include "chat/chatui.h"
#include "chat/optionchips.h"
#include "chat/sendingpill.h"
#include "chat/thinkingrow.h"
#include "ui/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QtTest>

namespace {

Message msg(const QString &id, const QString &content, std::optional<QString> role = QStringLiteral("assistant"),
            const QString &status = QStringLiteral("completed"))
{
    Message m;
    m.id = id;
    m.role = role;
    m.content = content;
    m.status = status;
    m.kind = QStringLiteral("text");
    return m;
}

QStringList menuTexts(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            out << a->text();
    return out;
}

} // namespace

class TestMacChatBubble : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Theme::applyAppearance(QStringLiteral("light"));
        MacOptionChips::install();
    }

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
        auto *b = new MacBubble(m, QStringLiteral("violet"), &host);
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
        MacBubble b(msg("m1", QString(2000, u'x')), QStringLiteral("bleu"));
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
        auto *b = new MacBubble(m, QStringLiteral("bleu"), &host);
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
        MacBubble b(m, QStringLiteral("bleu"));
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
        MacBubble b(m, QStringLiteral("bleu"));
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
        MacBubble b(m, QStringLiteral("bleu"));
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
        QTest::newRow("speaker") << QJsonObject{{"content", "Hi"}, {"speaker", "Sam"}} << "Atlas" << "\u21A9 Sam  ";
        QTest::newRow("user") << QJsonObject{{"content", "Hi"}, {"role", "user"}} << "Atlas" << "\u21A9 You  ";
        QTest::newRow("bot") << QJsonObject{{"content", "Hi"}} << "Atlas" << "\u21A9 Atlas  ";
        QTest::newRow("nobody") << QJsonObject{{"content", "Hi"}} << "" << "\u21A9 ";
        QTest::newRow("no content") << QJsonObject{{"speaker", "Sam"}} << "Atlas" << "";
        QTest::newRow("content not text") << QJsonObject{{"content", 3}, {"speaker", "Sam"}} << "Atlas" << "";
    }
    void quotePreviews()
    {
        QFETCH(QJsonObject, preview);
        QFETCH(QString, quotedBot);
        QFETCH(QString, lead);
        Message m = msg("u1", "Reply", QStringLiteral("user"));
        m.replyToPreview = JSON(preview);
        MacBubble b(m, QStringLiteral("bleu"));
        if (!quotedBot.isEmpty())
            b.setQuotedBot(quotedBot);
        if (lead.isEmpty()) {
            QVERIFY(!b.quotePreview());
            return;
        }
        QVERIFY(b.quotePreview());
        QCOMPARE(b.quotePreview()->accessibleName(), lead + QStringLiteral("Hi"));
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
        MacBubble b(m, QStringLiteral("bleu"));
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
        b.setMessage(m);
        QVERIFY(b.reactionChips().isEmpty());
    }

    void theContextMenuFollowsTheActions()
    {
        MacBubble b(msg("a1", "**raw** text"), QStringLiteral("bleu"));
        std::unique_ptr<QMenu> bare(b.buildContextMenu());
        QCOMPARE(menuTexts(bare.get()), QStringList{"Copy"});
        bare->actions().first()->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("**raw** text"));

        QStringList calls;
        b.setActions({{}, [&](const QString &e) { calls << e; }, [&] { calls << "quote"; }, [&] { calls << "thread"; }});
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
        auto *b = new MacBubble(msg("a1", "Hi"), QStringLiteral("bleu"), &host);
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

    void aStreamingReplyRebuildsOnlyItsLastBlock()
    {
        MacBubble b(msg("a1", "First paragraph.", QStringLiteral("assistant"), QStringLiteral("processing")),
                    QStringLiteral("bleu"));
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
        MacBubble b(msg("a1", text), QStringLiteral("bleu"));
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
        MacBubble b(msg("u1", "Hi", QStringLiteral("user")), color);
        QCOMPARE(b.textColor(), light ? QColor(Qt::black) : Theme::ink());
        QCOMPARE(b.tint(), light ? QColor(Qt::black) : QColor(Qt::white));
    }
};

QTEST_MAIN(TestMacChatBubble)
#include "tst_macchatbubble.moc"
