#pragma once
// Optimistic sends: what the user sent, shown at once, until the server's own copy of the message
// is in the window's list.

#include "client/models.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// A message counts as the user's own when its role is exactly "user", or, with no role, when it
// has a user id and no bot id. Every chat surface applies this one rule.
bool isUserMessage(const Message &message);

// A send of the user's that the server refused and that the chat still shows: its pending row,
// marked "failed". It was never stored, so it answers nothing and takes no reactions.
bool isFailedSend(const Message &message);

// Drawn as the signed-in user's own where others write too (a room): a pending send, or a user
// message whose user id is `myID`. A teammate's message is a user message, but not the user's.
bool isOwnMessage(const Message &message, const QString &myID);

struct PendingSend {
    // The optimistic row shown while the send is under way.
    Message message;
    // The ids of every message in the list when the send was made: none of them can be its echo.
    QSet<QString> old;

    // The pending row for a send of `content` made while `current` was shown: id "pending-" and
    // a fresh UUID, role "user", status "sending", kind "text". An empty attachment list is
    // stored as absent.
    static PendingSend make(const QString &content, const QString &clientId, const QList<Attachment> &attachments,
                            const std::optional<JSON> &replyToPreview, const QList<Message> &current);

    // Whether a message of `messages` is the server's copy of this send.
    bool isEchoedIn(const QList<Message> &messages) const;

    // The rows to show: the stored messages in order, then each pending message that has no
    // echo yet, in the order sent.
    static QList<Message> reconcile(const QList<Message> &messages, const QList<PendingSend> &pending);

    friend bool operator==(const PendingSend &, const PendingSend &) = default;
};
