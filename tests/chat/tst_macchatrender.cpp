// Renders of the chat window for people to look at: a reply streaming in and the same chat after
// it, in the light and the dark theme.

#include "tst_macchatfixture.h"

#include "chat/macchatlayout.h"
#include "chat/macchatview.h"
#include "conversation/bubble.h"
#include "conversation/messagelist.h"
#include "support/testsupport.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include <QDir>

using namespace chatfixture;

namespace {

const char *const replyText = "## Launch checklist\n\n"
                              "Here is where things stand for **Thursday**:\n\n"
                              "1. Press list signed off by *Scout*\n"
                              "2. Landing page copy is final\n"
                              "3. Status page note drafted\n\n"
                              "```\nstatus: ready\nwindow: 09:45-10:00\n```\n\n"
                              "> Expect a short read-only window.\n\n"
                              "| Task | Owner |\n|---|---|\n| Press | Scout |\n| Copy | Quill |\n\n"
                              "Shall I schedule the note?\n\n"
                              "```options\nYes, schedule it\nNot yet\nShow me the note\n```";

QJsonArray chatRows()
{
    QJsonObject quoted = userMsg("u2", "Can you check the press list too?");
    quoted.insert("reply_to_preview",
                  QJsonObject{{"id", "a1"}, {"content", "The press list is with **Scout**."}, {"role", "assistant"}});
    QJsonObject reacted = botMsg("a1", "The press list is with **Scout**. I'll ask for sign-off today.");
    reacted.insert("reactions",
                   QJsonObject{{"\U0001F44D", QJsonArray{"u1", "u2", "u3"}}, {"\U0001F389", QJsonArray{"u2"}}});
    QJsonObject event{{"id", "e1"},
                      {"role", "assistant"},
                      {"content", "Sam joined the thread"},
                      {"status", "completed"},
                      {"kind", "event"}};
    QJsonObject failed = botMsg("a0", "I tried to open the budget sheet.", "failed");
    failed.insert("error", "The connector timed out.");
    return QJsonArray{failed, userMsg("u1", "What is left before Thursday's launch?"), reacted, event, quoted};
}

} // namespace

class TestMacChatRender : public QObject {
    Q_OBJECT
    Service svc;
    Session *session = nullptr;
    MacChatView *view = nullptr;

    void save(const QString &name)
    {
        // No row under the pointer: the action bar stays hidden.
        QCursor::setPos(view->mapToGlobal(QPoint(view->width() + 400, view->height() + 400)));
        for (MacBubble *b : view->findChildren<MacBubble *>())
            b->setHovering(false);
        view->flushScreen();
        view->chatLayout()->list()->flush();
        QCoreApplication::processEvents();
        const QImage image = view->grab().toImage();
        QVERIFY(!image.isNull());
        const QString path = QDir(testsupport::artifactsDir()).filePath(name);
        QVERIFY2(image.save(path), qPrintable(path));
    }

    bool settled()
    {
        return view->conversation()->thread() == QStringLiteral("t1") && view->conversation()->messages().size() >= 6
               && view->conversation()->tasksRunning() == 1 && svc.server.openStreams("thread:t1") == 1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(svc.start());
        // Still frames: the mascots and the sending pill hold their pose.
        Motion::instance()->setReduceMotion(true);
    }

    void init()
    {
        svc.script();
        session = svc.newSession();
    }

    void cleanup()
    {
        delete view;
        view = nullptr;
        delete session;
        session = nullptr;
    }

    void render_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    void render()
    {
        QFETCH(QString, theme);
        Theme::applyAppearance(theme);
        QJsonArray messages = chatRows();
        messages.append(botMsg("a2", "", "pending"));
        svc.server.on("GET", "/api/threads/t1/messages", pageReply(messages));
        view = new MacChatView(session, QStringLiteral("b1"), nullptr);
        view->resize(900, 760);
        view->show();
        QTRY_VERIFY(settled());

        const QString text = QString::fromUtf8(replyText);
        const QString half = text.left(text.indexOf(QStringLiteral("```\nstatus")));
        svc.server.pushEvent("thread:t1", "run.start", R"({"message_id":"a2"})");
        svc.server.pushEvent("thread:t1", "tool.start",
                             R"({"message_id":"a2","tool":"calendar.list","connector":"Google"})");
        svc.server.pushEvent("thread:t1", "text.delta", dump(QJsonObject{{"message_id", "a2"}, {"text", half}}));
        QTRY_COMPARE(view->conversation()->messages().last().content, half);
        view->conversation()->setDraft(QStringLiteral("Looks good, thanks @"));
        view->conversation()->startReply(view->conversation()->messages().at(2), false);
        save(QStringLiteral("chat-midstream-%1.png").arg(theme));

        svc.server.on("GET", "/api/threads/t1/messages", pageReply([&] {
                          QJsonArray done = chatRows();
                          done.append(botMsg("a2", text));
                          return done;
                      }()));
        svc.server.pushEvent("thread:t1", "text.delta", dump(QJsonObject{{"message_id", "a2"}, {"text", text}}));
        svc.server.pushEvent("thread:t1", "tool.end", R"({"message_id":"a2"})");
        svc.server.pushEvent("thread:t1", "run.end", R"({"message_id":"a2"})");
        QTRY_COMPARE(view->conversation()->messages().last().status, QStringLiteral("completed"));
        QTRY_COMPARE(view->conversation()->tasksRunning(), 1);
        view->conversation()->cancelReply();
        view->conversation()->setDraft(QString());
        save(QStringLiteral("chat-after-%1.png").arg(theme));
    }
};

QTEST_MAIN(TestMacChatRender)
#include "tst_macchatrender.moc"
