#pragma once
// A notification daemon (org.freedesktop.Notifications) on a bus connection of its own, so its
// unique name differs from the client's: records the calls it gets, can hold its replies to
// Notify, and sends the daemon's signals.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class FakeNotificationDaemon : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app;
        uint replaces = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = -1; // the expiry asked for: -1 the desktop's, 0 never
        QString sender;   // the caller's unique bus name: tests on one bus share the daemon's name
    };

    // Connects under `connectionName` and owns the daemon's name; false when the bus is missing or
    // the name is taken.
    explicit FakeNotificationDaemon(const QString &connectionName, QObject *parent = nullptr);
    ~FakeNotificationDaemon() override;
    bool isRunning() const { return m_running; }
    // Gives up the name and the connection.
    void stop();

    QDBusConnection bus() const { return m_bus; }
    QString uniqueName() const { return m_bus.baseService(); }

    QList<Call> calls;
    QList<uint> closed;
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")};
    // While set, Notify answers only on release().
    bool hold = false;
    void release();
    // The ids given out so far, in order.
    QList<uint> ids;

    // Signals as the daemon sends them.
    void invoke(uint id, const QString &action);
    void closedByUser(uint id);

public slots:
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int timeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities();

private:
    QString m_name;
    QDBusConnection m_bus;
    bool m_running = false;
    uint m_next = 100;
    QList<QPair<QDBusMessage, uint>> m_held;
};

// A signal of the daemon's interface sent from any connection (for forgeries).
void sendNotificationSignal(const QDBusConnection &from, const QString &member, const QVariantList &args);
