// The need cards of a thread: which needs get a card and in what order, what a card says, who may
// decide, the controls of each kind, and the requests behind them against the stand-in (bodies,
// the busy guard, the answer's cap, silent 404 and 409, the service's text on other failures, and
// a card that leaves while its request runs). A reload keeps the answer being typed: the same
// card, its text, cursor and focus, and a card that is sending stays busy.

#include "inbox/needcards.h"

#include "client/origin.h"
#include "session/session.h"
#include "standin/standin.h"
#include "support/testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QSet>
#include <QDir>
#include <QAccessible>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>

#include <QCoroTask>

#include <chrono>
#include <future>
#include <memory>

using SReply = standin::Reply;

namespace {

JSON parse(const QByteArray &text)
{
    return JSON::parse(text).value_or(JSON());
}

QList<JSON> parseList(const QByteArray &text)
{
    QList<JSON> out;
    for (const QJsonValue &v : parse(text).toArray())
        out << JSON(v);
    return out;
}

Me meWith(const QString &id, bool approveAny)
{
    Me me;
    me.user = Me::User{id, id + QStringLiteral("@example.test"), std::nullopt};
    me.permissions = QMap<QString, bool>{{QStringLiteral("approve_any"), approveAny}};
    return me;
}

QStringList texts(const QList<QAbstractButton *> &buttons)
{
    QStringList out;
    for (QAbstractButton *b : buttons)
        out << b->text();
    return out;
}

QString visibleText(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *edit = qobject_cast<QTextEdit *>(w))
        return edit->toPlainText();
    return {};
}

// The list inside a shown window, as the chat places it.
struct Host {
    QWidget window;
    MacThreadCards *cards;
    Host(Session *session, const std::optional<QString> &thread)
    {
        auto *box = new QVBoxLayout(&window);
        cards = new MacThreadCards(session, thread);
        box->addWidget(cards);
        box->addStretch(1);
        window.resize(600, 700);
        window.show();
    }
};

} // namespace

class TestNeedCards : public QObject {
    Q_OBJECT
    standin::Server server;
    QTemporaryDir home;
    std::unique_ptr<Session> session;

    void setNeeds(const QByteArray &approvals, const QByteArray &questions)
    {
        Session::Needs needs;
        needs.approvals = parseList(approvals);
        needs.questions = parseList(questions);
        needs.loaded = true;
        session->setNeeds(needs);
    }

    // The needs the stand-in serves, which every reload after a request brings back.
    void serveNeeds(const QByteArray &approvals, const QByteArray &questions)
    {
        server.on("GET", "/api/inbox", SReply::json("{}"));
        server.on("GET", "/api/tool-approvals", SReply::json(approvals.toStdString()));
        server.on("GET", "/api/questions", SReply::json(questions.toStdString()));
        server.on("GET", "/api/secret-requests", SReply::json("[]"));
        setNeeds(approvals, questions);
    }

    int reloads() const { return int(server.requests("GET", "/api/inbox").size()); }

    static MacNeedCard *onlyCard(const MacThreadCards &cards)
    {
        const QList<MacNeedCard *> list = cards.cards();
        return list.size() == 1 ? list.first() : nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(testsupport::isolateWithStandIn(home, server));
        session = std::make_unique<Session>(home.filePath(QStringLiteral("cookies")));
        session->account()->setMe(meWith(QStringLiteral("u1"), true));
        session->setPhase(Session::Phase::ready);
    }

    void init()
    {
        server.clearScripts();
        server.clearRequests();
        session->account()->setMe(meWith(QStringLiteral("u1"), true));
        session->setNeeds({});
    }

    void cleanupTestCase() { session.reset(); }

    // ---- Which needs, in what order ---------------------------------------------------------------

    void cardList_data()
    {
        QTest::addColumn<QByteArray>("approvals");
        QTest::addColumn<QByteArray>("questions");
        QTest::addColumn<QString>("thread"); // empty: none
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("no thread") << QByteArray(R"([{"approval_id":"a","thread_id":""}])") << QByteArray("[]")
                                   << QString() << QStringList();
        QTest::newRow("approvals before questions")
            << QByteArray(R"([{"approval_id":"a1","thread_id":"t"},{"approval_id":"a2","thread_id":"u"}])")
            << QByteArray(R"([{"question_id":"q1","thread_id":"t"},{"question_id":"q2","thread_id":"t"}])")
            << QStringLiteral("t") << QStringList{"tool_approval a1", "question q1", "question q2"};
        QTest::newRow("only a string thread id matches")
            << QByteArray(R"([{"approval_id":"a1","thread_id":7},{"approval_id":"a2","thread":{"id":"7"}}])")
            << QByteArray(R"([{"question_id":"q1","thread_id":"7"}, "t", 7, null])") << QStringLiteral("7")
            << QStringList{"question q1"};
        QTest::newRow("needs without an id")
            << QByteArray(R"([{"thread_id":"t"},{"thread_id":"t"}])") << QByteArray("[]") << QStringLiteral("t")
            << QStringList{"tool_approval ", "tool_approval "};
    }

    void cardList()
    {
        QFETCH(QByteArray, approvals);
        QFETCH(QByteArray, questions);
        QFETCH(QString, thread);
        QFETCH(QStringList, expected);
        Session::Needs needs;
        needs.approvals = parseList(approvals);
        needs.questions = parseList(questions);
        const std::optional<QString> threadID = thread.isEmpty() ? std::nullopt : std::optional(thread);
        QStringList got;
        for (const MacThreadCards::Entry &e : MacThreadCards::cardList(needs, threadID))
            got << e.kind + QLatin1Char(' ') + e.need.itemID();
        QCOMPARE(got, expected);

        // The view draws one card per entry, in the same order, and nothing at all without any.
        session->setNeeds(needs);
        Host host(session.get(), threadID);
        MacThreadCards &cards = *host.cards;
        QStringList drawn;
        for (MacNeedCard *card : cards.cards())
            drawn << card->type() + QLatin1Char(' ') + card->need().itemID();
        QCOMPARE(drawn, expected);
        QCOMPARE(cards.isHidden(), expected.isEmpty());
        for (int i = 0; i < cards.cards().size(); ++i)
            QCOMPARE(cards.layout()->itemAt(i)->widget(), cards.cards().at(i));
    }

