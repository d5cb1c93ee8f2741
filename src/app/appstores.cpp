#include "app/appstores.h"

#include "session/session.h"

#include <QWidget>

#include <algorithm>
#include <utility>

AppStores::AppStores(Session *session, InboxStore *inbox, DeviceJobStore *deviceJobs, QObject *parent)
    : QObject(parent), m_session(session), m_inbox(inbox), m_deviceJobs(deviceJobs)
{
    m_fallback.setSingleShot(true);
    m_fallback.setInterval(fallbackMs);
    connect(&m_fallback, &QTimer::timeout, this, &AppStores::startPending);
    if (!session)
        return;
    connect(session, &Session::phaseChanged, this, &AppStores::phaseChanged);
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
        m_pending = false;
        m_fallback.stop();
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
    m_pending = false;
    m_fallback.stop();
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
    if (m_session && m_session->phase() == Session::Phase::ready && shown) {
        m_pending = true;
        m_fallback.start();
    } else {
        m_pending = false;
        m_fallback.stop();
        start();
    }
}

void AppStores::windowPainted() { startPending(); }

void AppStores::startPending()
{
    if (!std::exchange(m_pending, false))
        return;
    m_fallback.stop();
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
