#include "rooms/roomconversation.h"

#include "client/endpoints.h"
#include "client/origin.h"
#include "composer/draftstore.h"
#include "conversation/liveevents.h"
#include "conversation/mentions.h"
#include "platform/running.h"
#include "rooms/roomrules.h"
#include "session/directory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QUuid>

#include <algorithm>

namespace {

QSet<QString> idsOf(const QList<Message> &messages)
{
    QSet<QString> ids;
    ids.reserve(messages.size());
    for (const Message &m : messages)
        ids.insert(m.id);
    return ids;
}

// The message a live event speaks of.
std::optional<QString> eventMessageId(const QString &kind, const QString &data)
{
    const QJsonValue id = QJsonDocument::fromJson(data.toUtf8())
                              .object()
                              .value(kind == QLatin1String("message.new") ? QLatin1String("id")
                                                                          : QLatin1String("message_id"));
    return id.isString() ? std::optional(id.toString()) : std::nullopt;
}

} // namespace

RoomConversation::RoomConversation(Session *session, const QString &roomId, QObject *parent)
    : QObject(parent), m_session(session), m_roomID(roomId), m_outbox(RoomOutbox::of(session))
{
    if (DraftStore *drafts = DraftStore::of(session)) {
        const DraftStore::Draft d = drafts->draft(DraftStore::roomKey(roomId));
        m_draft = d.text;
        m_files = d.files;
        m_caret = d.caret;
        m_restoredCaret = d.caret;
        m_draftGen = drafts->generation();
    }
    if (session) {
        // The signed-in user decides the edit right and which rows are the user's own.
        connect(session->account(), &Account::meChanged, this, &RoomConversation::changed);
        // The bots are the session directory's: its list, keyed, whoever loaded it.
        connect(session->directory(), &Directory::botsChanged, this, [this] {
            if (m_session) {
                m_bots = roomrules::keyed(m_session->directory()->bots());
                emit changed();
            }
        });
        // The board's news: a changed room is read again, a deleted one closed.
        connect(session->board(), &Board::roomsVersionChanged, this, [this] {
            if (m_started && !m_closed)
                queueReload(true, false);
        });
        connect(session->board(), &Board::deletedChanged, this, &RoomConversation::deletedChanged);
    }
    if (m_outbox) {
        connect(m_outbox, &RoomOutbox::changed, this, [this](const QString &room) {
            if (room == m_roomID)
                emit changed();
        });
        connect(m_outbox, &RoomOutbox::posted, this, &RoomConversation::posted);
        connect(m_outbox, &RoomOutbox::failed, this, &RoomConversation::sendFailed);
    }
}

RoomConversation::~RoomConversation()
{
    // What the user wrote here comes back when the room is shown again.
    if (DraftStore *drafts = DraftStore::of(m_session))
        drafts->keep(DraftStore::roomKey(m_roomID), {m_draft, m_caret, m_files, std::nullopt, false}, m_draftGen);
    // Ends the room's stream; tasks waiting on requests find this gone and end there.
    delete m_liveOwner.data();
}

void RoomConversation::start()
{
    if (m_started)
        return;
    m_started = true;
    load();
}

void RoomConversation::askPeople()
{
    if (m_peopleAsked)
        return;
    m_peopleAsked = true;
    loadPeople();
}

void RoomConversation::deletedChanged()
{
    const std::optional<Board::Deleted> deleted = m_session ? m_session->board()->deleted() : std::nullopt;
    if (!deleted || deleted->what != u"room" || deleted->id != m_roomID || m_closed)
        return;
    // The room is gone: its stream stops, nothing reloads it, and nothing of it stays shown.
    m_closed = true;
    delete m_liveOwner.data();
    m_room.reset();
    m_messages.clear();
    m_hasMore = false;
    emit closedChanged();
    emit changed();
}

// ---- State -----------------------------------------------------------------------------------

void RoomConversation::setDraft(const QString &draft)
{
    if (draft == m_draft)
        return;
    m_draft = draft;
    m_confirm.clear();
    emit changed();
}

void RoomConversation::setFiles(const QList<Attachment> &files)
{
    if (files == m_files)
        return;
    m_files = files;
    emit changed();
}

void RoomConversation::setError(std::optional<QString> error)
{
    if (error == m_error)
        return;
    m_error = std::move(error);
    emit changed();
}

