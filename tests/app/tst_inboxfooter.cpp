#include "app/accountfooter.h"
#include "app/navigator.h"
#include "app/sidebarview.h"
#include "inbox/inboxbutton.h"
#include "session/session.h"
#include "support/testsupport.h"
#include "ui/ticker.h"

#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// The inbox button as the sidebar's footer places and wires it.
class TestInboxFooter : public QObject {
    Q_OBJECT
    QTemporaryDir home;
    Session *session = nullptr;

private slots:
    void initTestCase()
    {
        testsupport::failOnUnexpectedWarnings();
        QVERIFY(home.isValid());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        session = new Session(home.filePath(QStringLiteral("cookies")));
    }

    void cleanupTestCase() { delete session; }

    void buttonAfterSettings()
    {
        AccountFooter footer(QStringLiteral("Ada Lovelace"), 0);
        footer.resize(260, footer.sizeHint().height());
        footer.show();
        InboxButton *button = footer.inboxButton();
        QVERIFY(!button->isVisible());
        footer.setInbox(4);
        QCOMPARE(button->count(), qint64(4));
        QVERIFY(button->isVisible());
        QCoreApplication::processEvents();
        QVERIFY(button->geometry().left() > footer.settingsLink()->geometry().right());
        // 8 between the settings capsule and the badge's capsule.
        const int badgeLeft = button->geometry().left() + int(button->badge()->capsuleRect().left());
        QVERIFY(qAbs(badgeLeft - footer.settingsLink()->geometry().right() - 1 - 8) <= 1);

        footer.setInbox(120);
        // Let the badge settle on a clock of our own.
        double now = Ticker::instance()->now();
        Ticker::instance()->setClock([&now] { return now; });
        for (int i = 0; i < 120; ++i) {
            now += 1.0 / 60;
            Ticker::instance()->tick();
        }
        Ticker::instance()->setClock({});
        QVERIFY(!button->badge()->isAnimating());
        QCoreApplication::processEvents();
        QVERIFY(footer.grab().save(QDir(testsupport::artifactsDir()).filePath(QStringLiteral("inbox-footer.png"))));
    }

    void followsTheNeeds()
    {
        Navigator navigator;
        SidebarView sidebar(session, &navigator);
        InboxButton *button = sidebar.footer()->inboxButton();
        QCOMPARE(button->session(), session);
        Session::Needs needs;
        needs.questions = {JSON(QJsonObject{{"bot_id", "b1"}}), JSON(QJsonObject{{"room_id", "r1"}})};
        needs.loaded = true;
        session->setNeeds(needs);
        QCOMPARE(button->count(), session->needsCount());
        QCOMPARE(button->rows().size(), 2);
        session->setNeeds({});
        QCOMPARE(button->count(), qint64(0));
    }

    void choosingWritesTheNavigator()
    {
        Navigator navigator;
        navigator.setPendingThreadID(QStringLiteral("old"));
        QStringList order;
        connect(&navigator, &Navigator::pendingThreadIDChanged, this, [&] { order << QStringLiteral("pending"); });
        connect(&navigator, &Navigator::selectionChanged, this, [&] { order << QStringLiteral("selection"); });
        InboxButton button;
        button.setNavigation(AccountFooter::inboxNavigation(&navigator));

        button.choose(InboxButton::makeRow(JSON(QJsonObject{{"bot_id", "b1"}, {"thread_id", "t1"}}),
                                           QStringLiteral("Question"), std::nullopt, std::nullopt, {}));
        QCOMPARE(order, (QStringList{"pending", "selection"}));
        QCOMPARE(navigator.pendingThreadID(), std::optional<QString>(QStringLiteral("t1")));
        QCOMPARE(navigator.selection(), std::optional<MacSelection>(MacSelection::bot(QStringLiteral("b1"))));

        // A room leaves the pending thread alone.
        order.clear();
        button.choose(InboxButton::makeRow(JSON(QJsonObject{{"room_id", "r1"}, {"bot_id", "b1"}}),
                                           QStringLiteral("Mention"), std::nullopt, std::nullopt, {}));
        QCOMPARE(order, QStringList{"selection"});
        QCOMPARE(navigator.pendingThreadID(), std::optional<QString>(QStringLiteral("t1")));
        QCOMPARE(navigator.selection(), std::optional<MacSelection>(MacSelection::room(QStringLiteral("r1"))));

        // No target clears the selection.
        button.choose(
            InboxButton::makeRow(JSON(QJsonObject{}), QStringLiteral("Mention"), std::nullopt, std::nullopt, {}));
        QVERIFY(!navigator.selection());
    }
};

QTEST_MAIN(TestInboxFooter)
#include "tst_inboxfooter.moc"
