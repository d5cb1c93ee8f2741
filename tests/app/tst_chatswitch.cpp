// Switching bots from the sidebar while the pointer rests on a message of the chat shown: the old
// chat goes (with the action bar its hovered message shows) by the keyboard and by a screen
// reader's press, and the new one comes up.

#include "app/appstores.h"
#include "app/mainsplit.h"
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "app/sidebarrows.h"
#include "app/sidebarview.h"
#include "chat/macchatlayout.h"
#include "chat/macchatview.h"
#include "conversation/bubble.h"
#include "conversation/messagelist.h"
#include "inbox/inboxstore.h"

#include "appfixture.h"

#include <QAccessible>
#include <QAccessibleActionInterface>

using namespace appfixture;

class TestChatSwitch : public QObject {
    Q_OBJECT
    Service service;
    Session *session = nullptr;
    Navigator *nav = nullptr;
    InboxStore *inbox = nullptr;
    AppStores *stores = nullptr;

    static MacChatView *chatOf(MainSplit *split)
    {
        return split ? qobject_cast<MacChatView *>(split->detail()) : nullptr;
    }

    // The first bot of the sidebar's list below the pinned tiles.
    static BotRow *otherRow(MainSplit *split)
    {
        auto *sidebar = qobject_cast<SidebarView *>(split->sidebar());
        return sidebar && !sidebar->botRows().isEmpty() ? sidebar->botRows().first() : nullptr;
    }

    // The last bot message on screen, once the chat has loaded its thread.
    static MacBubble *botBubble(MacChatView *chat)
    {
        if (!chat || chat->conversation()->messages().isEmpty())
            return nullptr;
        chat->flushScreen();
        MessageList *list = chat->chatLayout()->list();
        list->flush();
        for (int i = list->rowCount() - 1; i >= 0; --i) {
            const Message &m = list->rowAt(i);
            if (m.role == QLatin1String("assistant"))
                if (MacBubble *b = list->bubble(m.clientId.value_or(m.id)); b && b->isVisible())
                    return b;
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(service.start());
        session = service.newSession(QStringLiteral("switch"));
        Service::giveDemoCookie(session);
        wait(session->account()->boot());
        QCOMPARE(session->phase(), Session::Phase::ready);
        nav = new Navigator(this);
        inbox = new InboxStore(session, this);
        stores = new AppStores(session, inbox, nullptr, this);
    }

    void cleanupTestCase() { delete session; }

    void switchingAwayFromAHoveredMessage_data()
    {
        QTest::addColumn<bool>("screenReader");
        QTest::addColumn<QString>("content");
        QTest::newRow("space, short") << false << QString();
        QTest::newRow("space, long") << false << QString(4000, u'w');
        QTest::newRow("press, short") << true << QString();
        QTest::newRow("press, long") << true << QString(4000, u'w');
    }
    void switchingAwayFromAHoveredMessage()
    {
        QFETCH(bool, screenReader);
        QFETCH(QString, content);
        service.reset();
        if (!content.isEmpty()) {
            // One long reply in the thread the chat opens on.
            QJsonArray page{QJsonObject{{"id", "m-user"},
                                        {"role", "user"},
                                        {"user_id", "u1"},
                                        {"content", "Tell me"},
                                        {"status", "completed"},
                                        {"kind", "text"}},
                            QJsonObject{{"id", "m-long"},
                                        {"role", "assistant"},
                                        {"bot_id", "b-atlas"},
                                        {"content", content},
                                        {"status", "completed"},
                                        {"kind", "text"}}};
            service.server.on("GET", "/api/threads/t-atlas-launch/messages",
                              standin::Reply::json(QJsonDocument(page).toJson(QJsonDocument::Compact).toStdString()));
        }
        nav->setSelection(MacSelection::bot(QStringLiteral("b-atlas")));
        MainWindow window(session, nav, stores);
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.resize(1200, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(window.mainSplit());
        MainSplit *split = window.mainSplit();
        QTRY_VERIFY(chatOf(split) && !chatOf(split)->conversation()->messages().isEmpty());
        QTRY_VERIFY(otherRow(split));

        // The pointer comes to rest on a reply, whose action bar shows.
        QPointer<MacChatView> chat = chatOf(split);
        QTRY_VERIFY(botBubble(chat));
        QPointer<MacBubble> bubble = botBubble(chat);
        const QPoint at = bubble->body()->mapTo(&window, bubble->body()->rect().center());
        QTest::mouseMove(&window, at);
        QTRY_VERIFY(bubble && bubble->hovering());
        QTRY_VERIFY(bubble->actionBar() && bubble->actionBar()->isVisible());
        QPointer<QWidget> bar = bubble->actionBar();

        BotRow *row = otherRow(split);
        const QString target = row->bot().id;
        QVERIFY(target != QStringLiteral("b-atlas"));
        if (screenReader) {
            QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(row);
            QVERIFY(a11y && a11y->actionInterface());
            a11y->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        } else {
            row->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(row->hasFocus());
            QTest::keyClick(row, Qt::Key_Space);
        }
        QCOMPARE(nav->selection(), std::optional(MacSelection::bot(target)));
        QTRY_COMPARE(split->detail() ? split->detail()->property("botID").toString() : QString(), target);
        // The old chat and its bar are gone; the new one loads with the pointer where it was.
        QTRY_VERIFY(!chat);
        QVERIFY(!bar);
        QTRY_VERIFY(chatOf(split) && !chatOf(split)->conversation()->messages().isEmpty());
        QTest::mouseMove(&window, at + QPoint(0, 4));
        QTRY_VERIFY(botBubble(chatOf(split)));
        nav->setSelection(std::nullopt);
    }
};

QTEST_MAIN(TestChatSwitch)
#include "tst_chatswitch.moc"
