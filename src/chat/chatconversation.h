#pragma once
// The conversation of the chat with one bot, without its widgets: the state the chat window shows,
// the tasks that load it and follow its thread live, sending with pending rows, reactions and the
// per-chat model. Every change emits `changed` at once; the window decides when to draw.
//
// Nothing runs before `start` (the window calls it when first shown). Results are keyed: a reply
// for a bot or thread that is no longer the current one is dropped, and everything the tasks do
// ends with this object.

#include "chat/chatsender.h"
#include "client/models.h"
#include "conversation/mentions.h"
#include "conversation/pendingsend.h"
#include "platform/boundtask.h"
#include "session/session.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <memory>
#include <optional>
#include <utility>

class ChatConversation : public QObject {
    Q_OBJECT
public:
    static constexpr int pageSize = 50;
    static constexpr int hintMs = 6000; // scaled by the time scale

    // The reply of a message post.
    using Sent = ChatSender::Sent;

    struct ModelRow {
        QString text;
        QString tag;
        friend bool operator==(const ModelRow &, const ModelRow &) = default;
    };
    struct ModelSection {
        QString title;
        QList<ModelRow> rows;
        friend bool operator==(const ModelSection &, const ModelSection &) = default;
    };
    // The providers of the model menu in order: key and section title.
    static const QList<std::pair<QString, QString>> &providers();

    // A pending row, with what a failed one needs to be put back.
    using Outgoing = ChatSender::Outgoing;

    ChatConversation(Session *session, const QString &botId, QObject *parent = nullptr);
    ~ChatConversation() override;

    Session *session() const { return m_session; }

    // Starts loading; later changes of the given fields load again. Once only.
    void start();
    bool started() const { return m_started; }

    // ---- Given by the builder. Changing one once started loads the chat again.
    const QString &botID() const { return m_botID; }
    void setBotID(const QString &id);
    const std::optional<QString> &threadID() const { return m_threadID; }
    void setThreadID(std::optional<QString> id);
    bool newThread() const { return m_newThread; }
    void setNewThread(bool on);

    // ---- State
    const std::optional<Bot> &bot() const { return m_bot; }
    const std::optional<QString> &thread() const { return m_thread; }
    const std::optional<ChatThread> &info() const { return m_info; }
    const QList<JSON> &models() const { return m_models; }
    const QList<Teammate> &team() const { return m_team; }
    const QList<Message> &messages() const { return m_messages; }
    bool hasMore() const { return m_hasMore; }
    bool loadingOlder() const { return m_loadingOlder; }
    QList<PendingSend> outgoing() const;
    const QString &draft() const { return m_draft; }
    void setDraft(const QString &draft);
    const QList<Attachment> &files() const { return m_files; }
    void setFiles(const QList<Attachment> &files);
    // Where the composer's caret stands in the draft; kept with the draft when the bot is left.
    int caret() const { return m_caret; }
    void setCaret(int caret) { m_caret = caret; }
    // The caret of a draft just brought back, once: the screen puts the composer's caret there.
    std::optional<int> takeRestoredCaret() { return std::exchange(m_restoredCaret, std::nullopt); }
    const std::optional<Message> &replyTo() const { return m_replyTo; }
    bool branch() const { return m_branch; }
    const std::optional<QString> &hint() const { return m_hint; }
    const std::optional<QString> &error() const { return m_error; }
    void setError(std::optional<QString> error);

    // ---- Derived
    bool busy() const;
    bool talking() const;
    QString name() const;
    QString color() const;
    QString shape() const;
    bool isPrivate() const;
    QList<Message> rows() const;
    QList<MentionOption> mentionOptions() const;
    // The signed-in user's id, when there is one.
    std::optional<QString> myID() const;

    // ---- Actions
    // Sends the draft, or `picked` (an option chip's choice) unchanged.
    void send(const std::optional<QString> &picked = std::nullopt);
    void requestOlder();
    void react(const Message &message, const QString &emoji);
    void startReply(const Message &message, bool branch);
    void cancelReply();
    void insertMention(const MentionOption &option);
    // A failed send kept in the list (the user had typed since): its text and attachments go
    // back into the composer after what is there, or it is dropped.
    void restoreFailed(const QString &pendingId);
    void dismissFailed(const QString &pendingId);
    void pickModel(const QString &tag);
    // After the user deleted their conversations with the bot.
    void afterReset();

