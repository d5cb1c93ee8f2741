#include "app/sidebarmodel.h"

#include "session/directory.h"
#include "session/session.h"

// ---- Lists ---------------------------------------------------------------------------------

SidebarModel::SidebarModel(Session *session, QObject *parent) : QObject(parent), m_session(session)
{
    m_together = session->phase() == Session::Phase::ready;
    // The session's directory is the one copy of the lists: a sidebar shows what it holds now
    // and follows every load of it, whoever asked.
    Directory *directory = session->directory();
    m_bots = directory->bots();
    m_rooms = directory->rooms();
    connect(directory, &Directory::botsChanged, this, [this, directory] { setBots(directory->bots()); });
    connect(directory, &Directory::roomsChanged, this, [this, directory] { setRooms(directory->rooms()); });
}

Session *SidebarModel::session() const
{
    return m_session;
}

QStringList SidebarModel::pinnedIDs() const
{
    return m_session->account()->pinnedIDs(m_bots);
}

void SidebarModel::togglePin(const QString &id)
{
    m_session->account()->togglePin(id, m_bots);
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
    Session *session = m_session;
    const quint64 generation = m_loadGeneration;
    auto current = [&] { return m_loadGeneration == generation; };

    // Through the directory, which the board keeps up to date once loaded: only what this sign-in
    // never loaded is asked for, a load already out (the start-up load, another window's sidebar)
    // is joined, and what comes back reaches this model through the directory's signals.
    Directory *directory = session->directory();
    if (m_together) {
        // Made for a signed-in session: both lists are wanted for its first picture, so both go
        // out now, side by side.
        QCoro::Task<> bots = directory->ensureBots();
        QCoro::Task<> rooms = directory->ensureRooms();
        co_await bots;
        if (!current())
            co_return;
        co_await rooms;
    } else {
        co_await directory->ensureBots();
        if (!current())
            co_return;
        co_await directory->ensureRooms();
    }
    if (!current())
        co_return;

    const std::optional<Account::Prefs> prefs = co_await session->account()->loadPrefs();
    if (!current())
        co_return;
    // The service has no list yet: give it ours (this user's local list, else the default).
    if (prefs && !prefs->pinnedBots && !m_bots.isEmpty()) {
        const QStringList ids = pinnedIDs();
        co_await session->account()->setPinnedBots(ids);
    }
}

BoundTask SidebarModel::reloadBots()
{
    co_await m_session->directory()->loadBots();
}

bool SidebarModel::reloading() const
{
    return m_session->directory()->reloadingBots();
}

bool SidebarModel::reloadQueued() const
{
    return m_session->directory()->botsReloadQueued();
}
