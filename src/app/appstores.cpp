#include "app/appstores.h"

#include "session/directory.h"
#include "session/session.h"

#include <QWidget>

#include <algorithm>

AppStores::AppStores(Session *session, InboxStore *inbox, DeviceJobStore *deviceJobs, QObject *parent)
    : QObject(parent), m_session(session), m_inbox(inbox), m_deviceJobs(deviceJobs)
{
    m_fallback.setSingleShot(true);
    m_fallback.setInterval(fallbackMs);
    connect(&m_fallback, &QTimer::timeout, this, &AppStores::startPending);
    if (!session)
        return;
    connect(session, &Session::phaseChanged, this, &AppStores::phaseChanged);
    // Signing out waits on the service before the phase moves on: nothing starts meanwhile.
    connect(session->account(), &Account::signingOut, this, &AppStores::cancelPending);
    connect(session->directory(), &Directory::botsLoadEnded, this, &AppStores::listLoadEnded);
    connect(session->directory(), &Directory::roomsLoadEnded, this, &AppStores::listLoadEnded);
    connect(session, &Session::needsChanged, this, [this] {
        // Only a change of the count touches the badge.
        const qint64 count = m_session ? m_session->needsCount() : 0;
        if (m_windows.isEmpty() || count == m_badgeCount)
            return;
        m_badgeCount = count;
        if (m_inbox)
            m_inbox->updateDockBadge();
    });
}

void AppStores::addWindow(QWidget *window)
{
    const bool first = m_windows.isEmpty();
    m_windows.append(window);
    connect(window, &QObject::destroyed, this, &AppStores::windowGone);
    if (first) {
        cancelPending();
        start();
    }
    m_badgeCount = m_session ? m_session->needsCount() : 0;
    if (m_inbox)
        m_inbox->updateDockBadge();
}

void AppStores::windowGone(QObject *window)
{
    // A widget says it is destroyed before its guards are cleared: match it by address too.
    m_windows.removeIf([window](const QPointer<QWidget> &w) { return w.isNull() || w.data() == window; });
    if (!m_windows.isEmpty())
        return;
    // With the last window gone (the tray keeps the app alive) the board stream ends; the next
    // window starts it again.
    cancelPending();
    if (m_inbox)
        m_inbox->stop();
    if (m_deviceJobs)
        m_deviceJobs->endRun();
}

void AppStores::phaseChanged()
{
    if (m_windows.isEmpty())
        return;
    const bool shown = std::any_of(m_windows.cbegin(), m_windows.cend(),
                                   [](const QPointer<QWidget> &w) { return w && w->isVisible(); });
    cancelPending();
    if (m_session && m_session->phase() == Session::Phase::ready && shown) {
        m_pending = true;
        m_fallback.start();
        listLoadEnded();
    } else {
        start();
    }
}

bool AppStores::listsIn() const
{
    const Directory *directory = m_session ? m_session->directory() : nullptr;
    return directory && directory->botsLoaded() && directory->roomsLoaded() && !directory->loadingBots()
           && !directory->loadingRooms();
}

void AppStores::listLoadEnded()
{
    if (!m_pending || m_armed || !listsIn())
        return;
    // A window reports its picture on the turn after it; one taken before the lists came may
    // still be on its way, so the next report counts only once those ahead of it are through.
    const quint64 wait = m_wait;
    QMetaObject::invokeMethod(
        this,
        [this, wait] {
        if (m_pending && wait == m_wait && listsIn())
            m_armed = true;
        },
        Qt::QueuedConnection);
}

void AppStores::windowPainted()
{
    if (m_armed)
        startPending();
}

void AppStores::cancelPending()
{
    m_pending = false;
    m_armed = false;
    ++m_wait;
    m_fallback.stop();
}

void AppStores::startPending()
{
    if (!m_pending)
        return;
    cancelPending();
    start();
}

void AppStores::start()
{
    // Each start ends the run of the one before it. The device-job store goes first: its hooks are
    // in place before the board opens.
    if (m_deviceJobs)
        m_deviceJobs->start();
    if (m_inbox)
        m_inbox->start();
}
