#pragma once
// The left column of the main window: search and new-chat buttons, the pinned bots as tiles, the
// other bots and the rooms as rows, and the account footer. It shows its model (SidebarModel): the
// session directory's bots and rooms and which of the bots are pinned. What the user clicks goes
// to the navigator, a pin or unpin to the model's rules. However many bots and rooms an
// organisation has, only the items in and near view are built, laid out and painted.

#include "app/navigator.h"
#include "app/sidebarmodel.h"
#include "app/sidebarlist.h"
#include "client/models.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <optional>
#include <vector>

class AccountFooter;
class BotRow;
class BotTile;
class EdgeFade;
class MacBotInfo;
class QAbstractButton;
class QMenu;
class QScrollArea;
class RoomRow;
class SectionHeader;
class Session;
class SidebarItem;
class SidebarSelectionMarker;

class SidebarView : public QWidget {
    Q_OBJECT
public:
    SidebarView(Session *session, Navigator *navigator, QWidget *parent = nullptr);
    ~SidebarView() override;

    // The signed-in user's name, else e-mail, else "Account".
    static QString accountName(const std::optional<Me> &me);
    // True once any sidebar of this process has played the entrance.
    static bool hasCascaded();

    // What the sidebar shows: the lists, the pins and their loads. The sidebar loads it each time
    // it appears and drops what is left of the load when hidden.
    SidebarModel *model() const { return m_model; }
    // Selects the current bot (or the primary, or the first) and asks for a new thread with it.
    void startNewChat();

    // The bot whose information the user asked for from a context menu. Setting one presents
    // its information sheet over the window; closing the sheet clears it.
    const std::optional<Bot> &infoBot() const { return m_infoBot; }
    void setInfoBot(std::optional<Bot> bot);
    MacBotInfo *infoSheet() const;

    // Whether the items are to be visible (false only before the first entrance).
    bool shown() const { return m_shown; }
    bool isCascading() const;