// ---- Derived ---------------------------------------------------------------------------------

QList<Bot> RoomConversation::members() const
{
    return roomrules::members(m_room, m_bots);
}

QList<Bot> RoomConversation::addable() const
{
    const bool canEdit = m_room && m_session && m_session->canEdit(*m_room);
    return roomrules::addable(m_room, canEdit, m_bots);
}

QList<PendingSend> RoomConversation::outgoing() const
{
    return m_outbox ? m_outbox->sends(m_roomID) : QList<PendingSend>();
}

QList<Message> RoomConversation::rows() const
{
    return roomrules::rows(m_messages, outgoing());
}

std::optional<QString> RoomConversation::myID() const
{
    if (m_session && m_session->account()->me() && m_session->account()->me()->user)
        return m_session->account()->me()->user->id;
    return std::nullopt;
}

QString RoomConversation::messagesPath(const QString &suffix) const
{
    return endpoints::roomMessages(m_roomID) + QStringLiteral("?limit=") + QString::number(pageSize) + suffix;
}

bool RoomConversation::hasMoreHeader(const HttpResponse &response)
{
    return response.header("x-has-more") == "true";
}

bool RoomConversation::namesRoom(const QString &data, const QString &roomId)
{
    return data.contains(QLatin1String("\"what\":\"room\"")) && data.contains(roomId);
}

bool RoomConversation::namesMessages(const QString &data)
{
    return data.contains(QLatin1String("\"what\":\"message\""));
}

// ---- Loading ---------------------------------------------------------------------------------

BoundTask RoomConversation::load()
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Running running(&m_running, this);
    // The room's sends stay: they belong to the outbox, which outlives this screen.
    m_room.reset();
    m_messages.clear();
    m_error.reset();
    m_bots = roomrules::keyed(session->directory()->bots());
    emit changed();

    // The room asks for the bots afresh, through the directory, so the answer is everyone's; a
    // failure keeps the list.
    co_await session->directory()->loadBots();
    if (!session)
        co_return;
    co_await loadRoom();
    co_await follow();
}

BoundTask RoomConversation::loadPeople()
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Running running(&m_running, this);
    auto team = co_await session->request<std::optional<QList<Teammate>>>(endpoints::team);
    // Without them a teammate's row that names no speaker reads "Teammate".
    if (!session || !team || !team->value)
        co_return;
    QHash<QString, QString> people;
    for (const Teammate &t : *team->value)
        if (t.name && !people.contains(t.id))
            people.insert(t.id, *t.name);
    m_people = std::move(people);
    emit changed();
}

BoundTask RoomConversation::loadRoom()
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Running running(&m_running, this);
    auto reply = co_await session->request<std::optional<Room>>(endpoints::room(m_roomID));
    if (!session || m_closed)
        co_return;
    if (!reply) {
        m_error = reply.error().description();
    } else {
        m_room = reply->value;
    }
    emit changed();
}

BoundTask RoomConversation::loadMessages()
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Running running(&m_running, this);
    const quint64 asked = m_liveSerial;
    ++m_pagesInFlight;
    auto reply = co_await session->request<QList<Message>>(messagesPath());
    --m_pagesInFlight;
    const auto forget = qScopeGuard([this] {
        // No page asked for before now is left to undo an event.
        if (m_pagesInFlight == 0)
            m_live.clear();
    });
    if (!session || m_closed)
        co_return;
    if (!reply) {
        m_error = reply.error().description();
        emit changed();
        co_return;
    }
    const QList<Message> &page = reply->value;
    const QSet<QString> ids = idsOf(page);
    qsizetype k = 0;
    while (k < m_messages.size() && !ids.contains(m_messages.at(k).id))
        ++k;
    // Only when nothing older than the page stays does the header speak for the list.
    if (k == 0)
        m_hasMore = hasMoreHeader(reply->response);

    // Events applied since the page was asked for are newer than it: their messages keep the
    // version the events made, and messages they brought stay after the page.
    QHash<QString, qsizetype> current;
    QList<Message> arrived;
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        const Message &m = m_messages.at(i);
        const auto mark = m_live.constFind(m.id);
        if (mark == m_live.constEnd() || mark->serial <= asked)
            continue;
        current.insert(m.id, i);
        if (mark->added && !ids.contains(m.id))
            arrived.append(m);
    }
    const QSet<QString> arrivedIds = idsOf(arrived);
    QList<Message> merged;
    merged.reserve(k + page.size() + arrived.size());
    for (qsizetype i = 0; i < k; ++i)
        if (!arrivedIds.contains(m_messages.at(i).id))
            merged.append(m_messages.at(i));
    for (const Message &m : page) {
        const auto at = current.constFind(m.id);
        merged.append(at == current.constEnd() ? m : m_messages.at(*at));
    }
    merged.append(arrived);
    m_messages = std::move(merged);
    m_error.reset();
    emit changed();
}

