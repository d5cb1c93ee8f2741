#include "conversation/pendingsend.h"

#include <QUuid>

#include <algorithm>

bool isUserMessage(const Message &message)
{
    if (message.role)
        return *message.role == QLatin1String("user");
    return !message.botId && message.userId.has_value();
}

bool isFailedSend(const Message &message)
{
    return isUserMessage(message) && message.status == QLatin1String("failed")
           && message.id.startsWith(QLatin1String("pending-"));
}

bool isOwnMessage(const Message &message, const QString &myID)
{
    if (!isUserMessage(message))
        return false;
    if (message.id.startsWith(QLatin1String("pending-")))
        return true;
    return !myID.isEmpty() && message.userId && *message.userId == myID;
}

PendingSend PendingSend::make(const QString &content, const QString &clientId, const QList<Attachment> &attachments,
                              const std::optional<JSON> &replyToPreview, const QList<Message> &current)
{
    PendingSend send;
    Message &m = send.message;
    m.id = QStringLiteral("pending-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m.role = QStringLiteral("user");
    m.content = content;
    m.status = QStringLiteral("sending");
    m.kind = QStringLiteral("text");
    m.replyToPreview = replyToPreview;
    if (!attachments.isEmpty())
        m.attachments = attachments;
    m.clientId = clientId;
    send.old.reserve(current.size());
    for (const Message &existing : current)
        send.old.insert(existing.id);
    return send;
}

bool PendingSend::isEchoedIn(const QList<Message> &messages) const
{
    return std::any_of(messages.cbegin(), messages.cend(), [this](const Message &m) {
        if (!isUserMessage(m) || old.contains(m.id))
            return false;
        // Client ids tell two sends of the same text apart; without them only the text can.
        const bool sameText = (message.clientId && m.clientId) ? *message.clientId == *m.clientId
                                                               : message.content == m.content;
        if (!sameText)
            return false;
        return !(message.userId && m.userId) || *message.userId == *m.userId;
    });
}

QList<Message> PendingSend::reconcile(const QList<Message> &messages, const QList<PendingSend> &pending)
{
    QList<Message> rows = messages;
    for (const PendingSend &send : pending) {
        if (!send.isEchoedIn(messages))
            rows.append(send.message);
    }
    return rows;
}
