// The need cards as a new user meets them in the demo: the app opens Atlas's launch thread, whose
// tool approval and question wait as cards above the composer; the user approves the one and
// answers the other from their cards, and both leave. Screenshots of the cards, light and dark.
// An answer being typed stays, in the same card with its cursor and focus, while the other need
// leaves and the bot writes; an answer on its way is sent once, whatever lands meanwhile.

#include "app/mainsplit.h"
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "app/vantrelapp.h"
#include "chat/macchatview.h"
#include "devicejobs/jobcards.h"
#include "inbox/needcards.h"
#include "support/testsupport.h"
#include "ui/theme.h"

#include "appfixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <future>

using namespace appfixture;
using SReply = standin::Reply;

namespace {

const std::string decidePath = std::string("/api/tool-approvals/") + standin::demo::launchApproval + "/decide";
const std::string answerPath = std::string("/api/questions/") + standin::demo::launchQuestion + "/answer";

// The demo's launch thread open in a main window of its own session.
struct LaunchChat {
    std::unique_ptr<Session> session;
    Navigator nav;
    std::unique_ptr<VantrelMacApp> app;
    MainWindow *window = nullptr;
    MacChatView *chat = nullptr;
};

// The launch question as the service lists it, until it is answered; each listing a second
// later than the one before, as a reload after time has passed would be.
struct QuestionScript {
    std::atomic<bool> answered{false};
    std::atomic<int> listed{0};
    // Opened when the answer may be taken; open from the start unless a test holds it.
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
};

void scriptQuestion(standin::Server &server, const std::shared_ptr<QuestionScript> &script)
{
    server.on("GET", "/api/questions", [script](const standin::Request &) {
        if (script->answered)
            return SReply::json("[]");
        const QString at =
            QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC).addSecs(++script->listed).toString(Qt::ISODate);
        const QJsonArray list{QJsonObject{{"question_id", standin::demo::launchQuestion},
                                          {"bot_id", standin::demo::primaryBot},
                                          {"bot_name", "Atlas"},
                                          {"thread_id", standin::demo::launchThread},
                                          {"question", "When should the status note go out?"},
                                          {"options", QJsonArray{"Wednesday evening", "Thursday morning"}},
                                          {"requested_for", "u-demo"},
                                          {"created_at", at}}};
        return SReply::json(QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString());
    });
    server.on("POST", answerPath, [script, &server](const standin::Request &) {
        // Bounded, so a failed test never holds the server for good.
        if (script->opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            return SReply::error(500, "Held too long.");
        script->answered = true;
        server.pushEvent("board", "inbox", "{}");
        return SReply::json(R"({"ok":true})");
    });
}

// Atlas writes: the bot list now carries its new last message, and the board says so.
void writeAsBot(standin::Server &server, const Bot &bot, const QString &text)
{
    const QJsonObject atlas{{"id", bot.id},
                            {"name", bot.name},
                            {"role", bot.role},
                            {"pinned", bot.pinned},
                            {"color", bot.color},
                            {"shape", bot.shape},
                            {"last_message", QJsonObject{{"content", text}, {"created_at", "2026-12-01T09:30:00Z"}}}};
    server.on("GET", "/api/bots",
              SReply::json(QJsonDocument(QJsonArray{atlas}).toJson(QJsonDocument::Compact).toStdString()));
    const QJsonObject changed{{"data", QJsonObject{{"what", "bot"}, {"id", bot.id}}}};
    server.pushEvent("board", "changed", QJsonDocument(changed).toJson(QJsonDocument::Compact).toStdString());
}

// A click at the middle of `w` reaches it: the chat has laid the cards out where they show.
bool underPointer(QWidget *w)
{
    return w && w->window()->childAt(w->mapTo(w->window(), w->rect().center())) == w;
}

QString lastMessage(const MacChatView *chat)
{
    return chat->conversation()->bot() && chat->conversation()->bot()->lastMessage
               ? chat->conversation()->bot()->lastMessage->content
               : QString();
}

} // namespace

class TestNeedCardsDemo : public QObject {
    Q_OBJECT
    Service service;

    static MacNeedCard *card(QWidget *window, const QString &type)
    {
        const QList<MacNeedCard *> cards = window->findChildren<MacNeedCard *>(QStringLiteral("card-") + type);
        for (MacNeedCard *c : cards)
            if (c->isVisible())
                return c;
        return nullptr;
    }

    static QJsonObject body(const standin::Request &r)
    {
        return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
    }

