#include "platform/badge.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

Badge *Badge::instance()
{
    static Badge badge;
    return &badge;
}

QString Badge::desktopId() { return QStringLiteral("application://vantrel.desktop"); }

void Badge::setCount(int count)
{
    count = qMax(0, count);
    if (count == m_count && m_sent)
        return;
    m_count = count;
    m_sent = true;
    emit countChanged(count);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return; // no desktop session: the tray icon still shows the count
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/zorvane/vantrel"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("count"), qint64(count));
    properties.insert(QStringLiteral("count-visible"), count > 0);
    signal << desktopId() << properties;
    bus.send(signal);
}
