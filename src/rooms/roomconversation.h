#pragma once
// One room without its widgets: the state its screen shows, the tasks that load it, page back and
// follow its live stream, and sending with an optimistic row and the confirmation before a message
// brings new bots in. Every change emits `changed` at once; the screen decides when to draw.
//
// One object serves one room for its whole life: the screen builds a fresh one per room id. Every
// load is bound to this object, so a page that arrives after the room was left ends with it and
// never reaches another room. Sends live in the session's RoomOutbox instead: a post goes on after
// the room was left, and a failed one stays with its room until the user puts it back or
// dismisses it.
//
// Reloads that live events ask for run one at a time, with at most one more queued behind them,
// however many events ask; events keep applying while a reload runs, and a page that was asked for
// before them does not undo them.

#include "client/models.h"
#include "conversation/pendingsend.h"
#include "platform/boundtask.h"
#include "rooms/roomoutbox.h"
#include "session/session.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <optional>
#include <utility>

class RoomConversation : public QObject {
    Q_OBJECT
public:
    static constexpr int pageSize = 50;

    using Sent = RoomOutbox::Sent;

    RoomConversation(Session *session, const QString &roomId, QObject *parent = nullptr);
    ~RoomConversation() override;

    Session *session() const { return m_session; }
    const QString &roomID() const { return m_roomID; }

    // Starts loading the room and following it. Once only.
    void start();
    bool started() const { return m_started; }

    // ---- State
    const std::optional<Room> &room() const { return m_room; }
    const QHash<QString, Bot> &bots() const { return m_bots; }
    const QList<Message> &messages() const { return m_messages; }
    // The room's sends under way and those that failed.
    QList<PendingSend> outgoing() const;
    const QString &draft() const { return m_draft; }
    // Editing the text withdraws a pending confirmation.
    void setDraft(const QString &draft);
    // Where the composer's caret stands in the draft; kept with the draft when the room is left.
    int caret() const { return m_caret; }
    void setCaret(int caret) { m_caret = caret; }
    // The caret of the draft brought back, once: the screen puts the composer's caret there.
    std::optional<int> takeRestoredCaret() { return std::exchange(m_restoredCaret, std::nullopt); }
    const QList<Attachment> &files() const { return m_files; }
    void setFiles(const QList<Attachment> &files);
    const std::optional<QString> &error() const { return m_error; }
    void setError(std::optional<QString> error);
    bool hasMore() const { return m_hasMore; }
    bool loadingOlder() const { return m_loadingOlder; }
    const QList<Bot> &confirm() const { return m_confirm; }
    // The organisation's people by user id: the names of teammates' rows without a speaker.
    // Loaded once, on the first ask (a room whose rows all name their speaker never asks).
    const QHash<QString, QString> &people() const { return m_people; }
    void askPeople();

    // ---- Derived
    QString name() const { return m_room ? m_room->name : QString(); }
    std::optional<QString> rules() const { return m_room ? m_room->description : std::nullopt; }
    QList<Bot> members() const;
    QList<Bot> addable() const;
    QList<Message> rows() const;
    std::optional<QString> myID() const;

    // ---- Actions
    // Sends the draft; a first send that mentions addable bots asks for confirmation instead.
    void send(bool confirmed = false);
    // The confirmation bar: true adds the bots and sends, false cancels.
    void answerConfirm(bool add);
    // An older page, unless one is loading or there is none.
    void loadOlder();
    // A failed send: its text and attachments go back into the composer after what is there, or
    // it is dropped.
    void restoreFailed(const QString &pendingId);
    void dismissFailed(const QString &pendingId);

    // ---- Pure helpers
    QString messagesPath(const QString &suffix = {}) const;
    static bool hasMoreHeader(const HttpResponse &response);
    // The "changed" needles, tested on the raw data text.
    static bool namesRoom(const QString &data, const QString &roomId);
    static bool namesMessages(const QString &data);

    // Requests started here that have not finished (tests).
    int tasksRunning() const { return m_running; }
    // A reload that live events asked for is running (tests).
    bool reloading() const { return m_reloading; }
    // The board said the room was deleted: nothing of it is shown or followed any more.
    bool isClosed() const { return m_closed; }

signals:
    void changed();
    void closedChanged();

private:
    BoundTask load();
    BoundTask loadRoom();
    BoundTask loadPeople();
    BoundTask loadMessages();
    BoundTask fetchOlder(Message before);
    BoundTask follow();
    QCoro::Task<> opened(bool fresh);
    QCoro::Task<> failed();
    QCoro::Task<> handleEvent(SSEParser::Event event);
    // One in flight, one queued: the room record and/or the first page.
    void queueReload(bool room, bool messages);
    BoundTask runReloads();
    void deletedChanged();
    void posted(const QString &roomId, const PendingSend &row, const Sent &sent);
    void sendFailed(const QString &roomId, const PendingSend &row);

    QPointer<Session> m_session;
    QString m_roomID;
    std::optional<Room> m_room;
    QHash<QString, Bot> m_bots;
    QList<Message> m_messages;
    QPointer<RoomOutbox> m_outbox;
    QString m_draft;
    QList<Attachment> m_files;
    int m_caret = -1;
    std::optional<int> m_restoredCaret;
    // The drafts' generation when this room's draft was taken: none is kept across a sign-out.
    quint64 m_draftGen = 0;
    std::optional<QString> m_error;
    bool m_hasMore = false;
    bool m_loadingOlder = false;
    QList<Bot> m_confirm;
    QHash<QString, QString> m_people;
    bool m_peopleAsked = false;

    bool m_started = false;
    bool m_closed = false;
    QPointer<QObject> m_liveOwner;
    int m_running = 0;

    bool m_reloading = false;
    bool m_roomAgain = false;
    bool m_messagesAgain = false;

    // What live events (and stored posts) changed, so that a page asked for before them does not
    // undo them: per message id, the serial of its last change and whether it arrived that way.
    // Kept only while a first page is on its way.
    struct LiveMark {
        quint64 serial = 0;
        bool added = false;
    };
    QHash<QString, LiveMark> m_live;
    quint64 m_liveSerial = 0;
    int m_pagesInFlight = 0;
};
