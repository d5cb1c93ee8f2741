#include "session/directory.h"

#include "client/endpoints.h"
#include "session/eventstream.h"
#include "session/session.h"

#include <QPointer>

Directory::Directory(Session *session) : QObject(session), m_session(session)
{
    m_lastWorking = session->board()->workingBots();
    connect(session->board(), &Board::workingBotsChanged, this, &Directory::workingBotsChanged);
}

Directory::~Directory()
{
    // Whoever joined a load that will not come back goes on (and finds its session gone).
    m_botsInFlight = 0;
    m_roomsInFlight = 0;
    emit botsLoadEnded();
    emit roomsLoadEnded();
}

std::optional<Bot> Directory::bot(const QString &id) const
{
    for (const Bot &b : m_bots) {
        if (b.id == id)
            return b;
    }
    return std::nullopt;
}

std::optional<Room> Directory::room(const QString &id) const
{
    for (const Room &r : m_rooms) {
        if (r.id == id)
            return r;
    }
    return std::nullopt;
}

void Directory::setBots(QList<Bot> bots)
{
    if (m_bots != bots) {
        m_bots = std::move(bots);
        emit botsChanged();
    }
    emit botsAssigned();
}

void Directory::setRooms(QList<Room> rooms)
{
    if (m_rooms == rooms)
        return;
    m_rooms = std::move(rooms);
    emit roomsChanged();
}

QCoro::Task<bool> Directory::loadBots()
{
    QPointer<Directory> self(this);
    Session *session = m_session;
    const Account::Owner asker = session->account()->owner();
    const quint64 ticket = ++m_botsStarted;
    const quint64 epoch = m_epoch;
    ++m_botsInFlight;
    auto reply = co_await api::bots(*session->api());
    if (!self)
        co_return false;
    if (epoch == m_epoch)
        --m_botsInFlight;
    const bool answered = reply && reply->value && session->account()->owner() == asker;
    if (answered && ticket >= m_botsStored) {
        m_botsStored = ticket;
        m_botsLoaded = true;
        setBots(*reply->value);
    }
    emit botsLoadEnded();
    co_return answered;
}

QCoro::Task<> Directory::loadRooms()
{
    QPointer<Directory> self(this);
    Session *session = m_session;
    const Account::Owner asker = session->account()->owner();
    const quint64 ticket = ++m_roomsStarted;
    const quint64 epoch = m_epoch;
    ++m_roomsInFlight;
    auto reply = co_await api::rooms(*session->api());
    if (!self)
        co_return;
    if (epoch == m_epoch)
        --m_roomsInFlight;
    if (reply && reply->value && session->account()->owner() == asker && ticket >= m_roomsStored) {
        m_roomsStored = ticket;
        m_roomsLoaded = true;
        setRooms(*reply->value);
    }
    emit roomsLoadEnded();
}

QCoro::Task<> Directory::ensureBots()
{
    QPointer<Directory> self(this);
    if (m_botsLoaded)
        co_return;
    if (m_botsInFlight == 0) {
        co_await loadBots();
        co_return;
    }
    // Joined: done once no load of this sign-in is out, whatever they brought. Woken by a callback
    // rather than by awaiting the signal, which two loads can emit before the first delivery.
    Wakeup wakeup;
    wakeup.wakeOnDestroyed(this);
    connect(this, &Directory::botsLoadEnded, wakeup.context(), [&wakeup] { wakeup.wake(); });
    while (self && m_botsInFlight > 0)
        co_await wakeup;
}

QCoro::Task<> Directory::ensureRooms()
{
    QPointer<Directory> self(this);
    if (m_roomsLoaded)
        co_return;
    if (m_roomsInFlight == 0) {
        co_await loadRooms();
        co_return;
    }
    // Joined: done once no load of this sign-in is out, whatever they brought. Woken by a callback
    // rather than by awaiting the signal, which two loads can emit before the first delivery.
    Wakeup wakeup;
    wakeup.wakeOnDestroyed(this);
    connect(this, &Directory::roomsLoadEnded, wakeup.context(), [&wakeup] { wakeup.wake(); });
    while (self && m_roomsInFlight > 0)
        co_await wakeup;
}

void Directory::clear()
{
    // Loads out now belong to the sign-in that ended: the session's owner check drops what they
    // bring, and nobody joins them any more.
    ++m_epoch;
    m_botsInFlight = 0;
    m_roomsInFlight = 0;
    m_botsLoaded = false;
    m_roomsLoaded = false;
    setBots({});
    setRooms({});
}

void Directory::workingBotsChanged()
{
    const QSet<QString> now = m_session->board()->workingBots();
    const QSet<QString> before = std::exchange(m_lastWorking, now);
    // A bot that stopped working has a new last message to show.
    for (const QString &id : before) {
        if (!now.contains(id)) {
            queueBotsReload();
            return;
        }
    }
}

void Directory::queueBotsReload()
{
    // A flood of presence events asks for many reloads; one answer after the last of them covers
    // them all. A load out already may have been answered before the bot stopped, so it does not
    // count.
    if (m_reloading) {
        m_reloadAgain = true;
        return;
    }
    m_reloading = true;
    runReloads();
}

BoundTask Directory::runReloads()
{
    do {
        m_reloadAgain = false;
        co_await loadBots();
    } while (m_reloadAgain);
    m_reloading = false;
}
