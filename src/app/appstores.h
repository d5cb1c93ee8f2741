#pragma once
// The app-wide stores and their runs: the inbox store, whose start opens the board stream, and the
// device-job store. They start once for each phase of the session however many main windows show
// them, and run while at least one is open: the first window starts them, a later one leaves them
// alone, and the last one to go ends their runs. The launcher badge follows the needs count while
// a window is open.
//
// A start for the signed-in phase waits until a window has shown a picture taken once the
// sidebar's lists (the directory's bots and rooms) are in, and fallbackMs at most: the needs,
// the board and the device registration then do not hold up the first signed-in picture. A
// sign-out, another phase or the last window going meanwhile cancels it.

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
    // How long a start for the ready phase waits for its picture at most.
    static constexpr int fallbackMs = 250;

    // Either store may be null. Neither is owned.
    AppStores(Session *session, InboxStore *inbox, DeviceJobStore *deviceJobs, QObject *parent = nullptr);

    InboxStore *inbox() const { return m_inbox; }
    DeviceJobStore *deviceJobs() const { return m_deviceJobs; }

    // A main window appeared. The first one starts the stores in the current phase; every one sets
    // the badge. The window going counts by itself.
    void addWindow(QWidget *window);
    // A window showed a picture: the start that waits for one goes ahead if the lists were in
    // when it was taken.
    void windowPainted();
    // A start for the ready phase is waiting for its picture.
    bool startDeferred() const { return m_pending; }
    // Tests hold the bound back while they script the order of pictures and lists.
    void setFallbackMs(int ms) { m_fallback.setInterval(ms); }

private:
    void phaseChanged();
    void windowGone(QObject *window);
    void start();
    void startPending();
    void cancelPending();
    bool listsIn() const;
    void listLoadEnded();

    QPointer<Session> m_session;
    QPointer<InboxStore> m_inbox;
    QPointer<DeviceJobStore> m_deviceJobs;
    QList<QPointer<QWidget>> m_windows;
    qint64 m_badgeCount = -1;
    // A start for the ready phase waits for a picture taken after the lists came in; the timer
    // covers a window that is not being painted, or lists that do not come.
    bool m_pending = false;
    // The lists are in and every picture reported before they came has been seen: the next one
    // reported shows them. Armed through the event queue, behind those earlier reports.
    bool m_armed = false;
    // Moved on by every cancel: an arming still queued for an earlier wait does nothing.
    quint64 m_wait = 0;
    QTimer m_fallback;
};
