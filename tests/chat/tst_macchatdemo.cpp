// The demo organisation answers: a message sent in the chat window gets a bot reply that streams
// in over the thread's channel and is kept in the thread's pages.

#include "chat/macbotinfo.h"
#include "chat/macchatview.h"
#include "client/origin.h"
#include "platform/timescale.h"
#include "session/session.h"
#include "standin/demo.h"
#include "standin/demochat.h"
#include "standin/standin.h"
#include "support/signedinfixture.h"
#include "support/testsupport.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

class TestMacChatDemo : public QObject {
    Q_OBJECT
    standin::Server server;
    QTemporaryDir home;
    Session *session = nullptr;
    MacChatView *view = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(testsupport::isolateWithStandIn(home, server));
        timescale::setFactor(0.001);
        standin::installDemo(server);
        standin::installDemoChat(server);
    }

    void init()
    {
        session = new Session(home.filePath(QStringLiteral("cookies")));
        testsupport::SignedInFixture::giveDemoCookie(session);
        Me me;
        me.user = Me::User{QStringLiteral("u-demo"), QString::fromLatin1(standin::demo::email),
                           QStringLiteral("Dana Demo")};
        session->account()->setMe(me);
    }

    void cleanup()
    {
        delete view;
        view = nullptr;
        delete session;
        session = nullptr;
    }

    void aSentMessageGetsAStreamedReply()
    {
        view = new MacChatView(session, QStringLiteral("b-atlas"), nullptr);
        view->resize(900, 700);
        view->show();
        QTRY_VERIFY(view->conversation()->thread() == QStringLiteral("t-atlas-launch")
                    && view->conversation()->messages().size() == 4
                    && server.openStreams("thread:t-atlas-launch") == 1);
        QTRY_COMPARE(view->conversation()->tasksRunning(), 1);

        QStringList seen;
        connect(view, &MacChatView::stateChanged, this, [&] {
            const Message &last = view->conversation()->messages().last();
            if (last.role == QStringLiteral("assistant") && (seen.isEmpty() || seen.last() != last.status))
                seen << last.status;
        });
        view->conversation()->setDraft(QStringLiteral("How is the launch going?"));
        view->conversation()->send();
        QTRY_COMPARE_WITH_TIMEOUT(view->conversation()->messages().last().status, QStringLiteral("completed"), 15000);
        const Message reply = view->conversation()->messages().last();
        QVERIFY(reply.content.startsWith(QStringLiteral("Here's a quick take on **How is the launch going?**")));
        QVERIFY(reply.content.contains(QStringLiteral("```options")));
        QVERIFY(seen.contains(QStringLiteral("processing")));
        QCOMPARE(view->conversation()->messages().at(4).content, QStringLiteral("How is the launch going?"));
        QVERIFY(view->conversation()->outgoing().isEmpty());

        // A fresh look at the thread shows what was posted and answered.
        delete view;
        view = new MacChatView(session, QStringLiteral("b-atlas"), nullptr);
        view->show();
        QTRY_COMPARE(view->conversation()->messages().size(), 6);
        QCOMPARE(view->conversation()->messages().last().status, QStringLiteral("completed"));
        QTRY_COMPARE(view->conversation()->tasksRunning(), 1);

        // Reactions are kept on the reply and on the demo's own messages, and can be taken back.
        // Each step is read back through a fresh view: a page the view asked for before the
        // reaction was stored may still land after its answer.
        const QString heart = QStringLiteral("\u2764\ufe0f");
        const auto hearts = [&](const Message &m) {
            return m.reactions.value_or(QMap<QString, QStringList>()).value(heart);
        };
        const auto puts = [&](const QString &id) {
            return int(server.requests("PUT", ("/api/messages/" + id + "/reactions").toStdString()).size());
        };
        const auto reopen = [&] {
            delete view;
            view = new MacChatView(session, QStringLiteral("b-atlas"), nullptr);
            view->show();
        };
        const QString first = view->conversation()->messages().first().id,
                      last = view->conversation()->messages().last().id;
        view->conversation()->react(view->conversation()->messages().last(), heart);
        view->conversation()->react(view->conversation()->messages().first(), heart);
        QTRY_VERIFY(puts(last) == 1 && puts(first) == 1);
        QTRY_COMPARE(view->conversation()->tasksRunning(), 1);
        QVERIFY(!view->conversation()->error());

        reopen();
        QTRY_COMPARE(view->conversation()->messages().size(), 6);
        QCOMPARE(hearts(view->conversation()->messages().first()), QStringList{QStringLiteral("u-demo")});
        QCOMPARE(hearts(view->conversation()->messages().last()), QStringList{QStringLiteral("u-demo")});
        view->conversation()->react(view->conversation()->messages().first(), heart);
        QTRY_COMPARE(puts(first), 2);
        QTRY_COMPARE(view->conversation()->tasksRunning(), 1);
        QVERIFY(!view->conversation()->error());

        reopen();
        QTRY_COMPARE(view->conversation()->messages().size(), 6);
        QVERIFY(hearts(view->conversation()->messages().first()).isEmpty());
        QCOMPARE(hearts(view->conversation()->messages().last()), QStringList{QStringLiteral("u-demo")});
    }

    void aNewConversationIsAnsweredToo()
    {
        view = new MacChatView(session, QStringLiteral("b-quill"), nullptr);
        view->conversation()->setNewThread(true);
        view->show();
        QTRY_COMPARE(view->conversation()->tasksRunning(), 0);
        view->conversation()->setDraft(QStringLiteral("Draft a haiku"));
        view->conversation()->send();
        QTRY_VERIFY(view->conversation()->thread().has_value()
                    && view->conversation()->thread()->startsWith(QStringLiteral("t-demo-")));
        QTRY_COMPARE_WITH_TIMEOUT(view->conversation()->messages().size() >= 2
                                      ? view->conversation()->messages().last().status
                                      : QString(),
                                  QStringLiteral("completed"), 15000);
        QCOMPARE(view->conversation()->messages().first().content, QStringLiteral("Draft a haiku"));
    }

    // Last: the reset deletes Atlas's conversations for the rest of the run.
    void theInfoSheetShowsSwitchesAndResets()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        view = new MacChatView(session, QStringLiteral("b-atlas"), nullptr);
        view->show();
        QTRY_VERIFY(view->conversation()->thread() == QStringLiteral("t-atlas-launch")
                    && !view->conversation()->messages().isEmpty());
        QTRY_VERIFY(view->conversation()->bot().has_value());
        const auto openSheet = [&] {
            view->setShowInfo(true);
            return view->infoSheet();
        };
        QPointer<MacBotInfo> sheet = openSheet();
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->loadsRunning() == 0 && sheet->profile() && sheet->routines() && sheet->memory()
                    && !sheet->models().isEmpty());
        QString model;
        for (const MacBotInfo::Fact &f :
             MacBotInfo::profileFacts(sheet->profile()->subscript("bot"), sheet->profile()->subscript("stats_7d"),
                                      sheet->models()))
            if (f.label == QLatin1String("Model"))
                model = f.value;
        QCOMPARE(model, QStringLiteral("Orbit Large"));
        QStringList routines;
        for (const JSON &r : *sheet->routines())
            routines << MacBotInfo::routineName(r) + u'|' + MacBotInfo::triggerText(r) + u'|'
                            + (MacBotInfo::isRoutineEnabled(r) ? u'1' : u'0');
        QCOMPARE(routines, (QStringList{"Morning briefing|Weekdays at 9:00 AM|1", "Deploy notes|On webhook|0"}));
        QCOMPARE(sheet->memory()->size(), 3);

        // The switch is kept by the service: a fresh sheet sees it.
        sheet->setRoutineEnabled(1, true);
        QTRY_VERIFY(MacBotInfo::isRoutineEnabled(sheet->routines()->at(1)));
        sheet->close();
        QTRY_VERIFY(!sheet);
        sheet = openSheet();
        QTRY_VERIFY(sheet->routines().has_value());
        QVERIFY(MacBotInfo::isRoutineEnabled(sheet->routines()->at(1)));
        sheet->setRoutineEnabled(1, false);
        QTRY_VERIFY(!MacBotInfo::isRoutineEnabled(sheet->routines()->at(1)));

        // The reset empties the chat, and the bot has no conversations left to open.
        sheet->reset();
        QTRY_VERIFY(!sheet);
        QVERIFY(!view->conversation()->thread());
        QVERIFY(view->conversation()->messages().isEmpty());
        delete view;
        view = new MacChatView(session, QStringLiteral("b-atlas"), nullptr);
        view->show();
        QTRY_COMPARE(view->conversation()->tasksRunning(), 0);
        QVERIFY(!view->conversation()->thread());
    }
};

QTEST_MAIN(TestMacChatDemo)
#include "tst_macchatdemo.moc"