    // The items built now, in the list's order: only those in and near the visible part of the
    // list exist, and the one last asked for by key or by the keyboard, and the one with the focus.
    QList<BotTile *> tiles() const;
    QList<BotRow *> botRows() const;
    QList<RoomRow *> roomRows() const;
    // The item of one bot or room, built and scrolled into view; null when the list has none.
    BotTile *tile(const QString &botId);
    BotRow *botRow(const QString &botId);
    RoomRow *roomRow(const QString &roomId);
    SectionHeader *botsHeader() const { return m_botsHeader; }
    SectionHeader *roomsHeader() const { return m_roomsHeader; }
    bool showsBotsSection() const;
    bool showsRoomsSection() const;
    AccountFooter *footer() const { return m_footer; }
    QAbstractButton *searchButton() const { return m_search; }
    QAbstractButton *newChatButton() const { return m_newChat; }
    SidebarSelectionMarker *selectionMarker() const { return m_marker; }
    // The scrolled list; its accessible interface has every item as a child, built or not.
    SidebarListContent *list() const { return m_content; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // The context menu of a tile or bot row ("Unpin" or "Pin to top", then "Bot Info"); the
    // caller shows it, and it deletes itself when closed.
    QMenu *contextMenu(const QString &botId);

    // ---- The list's items by position: the tiles, the "Bots" header and rows, the "Rooms"
    // header and rows (what screen readers and the keyboard walk through).
    int itemCount() const { return m_layout.count(); }
    // A name of the item that stays while the item does: "t:", "b:" or "r:" and the bot's or
    // room's id, or "h:bots", "h:rooms"; empty for no item.
    QString itemKey(int position) const;
    int itemPosition(const QString &key) const;
    QString itemLabel(int position) const;
    bool isItemHeader(int position) const;
    bool isItemSelected(int position) const;
    // Where the item is, in the list's coordinates.
    QRect itemRect(int position) const;
    // The item's widget when it is built, else null.
    QWidget *builtItem(int position) const;
    int builtItemPosition(const QWidget *item) const;
    // Builds the item and scrolls it into view.
    QWidget *bringIntoView(int position);
    // What a click on the item does.
    void activateItem(int position);
    // Moves the keyboard focus to the next or previous item; false at either end.
    bool focusNeighbour(bool next);

signals:
    // The command palette is to open.
    void paletteRequested();
    // The selected bot is to start a new thread; `newThreadCleared` withdraws such a request.
    void newThreadRequested(const QUuid &request);
    void newThreadCleared();
    void settingsRequested();
    void infoBotChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using Entry = SidebarListLayout::Entry;
    using Kind = SidebarListLayout::Kind;

    void select(const MacSelection &selection);
    void rebuild();
    void scheduleRebuild();
    void markShown();
    void updateSelection(bool animated);
    void syncMarker(bool animated);
    void updateFooter();
    void placeOverlays();
    void relayout();
    void materialise(bool refresh = false);
    void materialisePass(bool refresh);
    void measure();
    int viewportTop() const;
    int viewportHeight() const;
    void showMenuFor(SidebarItem *item, const QString &botId, const QPoint &pos);
    std::optional<Entry> selectedEntry() const;
    SidebarItem *itemWidget(const Entry &entry) const;
    SidebarItem *build(const Entry &entry);
    // A pinned tile or a bot row for `bot`, wired to select it and show its menu.
    template <class Item>
    Item *buildBotItem(const Bot &bot, QHash<QString, Item *> &built);
    bool isSelected(const Entry &entry) const;
    QString keyOf(const Entry &entry) const;
    std::optional<Entry> entryOf(const QString &key) const;
    void prepareItem(SidebarItem *item);
    void setCascade(SidebarItem *item, int index);
    void ensureVisible(const QRect &rect);

    struct Flight {
        QString botId;
        QRect from;
        QPixmap pixmap;
    };
    QList<Flight> takeOff(const QSet<QString> &oldPinned, const QSet<QString> &newPinned);
    void land(const QList<Flight> &flights);

    QPointer<Session> m_session;
    QPointer<Navigator> m_navigator;

    SidebarModel *m_model = nullptr;
    std::optional<Bot> m_infoBot;
    QPointer<MacBotInfo> m_infoSheet;
    bool m_shown;
    bool m_rebuildQueued = false;
    bool m_built = false;
    bool m_measured = false;
    bool m_materialising = false;
    bool m_materialiseAgain = false;
    bool m_refreshAgain = false;
    bool m_closing = false;
    QSet<QString> m_shownPinned;

    // Ids to their place in one part of the list; the first of two equal ids keeps its place.
    class Places {
    public:
        void clear() { m_at.clear(); }
        void reserve(qsizetype n) { m_at.reserve(n); }
        // False when the id has a place already.
        bool add(const QString &id, int place)
        {
            int &slot = m_at[id];
            if (slot)
                return false;
            slot = place + 1;
            return true;
        }
        int at(const QString &id) const { return m_at.value(id) - 1; } // -1 for none
        bool contains(const QString &id) const { return m_at.contains(id); }

    private:
        QHash<QString, int> m_at; // place + 1
    };

    const Bot &pinnedBot(int k) const { return m_model->bots().at(m_pinnedAt[size_t(k)]); }
    const Bot &otherBot(int k) const { return m_model->bots().at(m_otherAt[size_t(k)]); }
    const Room &listedRoom(int k) const { return m_model->rooms().at(m_roomAt[size_t(k)]); }

    // What the list shows, in its order, as places in the model's bots and rooms, and where each
    // bot or room is in it.
    std::vector<int> m_pinnedAt;
    std::vector<int> m_otherAt;
    std::vector<int> m_roomAt;
    Places m_pinnedIndex;
    Places m_otherIndex;
    Places m_roomIndex;
    bool m_botsDirty = true;
    bool m_roomsDirty = true;
    SidebarListLayout m_layout;
    // The item last asked for by key or by the keyboard: it stays built while out of view.
    QString m_kept;

    QScrollArea *m_scroll = nullptr;
    SidebarListContent *m_content = nullptr;
    SectionHeader *m_botsHeader = nullptr;
    SectionHeader *m_roomsHeader = nullptr;
    SidebarSelectionMarker *m_marker = nullptr;
    EdgeFade *m_topFade = nullptr;
    QWidget *m_bar = nullptr;
    QAbstractButton *m_search = nullptr;
    QAbstractButton *m_newChat = nullptr;
    EdgeFade *m_bottomFade = nullptr;
    AccountFooter *m_footer = nullptr;

    // The built items, by bot or room id.
    QHash<QString, BotTile *> m_tiles;
    QHash<QString, BotRow *> m_botRows;
    QHash<QString, RoomRow *> m_roomRows;
};