    void decisionRight_data()
    {
        QTest::addColumn<QByteArray>("need");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("approveAny");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("waiting");

        const QString teammate = QStringLiteral("Waiting for a teammate to decide.");
        const QString admin = QStringLiteral("Waiting for an admin to decide.");
        QTest::newRow("asked of me") << QByteArray(R"({"requested_for":"u1"})") << true << false << true << QString();
        QTest::newRow("asked of another")
            << QByteArray(R"({"requested_for":"u2"})") << true << true << false << teammate;
        QTest::newRow("null falls back, allowed")
            << QByteArray(R"({"requested_for":null})") << true << true << true << QString();
        QTest::newRow("null falls back, refused")
            << QByteArray(R"({"requested_for":null})") << true << false << false << admin;
        QTest::newRow("nobody signed in")
            << QByteArray(R"({"requested_for":"u1"})") << false << true << false << teammate;
        QTest::newRow("no key, no right") << QByteArray(R"({})") << true << false << false << admin;
    }

    void decisionRight()
    {
        QFETCH(QByteArray, need);
        QFETCH(bool, signedIn);
        QFETCH(bool, approveAny);
        QFETCH(bool, expected);
        QFETCH(QString, waiting);
        const std::optional<Me> me = signedIn ? std::optional(meWith(QStringLiteral("u1"), approveAny)) : std::nullopt;
        QCOMPARE(MacThreadCards::canDecide(parse(need), me, approveAny), expected);

        // A question shows its text either way; the controls only to those who may decide.
        session->account()->setMe(me);
        QJsonObject question = parse(need).toObject();
        question.insert("question_id", "q1");
        question.insert("thread_id", "t");
        question.insert("question", "Which day?");
        setNeeds("[]", "[" + QJsonDocument(question).toJson(QJsonDocument::Compact) + "]");
        Host host(session.get(), QStringLiteral("t"));
        MacThreadCards &cards = *host.cards;
        MacNeedCard *card = onlyCard(cards);
        QVERIFY(card);
        QCOMPARE(card->canDecide(), expected);
        QCOMPARE(visibleText(card->questionText()), QStringLiteral("Which day?"));
        QCOMPARE(card->actions() != nullptr, expected);
        QCOMPARE(card->waitingLabel() ? card->waitingLabel()->text() : QString(), waiting);
        QVERIFY(card->buttons().isEmpty() == !expected);
    }

    // ---- What a card says --------------------------------------------------------------------------

    void heading_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("need");
        QTest::addColumn<QString>("expected");

