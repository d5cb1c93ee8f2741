// Idle means idle: the main window with a bot's chat open, taken off the screen, leaves nothing on
// the main thread that wakes it more often than once a second: no frame clock, no short timer, no
// running animation.

#include "app/appstores.h"
#include "app/mainsplit.h"
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "app/sidebarview.h"
#include "chat/macchatview.h"
#include "inbox/inboxstore.h"
#include "platform/timescale.h"
#include "standin/demochat.h"
#include "ui/ticker.h"

#include "appfixture.h"

#include <QAbstractAnimation>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QSet>

using namespace appfixture;

namespace {

// Everything on the main thread that would wake it more often than once a second, in words.
QStringList wakers(const QList<QObject *> &roots)
{
    QStringList out;
    if (Ticker::instance()->isRunning())
        out << QStringLiteral("the frame clock");
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    QSet<QObject *> seen;
    QList<QObject *> todo = roots;
    for (QWidget *w : QApplication::allWidgets())
        todo << w;
    while (!todo.isEmpty()) {
        QObject *o = todo.takeLast();
        if (!o || seen.contains(o))
            continue;
        seen.insert(o);
        todo << o->children();
        const QString owner = QString::fromLatin1(o->parent() ? o->parent()->metaObject()->className() : "nothing");
        for (const QAbstractEventDispatcher::TimerInfo &t : dispatcher->registeredTimers(o))
            if (t.interval < 1000)
                out << QStringLiteral("a %1 ms timer of %2 in %3")
                           .arg(t.interval)
                           .arg(QString::fromLatin1(o->metaObject()->className()), owner);
        if (auto *a = qobject_cast<QAbstractAnimation *>(o); a && a->state() == QAbstractAnimation::Running)
            out << QStringLiteral("a running animation in %1").arg(owner);
    }
    return out;
}

} // namespace

class TestIdle : public QObject {
    Q_OBJECT
    Service service;
    Session *session = nullptr;
    Navigator *nav = nullptr;
    InboxStore *inbox = nullptr;
    AppStores *stores = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY(service.start());
        standin::installDemoChat(service.server);
        // The app's own delays: shrunk ones would pass for fast timers.
        timescale::setFactor(1.0);
        session = new Session;
        nav = new Navigator(this);
        inbox = new InboxStore(session, this);
        stores = new AppStores(session, inbox, nullptr, this);
        Service::giveDemoCookie(session);
    }

    // The stores end before the session they hold.
    void cleanupTestCase()
    {
        delete stores;
        delete inbox;
        delete session;
    }

    void aChatOffTheScreenWakesNothing_data()
    {
        QTest::addColumn<bool>("minimise");
        QTest::newRow("hidden") << false;
        QTest::newRow("minimised") << true;
    }

    void aChatOffTheScreenWakesNothing()
    {
        QFETCH(bool, minimise);
        MainWindow window(session, nav, stores);
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.resize(1180, 760);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto sidebar = [&] {
            return window.mainSplit() ? qobject_cast<SidebarView *>(window.mainSplit()->sidebar()) : nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(sidebar() && !sidebar()->model()->bots().isEmpty(), 15000);
        nav->setSelection(MacSelection::bot(QString::fromLatin1(standin::demo::primaryBot)));
        const auto chat = [&] { return qobject_cast<MacChatView *>(window.mainSplit()->detail()); };
        // Open, with nothing left running but its live stream.
        QTRY_VERIFY_WITH_TIMEOUT(chat() && !chat()->conversation()->messages().isEmpty()
                                     && chat()->conversation()->tasksRunning() == 1,
                                 15000);
        QTRY_COMPARE(service.server.openStreams("thread:t-atlas-launch"), 1);
        // On screen its mascots animate; that is what has to stop.
        QVERIFY(Ticker::instance()->isRunning());

        if (minimise)
            window.showMinimized();
        else
            window.hide();
        const QList<QObject *> roots{qApp, session, nav, inbox, stores, &window};
        QTRY_VERIFY2(wakers(roots).isEmpty(), qPrintable(wakers(roots).join(QStringLiteral("; "))));
        // Still signed in with the chat open: it is only off the screen.
        QCOMPARE(service.server.openStreams("thread:t-atlas-launch"), 1);

        // Back on the screen, the animations come back.
        if (minimise)
            window.showNormal();
        else
            window.show();
        QTRY_VERIFY(Ticker::instance()->isRunning());
    }
};

QTEST_MAIN(TestIdle)
#include "tst_idle.moc"
