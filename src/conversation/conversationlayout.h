#pragma once
// What the screen of a bot chat and the screen of a room share: the message list scrolling under
// a header capsule at the top and a bottom bar with the "@" suggestions over the composer, the
// fades at the list's edges, the keys that move between suggestions and composer, and an update
// at most once a frame. A screen derives from it, makes its header, fills the rest of the bar and
// places its parts; it owns no conversation data: its view hands in state and actions.

#include "client/models.h"
#include "ui/framecoalescer.h"
#include "conversation/mentionlist.h"
#include "conversation/messagelist.h"

#include <QWidget>

#include <functional>
#include <optional>

class HeaderCapsule;
class ImageService;
class MacComposer;

class ConversationLayout : public QWidget {
    Q_OBJECT
public:
    // What every conversation screen shows.
    struct Inputs {
        QString name;
        QList<Message> rows;
        QString draft;
        QList<Attachment> files;
        std::optional<QString> error;
        bool hasMore = false;
        bool loadingOlder = false;
        QString myID;
    };
    // What every conversation screen hands back.
    struct Actions {
        std::function<void()> onSend;
        std::function<void(const QString &)> onError;
        std::function<void()> onLoadOlder;
        std::function<void(const QString &)> onDraft;
        std::function<void(const QList<Attachment> &)> onFiles;
        std::function<void(int)> onCaret;
        // A failed send kept in the list: put its text back into the composer, or drop it.
        std::function<void(const Message &)> onRestore;
        std::function<void(const Message &)> onDismiss;
    };

    static constexpr int barMaxWidth = 760;
    static constexpr int barPadding = 24;
    static constexpr int barBottom = 16;
    static constexpr int headerTop = 10;

    // ---- Parts
    MessageList *list() const { return m_list; }
    MacComposer *composer() const { return m_composer; }
    MentionList *mentionList() const { return m_mentions; }
    QWidget *bottomBar() const { return m_bar; }

    // ---- Suggestions
    int pick() const { return m_pick; }
    // Takes the highlighted suggestion; false when none is highlighted.
    virtual bool acceptSuggestion() = 0;
    // Moves the highlight, round the ends; false when there are no suggestions.
    bool moveHighlight(int step);

    // ---- Screen updates
    // `sync` brings the screen up to date from its conversation; it runs at most once a frame.
    void setSync(std::function<void()> sync) { m_sync = std::move(sync); }
    // Something changed: the screen is brought up to date at the next frame.
    void markChanged() { m_frames.mark(); }
    // Brings the screen up to date now instead of at the next frame (tests, benchmarks).
    void flushScreen() { m_frames.flush(); }
    // How often the screen has been brought up to date.
    int screenUpdates() const { return m_frames.updates(); }

protected:
    // The messages' and the composer's images load through `images`; `makeHeader` makes the
    // header, a child of the layout given, before the bar, so it comes first in the tab chain.
    ConversationLayout(ImageService *images, const std::function<HeaderCapsule *(QWidget *)> &makeHeader,
                       QWidget *parent);
    ~ConversationLayout() override;

    HeaderCapsule *headerCapsule() const { return m_header; }

    // The callbacks of the list (the screen's own given in `list`) and the composer.
    void setConversationActions(const Actions &actions, MessageList::Actions list);
    // The list's state apart from its rows, which a screen sets once everything else is.
    void applyListState(const Inputs &in);
    void applyComposer(const Inputs &in);

    // ---- Suggestions, as the screen holds them
    virtual int suggestionCount() const = 0;
    // Shows the suggestions with the highlight on pick().
    virtual void showSuggestions() = 0;
    // New suggestions (`changed`) put the highlight back on the first; none hide the list.
    void refreshSuggestions(bool changed);
    void setPick(int pick) { m_pick = pick; }

    // ---- Placing
    virtual void relayout() = 0;
    int barWidth() const;
    int mentionWidth() const;
    // The list over the whole screen and the header centred at the top; the header's size.
    QSize placeListAndHeader();
    // The fades and the list's insets for a header ending at `topInset` and a bar from `barTop`,
    // then the fades and the header raised over the list.
    void placeFades(int topInset, int barTop);

    // The bar's parts stacked from its top, `spacing` apart.
    struct Stack {
        explicit Stack(int spacing) : spacing(spacing) {}
        void place(QWidget *part, int partWidth, int x = 0, std::optional<int> partHeight = std::nullopt);
        static int heightOf(QWidget *part, int partWidth);
        int spacing;
        int height = 0;
        QList<std::pair<QWidget *, QRect>> parts;
    };

    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Actions m_actions;
    int m_pick = 0;
    std::function<void()> m_sync;

    MessageList *m_list;
    QWidget *m_topFade;
    QWidget *m_bottomFade;
    HeaderCapsule *m_header;
    QWidget *m_bar;
    MentionList *m_mentions;
    MacComposer *m_composer;
    FrameCoalescer m_frames;
};
