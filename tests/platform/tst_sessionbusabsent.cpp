// Where the process has no session bus to reach, nothing tries to connect to one: the backends
// hear at once (on the event loop) that there is none, and notifications are dropped quietly.
// A process of its own, since the first request decides for the whole process.

#include "platform/notifications.h"
#include "platform/sessionbus.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Qt's D-Bus machinery runs a thread of this name from its first attempt at a connection on.
bool busThreadRuns()
{
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/") + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "QDBusConnection")
            return true;
    }
    return false;
}

} // namespace

class TestSessionBusAbsent : public QObject {
    Q_OBJECT
    QTemporaryDir runtime;

private slots:
    void initTestCase()
    {
        QVERIFY(runtime.isValid());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        QVERIFY(!busThreadRuns());
    }

    // An address in the environment, or a socket where the D-Bus library looks without one.
    void available_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("atRuntime"); // "socket", "file" or nothing
        QTest::addColumn<bool>("available");
        QTest::newRow("address") << QStringLiteral("unix:path=/nowhere") << QString() << true;
        QTest::newRow("socket in the runtime folder") << QString() << QStringLiteral("socket") << true;
        QTest::newRow("a plain file there") << QString() << QStringLiteral("file") << false;
        QTest::newRow("neither") << QString() << QString() << false;
    }
    void available()
    {
        QFETCH(QString, address);
        QFETCH(QString, atRuntime);
        QFETCH(bool, available);
        const QString bus = runtime.filePath(QStringLiteral("bus"));
        QLocalServer server;
        if (atRuntime == QLatin1String("socket")) {
            QVERIFY(server.listen(bus));
        } else if (atRuntime == QLatin1String("file")) {
            QFile file(bus);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        if (!address.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        const bool found = sessionbus::available();
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        server.close();
        QFile::remove(bus);
        QCOMPARE(found, available);
    }

    void noBusNoAttempt()
    {
        QObject context;
        int answers = 0;
        bool connected = true;
        sessionbus::whenReady(&context, [&](const QDBusConnection &bus) {
            ++answers;
            connected = bus.isConnected();
        });
        QCOMPARE(answers, 0);
        QTRY_COMPARE(answers, 1);
        QVERIFY(!connected);
        // Later requests are answered at once, the same way.
        sessionbus::whenReady(&context, [&](const QDBusConnection &bus) {
            ++answers;
            connected = bus.isConnected();
        });
        QCOMPARE(answers, 2);
        QVERIFY(!connected);

        // Notifications ask for the bus when they first post, and drop what they cannot show.
        FreedesktopNotifications notifications;
        notifications.post({QStringLiteral("n1"), QStringLiteral("Title"), QStringLiteral("Body"), QStringLiteral("C"),
                            std::nullopt, true, false, std::nullopt});
        QCOMPARE(notifications.openIdentifiers(), QStringList());
        QVERIFY(!busThreadRuns());
    }
};

QTEST_GUILESS_MAIN(TestSessionBusAbsent)
#include "tst_sessionbusabsent.moc"