void RoomConversation::loadOlder()
{
    if (!m_hasMore || m_loadingOlder || m_messages.isEmpty())
        return;
    m_loadingOlder = true;
    emit changed();
    fetchOlder(m_messages.first());
}

BoundTask RoomConversation::fetchOlder(Message before)
{
    QPointer<Session> session = m_session;
    if (!session) {
        m_loadingOlder = false;
        co_return;
    }
    Running running(&m_running, this);
    auto reply = co_await session->request<QList<Message>>(
        messagesPath(QStringLiteral("&before=") + queryValue(before.id)));
    m_loadingOlder = false;
    if (!session)
        co_return;
    if (!reply) {
        m_error = reply.error().description();
        emit changed();
        co_return;
    }
    const QSet<QString> present = idsOf(m_messages);
    QList<Message> older;
    for (const Message &m : reply->value)
        if (!present.contains(m.id))
            older.append(m);
    if (!older.isEmpty())
        m_messages = older + m_messages;
    m_hasMore = hasMoreHeader(reply->response);
    emit changed();
}

// ---- Live ------------------------------------------------------------------------------------

BoundTask RoomConversation::follow()
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Running running(&m_running, this);
    co_await loadMessages();
    if (!session)
        co_return;

    if (m_closed)
        co_return;
    auto *owner = new QObject(this);
    m_liveOwner = owner;
    // Named before the wait: GCC 12 destroys closures made inside a co_await expression twice.
    EventStream::OnOpen onOpen = [this](bool fresh) { return opened(fresh); };
    EventStream::OnEvent onEvent = [this](SSEParser::Event event) { return handleEvent(std::move(event)); };
    EventStream::OnFailure onFailure = [this]() { return failed(); };
    co_await session->events()->follow(QStringLiteral("room_id=") + queryValue(m_roomID), std::move(onOpen),
                                       std::move(onEvent), std::move(onFailure), owner);
    if (!session || !m_liveOwner)
        co_return;
    // The service ended the stream (401 or 404): one last look at the room.
    co_await loadMessages();
}

QCoro::Task<> RoomConversation::opened(bool fresh)
{
    // A resumed connection missed nothing.
    if (fresh)
        queueReload(false, true);
    co_return;
}

QCoro::Task<> RoomConversation::failed()
{
    // A room whose first page failed keeps trying as the stream retries.
    if (m_messages.isEmpty())
        queueReload(false, true);
    co_return;
}

QCoro::Task<> RoomConversation::handleEvent(SSEParser::Event event)
{
    const QString data = event.text();
    bool room = false;
    bool messages = false;
    if (event.event == QLatin1String("changed")) {
        room = namesRoom(data, m_roomID);
        messages = namesMessages(data);
    }
    // While a first page is on its way, what this event changes is remembered so the page keeps it.
    const std::optional<QString> id = m_pagesInFlight > 0 ? eventMessageId(event.event, data) : std::nullopt;
    const bool had = id && std::any_of(m_messages.cbegin(), m_messages.cend(), [&](const Message &m) {
                         return m.id == *id;
                     });
    // Stored messages arrive with snake_case keys, like every other reply.
    const bool reload = applyEvent(m_messages, event.event, data, KeyStyle::SnakeCase);
    if (id) {
        LiveMark &mark = m_live[*id];
        mark.serial = ++m_liveSerial;
        mark.added = mark.added || !had;
    }
    emit changed();
    queueReload(room, messages || reload);
    co_return;
}

