#include "rooms/roomconversation.h"

#include "chat/liveevents.h"
#include "client/endpoints.h"
#include "client/origin.h"
#include "rooms/roomrules.h"

#include <QJsonArray>
#include <QUuid>

#include <algorithm>

namespace {

// Counts a task while it runs; quiet when its owner has gone.
class Running {
public:
    explicit Running(int *counter, QObject *owner) : m_counter(counter), m_owner(owner) { ++*m_counter; }
    ~Running()
    {
        if (m_owner)
            --*m_counter;
    }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

private:
    int *m_counter;
    QPointer<QObject> m_owner;
};

QSet<QString> idsOf(const QList<Message> &messages)
{
    QSet<QString> ids;
    ids.reserve(messages.size());
    for (const Message &m : messages)
        ids.insert(m.id);
    return ids;
}

} // namespace

RoomConversation::RoomConversation(Session *session, const QString &roomId, QObject *parent)
    : QObject(parent), m_session(session), m_roomID(roomId)
{
    if (session) {
        // The signed-in user decides the edit right and which rows are the user's own.
        connect(session, &Session::meChanged, this, &RoomConversation::changed);
    }
}

RoomConversation::~RoomConversation()
{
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

QList<Message> RoomConversation::rows() const
{
    QList<Message> out = PendingSend::reconcile(m_messages, m_outgoing);
    out.erase(std::remove_if(out.begin(), out.end(), [](const Message &m) { return !roomrules::isShown(m); }),
              out.end());
    return out;
}

std::optional<QString> RoomConversation::myID() const
{
    if (m_session && m_session->me() && m_session->me()->user)
        return m_session->me()->user->id;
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
    m_room.reset();
    m_messages.clear();
    m_outgoing.clear();
    m_error.reset();
    m_bots = roomrules::keyed(session->bots());
    emit changed();

    auto bots = co_await session->request<std::optional<QList<Bot>>>(endpoints::bots);
    if (!session)
        co_return;
    // A failure keeps the session's bots.
    if (bots && bots->value) {
        m_bots = roomrules::keyed(*bots->value);
        emit changed();
    }
    co_await loadRoom();
    co_await follow();
}

BoundTask RoomConversation::loadRoom()
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Running running(&m_running, this);
    auto reply = co_await session->request<std::optional<Room>>(endpoints::room(m_roomID));
    if (!session)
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
    auto reply = co_await session->request<QList<Message>>(messagesPath());
    if (!session)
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
    if (k < m_messages.size())
        m_messages.resize(k);
    m_messages.append(page);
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

    auto *owner = new QObject(this);
    m_liveOwner = owner;
    // Named before the wait: GCC 12 destroys closures made inside a co_await expression twice.
    Session::StreamOpen onOpen = [this](bool fresh) { return opened(fresh); };
    Session::StreamEvent onEvent = [this](SSEParser::Event event) { return handleEvent(std::move(event)); };
    Session::StreamFailure onFailure = [this]() { return failed(); };
    co_await session->stream(QStringLiteral("room_id=") + queryValue(m_roomID), std::move(onOpen),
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
        co_await loadMessages();
}

QCoro::Task<> RoomConversation::failed()
{
    // A room whose first page failed keeps trying as the stream retries.
    if (m_messages.isEmpty())
        co_await loadMessages();
}

QCoro::Task<> RoomConversation::handleEvent(SSEParser::Event event)
{
    QPointer<RoomConversation> self(this);
    const QString data = event.text();
    if (event.event == QLatin1String("changed")) {
        if (namesRoom(data, m_roomID))
            co_await loadRoom();
        if (!self)
            co_return;
        if (namesMessages(data))
            co_await loadMessages();
        if (!self)
            co_return;
    }
    // Stored messages arrive with snake_case keys, like every other reply.
    const bool reload = applyEvent(m_messages, event.event, data, KeyStyle::SnakeCase);
    emit changed();
    if (reload)
        co_await loadMessages();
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
    m_outgoing.append(row);
    emit changed();
    post(text, attachments, row);
}

void RoomConversation::answerConfirm(bool add)
{
    m_confirm.clear();
    emit changed();
    if (add)
        send(true);
}

BoundTask RoomConversation::post(QString text, QList<Attachment> attachments, PendingSend row)
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Running running(&m_running, this);
    QJsonObject body{{QStringLiteral("content"), text}};
    if (!attachments.isEmpty()) {
        QJsonArray ids;
        for (const Attachment &a : std::as_const(attachments))
            if (a.id)
                ids.append(*a.id);
        body.insert(QStringLiteral("attachment_ids"), ids);
    }
    auto reply = co_await session->request<Sent>(endpoints::roomMessages(m_roomID), "POST", body);
    if (!session)
        co_return;
    const QString rowId = row.message.id;
    m_outgoing.erase(std::remove_if(m_outgoing.begin(), m_outgoing.end(),
                                    [&](const PendingSend &p) { return p.message.id == rowId; }),
                     m_outgoing.end());
    if (!reply) {
        if (m_draft.isEmpty()) {
            m_draft = text;
            m_files = attachments;
        }
        m_error = reply.error().description();
        emit changed();
        co_return;
    }
    QSet<QString> present = idsOf(m_messages);
    QList<Message> arrived{reply->value.message};
    arrived.append(reply->value.replies);
    for (const Message &m : std::as_const(arrived)) {
        if (present.contains(m.id))
            continue;
        present.insert(m.id);
        m_messages.append(m);
    }
    emit changed();
    // A mention may have brought bots in: the members and the messages catch up.
    if (text.contains(QLatin1Char('@'))) {
        co_await loadRoom();
        co_await loadMessages();
    }
}
