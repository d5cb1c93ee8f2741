// The need cards as a new user meets them in the demo: the app opens Atlas's launch thread, whose
// tool approval and question wait as cards above the composer; the user approves the one and
// answers the other from their cards, and both leave. Screenshots of the cards, light and dark.

#include "app/mainsplit.h"
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "app/vantrelapp.h"
#include "chat/macchatview.h"
#include "inbox/needcards.h"
#include "support/testsupport.h"
#include "ui/theme.h"

#include "appfixture.h"

#include <QAbstractButton>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>

using namespace appfixture;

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

private slots:
    void initTestCase()
    {
        // The demo's later approval would join the thread mid-test; it stays away here.
        standin::demo::laterApprovalMs = 600000;
        QVERIFY(service.start());
    }

    void approveAndAnswerFromTheCards()
    {
        std::unique_ptr<Session> session(service.newSession(QStringLiteral("cards")));
        Service::giveDemoCookie(session.get());
        Navigator nav;
        nav.setPendingThreadID(QString::fromLatin1(standin::demo::launchThread));
        nav.setSelection(MacSelection::bot(QString::fromLatin1(standin::demo::primaryBot)));
        VantrelMacApp app(session.get(), &nav);
        Theme::applyAppearance(QStringLiteral("light"));
        MainWindow *window = app.openMainWindow();
        window->resize(1100, 820);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY_WITH_TIMEOUT(window->mainSplit(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<MacChatView *>(window->mainSplit()->detail()), 10000);
        auto *chat = qobject_cast<MacChatView *>(window->mainSplit()->detail());
        QTRY_COMPARE_WITH_TIMEOUT(chat->thread(), std::optional<QString>(QString::fromLatin1(standin::demo::launchThread)), 10000);

        // Both needs of the thread, the approval first.
        QTRY_VERIFY_WITH_TIMEOUT(card(window, MacNeedCard::toolApproval) && card(window, MacNeedCard::question), 10000);
        MacNeedCard *approval = card(window, MacNeedCard::toolApproval);
        QPointer<MacNeedCard> question = card(window, MacNeedCard::question);
        QCOMPARE(approval->headingLabel()->accessibleName(), QStringLiteral("Atlas wants to use Status page \u203A schedule_maintenance"));
        QCOMPARE(question->headingLabel()->accessibleName(), QStringLiteral("Atlas asks"));
        QVERIFY(approval->mapTo(window, QPoint()).y() < question->mapTo(window, QPoint()).y());
        // The cards sit above the composer, inside the message column.
        QVERIFY(question->mapTo(window, QPoint(0, question->height())).y() < chat->mapTo(window, QPoint(0, chat->height())).y());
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
        QCOMPARE(body(service.server.requests("POST", decide).front()).value("decision").toString(), QStringLiteral("allow"));
        QTRY_VERIFY_WITH_TIMEOUT(!approvalGuard || !approvalGuard->isVisible(), 10000);

        // Answer in the field, then send. The card is looked up again: on a loaded machine it was
        // once made anew after the approval left.
        QTRY_VERIFY_WITH_TIMEOUT((question = card(window, MacNeedCard::question)), 10000);
        QLineEdit *field = question->answerField();
        QVERIFY(field);
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("Thursday at 9:30 "));
        QTest::mouseClick(question->button(QStringLiteral("Send")), Qt::LeftButton);
        const std::string answer = std::string("/api/questions/") + standin::demo::launchQuestion + "/answer";
        QTRY_COMPARE_WITH_TIMEOUT(service.count("POST", answer), 1, 10000);
        QCOMPARE(body(service.server.requests("POST", answer).front()).value("answer").toString(), QStringLiteral("Thursday at 9:30"));
        QTRY_VERIFY_WITH_TIMEOUT(!question || !question->isVisible(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!card(window, MacNeedCard::toolApproval) && !card(window, MacNeedCard::question), 10000);

        window->close();
        QTRY_VERIFY(app.mainWindows().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(service.server.openStreams("board"), 0, 10000);
    }
};

QTEST_MAIN(TestNeedCardsDemo)
#include "tst_needcardsdemo.moc"