    void shoot(QWidget *window, MacNeedCard *approval, const QString &name)
    {
        QCoreApplication::processEvents();
        const QDir dir(testsupport::artifactsDir());
        QVERIFY(window->grab().save(dir.filePath(QStringLiteral("needcard-chat-%1.png").arg(name))));
        // The stack of cards alone.
        QWidget *stack = approval->parentWidget();
        QVERIFY(stack->grab().save(dir.filePath(QStringLiteral("needcard-cards-%1.png").arg(name))));
    }

    // Opens the launch thread; the test has failed when this leaves `c.chat` null.
    void open(LaunchChat &c, const QString &name)
    {
        c.session.reset(service.newSession(name));
        Service::giveDemoCookie(c.session.get());
        c.nav.setPendingThreadID(QString::fromLatin1(standin::demo::launchThread));
        c.nav.setSelection(MacSelection::bot(QString::fromLatin1(standin::demo::primaryBot)));
        c.app = std::make_unique<VantrelMacApp>(c.session.get(), &c.nav);
        Theme::applyAppearance(QStringLiteral("light"));
        MainWindow *window = c.app->openMainWindow();
        window->resize(1100, 820);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY_WITH_TIMEOUT(window->mainSplit(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<MacChatView *>(window->mainSplit()->detail()), 10000);
        auto *chat = qobject_cast<MacChatView *>(window->mainSplit()->detail());
        QTRY_COMPARE_WITH_TIMEOUT(chat->conversation()->thread(),
                                  std::optional<QString>(QString::fromLatin1(standin::demo::launchThread)), 10000);
        c.window = window;
        c.chat = chat;
    }

    // Changes travel on the board: one sent before the client has taken the board's open (which
    // moves the thread counter) is sent to nobody.
    void waitForBoard(const LaunchChat &c)
    {
        QTRY_VERIFY_WITH_TIMEOUT(service.server.openStreams("board") > 0 && c.session->board()->threadsVersion() > 0,
                                 10000);
    }

    void close(LaunchChat &c)
    {
        c.window->close();
        QTRY_VERIFY(c.app->mainWindows().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(service.server.openStreams("board"), 0, 10000);
    }

private slots:
    void initTestCase()
    {
        // The demo's later approval would join the thread mid-test; it stays away here.
        standin::demo::laterApprovalMs = 600000;
        QVERIFY(service.start());
    }

    void init() { service.reset(); }

    void approveAndAnswerFromTheCards()
    {
        LaunchChat c;
        open(c, QStringLiteral("cards"));
        QVERIFY(c.chat);
        MainWindow *window = c.window;
        MacChatView *chat = c.chat;

        // Both needs of the thread, the approval first.
        QTRY_VERIFY_WITH_TIMEOUT(card(window, MacNeedCard::toolApproval) && card(window, MacNeedCard::question), 10000);
        MacNeedCard *approval = card(window, MacNeedCard::toolApproval);
        QPointer<MacNeedCard> question = card(window, MacNeedCard::question);
        QCOMPARE(approval->headingLabel()->accessibleName(),
                 QStringLiteral("Atlas wants to use Status page \u203A schedule_maintenance"));
        QCOMPARE(question->headingLabel()->accessibleName(), QStringLiteral("Atlas asks"));
        QVERIFY(approval->mapTo(window, QPoint()).y() < question->mapTo(window, QPoint()).y());
        // The cards sit above the composer, inside the message column.
        QVERIFY(question->mapTo(window, QPoint(0, question->height())).y()
                < chat->mapTo(window, QPoint(0, chat->height())).y());
        QVERIFY(approval->width() <= 760);

        approval->setShowArguments(true);
        QTRY_VERIFY(approval->arguments()->findChild<QWidget *>(QStringLiteral("redactedNote"))->isVisible());
        shoot(window, approval, QStringLiteral("light"));
        Theme::applyAppearance(QStringLiteral("dark"));
        shoot(window, approval, QStringLiteral("dark"));
        Theme::applyAppearance(QStringLiteral("light"));

        // Approve: one request, and the card leaves once the needs say so.
        QPointer<MacNeedCard> approvalGuard = approval;
        QTest::mouseClick(approval->button(QStringLiteral("Allow")), Qt::LeftButton);
        const std::string decide = std::string("/api/tool-approvals/") + standin::demo::launchApproval + "/decide";
        QTRY_COMPARE_WITH_TIMEOUT(service.count("POST", decide), 1, 10000);
        QCOMPARE(body(service.server.requests("POST", decide).front()).value("decision").toString(),
                 QStringLiteral("allow"));
        QTRY_VERIFY_WITH_TIMEOUT(!approvalGuard || !approvalGuard->isVisible(), 10000);

        // Answer in the field of the same card, then send.
        QVERIFY(question);
        QCOMPARE(card(window, MacNeedCard::question), question.data());
        QLineEdit *field = question->answerField();
        QVERIFY(field);
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("Thursday at 9:30 "));
        QTest::mouseClick(question->button(QStringLiteral("Send")), Qt::LeftButton);
        const std::string answer = std::string("/api/questions/") + standin::demo::launchQuestion + "/answer";
        QTRY_COMPARE_WITH_TIMEOUT(service.count("POST", answer), 1, 10000);
        QCOMPARE(body(service.server.requests("POST", answer).front()).value("answer").toString(),
                 QStringLiteral("Thursday at 9:30"));
        QTRY_VERIFY_WITH_TIMEOUT(!question || !question->isVisible(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!card(window, MacNeedCard::toolApproval) && !card(window, MacNeedCard::question),
                                 10000);

        close(c);
    }

    // The user types an answer while the thread's approval leaves, decided from its card or
    // elsewhere (a board event and a needs reload bring it), and while the bot writes (the bot
    // record changes). The card stays the same object with its text, cursor and focus, the
    // device-job cards stay and take the new bot record, and the answer goes out once.
    void typedAnswerOutlastsChanges_data()
    {
        QTest::addColumn<QString>("decided"); // "here" or "elsewhere"
        QTest::addColumn<bool>("botWrites");
        QTest::newRow("decided here") << "here" << false;
        QTest::newRow("decided here, the bot writes") << "here" << true;
        QTest::newRow("decided elsewhere") << "elsewhere" << false;
        QTest::newRow("decided elsewhere, the bot writes") << "elsewhere" << true;
    }

    void typedAnswerOutlastsChanges()
    {
        QFETCH(QString, decided);
        QFETCH(bool, botWrites);
        auto script = std::make_shared<QuestionScript>();
        script->open.set_value();
        scriptQuestion(service.server, script);
        LaunchChat c;
        open(c, QStringLiteral("typed"));
        QVERIFY(c.chat);
        c.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(c.window));
        QTRY_VERIFY_WITH_TIMEOUT(card(c.window, MacNeedCard::toolApproval) && card(c.window, MacNeedCard::question),
                                 10000);
        QPointer<MacNeedCard> approval = card(c.window, MacNeedCard::toolApproval);
        QPointer<MacNeedCard> question = card(c.window, MacNeedCard::question);
        QPointer<DeviceJobCards> jobs = c.window->findChild<DeviceJobCards *>();
        QVERIFY(jobs);
        QTRY_VERIFY_WITH_TIMEOUT(c.chat->conversation()->bot(), 10000);
        const Bot atlas = *c.chat->conversation()->bot();

        // Typed, with the cursor moved back into the text.
        const QString typed = QStringLiteral("Thursday at 9:30");
        QPointer<QLineEdit> field = question->answerField();
        QVERIFY(field);
        field->setFocus();
        QTest::keyClicks(field, typed);
        field->setCursorPosition(3);

        // The approval is decided.
        QSignalSpy needs(c.session.get(), &Session::needsChanged);
        if (decided == u"here") {
            QTRY_VERIFY_WITH_TIMEOUT(underPointer(approval->button(QStringLiteral("Allow"))), 10000);
            QTest::mouseClick(approval->button(QStringLiteral("Allow")), Qt::LeftButton);
            // The click took the focus; the user goes back to the answer at once.
            field->setFocus();
            field->setCursorPosition(3);
        } else {
            std::unique_ptr<Session> other(service.newSession(QStringLiteral("elsewhere")));
            Service::giveDemoCookie(other.get());
            const std::optional<Error> error = wait(
                other->post(QString::fromStdString(decidePath),
                            QMap<QString, QString>{{QStringLiteral("decision"), QStringLiteral("allow")}}));
            QVERIFY(!error);
        }
        const QString written = QStringLiteral("I've drafted the status note.");
        if (botWrites) {
            waitForBoard(c);
            writeAsBot(service.server, atlas, written);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!approval || !approval->isVisible(), 10000);
        QVERIFY(!needs.isEmpty());
        if (botWrites)
            QTRY_COMPARE_WITH_TIMEOUT(lastMessage(c.chat), written, 10000);
        // What the chat draws of these changes, drawn now.
        c.chat->flushScreen();
        QCoreApplication::processEvents();
        QCOMPARE(service.count("POST", decidePath), 1);
        QVERIFY(script->listed >= 2);

        QVERIFY(question);
        QCOMPARE(card(c.window, MacNeedCard::question), question.data());
        QVERIFY(field);
        QCOMPARE(question->answerField(), field.data());
        QCOMPARE(field->text(), typed);
        QCOMPARE(field->cursorPosition(), 3);
        QCOMPARE(QApplication::focusWidget(), field.data());
        QVERIFY(jobs);
        QCOMPARE(c.window->findChild<DeviceJobCards *>(), jobs.data());
        if (botWrites)
            QCOMPARE(jobs->bot() && jobs->bot()->lastMessage ? jobs->bot()->lastMessage->content : QString(), written);

        // Sent once, with what was typed.
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!question || !question->isVisible(), 10000);
        QCOMPARE(service.count("POST", answerPath), 1);
        QCOMPARE(body(service.server.requests("POST", answerPath).front()).value("answer").toString(), typed);
        close(c);
    }

