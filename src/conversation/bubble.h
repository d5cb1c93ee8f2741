#pragma once
// One row of a conversation: a message drawn as a rounded bubble of markdown blocks with its
// images, live status and failure, the message it quotes above it, its reactions and the sending
// pill below it, an action bar on hover, a context menu and swipe to reply. A message of kind
// "event" is one centred grey line instead. Every change it asks for leaves through its actions.

#include "client/models.h"
#include "conversation/actionsbar.h"
#include "conversation/reactionsrow.h"
#include "markdown/markdownblocks.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class BlockView;
class ImageService;
class MacMessageActions;
class MacMessageExtras;
class MacSwipeToReply;
class MacThinkingRow;
class QMenu;
class SendingPill;
class TextSelection;

namespace ui {
class LinesLabel;
}

class MacBubble;

// The bubble proper: the fill behind the message's blocks, attachments, live status and failure.
class BubbleBody : public QWidget {
    Q_OBJECT
public:
    explicit BubbleBody(MacBubble *owner);
    int preferredWidth() const;
    int heightFor(int width) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    MacBubble *m_owner;
};

class MacBubble : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const QString &)> onPick;
        std::function<void(const QString &)> onReact;
        std::function<void()> onQuote;
        std::function<void()> onThread;
        // A failed send: put its text back into the composer, or drop it.
        std::function<void()> onRestore = {};
        std::function<void()> onDismiss = {};
    };

    // The message's images (attachments and markdown images) load through `images`.
    MacBubble(const Message &message, const QString &color, ImageService *images, QWidget *parent = nullptr);
    ~MacBubble() override;

    const Message &message() const { return m_message; }
    void setMessage(const Message &message);
    const QString &color() const { return m_color; }
    void setColor(const QString &color);
    void setUserFill(const std::optional<QColor> &fill);
    const std::optional<QString> &chosen() const { return m_chosen; }
    void setChosen(const std::optional<QString> &chosen);
    const Actions &actions() const { return m_actions; }
    void setActions(const Actions &actions);
    void setQuotedBot(const std::optional<QString> &name);
    // The signed-in user, whose reactions show as "mine".
    void setMyID(const QString &id);
    // Whether the row is drawn as the user's own (trailing, in the user's fill); none: every user
    // message is (a bot chat). A room says so per row, since teammates write there too.
    void setOwn(std::optional<bool> own);

    // ---- What it shows
    // Drawn as the user's own.
    bool isUser() const;
    bool isLive() const;
    bool isLight() const;
    bool isEventLine() const;
    QColor fill() const;
    QColor textColor() const;
    QColor tint() const;
    // The identity the bubble's frame carries: a pick's pending message matches its chip.
    QString matchId() const { return matchIdOf(m_message); }
    static QString matchIdOf(const Message &message);

    static QString liveLabel(const Message &message);
    // Reactions with at least one person, ordered by emoji code points.
    static QList<std::pair<QString, QStringList>> reactionEntries(const Message &message);
    static QString reactionLabel(const QString &emoji, int count);
    static QString reactionAccessibleName(const QString &emoji, int count, bool mine);
    // The name over a quoted message: its speaker, "You" for the user's own, else the bot's.
    static std::optional<QString> quoteName(const JSON &preview, const std::optional<QString> &quotedBot);

    // ---- Parts (tests, the list)
    BubbleBody *body() const { return m_body; }
    QList<BlockView *> blockViews() const { return m_blockViews; }
    MacThinkingRow *thinkingRow() const { return m_thinking; }
    QWidget *failureLabel() const { return m_failure; }
    ui::LinesLabel *quotePreview() const { return m_quote; }
    ui::LinesLabel *eventLine() const { return m_eventLine; }
    QList<ReactionChip *> reactionChips() const;
    ReactionsRow *reactionsRow() const { return m_reactions; }
    // The row on its way out after the last reaction went, still taking its room.
    ReactionsRow *leavingReactionsRow() const { return m_leavingReactions; }
    SendingPill *sendingPill() const { return m_pill; }
    MacMessageExtras *extras() const { return m_extras; }
    MacMessageActions *actionBar() const { return m_bar; }
    MacSwipeToReply *swipe() const { return m_swipe; }
    QMenu *buildContextMenu(QWidget *parent = nullptr);
    // The selection of the bubble's prose; none for an event line.
    TextSelection *textSelection() const { return m_selection; }
    // What "Copy" puts on the clipboard: the selected text when some is selected, else the
    // message's markdown as written.
    QString copyText() const;
    int blockBuilds() const { return m_blockBuilds; }

    bool hovering() const { return m_hovering; }
    bool barHovering() const { return m_barHovering; }
    bool picking() const { return m_picking; }
    bool swiping() const { return m_swiping; }
    // Hover as the pointer would set it (tests drive it directly).
    void setHovering(bool on);
    void setBarHovering(bool on);
    void setPicking(bool on);
    void setSwiping(bool on);
    bool barWanted() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class BubbleBody;
    struct Geometry {
        QRect quote;
        QRect body;
        QRect reactions;
        QRect pill;
        QRect event;
        int height = 0;
    };
    Geometry layoutFor(int width) const;
    void rebuild();
    // Who a screen reader hears wrote the row.
    QString authorName() const;
    void updateBlocks();
    // What the blocks' option chips call: this bubble's pick, while it has one.
    std::function<void(const QString &)> pickAction();
    // What a failure row's button calls: one of this bubble's actions, as it is when pressed.
    std::function<void()> failureAction(std::function<void()> Actions::*which);
    void updateStatus();
    void updateReactions(bool animate);
    ReactionsRow *shownReactions() const;
    void updateQuote();
    void updateColors();
    void applyGeometry();
    void scheduleBar();
    void updateBar();
    void dropBar();
    void placeBar();
    void refreshChips();

    Message m_message;
    QString m_color;
    QPointer<ImageService> m_images;
    std::optional<QColor> m_userFill;
    std::optional<QString> m_chosen;
    Actions m_actions;
    std::optional<QString> m_quotedBot;
    QString m_myID;
    std::optional<bool> m_own;

    bool m_hovering = false;
    bool m_barHovering = false;
    bool m_picking = false;
    bool m_swiping = false;
    bool m_barScheduled = false;

    ui::LinesLabel *m_eventLine = nullptr;
    ui::LinesLabel *m_quote = nullptr;
    BubbleBody *m_body = nullptr;
    TextSelection *m_selection = nullptr;
    QList<Block> m_blocks;
    QList<BlockView *> m_blockViews;
    bool m_blocksPickable = false;
    MacMessageExtras *m_extras = nullptr;
    MacThinkingRow *m_thinking = nullptr;
    QWidget *m_failure = nullptr;
    ReactionsRow *m_reactions = nullptr;
    QPointer<ReactionsRow> m_leavingReactions;
    SendingPill *m_pill = nullptr;
    QPointer<MacMessageActions> m_bar;
    MacSwipeToReply *m_swipe = nullptr;
    int m_blockBuilds = 0;
};
