#pragma once
// The board: the organisation-wide event stream of one session, turned into state views observe.
// Its change counters move when the service says bots, threads or rooms changed (a coalesced
// refresh per kind), it names the last thing deleted, and it knows which bots are working now.
// Made by its session, as its child; a view that follows it connects to its signals.

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

class Session;

class Board : public QObject {
    Q_OBJECT
public:
    struct Deleted {
        QString what; // "bot", "thread", "room" or "inbox"
        QString id;
        friend bool operator==(const Deleted &, const Deleted &) = default;
    };

    explicit Board(Session *session);

    // ---- Observed fields ----------------------------------------------------------------
    qint64 botsVersion() const { return m_botsVersion; }
    void setBotsVersion(qint64 v);
    qint64 threadsVersion() const { return m_threadsVersion; }
    void setThreadsVersion(qint64 v);
    qint64 roomsVersion() const { return m_roomsVersion; }
    void setRoomsVersion(qint64 v);
    const std::optional<Deleted> &deleted() const { return m_deleted; }
    void setDeleted(std::optional<Deleted> deleted);
    const QSet<QString> &pending() const { return m_pending; }
    void setPending(QSet<QString> pending);
    const QSet<QString> &workingBots() const { return m_workingBots; }
    void setWorkingBots(QSet<QString> bots);

    // ---- Hooks of the stores above ------------------------------------------------------
    // A "device_job" event, its data as text (the device-job store decodes the job itself).
    std::function<void(const QString &)> onDeviceJob;
    // The board started over (a fresh connection, a reset): what was told before may be stale.
    std::function<void()> onBoardReset;

    // ---- The stream -----------------------------------------------------------------------
    // Runs the organisation-wide stream until it ends, then puts the connection back to online.
    // Run once per signed-in phase, by the inbox store.
    QCoro::Task<> connectBoard(QObject *owner);
    // The session's stream loop with the board's hooks.
    QCoro::Task<> streamBoard(QString query, QObject *owner);
    QCoro::Task<> streamOpened(bool fresh);
    QCoro::Task<> handle(QString name, QByteArray data);
    QCoro::Task<> streamFailed();
    // Coalesced refresh of one change kind ("bot", "thread", "room", "inbox"): the first mark
    // schedules one flush a quarter of a second later, which moves the kind's counter (or
    // reloads the needs); marks in between add nothing. A bot or room counter that moves
    // reloads the directory's list.
    void markPending(const QString &kind);
    QCoro::Task<> flushPending(QString kind);

signals:
    void botsVersionChanged(qint64 version);
    void threadsVersionChanged(qint64 version);
    void roomsVersionChanged(qint64 version);
    void deletedChanged();
    void pendingChanged();
    void workingBotsChanged();

private:
    // markPending, with whether the flush reloads the directory's list of the kind or only
    // fills it when this sign-in has not loaded it yet.
    void markKind(const QString &kind, bool reload);

    Session *m_session;
    qint64 m_botsVersion = 0;
    qint64 m_threadsVersion = 0;
    qint64 m_roomsVersion = 0;
    std::optional<Deleted> m_deleted;
    QSet<QString> m_pending;
    // The pending kinds whose flush reloads the directory's list, not only fills what it lacks.
    QSet<QString> m_reloads;
    QSet<QString> m_workingBots;
};
