#pragma once
// The screen of one room: the chat's virtualised message list with a sender line over each run of
// a bot's messages, a glass capsule at the top with the member bots and the room's name that opens
// the room's details, the typing line under it, and a bottom bar with the "@" suggestions, the
// add-bot confirmation and the composer. The list scrolls under both bars. It owns no room data:
// the room view hands in its state and actions.

#include "client/models.h"
#include "conversation/conversationlayout.h"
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

class MacRoomLayout : public ConversationLayout {
    Q_OBJECT
public:
    struct Inputs : ConversationLayout::Inputs {
        QList<Bot> members;
        QHash<QString, Bot> bots;
        std::optional<QString> rules;
        QList<Bot> addable;
        QList<Bot> confirm;
        // Teammates' names by user id, for their rows that carry no speaker.
        QHash<QString, QString> people;
        QSet<QString> working;
    };
    struct Actions : ConversationLayout::Actions {
        std::function<void(bool)> onConfirm;
    };

    static inline const QString bubbleColor = QStringLiteral("encre");

    explicit MacRoomLayout(ImageService *images, QWidget *parent = nullptr);
    ~MacRoomLayout() override;

    void setActions(const Actions &actions);
    void setInputs(const Inputs &inputs);
    const Inputs &inputs() const { return m_in; }

    // ---- Suggestions
    QList<Bot> mentionOptions() const { return m_options; }
    // Writes the highlighted bot's mention into the draft; false when none is highlighted.
    bool acceptSuggestion() override;
    // The popover's "Add": closes it and writes the mention into the draft.
    void addMention(const Bot &bot);

    // ---- Details
    bool detailsShown() const { return m_details; }
    void setDetailsShown(bool on);
    MacRoomDetails *details() const;

    // ---- Parts
    RoomHeader *header() const { return m_header; }
    QLabel *typingLabel() const { return m_typing; }
    MacAddBotConfirm *confirmBar() const { return m_confirm; }

signals:
    // The details popover opened or closed: what floats over the window goes beneath it.
    void detailsShownChanged(bool shown);

protected:
    int suggestionCount() const override { return int(m_options.size()); }
    void showSuggestions() override;
    void relayout() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Inputs m_in;
    Actions m_actions;
    QList<Bot> m_options;
    bool m_details = false;

    RoomHeader *m_header;
    QLabel *m_typing;
    MacAddBotConfirm *m_confirm = nullptr;
    QPointer<QWidget> m_overlay;
};
