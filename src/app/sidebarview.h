#pragma once
// The left column of the main window: search and new-chat buttons, the pinned bots as tiles, the
// other bots and the rooms as rows, and the account footer. It loads its own bot and room lists
// each time it appears, keeps the pinned bots in step with the service and writes what the user
// clicks into the navigator.

#include "app/navigator.h"
#include "client/models.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <QCoroTask>

#include <optional>

class AccountFooter;
class BotRow;
class BotTile;
class EdgeFade;
class QAbstractButton;
class QGridLayout;
class QMenu;
class QScrollArea;
class QVBoxLayout;
class RoomRow;
class SectionHeader;
class Session;
class SidebarItem;
class SidebarSelectionMarker;

class SidebarView : public QWidget {
    Q_OBJECT
public:
    // The local copy of the pinned list ("a,b,c") and the id of the user it belongs to.
    static inline const QString pinnedBotsKey = QStringLiteral("pinnedBots");
    static inline const QString pinnedBotsUserKey = QStringLiteral("pinnedBotsUser");

    SidebarView(Session *session, Navigator *navigator, QWidget *parent = nullptr);
    ~SidebarView() override;

    // The pinned bot ids: the service's list once known (even empty), else this machine's list
    // when it belongs to the signed-in user, else the default made from `bots` (the first
    // primary bot, then the first five others). A null session means the shared one.
    static QStringList pinnedIDs(const QList<Bot> &bots, Session *session = nullptr);
    // Pins or unpins one bot: locally at once, then on the service in the background.
    static void togglePin(const QString &id, const QList<Bot> &bots, Session *session = nullptr);
    // The signed-in user's name, else e-mail, else "Account".
    static QString accountName(const std::optional<Me> &me);
    // True once any sidebar of this process has played the entrance.
    static bool hasCascaded();

    const QList<Bot> &bots() const { return m_bots; }
    void setBots(QList<Bot> bots);
    const QList<Room> &rooms() const { return m_rooms; }
    void setRooms(QList<Room> rooms);
    // The bots shown as tiles and as rows, each in the order of the loaded list.
    QList<Bot> pinnedBots() const;
    QList<Bot> otherBots() const;

    // Loads bots, rooms and preferences, and gives the service the local pins when it has none.
    // Runs each time the sidebar appears; hiding the sidebar drops what it has not applied yet.
    QCoro::Task<> load();
    // Reloads the bot list alone (after a bot stopped working).
    QCoro::Task<> reloadBots();
    // Selects the current bot (or the primary, or the first) and asks for a new thread with it.
    void startNewChat();

    // The bot whose information the user asked for from a context menu.
    const std::optional<Bot> &infoBot() const { return m_infoBot; }
    void setInfoBot(std::optional<Bot> bot);

    // Whether the items are to be visible (false only before the first entrance).
    bool shown() const { return m_shown; }
    bool isCascading() const;

    QList<BotTile *> tiles() const;
    QList<BotRow *> botRows() const;
    QList<RoomRow *> roomRows() const;
    SectionHeader *botsHeader() const { return m_botsHeader; }
    SectionHeader *roomsHeader() const { return m_roomsHeader; }
    bool showsBotsSection() const;
    bool showsRoomsSection() const;
    AccountFooter *footer() const { return m_footer; }
    QAbstractButton *searchButton() const { return m_search; }
    QAbstractButton *newChatButton() const { return m_newChat; }
    SidebarSelectionMarker *selectionMarker() const { return m_marker; }
    // The context menu of a tile or bot row ("Unpin" or "Pin to top", then "Bot Info"); the
    // caller shows it, and it deletes itself when closed.
    QMenu *contextMenu(const QString &botId);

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
    void select(const MacSelection &selection);
    void rebuild();
    void scheduleRebuild();
    void markShown();
    void updateSelection(bool animated);
    void syncMarker(bool animated);
    void updateFooter();
    void placeOverlays();
    void workingBotsChanged();
    void queueReload();
    QCoro::Task<> runReloads();
    void showMenuFor(SidebarItem *item, const QString &botId, const QPoint &pos);
    SidebarItem *selectedItem() const;
    void prepareItem(SidebarItem *item);
    void setCascade(SidebarItem *item, int index);

    struct Flight {
        QString botId;
        QRect from;
        QPixmap pixmap;
    };
    QList<Flight> takeOff(const QSet<QString> &oldPinned, const QSet<QString> &newPinned);
    void land(const QList<Flight> &flights);

    QPointer<Session> m_session;
    QPointer<Navigator> m_navigator;

    QList<Bot> m_bots;
    QList<Room> m_rooms;
    std::optional<Bot> m_infoBot;
    bool m_shown;
    QSet<QString> m_lastWorking;
    bool m_reloading = false;   // a reload after a finished run is out
    bool m_reloadAgain = false; // and another is to follow it
    quint64 m_loadGeneration = 0;
    bool m_rebuildQueued = false;
    bool m_built = false;
    QSet<QString> m_shownPinned;

    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_gridHost = nullptr;
    QGridLayout *m_grid = nullptr;
    QWidget *m_botsSection = nullptr;
    QVBoxLayout *m_botsLayout = nullptr;
    SectionHeader *m_botsHeader = nullptr;
    QWidget *m_roomsSection = nullptr;
    QVBoxLayout *m_roomsLayout = nullptr;
    SectionHeader *m_roomsHeader = nullptr;
    SidebarSelectionMarker *m_marker = nullptr;
    EdgeFade *m_topFade = nullptr;
    QWidget *m_bar = nullptr;
    QAbstractButton *m_search = nullptr;
    QAbstractButton *m_newChat = nullptr;
    EdgeFade *m_bottomFade = nullptr;
    AccountFooter *m_footer = nullptr;

    QList<BotTile *> m_tileOrder;
    QList<BotRow *> m_rowOrder;
    QList<RoomRow *> m_roomOrder;
    QHash<QString, BotTile *> m_tiles;
    QHash<QString, BotRow *> m_botRows;
    QHash<QString, RoomRow *> m_roomRows;
};
