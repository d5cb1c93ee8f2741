#include "inbox/inboxstore.h"

#include "platform/badge.h"
#include "platform/preferences.h"

#include <algorithm>
#include <climits>

InboxStore::InboxStore(Session *session, QObject *parent) : QObject(parent), m_session(session) {}

QCoro::Task<> InboxStore::start()
{
    // A new start replaces the run of the last one.
    delete m_run.data();
    QPointer<Session> session = m_session;
    if (!session || session->phase() != Session::Phase::ready) {
        Badge::instance()->setCount(0);
        co_return;
    }

    // The run belongs to the phase that started it: the next phase ends its stream. Deleted on
    // the next turn, since the change may come from inside the stream itself (a 401).
    QPointer<QObject> run = new QObject(this);
    m_run = run;
    connect(session, &Session::phaseChanged, run, [run] {
        if (run)
            run->deleteLater();
    });

    co_await session->loadNeeds();
    if (!session || !run)
        co_return;
    co_await session->connectBoard(run);
}

void InboxStore::stop()
{
    delete m_run.data();
}

void InboxStore::updateDockBadge()
{
    const qint64 count = m_session ? m_session->needsCount() : 0;
    const bool show = count > 0 && defaultsBool(QStringLiteral("notify.badge"));
    Badge::instance()->setCount(show ? int(std::min<qint64>(count, INT_MAX)) : 0);
}

bool InboxStore::defaultsBool(const QString &key)
{
    return Preferences::instance()->boolValue(key).value_or(true);
}
