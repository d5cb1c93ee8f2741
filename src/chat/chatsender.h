#pragma once
// The sending side of one bot chat: each send's pending row until the service has it, the thread
// a new conversation's first send asks for, and the posts. Sends made while that thread is being
// created wait for it and post there too, so one conversation never becomes two threads. What a
// post brings back, or why it failed, goes to the chat through its hooks, which decide whether it
// still belongs on screen.
//
// ChatConversation owns one; its tasks end with it.

#include "client/models.h"
#include "conversation/pendingsend.h"
#include "platform/boundtask.h"
#include "session/session.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

class ChatSender : public QObject {
    Q_OBJECT
public:
    // The reply of a message post.
    struct Sent {
        static constexpr const char *typeName = "MacChatView.Sent";
        ChatThread thread;
        Message user;
        std::optional<Message> assistant;
        std::optional<QStringList> unreachableMentions;
        static constexpr auto fields()
        {
            return std::tuple{field("thread", &Sent::thread), field("user", &Sent::user),
                              field("assistant", &Sent::assistant),
                              field("unreachableMentions", &Sent::unreachableMentions)};
        }
    };

    // A pending row, with what a failed one needs to be put back.
    struct Outgoing {
        PendingSend send;
        std::optional<Message> quoted;
        bool branching = false;
    };

    // One send on its way.
    struct Job {
        QString text;
        QString clientId;
        std::optional<Message> quoted;
        bool branching = false;
        QList<Attachment> attachments;
        std::optional<QString> pendingId;
        std::optional<JSON> pendingPreview;
        // The chat's keys when it was sent: a reply for older ones belongs to nothing on screen.
        quint64 botGen = 0;
        quint64 resetGen = 0;
        // The messages on screen when it was sent (a failed branch shows its row after them).
        QSet<QString> old;
    };

    struct Hooks {
        // The thread on screen, which a send posts to; none for a new conversation.
        std::function<std::optional<QString>()> thread;
        // The bot a new conversation's thread is asked of.
        std::function<QString()> botId;
        // A post went through to the thread `target`.
        std::function<void(const Sent &sent, const Job &job, const QString &target)> sent;
        std::function<void(const Job &job, const QString &description)> failed;
    };

    // `running` counts the requests under way for the owner's tasksRunning().
    ChatSender(Session *session, Hooks hooks, int *running, QObject *parent = nullptr);

    // Gives `job` its client id and, unless it starts a branch, a pending row after `messages` (a
    // branch shows none while it is sent: it keeps the ids of `messages` instead).
    void prepare(Job &job, const QList<Message> &messages);
    // Posts a prepared job: to the thread on screen or, in a new conversation, to the thread its
    // first send creates. The outcome reaches the hooks.
    BoundTask post(Job job);

    // ---- The pending rows
    const QList<Outgoing> &outgoing() const { return m_outgoing; }
    void append(Outgoing outgoing);
    void remove(const QString &pendingId);
    // The row of `pendingId` marked as failed with `description`.
    void markFailed(const QString &pendingId, const QString &description);
    // Takes the failed row of `pendingId` out of the list; none when there is no such failed row.
    std::optional<Outgoing> takeFailed(const QString &pendingId);
    void clearOutgoing() { m_outgoing.clear(); }

    // The thread being created is forgotten: the next send of a new conversation asks for
    // another, and replies for this one still come to the hooks.
    void forgetCreation() { m_creation.reset(); }

private:
    // The thread a new conversation's first send asks for.
    struct ThreadCreation {
        quint64 botGen = 0;
        quint64 resetGen = 0;
        bool done = false;
        std::optional<QString> id;
        QList<Job> waiting;
        // Posts to the created thread still under way; with none left and no thread on screen,
        // the next send asks for a new one.
        int posts = 0;
    };

    BoundTask postTo(Job job, QString target, std::shared_ptr<ThreadCreation> creation);

    QPointer<Session> m_session;
    Hooks m_hooks;
    int *m_running;
    QList<Outgoing> m_outgoing;
    std::shared_ptr<ThreadCreation> m_creation;
};