        QTest::newRow("connector and tool")
            << "tool_approval" << QByteArray(R"({"bot_name":"Ada","connector_name":"Calendar","tool":"create_event"})")
            << QStringLiteral("Ada wants to use Calendar \u203A create_event");
        QTest::newRow("connector key") << "tool_approval"
                                       << QByteArray(R"({"bot_name":"Ada","connector":"Mail","tool":"send"})")
                                       << QStringLiteral("Ada wants to use Mail \u203A send");
        QTest::newRow("no connector") << "tool_approval" << QByteArray(R"({"bot_name":"Ada","tool":"create_event"})")
                                      << QStringLiteral("Ada wants to use create_event");
        QTest::newRow("nothing named") << "tool_approval"
                                       << QByteArray(R"({"bot_name":"Ada","connector":{"name":"x"}})")
                                       << QStringLiteral("Ada wants to use ");
        QTest::newRow("instructions")
            << "tool_approval"
            << QByteArray(R"({"bot":{"name":"Bea"},"connector_name":"X","tool":"update_instructions"})")
            << QStringLiteral("Bea wants to update its instructions");
        QTest::newRow("question") << "question" << QByteArray(R"({"bot_name":7,"tool":"x"})")
                                  << QStringLiteral("A bot asks");
        QTest::newRow("markup stays text") << "question" << QByteArray(R"({"bot_name":"<b>Eve</b> &amp;"})")
                                           << QStringLiteral("<b>Eve</b> &amp; asks");
    }

    void heading()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, need);
        QFETCH(QString, expected);
        QCOMPARE(MacNeedCard::headingText(type, parse(need)), expected);
        MacNeedCard card(session.get(), type, parse(need), false);
        QCOMPARE(card.objectName(), QStringLiteral("card-") + type);
        QCOMPARE(card.headingLabel()->accessibleName(), expected);
        // The label's own rendering shows the texts as they are, the name in bold.
        QTextDocument doc;
        doc.setHtml(card.headingLabel()->text());
        QCOMPARE(doc.toPlainText(), expected);
        QVERIFY(doc.begin().begin().fragment().charFormat().fontWeight() >= QFont::Bold);
    }

    void arguments_data()
    {
        QTest::addColumn<QByteArray>("need");
        QTest::addColumn<QString>("summary"); // empty: no arguments section
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("note");

        QTest::newRow("object, sorted") << QByteArray(R"({"args":{"b":1,"a":"x"}})") << QStringLiteral("a: x  b: 1")
                                        << QStringList{"a", "b"} << false;
        QTest::newRow("string") << QByteArray(R"({"args":"rm -rf build"})") << QStringLiteral("rm -rf build")
                                << QStringList() << false;
        QTest::newRow("number") << QByteArray(R"({"args":3})") << QStringLiteral("3") << QStringList() << false;
        QTest::newRow("null") << QByteArray(R"({"args":null})") << QString() << QStringList() << false;
        QTest::newRow("empty object") << QByteArray(R"({"args":{}})") << QString() << QStringList() << false;
        QTest::newRow("missing") << QByteArray(R"({})") << QString() << QStringList() << false;
        QTest::newRow("redacted") << QByteArray(R"({"args":{"key":"[redacted]"}})") << QStringLiteral("key: [redacted]")
                                  << QStringList{"key"} << true;
        QTest::newRow("redacted inside") << QByteArray(R"({"args":{"auth":{"token":"[redacted]"}}})")
                                         << QStringLiteral(R"(auth: {"token":"[redacted]"})") << QStringList{"auth"}
                                         << true;
        QTest::newRow("the word alone") << QByteArray(R"({"args":{"key":"redacted"}})")
                                        << QStringLiteral("key: redacted") << QStringList{"key"} << false;
    }

    void arguments()
    {
        QFETCH(QByteArray, need);
        QFETCH(QString, summary);
        QFETCH(QStringList, keys);
        QFETCH(bool, note);
        QCOMPARE(MacNeedCard::summaryLine(MacNeedCard::argumentPairs(parse(need))), summary);

        MacNeedCard card(session.get(), MacNeedCard::toolApproval, parse(need), true);
        card.resize(560, card.heightForWidth(560));
        card.show();
        QCOMPARE(card.arguments() != nullptr, !summary.isEmpty());
        if (summary.isEmpty())
            return;
        auto *toggle = card.arguments()->findChild<QAbstractButton *>(QStringLiteral("argumentsToggle"));
        auto *rows = card.arguments()->findChild<QWidget *>(QStringLiteral("argumentRows"));
        QVERIFY(toggle && rows);
        // Collapsed: the summary line.
        QCOMPARE(toggle->text(), summary);
        QVERIFY(!rows->isVisible());
        QVERIFY(!card.showsArguments());
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(card.showsArguments());
        QCOMPARE(toggle->text(), QStringLiteral("Arguments"));
        QCOMPARE(toggle->accessibleName(), QStringLiteral("Hide arguments"));
        QVERIFY(rows->isVisible());
        QStringList shownKeys;
        for (QLabel *key : rows->findChildren<QLabel *>(QStringLiteral("argumentKey")))
            shownKeys << key->text();
        QCOMPARE(shownKeys, keys);
        const QList<QTextEdit *> values = rows->findChildren<QTextEdit *>(QStringLiteral("argumentValue"));
        QCOMPARE(values.size(), std::max<qsizetype>(1, keys.size()));
        QCOMPARE(values.first()->toPlainText(), MacNeedCard::argumentPairs(parse(need)).first().value);
        auto *noteLabel = rows->findChild<QLabel *>(QStringLiteral("redactedNote"));
        QCOMPARE(noteLabel != nullptr, note);
        if (note)
            QCOMPARE(noteLabel->text(), MacNeedCard::redactedNote);
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(!rows->isVisible());
    }

    // ---- The controls of each kind -------------------------------------------------------------------

    void controls_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("need");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("placeholder"); // empty: no answer field
        QTest::addColumn<QString>("help");        // empty: no help line

        const QString alwaysHelp = MacNeedCard::alwaysAllowHelp;
        QTest::newRow("choices only") << "question" << QByteArray(R"({"options":["Yes","No"],"allow_free_text":false})")
                                      << QStringList{"Yes", "No", "Dismiss"} << QString() << QString();
        QTest::newRow("choices and text")
            << "question" << QByteArray(R"({"options":["Yes","No"]})") << QStringList{"Yes", "No", "Send", "Dismiss"}
            << QStringLiteral("Or type an answer") << QString();
        QTest::newRow("choices, free text true")
            << "question" << QByteArray(R"({"options":["Yes"],"allow_free_text":true})")
            << QStringList{"Yes", "Send", "Dismiss"} << QStringLiteral("Or type an answer") << QString();
        QTest::newRow("no choices") << "question" << QByteArray(R"({"allow_free_text":false})")
                                    << QStringList{"Send", "Dismiss"} << QStringLiteral("Type an answer") << QString();
        QTest::newRow("a number among choices")
            << "question" << QByteArray(R"({"options":[1,"Maybe"],"allow_free_text":false})")
            << QStringList{"Maybe", "Dismiss"} << QString() << QString();
        QTest::newRow("tool") << "tool_approval" << QByteArray(R"({"tool":"x"})")
                              << QStringList{"Allow", "Always allow", "Deny"} << QString() << alwaysHelp;
        QTest::newRow("open chat as text") << "tool_approval" << QByteArray(R"({"tool":"x","open_chat":"true"})")
                                           << QStringList{"Allow", "Always allow", "Deny"} << QString() << alwaysHelp;
        QTest::newRow("open chat")
            << "tool_approval" << QByteArray(R"({"tool":"x","open_chat":true,"bot_name":"Ada"})")
            << QStringList{"Allow", "Deny"} << QString()
            << QStringLiteral(
                   "This is an open chat: everyone who can use Ada can read the result. It asks every time.");
        QTest::newRow("open chat, no name")
            << "tool_approval" << QByteArray(R"({"open_chat":true})") << QStringList{"Allow", "Deny"} << QString()
            << QStringLiteral(
                   "This is an open chat: everyone who can use A bot can read the result. It asks every time.");
        QTest::newRow("instructions") << "tool_approval"
                                      << QByteArray(R"({"tool":"update_instructions","open_chat":true})")
                                      << QStringList{"Save", "Cancel"} << QString() << QString();
    }

    void controls()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, need);
        QFETCH(QStringList, buttons);
        QFETCH(QString, placeholder);
        QFETCH(QString, help);
        MacNeedCard card(session.get(), type, parse(need), true);
        QCOMPARE(texts(card.buttons()), buttons);
        QCOMPARE(card.answerField() ? card.answerField()->placeholderText() : QString(), placeholder);
        auto *helpLabel = card.actions()->findChild<QLabel *>(QStringLiteral("help"));
        QCOMPARE(helpLabel ? helpLabel->text() : QString(), help);
        QVERIFY(!card.waitingLabel());
        QVERIFY(!card.problemLabel()->isVisibleTo(&card));
    }

    void answerField()
    {
        MacNeedCard card(session.get(), MacNeedCard::question, parse(R"({"question_id":"q1","thread_id":"t"})"), true);
        QLineEdit *field = card.answerField();
        QAbstractButton *send = card.button(QStringLiteral("Send"));
        QVERIFY(field && send);
        QVERIFY(!send->isEnabled());
        field->setText(QStringLiteral(" \n\t "));
        QVERIFY(!send->isEnabled());
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!card.isBusy());
        field->setText(QStringLiteral(" ok "));
        QVERIFY(send->isEnabled());

        // A paste of 2,500 characters keeps the first 2000, never half of one.
        const QString accented = QStringLiteral("e\u0301");
        field->clear();
        field->insert(accented.repeated(2500));
        QCOMPARE(card.answer(), accented.repeated(2000));
        QCOMPARE(field->text(), accented.repeated(2000));
        card.setAnswer(QStringLiteral("x").repeated(1999) + QStringLiteral("\U0001F469\u200D\U0001F4BB")
                       + QStringLiteral("yz"));
        QCOMPARE(card.answer(), QStringLiteral("x").repeated(1999) + QStringLiteral("\U0001F469\u200D\U0001F4BB"));
        QVERIFY(server.requests().empty());
    }

    // A choice is the bot's text: "&" in it shows as it is and makes no Alt shortcut that would
    // answer from anywhere in the window.
    void choicesMakeNoShortcuts()
    {
        serveNeeds("[]", R"([{"question_id":"q1","thread_id":"t","options":["R&D","Q&&A"],"allow_free_text":false}])");
        server.on("POST", "/api/marker", SReply::json(R"({"ok":true})"));
        Host host(session.get(), QStringLiteral("t"));
        host.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host.window));
        MacNeedCard *card = onlyCard(*host.cards);
        QVERIFY(card);
        QCOMPARE(texts(card->buttons()), (QStringList{"R&D", "Q&&A", "Dismiss"}));
        for (const QString &choice : {QStringLiteral("R&D"), QStringLiteral("Q&&A")}) {
            QAbstractButton *button = card->button(choice);
            QVERIFY(button);
            QVERIFY(button->shortcut().isEmpty());
            QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), choice);
        }
        for (Qt::Key key : {Qt::Key_D, Qt::Key_A})
            QTest::keyClick(&host.window, key, Qt::AltModifier);
        QVERIFY(!card->isBusy());
        QVERIFY(!QCoro::waitFor(session->post(QStringLiteral("/api/marker"))));
        QCOMPARE(server.requests().size(), size_t(1));
    }

    // Tab brings the focus to each of a card's buttons with a ring on it, so Space never decides
    // for a button nobody can see is focused; a click focuses without a ring.
    void keyboardFocusShowsARing()
    {
        QWidget window;
        auto *box = new QVBoxLayout(&window);
        auto *card = new MacNeedCard(session.get(), MacNeedCard::toolApproval,
                                     parse(R"({"tool":"x","args":{"path":"/tmp"}})"), true);
        box->addWidget(card);
        window.resize(560, 400);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QList<QAbstractButton *> targets = card->buttons();
        QVERIFY(card->arguments());
        targets << card->arguments()->findChild<QAbstractButton *>(QStringLiteral("argumentsToggle"));
        QCOMPARE(targets.size(), 4);
        for (QAbstractButton *target : std::as_const(targets)) {
            QVERIFY(target);
            if (QWidget *focused = window.focusWidget())
                focused->clearFocus();
            const QImage before = target->grab().toImage();
            for (int i = 0; i < 20 && !target->hasFocus(); ++i)
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
            QVERIFY2(target->hasFocus(), qPrintable(target->accessibleName()));
            QVERIFY2(target->grab().toImage() != before, qPrintable(target->accessibleName()));
            target->clearFocus();
            target->setFocus(Qt::MouseFocusReason);
            QVERIFY2(target->grab().toImage() == before, qPrintable(target->accessibleName()));
        }
    }

    // The choices keep their own widths and wrap into more rows as the card narrows.
    void choicesWrap()
    {
        const QByteArray need = R"({"question_id":"q1","thread_id":"t","bot_name":"Atlas",
            "question":"Which launch plan should the status note describe?",
            "options":["Wednesday evening","Thursday morning","Friday after the review","Next week, with the pricing page","Not at all"]})";
        QWidget window;
        auto *box = new QVBoxLayout(&window);
        auto *card = new MacNeedCard(session.get(), MacNeedCard::question, parse(need), true);
        box->addWidget(card);
        box->addStretch(1);
        const auto rowsAt = [&](int width) {
            window.resize(width, 600);
            window.show();
            QCoreApplication::processEvents();
            QSet<int> rows;
            for (QAbstractButton *b : card->buttons()) {
                if (b->objectName() != u"choice")
                    continue;
                // Never squeezed below the width the text needs.
                if (b->width() != std::min(b->sizeHint().width(), b->parentWidget()->width()))
                    return -1;
                rows.insert(b->y());
            }
            return int(rows.size());
        };
        const int wide = rowsAt(1000);
        QCOMPARE(wide, 1);
        const int narrow = rowsAt(340);
        QVERIFY2(narrow > wide, qPrintable(QString::number(narrow)));
        // Nothing overlaps: rows follow one another.
        QList<QRect> placed;
        for (QAbstractButton *b : card->buttons())
            if (b->objectName() == u"choice") {
                for (const QRect &r : std::as_const(placed))
                    QVERIFY(!r.intersects(b->geometry()));
                placed.append(b->geometry());
            }
        QVERIFY(card->height() >= card->minimumSizeHint().height());
        if (QWidget *focused = window.focusWidget())
            focused->clearFocus();
        const QRect shot(0, 0, window.width(), card->geometry().bottom() + 12);
        QVERIFY(window.grab(shot).save(
            QDir(testsupport::artifactsDir()).filePath(QStringLiteral("needcard-choices-wrap.png"))));
    }

    // ---- Live changes ---------------------------------------------------------------------------------

    void followsTheNeeds()
    {
        setNeeds(R"([{"approval_id":"a1","thread_id":"t","tool":"x"}])", "[]");
        Host host(session.get(), QStringLiteral("t"));
        MacThreadCards &cards = *host.cards;
        QPointer<MacNeedCard> first = onlyCard(cards);
        QVERIFY(first);
        QVERIFY(!cards.isHidden());
        first->setShowArguments(true);
        first->setAnswer(QStringLiteral("kept"));

        // A reload that still holds the need keeps its card and the card's state.
        setNeeds(R"([{"approval_id":"a1","thread_id":"t","tool":"y"}])",
                 R"([{"question_id":"q1","thread_id":"t","question":"Now?"}])");
        QCOMPARE(cards.cards().size(), 2);
        QCOMPARE(cards.cards().first(), first.data());
        QCOMPARE(first->answer(), QStringLiteral("kept"));
        QVERIFY(first->showsArguments());
        QCOMPARE(first->headingLabel()->accessibleName(), QStringLiteral("A bot wants to use y"));
        QCOMPARE(cards.cards().at(1)->type(), MacNeedCard::question);

        // Losing the right to decide swaps the controls for the waiting line.
        session->account()->setMe(meWith(QStringLiteral("u1"), false));
        QVERIFY(!first->canDecide());
        QVERIFY(first->waitingLabel());

        // Gone from the needs: its card leaves.
        setNeeds("[]", R"([{"question_id":"q1","thread_id":"t"}])");
        QCOMPARE(cards.cards().size(), 1);
        QTRY_VERIFY(!first);
        setNeeds("[]", "[]");
        QVERIFY(cards.cards().isEmpty());
        QVERIFY(cards.isHidden());
    }

    // The needs reload (a board event, another card's decision) while the user types an answer.
    // Only what the card shows makes its parts anew; either way the same card keeps the text,
    // the cursor or selection, and the focus, and the answer goes out once.
    void reloadKeepsTheAnswer_data()
    {
        QTest::addColumn<QByteArray>("reloaded");
        QTest::addColumn<bool>("redraws");
        QTest::addColumn<bool>("selects"); // a selection in place of a cursor

        const QByteArray base = R"({"question_id":"q1","thread_id":"t","bot_name":"Atlas","question":"When?",)"
                                R"("options":["Now","Later"],"requested_for":"u1","created_at":"2026-12-01T09:00:00Z")";
        QTest::newRow("the same need") << base + "}" << false << false;
        QTest::newRow("a moved time stamp") << QByteArray(base).replace("09:00:00", "09:00:05") + "}" << false << false;
        QTest::newRow("fields it never reads")
            << base
                   + R"(,"summary":"Soon","bot_id":"b-atlas","tool":"x","args":{"a":1},"connector_name":"C","open_chat":true})"
            << false << false;
        QTest::newRow("new question text") << QByteArray(base).replace("When?", "When, then?") + "}" << true << false;
        QTest::newRow("new choices") << QByteArray(base).replace(R"("Later")", R"("Later","Never")") + "}" << true
                                     << false;
        QTest::newRow("a renamed bot") << QByteArray(base).replace("Atlas", "Atlas Prime") + "}" << true << false;
        QTest::newRow("a moved time stamp, a selection")
            << QByteArray(base).replace("09:00:00", "09:00:05") + "}" << false << true;
        QTest::newRow("new question text, a selection")
            << QByteArray(base).replace("When?", "When, then?") + "}" << true << true;
    }

    void reloadKeepsTheAnswer()
    {
        QFETCH(QByteArray, reloaded);
        QFETCH(bool, redraws);
        QFETCH(bool, selects);
        const QByteArray first =
            R"({"question_id":"q1","thread_id":"t","bot_name":"Atlas","question":"When?",)"
            R"("options":["Now","Later"],"requested_for":"u1","created_at":"2026-12-01T09:00:00Z"})";
        serveNeeds("[]", "[" + first + "]");
        server.on("POST", "/api/questions/q1/answer", SReply::json(R"({"ok":true})"));
        Host host(session.get(), QStringLiteral("t"));
        host.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host.window));
        QPointer<MacNeedCard> card = onlyCard(*host.cards);
        QVERIFY(card);
        QPointer<QLineEdit> field = card->answerField();
        QVERIFY(field);
        const QString typed = QStringLiteral("Thursday at 9:30");
        field->setFocus();
        QTest::keyClicks(field, typed);
        if (selects)
            field->setSelection(9, 2);
        else
            field->setCursorPosition(3);

        setNeeds("[]", "[" + reloaded + "]");
        QVERIFY(card);
        QCOMPARE(onlyCard(*host.cards), card.data());
        QCOMPARE(!field || card->answerField() != field.data(), redraws);
        QLineEdit *now = card->answerField();
        QVERIFY(now);
        QCOMPARE(now->text(), typed);
        if (selects) {
            QCOMPARE(now->selectionStart(), 9);
            QCOMPARE(now->selectedText(), QStringLiteral("at"));
        } else {
            QVERIFY(!now->hasSelectedText());
            QCOMPARE(now->cursorPosition(), 3);
        }
        QCOMPARE(QApplication::focusWidget(), now);

        QTest::keyClick(now, Qt::Key_Return);
        QVERIFY(card->isBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!card->isBusy(), 10000);
        const auto posted = server.requests("POST", "/api/questions/q1/answer");
        QCOMPARE(posted.size(), size_t(1));
        QCOMPARE(
            QJsonDocument::fromJson(QByteArray::fromStdString(posted.front().body)).object().value("answer").toString(),
            typed);
    }

    // A reload lands while the card's answer is on its way: the card stays busy, even when the
    // reload makes its parts anew, and nothing sends the answer a second time.
    void reloadWhileSending_data()
    {
        QTest::addColumn<QByteArray>("reloaded");
        const QByteArray base =
            R"({"question_id":"q1","thread_id":"t","question":"When?","created_at":"2026-12-01T09:00:00Z"})";
        QTest::newRow("the same need") << base;
        QTest::newRow("a moved time stamp") << QByteArray(base).replace("09:00:00", "09:00:05");
        QTest::newRow("new question text") << QByteArray(base).replace("When?", "When, then?");
    }

    void reloadWhileSending()
    {
        QFETCH(QByteArray, reloaded);
        const QByteArray first =
            R"({"question_id":"q1","thread_id":"t","question":"When?","created_at":"2026-12-01T09:00:00Z"})";
        serveNeeds("[]", "[" + first + "]");
        // The answer is held until the reload has landed.
        auto open = std::make_shared<std::promise<void>>();
        std::shared_future<void> opened = open->get_future().share();
        const auto release = qScopeGuard([&] {
            if (opened.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                open->set_value();
        });
        server.on("POST", "/api/questions/q1/answer", [opened](const standin::Request &) {
            if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
                return SReply::error(500, "Held too long.");
            return SReply::json(R"({"ok":true})");
        });
        Host host(session.get(), QStringLiteral("t"));
        QPointer<MacNeedCard> card = onlyCard(*host.cards);
        QVERIFY(card);
        QTest::keyClicks(card->answerField(), QStringLiteral("Thursday"));
        QTest::mouseClick(card->button(QStringLiteral("Send")), Qt::LeftButton);
        QVERIFY(card->isBusy());
        QTRY_COMPARE_WITH_TIMEOUT(server.requests("POST", "/api/questions/q1/answer").size(), size_t(1), 10000);

        setNeeds("[]", "[" + reloaded + "]");
        QVERIFY(card);
        QCOMPARE(onlyCard(*host.cards), card.data());
        QVERIFY(card->isBusy());
        QVERIFY(!card->isEnabled());
        QCOMPARE(card->answerField()->text(), QStringLiteral("Thursday"));
        QTest::mouseClick(card->button(QStringLiteral("Send")), Qt::LeftButton);
        QTest::keyClick(card->answerField(), Qt::Key_Return);
        card->sendAnswer(QStringLiteral("Thursday"));

        open->set_value();
        QTRY_VERIFY_WITH_TIMEOUT(!card->isBusy(), 10000);
        QCOMPARE(server.requests("POST", "/api/questions/q1/answer").size(), size_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(session->api()->inFlight(), 0, 10000);
    }

    void needsWithoutIdKeepTheirCards()
    {
        setNeeds(R"([{"thread_id":"t","tool":"a"},{"thread_id":"t","tool":"b"}])", "[]");
        Host host(session.get(), QStringLiteral("t"));
        MacThreadCards &cards = *host.cards;
        QCOMPARE(cards.cards().size(), 2);
        QPointer<MacNeedCard> second = cards.cards().at(1);
        QCOMPARE(second->need().itemID(), QString());
        setNeeds(R"([{"thread_id":"t","tool":"a"},{"thread_id":"t","tool":"c"}])", "[]");
        QCOMPARE(cards.cards().at(1), second.data());

        // No id: the controls are there but send nothing and change nothing.
        const QStringList shown = texts(second->buttons());
        QCOMPARE(shown, (QStringList{"Allow", "Always allow", "Deny"}));
        for (QAbstractButton *b : second->buttons())
            QTest::mouseClick(b, Qt::LeftButton);
        second->decide(QStringLiteral("allow"));
        QVERIFY(!second->isBusy());
        QVERIFY(!second->problem());
        MacNeedCard question(session.get(), MacNeedCard::question, parse(R"({"options":["Yes"]})"), true);
        QTest::mouseClick(question.button(QStringLiteral("Yes")), Qt::LeftButton);
        question.dismiss();
        question.sendAnswer(QStringLiteral("hi"));
        QVERIFY(!question.isBusy());
        QVERIFY(server.requests().empty());
    }

    // An id that is no path segment of its own: the controls send nothing and change nothing, as
    // with no id at all (the notifications' answers follow the same rule).
    void refusedIdsSendNothing_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("id");
        const QList<std::pair<QString, QString>> ids{{"empty", ""}, {"dot", "."}, {"dot dot", ".."}};
        for (const QString &type : {MacNeedCard::toolApproval, MacNeedCard::question})
            for (const auto &[name, id] : ids)
                QTest::newRow(qPrintable(type + QLatin1Char(' ') + name)) << type << id;
    }

    void refusedIdsSendNothing()
    {
        QFETCH(QString, type);
        QFETCH(QString, id);
        const bool question = type == MacNeedCard::question;
        QJsonObject need{{"thread_id", "t"}, {"options", QJsonArray{"Yes"}}};
        if (!id.isEmpty())
            need.insert(question ? "question_id" : "approval_id", id);
        const QByteArray list = "[" + QJsonDocument(need).toJson(QJsonDocument::Compact) + "]";
        serveNeeds(question ? "[]" : list, question ? list : "[]");
        server.on("POST", "/api/marker", SReply::json(R"({"ok":true})"));
        Host host(session.get(), QStringLiteral("t"));
        MacNeedCard *card = onlyCard(*host.cards);
        QVERIFY(card);
        QCOMPARE(card->need().itemID(), id);
        if (card->answerField())
            card->answerField()->setText(QStringLiteral("Friday"));
        for (QAbstractButton *b : card->buttons()) {
            QTest::mouseClick(b, Qt::LeftButton);
            QVERIFY(!card->isBusy());
            QVERIFY(!card->problem());
        }
        QVERIFY(!QCoro::waitFor(session->post(QStringLiteral("/api/marker"))));
        QCOMPARE(server.requests().size(), size_t(1));
        QCOMPARE(server.requests().front().path, std::string("/api/marker"));
    }

    // ---- Requests -------------------------------------------------------------------------------------

    void requests_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("need");
        QTest::addColumn<QString>("control"); // a button's text, or "return" for the field's Return key
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body"); // empty: none

        const QByteArray tool = R"({"approval_id":"a1","thread_id":"t","tool":"x"})";
        const QByteArray proposal = R"({"approval_id":"a1","thread_id":"t","tool":"update_instructions"})";
        const QByteArray question = R"({"question_id":"q1","thread_id":"t","options":["Yes ","   "]})";
        const QString decide = QStringLiteral("/api/tool-approvals/a1/decide");
        const QString answer = QStringLiteral("/api/questions/q1/answer");
        QTest::newRow("allow") << "tool_approval" << tool << "Allow" << QString() << decide
                               << QByteArray(R"({"decision":"allow"})");
        QTest::newRow("always") << "tool_approval" << tool << "Always allow" << QString() << decide
                                << QByteArray(R"({"decision":"always"})");
        QTest::newRow("deny") << "tool_approval" << tool << "Deny" << QString() << decide
                              << QByteArray(R"({"decision":"deny"})");
        QTest::newRow("save") << "tool_approval" << proposal << "Save" << QString() << decide
                              << QByteArray(R"({"decision":"allow"})");
        QTest::newRow("cancel") << "tool_approval" << proposal << "Cancel" << QString() << decide
                                << QByteArray(R"({"decision":"deny"})");
        QTest::newRow("choice, trimmed") << "question" << question << "Yes " << QString() << answer
                                         << QByteArray(R"({"answer":"Yes"})");
        QTest::newRow("send") << "question" << question << "Send" << QStringLiteral("  Friday\n") << answer
                              << QByteArray(R"({"answer":"Friday"})");
        QTest::newRow("return") << "question" << question << "return" << QStringLiteral("Monday ") << answer
                                << QByteArray(R"({"answer":"Monday"})");
        QTest::newRow("dismiss") << "question" << question << "Dismiss" << QString()
                                 << QStringLiteral("/api/questions/q1/dismiss") << QByteArray();
        QTest::newRow("id as one segment")
            << "tool_approval" << QByteArray(R"({"approval_id":"a/../b c","thread_id":"t"})") << "Deny" << QString()
            << QStringLiteral("/api/tool-approvals/a%2F..%2Fb%20c/decide") << QByteArray(R"({"decision":"deny"})");
    }

    void requests()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, need);
        QFETCH(QString, control);
        QFETCH(QString, typed);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        const QByteArray list = "[" + need + "]";
        const bool question = type == MacNeedCard::question;
        serveNeeds(question ? "[]" : list, question ? list : "[]");
        server.on("POST", path.toStdString(), SReply::json(R"({"ok":true})"));
        Host host(session.get(), QStringLiteral("t"));
        MacThreadCards &cards = *host.cards;
        MacNeedCard *card = onlyCard(cards);
        QVERIFY(card);
        if (!typed.isEmpty())
            card->answerField()->setText(typed);
        if (control == u"return") {
            QTest::keyClick(card->answerField(), Qt::Key_Return);
        } else {
            // The choice made only of spaces sends nothing.
            if (auto *blank = card->button(QStringLiteral("   ")))
                QTest::mouseClick(blank, Qt::LeftButton);
            QVERIFY(!card->isBusy());
            QAbstractButton *button = card->button(control);
            QVERIFY(button);
            QTest::mouseClick(button, Qt::LeftButton);
        }
        QVERIFY(card->isBusy());
        QVERIFY(!card->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!card->isBusy(), 10000);
        const std::vector<standin::Request> sent = server.requests("POST", path.toStdString());
        QCOMPARE(sent.size(), size_t(1));
        if (body.isEmpty())
            QVERIFY(sent.front().body.empty() || sent.front().body == "{}");
        else
            QCOMPARE(parse(QByteArray::fromStdString(sent.front().body)), parse(body));
        QCOMPARE(reloads(), 1);
        QVERIFY(card->isEnabled());
        QVERIFY(!card->problem());
        // A sent answer stays in the field.
        if (!typed.isEmpty())
            QCOMPARE(card->answer(), typed);
    }

    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("problem"); // empty: none shown

        QTest::newRow("404") << 404 << QString();
        QTest::newRow("409") << 409 << QString();
        QTest::newRow("500") << 500 << QStringLiteral("The tool service is down.");
        QTest::newRow("403") << 403 << QStringLiteral("The tool service is down.");
    }

    void failures()
    {
        QFETCH(int, status);
        QFETCH(QString, problem);
        serveNeeds(R"([{"approval_id":"a1","thread_id":"t"}])", "[]");
        server.once("POST", "/api/tool-approvals/a1/decide", SReply::error(status, "The tool service is down."));
        Host host(session.get(), QStringLiteral("t"));
        MacThreadCards &cards = *host.cards;
        MacNeedCard *card = onlyCard(cards);
        QTest::mouseClick(card->button(QStringLiteral("Deny")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!card->isBusy(), 10000);
        // Either way the needs are reloaded and the card can be used again.
        QCOMPARE(reloads(), 1);
        QVERIFY(card->isEnabled());
        QCOMPARE(card->problem().value_or(QString()), problem);
        QCOMPARE(card->problemLabel()->isVisibleTo(card), !problem.isEmpty());
        QCOMPARE(card->problemLabel()->text(), problem);
        if (problem.isEmpty())
            return;

        // The next press clears the problem before it sends.
        SReply slow = SReply::json(R"({"ok":true})");
        slow.delayMs = 300;
        server.once("POST", "/api/tool-approvals/a1/decide", slow);
        QTest::mouseClick(card->button(QStringLiteral("Allow")), Qt::LeftButton);
        QVERIFY(card->isBusy());
        QVERIFY(!card->problem());
        QVERIFY(!card->problemLabel()->isVisibleTo(card));
        QTRY_VERIFY_WITH_TIMEOUT(!card->isBusy(), 10000);
        QVERIFY(!card->problem());
    }

    void transportFailureShowsItsDescription()
    {
        serveNeeds(R"([{"approval_id":"a1","thread_id":"t"}])", "[]");
        SReply drop;
        drop.drop = true;
        server.on("POST", "/api/tool-approvals/a1/decide", drop);
        Host host(session.get(), QStringLiteral("t"));
        MacThreadCards &cards = *host.cards;
        MacNeedCard *card = onlyCard(cards);
        card->decide(QStringLiteral("allow"));
        QTRY_VERIFY_WITH_TIMEOUT(!card->isBusy(), 10000);
        QVERIFY(card->problem() && !card->problem()->isEmpty());
    }

    void doubleClickSendsOnce()
    {
        serveNeeds(R"([{"approval_id":"a1","thread_id":"t"}])", "[]");
        SReply slow = SReply::json(R"({"ok":true})");
        slow.delayMs = 300;
        server.on("POST", "/api/tool-approvals/a1/decide", slow);
        Host host(session.get(), QStringLiteral("t"));
        MacThreadCards &cards = *host.cards;
        MacNeedCard *card = onlyCard(cards);
        QAbstractButton *allow = card->button(QStringLiteral("Allow"));
        QTest::mouseClick(allow, Qt::LeftButton);
        QTest::mouseClick(allow, Qt::LeftButton);
        QTest::mouseDClick(allow, Qt::LeftButton);
        card->decide(QStringLiteral("deny"));
        QTRY_VERIFY_WITH_TIMEOUT(!card->isBusy(), 10000);
        QCOMPARE(server.requests("POST", "/api/tool-approvals/a1/decide").size(), size_t(1));
        QCOMPARE(reloads(), 1);
    }

    void twoCardsActAtOnce()
    {
        serveNeeds(R"([{"approval_id":"a1","thread_id":"t"},{"approval_id":"a2","thread_id":"t"}])", "[]");
        SReply failing = SReply::error(500, "First failed.");
        failing.delayMs = 200;
        server.on("POST", "/api/tool-approvals/a1/decide", failing);
        SReply fine = SReply::json(R"({"ok":true})");
        fine.delayMs = 400;
        server.on("POST", "/api/tool-approvals/a2/decide", fine);
        Host host(session.get(), QStringLiteral("t"));
        MacThreadCards &cards = *host.cards;
        MacNeedCard *first = cards.cards().at(0);
        MacNeedCard *second = cards.cards().at(1);
        first->decide(QStringLiteral("allow"));
        second->decide(QStringLiteral("allow"));
        QVERIFY(first->isBusy() && second->isBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!first->isBusy() && !second->isBusy(), 10000);
        QCOMPARE(first->problem(), std::optional<QString>(QStringLiteral("First failed.")));
        QVERIFY(!second->problem());
    }

    void cardLeavesMidRequest()
    {
        serveNeeds(R"([{"approval_id":"a1","thread_id":"t"}])", "[]");
        SReply slow = SReply::error(500, "Too late.");
        slow.delayMs = 300;
        server.on("POST", "/api/tool-approvals/a1/decide", slow);
        Host host(session.get(), QStringLiteral("t"));
        QPointer<MacThreadCards> cards = host.cards;
        QPointer<MacNeedCard> card = onlyCard(*cards);
        card->decide(QStringLiteral("allow"));
        QVERIFY(card->isBusy());
        // Answered elsewhere: the reload that a board event brings drops the card.
        setNeeds("[]", "[]");
        QTRY_VERIFY(!card);
        QTRY_COMPARE_WITH_TIMEOUT(reloads(), 1, 10000);

        // The whole list goes while a request runs: its result is dropped too.
        serveNeeds(R"([{"approval_id":"a1","thread_id":"t"}])", "[]");
        card = onlyCard(*cards);
        card->decide(QStringLiteral("deny"));
        delete cards.data();
        QVERIFY(!card);
        QTRY_COMPARE_WITH_TIMEOUT(reloads(), 2, 10000);
        QTRY_COMPARE(session->api()->inFlight(), 0);
    }
};

QTEST_MAIN(TestNeedCards)
#include "tst_needcards.moc"