    // A needs reload or a message of the bot lands while the answer is on its way: the card stays
    // the one that is sending, and nothing sends the answer again.
    void landsWhileTheAnswerIsOnItsWay_data()
    {
        QTest::addColumn<QString>("lands"); // "reload" or "message"
        QTest::newRow("needs reload") << "reload";
        QTest::newRow("bot message") << "message";
    }

    void landsWhileTheAnswerIsOnItsWay()
    {
        QFETCH(QString, lands);
        auto script = std::make_shared<QuestionScript>();
        // Whatever happens, the held answer is let go before the test ends.
        const auto release = qScopeGuard([script] {
            if (script->opened.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                script->open.set_value();
        });
        scriptQuestion(service.server, script);
        LaunchChat c;
        open(c, QStringLiteral("sending"));
        QVERIFY(c.chat);
        QTRY_VERIFY_WITH_TIMEOUT(card(c.window, MacNeedCard::question), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(c.chat->conversation()->bot(), 10000);
        const Bot atlas = *c.chat->conversation()->bot();
        QPointer<MacNeedCard> question = card(c.window, MacNeedCard::question);
        QLineEdit *field = question->answerField();
        QVERIFY(field);
        QTest::keyClicks(field, QStringLiteral("Thursday"));
        QTRY_VERIFY_WITH_TIMEOUT(underPointer(question->button(QStringLiteral("Send"))), 10000);
        QTest::mouseClick(question->button(QStringLiteral("Send")), Qt::LeftButton);
        QVERIFY(question->isBusy());
        QTRY_COMPARE_WITH_TIMEOUT(service.count("POST", answerPath), 1, 10000);

        waitForBoard(c);
        const int listed = script->listed;
        if (lands == u"reload") {
            QSignalSpy needs(c.session.get(), &Session::needsChanged);
            service.server.pushEvent("board", "inbox", "{}");
            QTRY_VERIFY_WITH_TIMEOUT(script->listed > listed && !needs.isEmpty(), 10000);
        } else {
            const QString written = QStringLiteral("While you answer: the page is ready.");
            writeAsBot(service.server, atlas, written);
            QTRY_COMPARE_WITH_TIMEOUT(lastMessage(c.chat), written, 10000);
        }
        c.chat->flushScreen();
        QCoreApplication::processEvents();

        // Still the card that sends, and it sends nothing more.
        QVERIFY(question);
        QCOMPARE(card(c.window, MacNeedCard::question), question.data());
        QVERIFY(question->isBusy());
        QCOMPARE(question->answerField()->text(), QStringLiteral("Thursday"));
        QAbstractButton *send = question->button(QStringLiteral("Send"));
        QVERIFY(send && !send->isEnabled());
        QTest::mouseClick(send, Qt::LeftButton);
        QTest::keyClick(question->answerField(), Qt::Key_Return);
        question->sendAnswer(QStringLiteral("Thursday"));

        script->open.set_value();
        QTRY_VERIFY_WITH_TIMEOUT(!card(c.window, MacNeedCard::question), 10000);
        QCOMPARE(service.count("POST", answerPath), 1);
        QCOMPARE(body(service.server.requests("POST", answerPath).front()).value("answer").toString(),
                 QStringLiteral("Thursday"));
        close(c);
    }
};

QTEST_MAIN(TestNeedCardsDemo)
#include "tst_needcardsdemo.moc"
