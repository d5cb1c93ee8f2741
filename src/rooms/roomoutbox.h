#pragma once
// The user's room sends, kept apart from any one room screen. A post goes on when its room is
// left, and a send the service refused stays with its room, marked failed, until the user puts it
// back into the composer or dismisses it, also after leaving the room and coming back. A screen
// that shows the room when the answer comes decides what happens to the text (an empty composer
// takes it back); otherwise the failed row waits for the user's return.
//
// One per session, made on first use and owned by it. A sign-out (any local reset) drops every
// send, and an answer that arrives after it is dropped too.

#include "client/models.h"
#include "conversation/pendingsend.h"
#include "platform/boundtask.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class Session;

class RoomOutbox : public QObject {
    Q_OBJECT
public:
    // The reply of a post.
    struct Sent {
        static constexpr const char *typeName = "MacRoomView.Sent";
        Message message;
        QList<Message> replies;
        static constexpr auto fields()
        {
            return std::tuple{field("message", &Sent::message), field("replies", &Sent::replies)};
        }
    };

    // The session's outbox; null without a session.
    static RoomOutbox *of(Session *session);

    // The room's sends under way and those that failed, in the order sent.
    QList<PendingSend> sends(const QString &roomId) const;
    // A failed send of the room by its pending id.
    std::optional<PendingSend> failedSend(const QString &roomId, const QString &pendingId) const;

    // Shows `row` in its room at once and posts `text` with the ids of `attachments`.
    void post(const QString &roomId, const PendingSend &row, const QString &text, const QList<Attachment> &attachments);
    // Drops a send from its room (put back, dismissed, or taken back by the screen that saw it fail).
    void remove(const QString &roomId, const QString &pendingId);

    // Posts whose answer has not come (tests).
    int postsRunning() const { return m_running; }

signals:
    // The room's sends changed.
    void changed(const QString &roomId);
    // A post was stored; its row leaves the room's sends right after.
    void posted(const QString &roomId, const PendingSend &row, const RoomOutbox::Sent &sent);
    // A post failed; its row (marked failed, with the failure's text) stays in the room's sends
    // until someone removes it.
    void failed(const QString &roomId, const PendingSend &row);

private:
    explicit RoomOutbox(Session *session);
    BoundTask send(QString roomId, QString pendingId, QString text, QList<Attachment> attachments);
    void reset();

    QPointer<Session> m_session;
    QHash<QString, QList<PendingSend>> m_rooms;
    // Moved on by each reset: an answer to a post made before it belongs to nobody.
    quint64 m_generation = 0;
    int m_running = 0;
};
