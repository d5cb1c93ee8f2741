#pragma once
// What the sidebar shows, without its widgets: the organisation's bots and rooms as the session's
// directory holds them, the load each appearance asks for, and which of them the account pinned.
// The sidebar view owns it and only shows it; closing the view ends this model and whatever it
// still waits for.

#include "client/models.h"
#include "platform/boundtask.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <optional>

class Session;

class SidebarModel : public QObject {
    Q_OBJECT
public:
    explicit SidebarModel(Session *session, QObject *parent = nullptr);

    Session *session() const;

    const QList<Bot> &bots() const { return m_bots; }
    void setBots(QList<Bot> bots);
    const QList<Room> &rooms() const { return m_rooms; }
    void setRooms(QList<Room> rooms);
    // The account's pinned bot ids for the loaded list, and pinning or unpinning one of them.
    QStringList pinnedIDs() const;
    void togglePin(const QString &id);
    // The bots shown as tiles and as rows, each in the order of the loaded list, each bot once.
    QList<Bot> pinnedBots() const;
    QList<Bot> otherBots() const;
    // The first bot by id, if listed.
    std::optional<Bot> bot(const QString &id) const;

    // Has the session's directory load the bots and the rooms this sign-in has not loaded yet
    // (joining a load already out), then loads the preferences and gives the service the local
    // pins when it has none. Run each time the sidebar appears; the lists reach this model through
    // the directory. A model made for a signed-in session asks for the bots and the rooms
    // together, any other one by turns.
    BoundTask load();
    // The loads in flight stop at their next step (the sidebar was hidden) and ask for nothing
    // more: not the rooms when taken by turns, not the preferences, not the pins the service lacks.
    // A list already asked for still reaches this model through the directory.
    void dropLoads() { ++m_loadGeneration; }
    // Reloads the bot list alone.
    BoundTask reloadBots();

    // The directory's reloads after a finished run: one out at a time, at most one more asked for.
    bool reloading() const;
    bool reloadQueued() const;

signals:
    void botsChanged();
    void roomsChanged();

private:
    Session *m_session;
    QList<Bot> m_bots;
    QList<Room> m_rooms;
    quint64 m_loadGeneration = 0;
    // Made while a user was signed in: a load asks for the bots and the rooms at once.
    bool m_together = false;
};
