#pragma once
// The organisation's bots and rooms as the service lists them: one copy per session, which the
// sidebar, the chat, the rooms and the device-job cards read instead of each asking the service for
// its own. The session loads it when a user becomes ready and when the board says bots or rooms
// changed; it reloads the bots itself when a bot stops working (its last message is new). A view
// that appears asks only for what was never loaded for this sign-in, and joins a load already
// out: so several windows cost one load per reason, not one per view.

#include "client/models.h"
#include "platform/boundtask.h"

#include <QList>
#include <QObject>
#include <QSet>

#include <QCoroTask>

#include <optional>

class Session;

class Directory : public QObject {
    Q_OBJECT
public:
    // Made by its session, as its child.
    explicit Directory(Session *session);
    ~Directory() override;

    const QList<Bot> &bots() const { return m_bots; }
    const QList<Room> &rooms() const { return m_rooms; }
    // The first entry with this id.
    std::optional<Bot> bot(const QString &id) const;
    std::optional<Room> room(const QString &id) const;
    // botsChanged / roomsChanged only on a change; botsAssigned after every assignment.
    void setBots(QList<Bot> bots);
    void setRooms(QList<Room> rooms);

    // Ask the service. Of overlapping loads the one started last wins; a failure, a null answer
    // or an answer for another sign-in keeps the list. loadBots tells whether the service answered
    // with a list for this sign-in (stored, or outdone by a newer answer): views that show nothing
    // after a failed load of their own go by it.
    QCoro::Task<bool> loadBots();
    QCoro::Task<> loadRooms();
    // Loads only when no load has stored a list since the last sign-in; a load already out is
    // waited for instead of sending another.
    QCoro::Task<> ensureBots();
    QCoro::Task<> ensureRooms();
    bool botsLoaded() const { return m_botsLoaded; }
    bool roomsLoaded() const { return m_roomsLoaded; }
    bool loadingBots() const { return m_botsInFlight > 0; }
    bool loadingRooms() const { return m_roomsInFlight > 0; }
    // Forgets both lists (a local reset: sign-out, a 401).
    void clear();

    // The reloads after a finished run: one out at a time, and at most one more asked for,
    // however many bots stop meanwhile.
    void queueBotsReload();
    bool reloadingBots() const { return m_reloading; }
    bool botsReloadQueued() const { return m_reloadAgain; }

signals:
    void botsChanged();
    void botsAssigned();
    void roomsChanged();
    // A load came back, stored or not (or the directory is going): wakes those that joined it.
    void botsLoadEnded();
    void roomsLoadEnded();

private:
    void workingBotsChanged();
    BoundTask runReloads();

    Session *m_session;
    QList<Bot> m_bots;
    QList<Room> m_rooms;
    QSet<QString> m_lastWorking;
    bool m_botsLoaded = false;
    bool m_roomsLoaded = false;
    // Moved on by clear(): loads of an earlier sign-in no longer count as out.
    quint64 m_epoch = 0;
    int m_botsInFlight = 0;
    int m_roomsInFlight = 0;
    quint64 m_botsStarted = 0, m_botsStored = 0;
    quint64 m_roomsStarted = 0, m_roomsStored = 0;
    bool m_reloading = false;
    bool m_reloadAgain = false;
};
