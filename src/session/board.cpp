#include "session/board.h"

#include "platform/timescale.h"
#include "session/directory.h"
#include "session/eventstream.h"
#include "session/session.h"

#include <QPointer>

#include <algorithm>
#include <iterator>

namespace {

// The change kinds, in the order a start-over marks them.
const QString changeKinds[] = {QStringLiteral("bot"), QStringLiteral("thread"), QStringLiteral("room"),
                               QStringLiteral("inbox")};

bool isChangeKind(const QString &what)
{
    return std::find(std::begin(changeKinds), std::end(changeKinds), what) != std::end(changeKinds);
}

// The failures that mean this machine has no network, rather than that the service is away:
// a lost network, or no name resolution at all, which is how a machine without one fails first.
bool meansOffline(const Error &error)
{
    if (error.kind() != Error::Kind::Transport)
        return false;
    switch (error.networkError()) {
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::HostNotFoundError:
        return true;
    default:
        return false;
    }
}

// Payloads read as text would be: invalid UTF-8 becomes U+FFFD instead of failing the event.
QByteArray wellFormed(const QByteArray &bytes)
{
    return bytes.isValidUtf8() ? bytes : QString::fromUtf8(bytes).toUtf8();
}

template <class T>
bool changeTo(T &field, T value)
{
    const bool changed = !(field == value);
    field = std::move(value);
    return changed;
}

} // namespace

Board::Board(Session *session) : QObject(session), m_session(session) {}

// ---- Observed fields -------------------------------------------------------------------------

void Board::setBotsVersion(qint64 v)
{
    if (changeTo(m_botsVersion, v))
        emit botsVersionChanged(v);
}

void Board::setThreadsVersion(qint64 v)
{
    if (changeTo(m_threadsVersion, v))
        emit threadsVersionChanged(v);
}

void Board::setRoomsVersion(qint64 v)
{
    if (changeTo(m_roomsVersion, v))
        emit roomsVersionChanged(v);
}

void Board::setDeleted(std::optional<Deleted> deleted)
{
    if (changeTo(m_deleted, std::move(deleted)))
        emit deletedChanged();
}

void Board::setPending(QSet<QString> pending)
{
    if (changeTo(m_pending, std::move(pending)))
        emit pendingChanged();
}

void Board::setWorkingBots(QSet<QString> bots)
{
    if (changeTo(m_workingBots, std::move(bots)))
        emit workingBotsChanged();
}

// ---- The stream -------------------------------------------------------------------------------

QCoro::Task<> Board::connectBoard(QObject *owner)
{
    QPointer<Board> self(this);
    co_await streamBoard(QStringLiteral("board=1"), owner);
    if (self && m_session->connection() != Session::Connection::online)
        m_session->setConnection(Session::Connection::online);
}

QCoro::Task<> Board::streamBoard(QString query, QObject *owner)
{
    // The loop calls its hooks only while the session's streams live, and with them this board,
    // so they may hold it plainly.
    return m_session->events()->follow(
        std::move(query), [this](bool fresh) { return streamOpened(fresh); },
        [this](SSEParser::Event event) {
        // Read in place: the loop holds on to its event, and with it these bytes, until the
        // handler's task is done.
        const QByteArrayView data = event.dataView();
        return handle(std::move(event.event), QByteArray::fromRawData(data.data(), data.size()));
        },
        [this] { return streamFailed(); }, owner);
}

QCoro::Task<> Board::streamOpened(bool fresh)
{
    if (m_session->connection() != Session::Connection::online)
        m_session->setConnection(Session::Connection::online);
    // The counters move on every open. What happened while a resumed stream was away is
    // reloaded through them; a fresh one has missed nothing the directory's lists hold (they
    // were loaded for this sign-in, and a reset marks its own reload), so it fills only what
    // they lack.
    for (const QString &kind : changeKinds)
        markKind(kind, !fresh);
    if (!fresh)
        co_return;
    setWorkingBots({});
    if (const auto reset = onBoardReset)
        reset();
    co_await m_session->account()->loadPrefs();
}

QCoro::Task<> Board::handle(QString name, QByteArray data)
{
    if (name == u"reset") {
        for (const QString &kind : changeKinds)
            markPending(kind);
        if (const auto reset = onBoardReset)
            reset();
        co_await m_session->account()->loadPrefs();
    } else if (name == u"prefs") {
        const auto frame = decodeJsonText<Frame<Account::Prefs>>(wellFormed(data), KeyStyle::SnakeCase);
        if (frame && frame->data.pinnedBots)
            m_session->account()->setPinnedBotsField(frame->data.pinnedBots);
    } else if (name == u"inbox") {
        markPending(QStringLiteral("inbox"));
    } else if (name == u"presence") {
        const auto frame = decodeJsonText<Frame<Presence>>(wellFormed(data), KeyStyle::Literal);
        if (!frame)
            co_return;
        QSet<QString> working = m_workingBots;
        if (frame->data.state == u"working")
            working.insert(frame->data.bot_id);
        else
            working.remove(frame->data.bot_id);
        setWorkingBots(std::move(working));
    } else if (name == u"device_job") {
        // Read by the device-job store, which decodes the job itself.
        if (const auto hook = onDeviceJob)
            hook(QString::fromUtf8(data));
    } else if (name == u"changed") {
        const auto frame = decodeJsonText<Frame<Changed>>(wellFormed(data), KeyStyle::Literal);
        if (!frame || !isChangeKind(frame->data.what))
            co_return;
        const Changed &changed = frame->data;
        if (changed.op == u"delete" && changed.id)
            setDeleted(Deleted{changed.what, *changed.id});
        markPending(changed.what);
    }
}

QCoro::Task<> Board::streamFailed()
{
    const std::optional<Error> &error = m_session->events()->lastError;
    const Session::Connection state = error && meansOffline(*error) ? Session::Connection::offline
                                                                    : Session::Connection::reconnecting;
    if (m_session->connection() != state)
        m_session->setConnection(state);
    co_return;
}

void Board::markPending(const QString &kind)
{
    markKind(kind, true);
}

void Board::markKind(const QString &kind, bool reload)
{
    if (reload)
        m_reloads.insert(kind);
    if (m_pending.contains(kind))
        return; // the flush already scheduled covers this mark
    QSet<QString> pending = m_pending;
    pending.insert(kind);
    setPending(std::move(pending));
    // Not tied to the stream that marked: a refresh outlives a reconnection.
    flushPending(kind);
}

QCoro::Task<> Board::flushPending(QString kind)
{
    QPointer<Board> self(this);
    co_await pauseFor(timescale::ms(250), this);
    if (!self)
        co_return;
    // Out of pending before the reload, so a mark during a slow reload schedules another.
    QSet<QString> pending = m_pending;
    pending.remove(kind);
    setPending(std::move(pending));
    const bool reload = m_reloads.remove(kind);
    if (kind == u"bot") {
        setBotsVersion(m_botsVersion + 1);
        if (reload)
            co_await m_session->directory()->loadBots();
        else
            co_await m_session->directory()->ensureBots();
    } else if (kind == u"thread") {
        setThreadsVersion(m_threadsVersion + 1);
    } else if (kind == u"room") {
        setRoomsVersion(m_roomsVersion + 1);
        // Apart, not in one conditional: GCC 12 loses the awaited temporary of a ?: in co_await.
        if (reload)
            co_await m_session->directory()->loadRooms();
        else
            co_await m_session->directory()->ensureRooms();
    } else {
        co_await m_session->loadNeeds();
    }
}
