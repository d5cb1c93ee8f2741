#pragma once
// The app-wide stores and their runs: the inbox store, whose start opens the board stream, and the
// device-job store. They start once for each phase of the session however many main windows show
// them, and run while at least one is open: the first window starts them, a later one leaves them
// alone, and the last one to go ends their runs. The launcher badge follows the needs count while
// a window is open.

#include "devicejobs/devicejobstore.h"
#include "inbox/inboxstore.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

class AppStores : public QObject {
    Q_OBJECT
public:
    // How long a start for the ready phase waits for a window's next picture at most.
    static constexpr int fallbackMs = 250;

    // Either store may be null. Neither is owned.
    AppStores(Session *session, InboxStore *inbox, DeviceJobStore *deviceJobs, QObject *parent = nullptr);

    InboxStore *inbox() const { return m_inbox; }
    DeviceJobStore *deviceJobs() const { return m_deviceJobs; }

    // A main window appeared. The first one starts the stores in the current phase; every one sets
    // the badge. The window going counts by itself.
    void addWindow(QWidget *window);
    // A window showed a picture: the start that waits for one goes ahead.
    void windowPainted();

private:
    void phaseChanged();
    void windowGone(QObject *window);
    void start();
    void startPending();

    QPointer<Session> m_session;
    QPointer<InboxStore> m_inbox;
    QPointer<DeviceJobStore> m_deviceJobs;
    QList<QPointer<QWidget>> m_windows;
    qint64 m_badgeCount = -1;
    // A start for the ready phase waits for a window's next picture, so the needs' requests and
    // replies do not hold up the sidebar's first lists; the timer covers a window that is not
    // being painted.
    bool m_pending = false;
    QTimer m_fallback;
};
