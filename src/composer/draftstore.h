#pragma once
// What the user wrote and has not sent, per conversation, while the client runs: each bot chat
// and each room gets its own text, caret, attachments and reply target back when shown again, and
// never another's. One per session, made on first use and owned by it; it holds the most recently
// left conversations only, in memory only. The drafts are one user's: a sign-out the user chose
// forgets them all, while one the service forced (a 401, an expired cookie) keeps them, with what
// the conversations open at the time still hold, for that user's next sign-in in this run;
// another user signing in forgets them.

#include "client/models.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class Session;

class DraftStore : public QObject {
    Q_OBJECT
public:
    // Conversations remembered at most; the one left longest ago goes first.
    static constexpr int capacity = 100;

    struct Draft {
        QString text;
        // Where the caret stood in `text`; -1: at its end.
        int caret = -1;
        QList<Attachment> files;
        std::optional<Message> replyTo;
        bool branch = false;
        bool isEmpty() const { return text.isEmpty() && files.isEmpty() && !replyTo; }
    };

    // The session's store; null without a session.
    static DraftStore *of(Session *session);

    static QString botKey(const QString &botId) { return QStringLiteral("bot:") + botId; }
    static QString roomKey(const QString &roomId) { return QStringLiteral("room:") + roomId; }

    // The draft left in a conversation; an empty one when there is none.
    Draft draft(const QString &key) const { return m_drafts.value(key); }
    // Keeps what a conversation holds as it is left; an empty draft forgets it. `generation` is
    // the store's generation when the conversation took its draft: one taken before the drafts
    // were forgotten writes nothing after it.
    void keep(const QString &key, const Draft &draft, quint64 generation);
    quint64 generation() const { return m_generation; }
    int size() const { return int(m_drafts.size()); }
    // Whose the drafts are: the user signed in, or the one a forced sign-out put out; none before
    // anyone signed in and after a chosen sign-out.
    const std::optional<QString> &user() const { return m_user; }

private:
    explicit DraftStore(Session *session);
    void forget();
    void meChanged();

    Session *m_session;
    QHash<QString, Draft> m_drafts;
    // Keys by when they were last kept, oldest first.
    QList<QString> m_order;
    // Moved on each time the drafts are forgotten.
    quint64 m_generation = 0;
    std::optional<QString> m_user;
    // A sign-out the user chose has begun; its local reset forgets what was kept meanwhile.
    bool m_signingOut = false;
};
