#pragma once
// The screen of a chat with one bot: the message list, a header capsule floating at the top (the
// bot's mascot, its name, the private chip) that opens the bot's information, and a bottom bar
// holding the accessory, mention suggestions, a hint, the quote bar and the composer. The list
// scrolls under both bars. It owns no chat data: the chat view hands in its state and actions.

#include "chat/quotebar.h"
#include "client/models.h"
#include "conversation/conversationlayout.h"
#include "conversation/headercapsule.h"
#include "conversation/mentionlist.h"
#include "conversation/mentions.h"
#include "conversation/messagelist.h"

#include <QAbstractButton>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class BotCharacter;
class ImageService;
class MacComposer;
class MacNewMessagesPill;
class MacTalkingRock;
class QLabel;
class QMenu;
class QScrollArea;

namespace ui {
class LinesLabel;
class PrivateBadge;
} // namespace ui

// The header: mascot, name and private chip in one glass capsule that opens the bot's information.
class ChatHeader : public HeaderCapsule {
    Q_OBJECT
public:
    explicit ChatHeader(QWidget *parent = nullptr);
    void set(const QString &name, const QString &color, const QString &shape, bool talking, bool isPrivate);
    BotCharacter *mascot() const { return m_mascot; }
    MacTalkingRock *rock() const { return m_rock; }
    QLabel *nameLabel() const { return m_name; }
    bool showsPrivate() const;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    BotCharacter *m_mascot;
    MacTalkingRock *m_rock;
    QLabel *m_name;
    ui::PrivateBadge *m_private;
};

class MacChatLayout : public ConversationLayout {
    Q_OBJECT
public:
    struct Inputs : ConversationLayout::Inputs {
        QString color = QStringLiteral("gris");
        QString shape = QStringLiteral("idle");
        bool talking = false;
        bool isPrivate = false;
        std::optional<Message> replyTo;
        bool branch = false;
        QList<MentionOption> mentions;
        std::optional<QString> hint;
        // Whether messages may start a thread (only once this chat has one).
        bool canThread = false;
    };
    struct Actions : ConversationLayout::Actions {
        std::function<void(const QString &)> onPick;
        std::function<void(const Message &, const QString &)> onReact;
        std::function<void(const Message &)> onQuote;
        std::function<void(const Message &)> onThread;
        std::function<void()> onCancelReply;
        std::function<void(const MentionOption &)> onMention;
        std::function<void()> onInfo;
    };

    // The messages' and the composer's images load through `images`.
    explicit MacChatLayout(ImageService *images, QWidget *parent = nullptr);
    ~MacChatLayout() override;

    void setActions(const Actions &actions);
    void setInputs(const Inputs &inputs);
    const Inputs &inputs() const { return m_in; }
    void setAccessory(QWidget *accessory);
    void setFooter(QWidget *footer);
    void setPlusMenu(QMenu *menu);
    // Buttons shown at the top trailing corner (the window's toolbar items).
    void setToolbar(QWidget *toolbar);

    // ---- Suggestions
    // Inserts the highlighted suggestion; false when none is highlighted.
    bool acceptSuggestion() override;

    // The quoted message's id and whether it starts a thread, as one key; none without a target.
    std::optional<QString> replyKey() const;
    static QString quoteAuthor(const Message &message, const QString &botName);

    // ---- Parts
    ChatHeader *header() const { return m_header; }
    // The toolbar's buttons at the top trailing corner, beside the header.
    QWidget *toolbar() const { return m_toolbar; }
    MacQuoteBar *quoteBar() const { return m_quoteBar; }
    MacNewMessagesPill *pill() const { return m_pill; }
    QLabel *hintLabel() const { return m_hint; }
    QWidget *accessory() const { return m_accessory; }
    // What holds the accessory in the bar: at most accessoryMaxHeight() high, scrolling beyond.
    QScrollArea *accessoryScroll() const { return m_accessoryScroll; }
    // About half the window, so many cards never push the first ones out of reach nor cover the
    // messages.
    int accessoryMaxHeight() const;

    // ---- Motion of the bottom bar
    // A change of the reply key (a quote or thread started, switched or dropped) moves the bar's
    // parts to their new places with a spring; the quote bar fades in from 8 points above or out
    // towards there. The "New messages" pill fades in rising from 12 points below, and back.
    // Under reduce motion, or while the screen is not shown, everything lands at once.
    static constexpr double barResponse = 0.25;
    static constexpr double barDamping = 0.85;
    bool isBarAnimating() const { return m_barMotion.has_value(); }
    // The quote bar on its way out, until its fade ends.
    MacQuoteBar *leavingQuoteBar() const { return m_leavingQuote; }
    // The pill's appearance from 0 (gone) to 1 (in place); it is drawn while above 0.
    double pillShown() const { return m_pillShown; }
    // The height the bar's parts take now, as the list's bottom inset follows it.
    int barStackHeight() const { return m_stackShown; }

protected:
    int suggestionCount() const override { return int(m_in.mentions.size()); }
    void showSuggestions() override;
    void relayout() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updatePill();
    bool animates() const;
    void beginBarMotion();
    void startTicking();
    void tick(double now);

    Inputs m_in;
    Actions m_actions;

    ChatHeader *m_header;
    QPointer<QWidget> m_accessory;
    QScrollArea *m_accessoryScroll;
    QLabel *m_hint;
    MacQuoteBar *m_quoteBar = nullptr;
    MacNewMessagesPill *m_pill;
    QPointer<QWidget> m_toolbar;

    // The bar's parts move from where they were (as distances of their lower edges from the bar's
    // bottom) to where they belong.
    struct BarMotion {
        double start = 0;
        int fromHeight = 0;
        QHash<QWidget *, int> fromBottom;
        bool quoteEntering = false;
    };
    std::optional<BarMotion> m_barMotion;
    QPointer<MacQuoteBar> m_leavingQuote;
    int m_leavingBottom = 0;
    int m_stackShown = 0;
    bool m_pillTarget = false;
    double m_pillShown = 0;
    double m_pillFrom = 0;
    std::optional<double> m_pillStart;
    bool m_ticking = false;
};
