#pragma once
// The screen of one room: the chat's virtualised message list with a sender line over each run of
// a bot's messages, a glass capsule at the top with the member bots and the room's name that opens
// the room's details, the typing line under it, and a bottom bar with the "@" suggestions, the
// add-bot confirmation and the composer. The list scrolls under both bars. It owns no room data:
// the room view hands in its state and actions.

#include "client/models.h"
#include "conversation/headercapsule.h"
#include "conversation/mentionlist.h"
#include "conversation/messagelist.h"

#include <QAbstractButton>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class ImageService;
class MacAddBotConfirm;
class MacComposer;
class MacRoomDetails;
class QLabel;

// The header capsule: up to four member mascots and the room's name.
class RoomHeader : public HeaderCapsule {
    Q_OBJECT
public:
    static constexpr int maxAvatars = 4;
    explicit RoomHeader(QWidget *parent = nullptr);
    void set(const QString &name, const QList<Bot> &members, const QSet<QString> &working);
    int avatarCount() const { return int(m_avatars.size()); }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QList<QWidget *> m_avatars;
    QStringList m_avatarKeys;
    QLabel *m_name;
};

class MacRoomLayout : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString name;
        QList<Bot> members;
        QHash<QString, Bot> bots;
        QList<Message> rows;
        QString draft;
        QList<Attachment> files;
        std::optional<QString> error;
        std::optional<QString> rules;
        QList<Bot> addable;
        QList<Bot> confirm;
        bool hasMore = false;
        bool loadingOlder = false;
        QString myID;
        // Teammates' names by user id, for their rows that carry no speaker.
        QHash<QString, QString> people;
        QSet<QString> working;
    };
    struct Actions {
        std::function<void()> onSend;
        std::function<void(const QString &)> onError;
        std::function<void(bool)> onConfirm;
        std::function<void()> onLoadOlder;
        std::function<void(const QString &)> onDraft;
        // Offered on failed sends only.
        std::function<void(const Message &)> onRestore;
        std::function<void(const Message &)> onDismiss;
    };

    static constexpr int barMaxWidth = 760;
    static constexpr int barPadding = 24;
    static constexpr int barBottom = 16;
    static constexpr int headerTop = 10;
    static inline const QString bubbleColor = QStringLiteral("encre");

    explicit MacRoomLayout(ImageService *images, QWidget *parent = nullptr);
    ~MacRoomLayout() override;

    void setActions(const Actions &actions);
    void setInputs(const Inputs &inputs);
    const Inputs &inputs() const { return m_in; }

    // ---- Suggestions
    QList<Bot> mentionOptions() const { return m_options; }
    int pick() const { return m_pick; }
    bool acceptMention();
    bool movePick(int step);
    // The popover's "Add": closes it and writes the mention into the draft.
    void addMention(const Bot &bot);

    // ---- Details
    bool detailsShown() const { return m_details; }
    void setDetailsShown(bool on);
    MacRoomDetails *details() const;

    // ---- Parts
    MessageList *list() const { return m_list; }
    MacComposer *composer() const { return m_composer; }
    RoomHeader *header() const { return m_header; }
    QLabel *typingLabel() const { return m_typing; }
    MentionList *mentionList() const { return m_mentions; }
    MacAddBotConfirm *confirmBar() const { return m_confirm; }
    QWidget *bottomBar() const { return m_bar; }

signals:
    // The details popover opened or closed: what floats over the window goes beneath it.
    void detailsShownChanged(bool shown);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void relayout();

    Inputs m_in;
    Actions m_actions;
    QList<Bot> m_options;
    int m_pick = 0;
    bool m_details = false;

    MessageList *m_list;
    QWidget *m_topFade;
    QWidget *m_bottomFade;
    RoomHeader *m_header;
    QLabel *m_typing;
    QWidget *m_bar;
    MentionList *m_mentions;
    MacAddBotConfirm *m_confirm = nullptr;
    MacComposer *m_composer;
    QPointer<QWidget> m_overlay;
};
