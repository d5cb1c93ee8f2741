#pragma once
// One room without its widgets: the state its screen shows, the tasks that load it, page back and
// follow its live stream, and sending with an optimistic row and the confirmation before a message
// brings new bots in. Every change emits `changed` at once; the screen decides when to draw.
//
// One object serves one room for its whole life: the screen builds a fresh one per room id. Every
// task is bound to this object, so a page, a send's result, its reloads or a failed send's draft
// that arrive after the room was left end with it and never reach another room.

#include "chat/pendingsend.h"
#include "client/models.h"
#include "platform/boundtask.h"
#include "session/session.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <optional>

class RoomConversation : public QObject {
    Q_OBJECT
public:
    static constexpr int pageSize = 50;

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
    const QList<PendingSend> &outgoing() const { return m_outgoing; }
    const QString &draft() const { return m_draft; }
    // Editing the text withdraws a pending confirmation.
    void setDraft(const QString &draft);
    const QList<Attachment> &files() const { return m_files; }
    void setFiles(const QList<Attachment> &files);
    const std::optional<QString> &error() const { return m_error; }
    void setError(std::optional<QString> error);
    bool hasMore() const { return m_hasMore; }
    bool loadingOlder() const { return m_loadingOlder; }
    const QList<Bot> &confirm() const { return m_confirm; }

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

    // ---- Pure helpers
    QString messagesPath(const QString &suffix = {}) const;
    static bool hasMoreHeader(const HttpResponse &response);
    // The "changed" needles, tested on the raw data text.
    static bool namesRoom(const QString &data, const QString &roomId);
    static bool namesMessages(const QString &data);

    // Requests started here that have not finished (tests).
    int tasksRunning() const { return m_running; }

signals:
    void changed();

private:
    BoundTask load();
    BoundTask loadRoom();
    BoundTask loadMessages();
    BoundTask fetchOlder(Message before);
    BoundTask follow();
    QCoro::Task<> opened(bool fresh);
    QCoro::Task<> failed();
    QCoro::Task<> handleEvent(SSEParser::Event event);
    BoundTask post(QString text, QList<Attachment> attachments, PendingSend row);

    QPointer<Session> m_session;
    QString m_roomID;
    std::optional<Room> m_room;
    QHash<QString, Bot> m_bots;
    QList<Message> m_messages;
    QList<PendingSend> m_outgoing;
    QString m_draft;
    QList<Attachment> m_files;
    std::optional<QString> m_error;
    bool m_hasMore = false;
    bool m_loadingOlder = false;
    QList<Bot> m_confirm;

    bool m_started = false;
    QPointer<QObject> m_liveOwner;
    int m_running = 0;
};
