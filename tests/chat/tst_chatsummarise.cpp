// The chat's "Summarise Thread": offered only while the local model is available, opened by its
// toolbar button or the window's flag, closed with its popover, and gone with the chat.

#include "chat/macchatlayout.h"
#include "chat/macchatview.h"
#include "chat/macsummary.h"
#include "composer/languagemodel.h"
#include "composer/maccomposer.h"
#include "tst_macchatfixture.h"

#include <QAbstractButton>
#include <QtTest>

using namespace chatfixture;

namespace {

class ScriptedModel : public LanguageModel {
public:
    bool available = false;
    QList<QPointer<ModelReply>> replies;
    QStringList bots;
    bool isAvailable() const override { return available; }
    void setAvailable(bool on)
    {
        available = on;
        emit availabilityChanged(on);
    }
    ModelReply *respond(const QString &, const QString &prompt, QObject *owner) override
    {
        bots << prompt;
        auto *reply = new ModelReply(owner);
        replies.append(reply);
        return reply;
    }
};

} // namespace

class TestChatSummarise : public QObject {
    Q_OBJECT
    Service svc;
    Session *session = nullptr;
    MacChatView *view = nullptr;

private slots:
    void initTestCase() { QVERIFY(svc.start()); }

    void init()
    {
        svc.script();
        session = svc.newSession();
        view = new MacChatView(session, QStringLiteral("b1"), nullptr);
        view->resize(800, 600);
        view->show();
        QTRY_VERIFY_WITH_TIMEOUT(!view->conversation()->messages().isEmpty(), 10000);
    }

    void cleanup()
    {
        delete view;
        view = nullptr;
        delete session;
        session = nullptr;
    }

    void offeredOnlyWhileTheModelIsAvailable()
    {
        ScriptedModel model;
        QVERIFY(!view->summariseButton()->isVisibleTo(view));
        view->setLanguageModel(&model);
        QVERIFY(!view->summariseButton()->isVisibleTo(view));
        QVERIFY(!view->chatLayout()->composer()->draftButton()->isVisibleTo(view));
        // Unavailable: the flag does not open anything.
        view->setProperty("summarise", true);
        QVERIFY(!view->summarise());
        QVERIFY(!view->summaryPopover());

        model.setAvailable(true);
        QVERIFY(view->summariseButton()->isVisibleTo(view));
        QTRY_VERIFY_WITH_TIMEOUT(view->chatLayout()->composer()->draftButton()->isVisibleTo(view), 10000);

        model.setAvailable(false);
        QVERIFY(!view->summariseButton()->isVisibleTo(view));
        QVERIFY(!view->chatLayout()->composer()->draftButton()->isVisibleTo(view));
        view->setLanguageModel(nullptr);
    }

    void theFlagOpensAndClosesThePopover()
    {
        ScriptedModel model;
        model.available = true;
        view->setLanguageModel(&model);
        QSignalSpy changes(view, &MacChatView::summariseChanged);
        // As the window's menu command does it.
        QVERIFY(view->setProperty("summarise", true));
        QVERIFY(view->summarise());
        QVERIFY(view->summaryPopover());
        QTRY_COMPARE_WITH_TIMEOUT(model.replies.size(), 1, 10000);
        // The thread's messages, with the bot's name.
        QVERIFY(model.bots[0].contains(QLatin1String("Atlas: text of a1")));
        QVERIFY(model.bots[0].contains(QLatin1String("Me: text of u1")));

        view->summaryPopover()->close();
        QTRY_VERIFY_WITH_TIMEOUT(!view->summarise(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(model.replies[0].isNull(), 10000);

        // The button toggles it; a new opening is a new summary.
        view->summariseButton()->click();
        QVERIFY(view->summaryPopover());
        QTRY_COMPARE_WITH_TIMEOUT(model.replies.size(), 2, 10000);
        QCOMPARE(changes.size(), 3);
        view->setLanguageModel(nullptr);
    }

    void aSummaryGoesWithItsChat()
    {
        ScriptedModel model;
        model.available = true;
        view->setLanguageModel(&model);
        view->setSummarise(true);
        QTRY_COMPARE_WITH_TIMEOUT(model.replies.size(), 1, 10000);
        const QPointer<ModelReply> reply = model.replies[0];
        const QPointer<SummaryPopover> popover = view->summaryPopover();
        delete view;
        view = nullptr;
        QVERIFY(popover.isNull());
        QVERIFY(reply.isNull());
    }
};

QTEST_MAIN(TestChatSummarise)
#include "tst_chatsummarise.moc"