    // ---- The model menu
    QString modelTag() const;
    // Empty when the chat offers no model choice.
    bool offersModelChoice() const;
    QString defaultModelText() const;
    QList<ModelSection> modelSections() const;

    // ---- Pure helpers
    static QString pagePath(const QString &thread, const QString &suffix = {});
    static bool hasMoreHeader(const HttpResponse &response);
    static QList<JSON> selectableModels(const QList<JSON> &entries);
    static QString unreachableHint(const QStringList &names);
    static QString mentionHint(const QString &name);

    // Requests started here that have not finished (tests).
    int tasksRunning() const { return m_running; }

signals:
    // Any state change, at once.
    void changed();

private:
    using SendJob = ChatSender::Job;

    void startLoad();
    // The unsent draft goes to the session's drafts as this bot is left, and the bot's own comes
    // back (or an empty composer) as it is shown.
    void keepDraft();
    void takeDraft();
    void setThread(std::optional<QString> thread, bool force = false);
    void startThreadTasks();
    bool botCurrent(quint64 gen) const { return gen == m_botGen; }
    bool sendCurrent(const SendJob &job) const { return botCurrent(job.botGen) && job.resetGen == m_resetGen; }
    bool threadCurrent(quint64 gen) const { return gen == m_threadGen; }
    // The board's news about this chat's bot and thread.
    void botsChanged();
    void deletedChanged();
    void threadsChanged();

    BoundTask load(quint64 gen);
    BoundTask loadThreadInfo(QString thread, quint64 gen);
    BoundTask live(QString thread, quint64 gen);
    BoundTask loadLatest(QString thread, quint64 gen);
    BoundTask loadOlder(QString thread, Message oldest, quint64 gen, quint64 token);
    // The stream's hooks; the stream stops before this object goes.
    QCoro::Task<> onLiveOpen(bool fresh, QString thread, quint64 gen);
    QCoro::Task<> onLiveEvent(SSEParser::Event event, QString thread, quint64 gen);
    QCoro::Task<> onLiveFailure(QString thread, quint64 gen);
    void merge(const Sent &sent, const SendJob &job, const QString &target);
    void failed(const SendJob &job, const QString &description);
    void showUnreachable(const std::optional<QStringList> &names);
    void clearHintLater(const QString &text);
    BoundTask sendReaction(QString messageId, QString emoji, bool on);
    BoundTask setModel(QString thread, QString provider, QString model);

    QPointer<Session> m_session;

    QString m_botID;
    std::optional<QString> m_threadID;
    bool m_newThread = false;

    std::optional<Bot> m_bot;
    std::optional<QString> m_thread;
    std::optional<ChatThread> m_info;
    QList<JSON> m_models;
    QList<Teammate> m_team;
    QList<Message> m_messages;
    bool m_hasMore = false;
    bool m_loadingOlder = false;
    QString m_draft;
    QList<Attachment> m_files;
    std::optional<Message> m_replyTo;
    bool m_branch = false;
    int m_caret = -1;
    std::optional<int> m_restoredCaret;
    // A reply target brought back with a draft; the load that resets the target takes it.
    std::optional<Message> m_restoredReply;
    bool m_restoredBranch = false;
    // The drafts' generation when this draft was taken: none is kept across a sign-out.
    quint64 m_draftGen = 0;
    std::optional<QString> m_hint;
    std::optional<QString> m_error;

    bool m_started = false;
    // Keys of the running tasks: a result for an older key is dropped.
    quint64 m_botGen = 0;
    quint64 m_threadGen = 0;
    quint64 m_olderToken = 0;
    quint64 m_resetGen = 0;
    QPointer<QObject> m_liveOwner;
    int m_running = 0;
    // Last, so that it and its posts end first.
    ChatSender m_sender;
};
