#include "platform/sessionbus.h"

#include <QDBusConnection>
#include <QThread>
#include <QtTest>

#include <memory>

// The first request of the process is the one that connects, so the cases run in this order.
class TestSessionBus : public QObject {
    Q_OBJECT

private slots:
    void firstRequestIsAnsweredLaterOnTheGuiThread()
    {
        auto kept = std::make_unique<QObject>();
        auto gone = std::make_unique<QObject>();
        int answers = 0;
        bool goneAnswered = false;
        bool connected = false;
        QThread *thread = nullptr;
        sessionbus::whenReady(kept.get(), [&](const QDBusConnection &bus) {
            ++answers;
            connected = bus.isConnected();
            thread = QThread::currentThread();
        });
        sessionbus::whenReady(gone.get(), [&](const QDBusConnection &) { goneAnswered = true; });
        sessionbus::whenReady(kept.get(), [&](const QDBusConnection &) { ++answers; });
        // Nothing waits on the bus here: the answers come from the event loop.
        QCOMPARE(answers, 0);
        gone.reset();
        QTRY_COMPARE(answers, 2);
        QCOMPARE(thread, QThread::currentThread());
        QVERIFY(!goneAnswered);
        // The same connection as everyone else's, or none where there is no bus.
        QCOMPARE(connected, QDBusConnection::sessionBus().isConnected());
    }

    void laterRequestsAreAnsweredAtOnce()
    {
        QObject context;
        bool answered = false;
        sessionbus::whenReady(&context, [&](const QDBusConnection &bus) {
            answered = true;
            QCOMPARE(bus.isConnected(), QDBusConnection::sessionBus().isConnected());
        });
        QVERIFY(answered);
    }
};

QTEST_GUILESS_MAIN(TestSessionBus)
#include "tst_sessionbus.moc"
