#include "platform/badge.h"

#include "platform/sessionbus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <utility>

Badge *Badge::instance()
{
    static Badge badge;
    return &badge;
}

QString Badge::desktopId()
{
    return QStringLiteral("application://vantrel.desktop");
}

void Badge::setCount(int count)
{
    count = qMax(0, count);
    if (count == m_count && m_sent)
        return;
    m_count = count;
    m_sent = true;
    emit countChanged(count);
    // Until the bus is there only the newest count is worth sending.
    if (std::exchange(m_sendQueued, true))
        return;
    sessionbus::whenReady(this, [this](const QDBusConnection &bus) {
        m_sendQueued = false;
        send(bus);
    });
}

void Badge::send(QDBusConnection bus) const
{
    if (!bus.isConnected())
        return; // no desktop session: the tray icon still shows the count
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/zorvane/vantrel"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("count"), qint64(m_count));
    properties.insert(QStringLiteral("count-visible"), m_count > 0);
    signal << desktopId() << properties;
    bus.send(signal);
}
