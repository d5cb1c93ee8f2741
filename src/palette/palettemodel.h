#pragma once
// The command palette without its widgets: the rows (bots, rooms, recent picks, actions and
// message hits), how a query scores and ranks them, the one visible list in sections, what
// picking a row does, and the two jobs that feed it (the load of bots and rooms, and the debounced
// message search). The app above hands it what it may not include itself as hooks.
//
// A fresh model belongs to each showing of the palette; ending it (end(), or destroying it) drops
// every reply still in flight, so nothing arrives after the palette closed.

#include "client/models.h"
#include "palette/palettetarget.h"
#include "platform/boundtask.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QTimer;
class Session;

class CommandPaletteModel : public QObject {
    Q_OBJECT
public:
    enum class Action { newChat, pin, settings, updates, logOut };

    // One row. A row has a target or an action, never both.
    struct Item {
        QString id; // unique within the visible list
        QString section;
        QString name; // what the query is matched against
        QString hint;
        std::optional<QString> shape; // with color: the row shows the bot's mascot
        std::optional<QString> color;
        std::optional<QString> symbol; // the icon when no mascot is shown
        std::optional<PaletteTarget> target;
        std::optional<Action> action;
        friend bool operator==(const Item &, const Item &) = default;
    };

    // Reply records of the rooms list and of the message search.
    struct Member {
        static constexpr const char *typeName = "CommandPalette.Member";
        QString name;
        static constexpr auto fields() { return std::tuple{field("name", &Member::name)}; }
    };
    struct Room {
        static constexpr const char *typeName = "CommandPalette.Room";
        QString id;
        QString name;
        std::optional<QList<Member>> bots;
        static constexpr auto fields()
        {
            return std::tuple{field("id", &Room::id), field("name", &Room::name), field("bots", &Room::bots)};
        }
    };
    struct Hit {
        static constexpr const char *typeName = "CommandPalette.Hit";
        QString id;
        QString snippet;
        std::optional<QString> speaker;
        std::optional<QString> botId;
        std::optional<QString> botName;
        std::optional<QString> roomId;
        std::optional<QString> roomName;
        static constexpr auto fields()
        {
            return std::tuple{field("id", &Hit::id),
                              field("snippet", &Hit::snippet),
                              field("speaker", &Hit::speaker),
                              field("botId", &Hit::botId),
                              field("botName", &Hit::botName),
                              field("roomId", &Hit::roomId),
                              field("roomName", &Hit::roomName)};
        }
    };

    // What the palette needs of the app. Empty hooks do nothing (no selection). The pins are the
    // session account's.
    struct Hooks {
        // The caller's show flag (`isPresented`): the palette only ever clears it.
        std::function<void(bool)> setPresented;
        // Called once with the target of a picked row, after the flag was cleared.
        std::function<void(const PaletteTarget &)> onSelect;
        // The main window's selection now.
        std::function<std::optional<PaletteTarget>()> selection;
        // Asks the main window for a new thread with the selected bot.
        std::function<void()> newChat;
        std::function<void()> openSettings;
        std::function<void()> checkForUpdates;
        // Starts the shared sign-out without waiting for it.
        std::function<void()> signOut;
    };

    static constexpr int recentLimit = 8;
    // Scaled by the time scale.
    static constexpr int debounceMs = 250;

    CommandPaletteModel(Session *session, Hooks hooks, QObject *parent = nullptr);
    ~CommandPaletteModel() override;

    // ---- The rules, on their own ---------------------------------------------------------------
    // Trims horizontal white space at both ends, lowercases, composes (NFC).
    static QString normalise(const QString &text);
    // Length in characters as a reader counts them (grapheme clusters).
    static int length(const QString &text);
    // 0: `name` begins with `q` (or q is empty); 1: contains it; 2: holds its characters in
    // order; none: no match. `q` is normalised; characters compare whole, up to canonical
    // equivalence, after lowercasing and nothing else.
    static std::optional<int> score(const QString &q, const QString &name);
    // The rows whose names score, best score first, keeping the given order among equals.
    static QList<Item> rank(const QList<Item> &items, const QString &q);

    static Item botItem(const Bot &bot);
    static Item roomItem(const Room &room);
    // None for a hit that leads nowhere (neither a room nor a bot).
    static std::optional<Item> messageItem(const Hit &hit);

    // Records a visit in the recent list, which outlives the palette; nothing for no target.
    static void remember(const std::optional<PaletteTarget> &target);

    // ---- State ----------------------------------------------------------------------------------
    const QList<Item> &items() const { return m_items; }
    const QList<Bot> &bots() const { return m_bots; }
    const QList<Item> &messages() const { return m_messages; }
    // The loaded lists as the load stores them (tests and previews set them directly).
    void setLoaded(QList<Bot> bots, QList<Item> items);
    void setMessages(QList<Item> messages);

    const QString &query() const { return m_query; }
    // A new text selects the first row again and starts a search for it.
    void setQuery(const QString &text);
    int sel() const { return m_sel; }
    void setSel(int sel);

    // The visible list in display order, built afresh from the state.
    QList<Item> sections() const;
    // The action rows for the current selection and bots.
    QList<Item> actions() const;
    // Runs the selected row of `results` (what sections() gave for this state): closes the
    // palette first, then calls onSelect with the row's target or runs its action. Nothing when
    // the selection is outside the list.
    void perform(const QList<Item> &results);
    // Moves the selection by `step` rows, wrapping around `count` rows.
    void move(int step, int count);
    // Selects the first row of the next (+1) or previous (-1) section, wrapping.
    void jumpSection(int direction, const QList<Item> &rows);

    // Clears the caller's flag and ends the work: Escape, a click outside, a picked row.
    void close();
    // Ends the work without touching the flag (the caller cleared it itself).
    void end();
    bool ended() const { return m_ended; }

    // Fetches bots (through the session's directory) and rooms together, once per showing; a
    // failure of either changes nothing. After it the bot rows follow the directory.
    BoundTask load();

signals:
    // The rows that sections() builds may differ: a load, a search, the query, the recent list.
    void changed();
    void selChanged(int sel);
    // The load is over, whatever came of it.
    void loadFinished();
    // The service answered the search of the current query (rows or not).
    void searchAnswered();

private:
    void restartSearch();
    BoundTask search(quint64 generation);
    void directoryBotsChanged();

    Session *m_session; // none: nothing loads, nothing is searched or pinned
    Hooks m_hooks;
    QList<Item> m_items;
    QList<Bot> m_bots;
    QList<Item> m_messages;
    QString m_query;
    int m_sel = 0;
    bool m_ended = false;
    bool m_loading = false;
    bool m_followsDirectory = false;

    QTimer *m_debounce = nullptr;
    // Moved on by every edit of the query and by the end: a search of an older one writes nothing.
    quint64 m_searchGeneration = 0;
    // Destroying these aborts the request they guard.
    QPointer<QObject> m_searchInFlight;
    QPointer<QObject> m_loadInFlight;
};
