#pragma once
// The count on the app's launcher icon: sent as the desktop's LauncherEntry signal and kept
// for the tray icon, which shows it too.

#include <QDBusConnection>
#include <QObject>
#include <QString>

class Badge : public QObject {
    Q_OBJECT
public:
    static Badge *instance();

    int count() const { return m_count; }
    void setCount(int count);

    // The desktop file the launcher knows this app by.
    static QString desktopId();

signals:
    void countChanged(int count);

private:
    explicit Badge(QObject *parent = nullptr) : QObject(parent) {}
    void send(QDBusConnection bus) const;

    int m_count = 0;
    bool m_sent = false;
    bool m_sendQueued = false;
};