void RoomConversation::queueReload(bool room, bool messages)
{
    // A flood of events asks for many reloads; one answer after the last of them covers them all.
    // So one reload runs at a time, and whatever asks meanwhile waits for one more.
    if (m_closed)
        return;
    m_roomAgain = m_roomAgain || room;
    m_messagesAgain = m_messagesAgain || messages;
    if (m_reloading || (!m_roomAgain && !m_messagesAgain))
        return;
    m_reloading = true;
    runReloads();
}

BoundTask RoomConversation::runReloads()
{
    while (m_roomAgain || m_messagesAgain) {
        const bool room = std::exchange(m_roomAgain, false);
        const bool messages = std::exchange(m_messagesAgain, false);
        if (room)
            co_await loadRoom();
        if (messages)
            co_await loadMessages();
    }
    m_reloading = false;
}

// ---- Sending ---------------------------------------------------------------------------------

void RoomConversation::send(bool confirmed)
{
    const QString text = m_draft.trimmed();
    if (text.isEmpty() && m_files.isEmpty())
        return;
    const QList<Bot> mentioned = roomrules::mentionedBots(text, addable(), members());
    if (!confirmed && !mentioned.isEmpty() && mentioned != m_confirm) {
        m_confirm = mentioned;
        emit changed();
        return;
    }
    if (!m_outbox)
        return;
    const QList<Attachment> attachments = m_files;
    m_confirm.clear();
    m_draft.clear();
    m_files.clear();

    PendingSend row;
    row.old = idsOf(m_messages);
    row.message.id = QStringLiteral("pending-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    row.message.userId = myID();
    row.message.content = text;
    row.message.status = QStringLiteral("sending");
    row.message.kind = QStringLiteral("text");
    if (!attachments.isEmpty())
        row.message.attachments = attachments;
    // The outbox says it changed, which draws the row.
    m_outbox->post(m_roomID, row, text, attachments);
}

void RoomConversation::answerConfirm(bool add)
{
    m_confirm.clear();
    emit changed();
    if (add)
        send(true);
}

void RoomConversation::posted(const QString &roomId, const PendingSend &row, const Sent &sent)
{
    if (roomId != m_roomID)
        return;
    QSet<QString> present = idsOf(m_messages);
    QList<Message> arrived{sent.message};
    arrived.append(sent.replies);
    for (const Message &m : std::as_const(arrived)) {
        if (present.contains(m.id))
            continue;
        present.insert(m.id);
        m_messages.append(m);
        // A page on its way was asked for before these were stored: it keeps them.
        if (m_pagesInFlight > 0)
            m_live[m.id] = LiveMark{++m_liveSerial, true};
    }
    emit changed();
    // A mention may have brought bots in: the members and the messages catch up.
    if (row.message.content.contains(QLatin1Char('@')))
        queueReload(true, true);
}

void RoomConversation::sendFailed(const QString &roomId, const PendingSend &row)
{
    if (roomId != m_roomID)
        return;
    // Nothing typed since: the text and its attachments go back into the composer, and the row
    // goes. Otherwise the row stays, marked failed, for the user to put back or dismiss.
    if (m_draft.isEmpty() && m_outbox) {
        m_draft = row.message.content;
        // Files attached since stay, after the send's own.
        QList<Attachment> files = row.message.attachments.value_or(QList<Attachment>());
        for (const Attachment &a : std::as_const(m_files))
            if (!files.contains(a))
                files.append(a);
        m_files = files;
        m_outbox->remove(m_roomID, row.message.id);
    }
    m_error = row.message.error;
    emit changed();
}

void RoomConversation::restoreFailed(const QString &pendingId)
{
    const std::optional<PendingSend> failed = m_outbox ? m_outbox->failedSend(m_roomID, pendingId) : std::nullopt;
    if (!failed)
        return;
    // After whatever the composer holds now, so nothing in it is lost either.
    const QString &text = failed->message.content;
    if (m_draft.isEmpty())
        m_draft = text;
    else if (!text.isEmpty())
        m_draft += QLatin1Char('\n') + text;
    for (const Attachment &a : failed->message.attachments.value_or(QList<Attachment>()))
        if (!m_files.contains(a))
            m_files.append(a);
    m_confirm.clear();
    m_outbox->remove(m_roomID, pendingId);
    emit changed();
}

void RoomConversation::dismissFailed(const QString &pendingId)
{
    if (m_outbox && m_outbox->failedSend(m_roomID, pendingId))
        m_outbox->remove(m_roomID, pendingId);
}
