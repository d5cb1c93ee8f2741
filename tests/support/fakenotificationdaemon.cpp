#include "support/fakenotificationdaemon.h"

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

FakeNotificationDaemon::FakeNotificationDaemon(const QString &connectionName, QObject *parent)
    : QObject(parent), m_name(connectionName),
      m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
{
    if (!m_bus.isConnected())
        return;
    if (!m_bus.registerObject(path, this, QDBusConnection::ExportAllSlots))
        return;
    m_running = m_bus.registerService(service);
}

FakeNotificationDaemon::~FakeNotificationDaemon()
{
    stop();
}

void FakeNotificationDaemon::stop()
{
    if (m_bus.isConnected()) {
        m_bus.unregisterService(service);
        m_bus.unregisterObject(path);
    }
    m_running = false;
    QDBusConnection::disconnectFromBus(m_name);
}

uint FakeNotificationDaemon::Notify(const QString &app, uint replaces, const QString &, const QString &summary,
                                    const QString &body, const QStringList &actions, const QVariantMap &hints,
                                    int timeout)
{
    calls.append(Call{app, replaces, summary, body, actions, hints, timeout,
                      calledFromDBus() ? message().service() : QString()});
    const uint id = replaces ? replaces : m_next++;
    ids.append(id);
    if (hold) {
        setDelayedReply(true);
        m_held.append({message(), id});
        return 0;
    }
    return id;
}

void FakeNotificationDaemon::release()
{
    const auto held = std::exchange(m_held, {});
    for (const auto &[call, id] : held)
        m_bus.send(call.createReply(QVariant::fromValue(id)));
}

void FakeNotificationDaemon::CloseNotification(uint id)
{
    closed.append(id);
}

QStringList FakeNotificationDaemon::GetCapabilities()
{
    return capabilities;
}

void FakeNotificationDaemon::invoke(uint id, const QString &action)
{
    sendNotificationSignal(m_bus, QStringLiteral("ActionInvoked"), {QVariant::fromValue(id), action});
}

void FakeNotificationDaemon::closedByUser(uint id)
{
    sendNotificationSignal(m_bus, QStringLiteral("NotificationClosed"),
                           {QVariant::fromValue(id), QVariant::fromValue(2u)});
}

void sendNotificationSignal(const QDBusConnection &from, const QString &member, const QVariantList &args)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, service, member);
    signal.setArguments(args);
    from.send(signal);
}
