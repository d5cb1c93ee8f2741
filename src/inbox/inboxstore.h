#pragma once
// The application-lifetime store of the inbox. Its start opens the board stream of the signed-in
// phase, after loading the needs, and it keeps the launcher badge showing the needs count.

#include "session/session.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

class InboxStore : public QObject {
    Q_OBJECT
public:
    explicit InboxStore(Session *session = Session::instance(), QObject *parent = nullptr);

    // Run on every change of the session's phase. Outside `ready` it clears the badge and returns
    // at once. In `ready` it loads the needs, then runs the board stream and returns when that
    // ends: when the phase changes, when start() runs again, or when the store goes.
    QCoro::Task<> start();
    // Ends the run of the last start (its board stream) and leaves the badge as it is: the app
    // calls it when no window is left to follow the board for.
    void stop();

    // Shows the needs count on the badge while the "notify.badge" switch is on; else removes it.
    void updateDockBadge();

    // A notification switch: the stored Boolean, or on when the key is missing or holds another type.
    static bool defaultsBool(const QString &key);

private:
    QPointer<Session> m_session;
    QPointer<QObject> m_run; // owns the board stream of the current start
};
