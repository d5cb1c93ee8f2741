#include "session/widgetsync.h"

#include "client/origin.h"
#include "platform/appgroup.h"
#include "platform/cookiejar.h"
#include "platform/privatefile.h"
#include "session/directory.h"
#include "session/session.h"

WidgetSync::WidgetSync(Session *session) : QObject(session), m_session(session)
{
    // Connected before anyone else can be: the snapshot follows right after the value is stored.
    connect(session, &Session::needsChanged, this, &WidgetSync::publish);
    connect(session->directory(), &Directory::botsAssigned, this, &WidgetSync::publish);
    connect(session->account(), &Account::booted, this, &WidgetSync::shareCookie);
    connect(session->account(), &Account::localReset, this, &WidgetSync::clear);
}

void WidgetSync::publish()
{
    const Session &s = *m_session;
    if (s.phase() != Session::Phase::ready || !s.needs().loaded)
        return;
    const std::optional<Me> &me = s.account()->me();
    const std::optional<QString> userId = me && me->user ? std::optional<QString>(me->user->id) : std::nullopt;
    WidgetSnapshot snapshot = WidgetSnapshot::build(
        {s.needs(), s.directory()->bots(), s.account()->pinnedBots(), userId, s.canApprove()});
    if (m_last && *m_last == snapshot)
        return;
    m_last = snapshot;
    const QString path = WidgetSnapshot::fileURL();
    if (path.isEmpty())
        return;
    privatefile::writeIfChanged(path, snapshot.toJson());
}

void WidgetSync::shareCookie()
{
    if (m_session->phase() != Session::Phase::ready)
        return;
    const QByteArray header = m_session->cookieJar()->cookieHeader(serviceOrigin());
    WidgetSnapshot::shareCookie(header.isEmpty() ? std::nullopt : std::optional<QString>(QString::fromLatin1(header)));
}

void WidgetSync::clear()
{
    m_last.reset();
    WidgetSnapshot::removeFile();
    appgroup::remove(QStringLiteral("cookie"));
}
