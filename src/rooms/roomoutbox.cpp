#include "rooms/roomoutbox.h"

#include "client/endpoints.h"
#include "session/session.h"

#include <QJsonArray>

#include <algorithm>

RoomOutbox *RoomOutbox::of(Session *session)
{
    if (!session)
        return nullptr;
    if (auto *existing = session->findChild<RoomOutbox *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new RoomOutbox(session);
}

RoomOutbox::RoomOutbox(Session *session) : QObject(session), m_session(session)
{
    // Nothing of one user's drafts outlives their session.
    connect(session->account(), &Account::localReset, this, &RoomOutbox::reset);
}

QList<PendingSend> RoomOutbox::sends(const QString &roomId) const
{
    return m_rooms.value(roomId);
}

std::optional<PendingSend> RoomOutbox::failedSend(const QString &roomId, const QString &pendingId) const
{
    for (const PendingSend &p : m_rooms.value(roomId))
        if (p.message.id == pendingId && isFailedSend(p.message))
            return p;
    return std::nullopt;
}

void RoomOutbox::post(const QString &roomId, const PendingSend &row, const QString &text,
                      const QList<Attachment> &attachments)
{
    m_rooms[roomId].append(row);
    emit changed(roomId);
    send(roomId, row.message.id, text, attachments);
}

void RoomOutbox::remove(const QString &roomId, const QString &pendingId)
{
    const auto it = m_rooms.find(roomId);
    if (it == m_rooms.end())
        return;
    const qsizetype before = it->size();
    it->erase(std::remove_if(it->begin(), it->end(), [&](const PendingSend &p) { return p.message.id == pendingId; }),
              it->end());
    const bool gone = it->size() != before;
    if (it->isEmpty())
        m_rooms.erase(it);
    if (gone)
        emit changed(roomId);
}

void RoomOutbox::reset()
{
    ++m_generation;
    const QStringList rooms = m_rooms.keys();
    m_rooms.clear();
    for (const QString &room : rooms)
        emit changed(room);
}

BoundTask RoomOutbox::send(QString roomId, QString pendingId, QString text, QList<Attachment> attachments)
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    const quint64 generation = m_generation;
    QJsonObject body{{QStringLiteral("content"), text}};
    if (!attachments.isEmpty()) {
        QJsonArray ids;
        for (const Attachment &a : std::as_const(attachments))
            if (a.id)
                ids.append(*a.id);
        body.insert(QStringLiteral("attachment_ids"), ids);
    }
    ++m_running;
    auto reply = co_await session->request<Sent>(endpoints::roomMessages(roomId), "POST", body);
    --m_running;
    if (!session || generation != m_generation)
        co_return;
    const auto it = m_rooms.find(roomId);
    PendingSend *row = nullptr;
    if (it != m_rooms.end())
        for (PendingSend &p : *it)
            if (p.message.id == pendingId)
                row = &p;
    // Gone meanwhile: nothing is left to show.
    if (!row)
        co_return;
    if (!reply) {
        row->message.status = QStringLiteral("failed");
        row->message.error = reply.error().description();
        const PendingSend kept = *row;
        emit changed(roomId);
        emit failed(roomId, kept);
        co_return;
    }
    const PendingSend sent = *row;
    emit posted(roomId, sent, reply->value);
    remove(roomId, pendingId);
}
