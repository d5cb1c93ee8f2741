#include "app/sidebarmodel.h"

#include "client/endpoints.h"
#include "platform/preferences.h"
#include "session/session.h"

namespace {

Session *orShared(Session *session)
{
    return session ? session : Session::instance();
}

// The local list counts only for the user who made it: another account signing in on this
// machine must neither see it nor send it to the service as its own.
std::optional<QStringList> localPins(Session *session)
{
    Preferences *prefs = Preferences::instance();
    const std::optional<QString> list = prefs->stringValue(SidebarModel::pinnedBotsKey);
    const std::optional<QString> owner = prefs->stringValue(SidebarModel::pinnedBotsUserKey);
    const std::optional<Me> &me = session->me();
    const QString user = me && me->user ? me->user->id : QString();
    if (!list || !owner || user.isEmpty() || *owner != user)
        return std::nullopt;
    return list->split(QLatin1Char(','), Qt::SkipEmptyParts);
}

} // namespace

// ---- Pins ----------------------------------------------------------------------------------

QStringList SidebarModel::pinnedIDs(const QList<Bot> &bots, Session *session)
{
    session = orShared(session);
    if (session->pinnedBots())
        return *session->pinnedBots();
    if (std::optional<QStringList> local = localPins(session))
        return *local;
    QStringList ids;
    for (const Bot &b : bots) {
        if (b.isPrimary.value_or(false)) {
            ids << b.id;
            break;
        }
    }
    int others = 0;
    for (const Bot &b : bots) {
        if (others == 5)
            break;
        if (!b.isPrimary.value_or(false)) {
            ids << b.id;
            ++others;
        }
    }
    return ids;
}

void SidebarModel::togglePin(const QString &id, const QList<Bot> &bots, Session *session)
{
    session = orShared(session);
    QStringList ids = pinnedIDs(bots, session);
    if (ids.contains(id))
        ids.removeAll(id);
    else
        ids.append(id);
    const std::optional<Me> &me = session->me();
    Preferences *prefs = Preferences::instance();
    prefs->setValue(pinnedBotsKey, ids.join(QLatin1Char(',')));
    prefs->setValue(pinnedBotsUserKey, me && me->user ? me->user->id : QString());
    session->setPinnedBotsField(ids);
    // Saved in the background; a failure leaves the local list as it is.
    session->setPinnedBots(ids);
}

// ---- Lists ---------------------------------------------------------------------------------

SidebarModel::SidebarModel(Session *session, QObject *parent) : QObject(parent), m_session(session)
{
    if (!session)
        return;
    m_lastWorking = session->workingBots();
    connect(session, &Session::workingBotsChanged, this, &SidebarModel::workingBotsChanged);
}

void SidebarModel::setBots(QList<Bot> bots)
{
    m_bots = std::move(bots);
    emit botsChanged();
}

void SidebarModel::setRooms(QList<Room> rooms)
{
    m_rooms = std::move(rooms);
    emit roomsChanged();
}

namespace {
QList<Bot> botsWhere(const QList<Bot> &bots, const QStringList &ids, bool pinned)
{
    const QSet<QString> set(ids.begin(), ids.end());
    QList<Bot> out;
    QSet<QString> seen;
    for (const Bot &b : bots) {
        if (set.contains(b.id) == pinned && !seen.contains(b.id)) {
            seen.insert(b.id);
            out << b;
        }
    }
    return out;
}
} // namespace

QList<Bot> SidebarModel::pinnedBots() const
{
    return botsWhere(m_bots, pinnedIDs(), true);
}

QList<Bot> SidebarModel::otherBots() const
{
    return botsWhere(m_bots, pinnedIDs(), false);
}

std::optional<Bot> SidebarModel::bot(const QString &id) const
{
    for (const Bot &b : m_bots) {
        if (b.id == id)
            return b;
    }
    return std::nullopt;
}

// ---- Loading -------------------------------------------------------------------------------

BoundTask SidebarModel::load()
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    const quint64 generation = m_loadGeneration;
    auto current = [&] { return session && m_loadGeneration == generation; };

    auto bots = co_await session->request<std::optional<QList<Bot>>>(endpoints::bots);
    if (!current())
        co_return;
    // The rooms request goes out (a task runs up to its first wait when made) before the bots
    // are laid out, so the service answers it while the rows are built; a quick answer is then
    // taken before the bots alone are painted, and both lists come up in one frame.
    auto roomsRequest = session->request<std::optional<QList<Room>>>(endpoints::rooms);
    if (bots && bots->value)
        setBots(*bots->value);

    auto rooms = co_await std::move(roomsRequest);
    if (!current())
        co_return;
    if (rooms && rooms->value)
        setRooms(*rooms->value);

    const std::optional<Session::Prefs> prefs = co_await session->loadPrefs();
    if (!current())
        co_return;
    // The service has no list yet: give it ours (this user's local list, else the default).
    if (prefs && !prefs->pinnedBots && !m_bots.isEmpty()) {
        const QStringList ids = pinnedIDs();
        co_await session->setPinnedBots(ids);
    }
}

BoundTask SidebarModel::reloadBots()
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    auto bots = co_await session->request<std::optional<QList<Bot>>>(endpoints::bots);
    if (bots && bots->value)
        setBots(*bots->value);
}

void SidebarModel::workingBotsChanged()
{
    if (!m_session)
        return;
    const QSet<QString> now = m_session->workingBots();
    const QSet<QString> before = std::exchange(m_lastWorking, now);
    // A bot that stopped working has a new last message to show.
    for (const QString &id : before) {
        if (!now.contains(id)) {
            queueReload();
            return;
        }
    }
}

void SidebarModel::queueReload()
{
    // A flood of presence events asks for many reloads; one answer after the last of them covers
    // them all. So one reload runs at a time, and whatever asks meanwhile waits for one more.
    if (m_reloading) {
        m_reloadAgain = true;
        return;
    }
    m_reloading = true;
    runReloads();
}

BoundTask SidebarModel::runReloads()
{
    do {
        m_reloadAgain = false;
        co_await reloadBots();
    } while (m_reloadAgain);
    m_reloading = false;
}
