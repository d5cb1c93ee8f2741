#pragma once
// What this computer has done with the jobs it was given, remembered across sign-ins and launches:
// the jobs it started and whose end it has not handled yet, and the jobs settled here (ended,
// declined, closed). A job the ledger knows is never run again, however often the service delivers
// it. Entries are keyed by a digest of the service and user, the kind and the id, so the file
// holds nothing the service sent and each entry has the same small size. Of the settled entries
// the newest `capacity` are kept; a start is kept until its end is handled, since a job whose start
// was forgotten could run again after a crash. Starts without an end are bounded by what runs at
// once (the shell and coding-agent places) plus what each crash left running, until the service
// delivers those jobs again and their lost runs are reported; a read takes at most `scanLimit`
// bytes of the file. The file is private (mode 0600) in the app's data folder.
//
// Every client of the user on this computer may write the file (a stale one, another desktop
// session): each write takes the lock file beside it, re-reads the file, merges it with what this
// ledger knows and writes the whole durably, so what any of them recorded stays. The lock is never
// waited for on this thread: a write finding it held is retried from the event loop, one timer
// for every start and save that waits, and a start still waiting after `lockWait` does not
// happen. A link at the file's path, its temporary path or the lock's path is never followed: the
// file is then unwritable, and a start that cannot be recorded does not happen.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

// The two tables of device jobs. An id means a job only together with its kind.
enum class JobKind { shell, engine };

struct JobKey {
    JobKind kind = JobKind::shell;
    QString id;
    friend bool operator==(const JobKey &, const JobKey &) = default;
};

inline size_t qHash(const JobKey &key, size_t seed = 0)
{
    return qHashMulti(seed, int(key.kind), key.id);
}

class JobLedger {
public:
    enum class State : char {
        started = 's', // started here; its end was never handled
        settled = 'd', // ended, declined or closed here
    };
    // What markStarted found.
    enum class Start {
        recorded,  // on disk: the job may run
        known,     // this or another client already took the job: it must not run
        unwritten, // the entry could not be written: the job must not run
    };

    // Settled entries kept.
    static constexpr int capacity = 1000;
    // Bytes of a damaged or foreign file looked at, entry by entry; the rest is not read.
    static constexpr qint64 scanLimit = 16 * 1024 * 1024;
    // How long a start or a save waits for another client's lock before it counts as failed.
    static inline std::chrono::milliseconds lockWait{2000};
    // Unscaled pause between two tries of a held lock, in milliseconds.
    static constexpr int retryMs = 50;
    // The error text of a job whose start could not be recorded.
    static constexpr const char *unrecordedMessage = "Vantrel couldn't record this command, so it didn't run it";

    explicit JobLedger(QString path = defaultPath());
    // Writes what has not been written yet.
    ~JobLedger();
    JobLedger(const JobLedger &) = delete;
    JobLedger &operator=(const JobLedger &) = delete;

    static QString defaultPath();
    // `scope`: whose job it is (the service and the user).
    static QByteArray keyOf(const QString &scope, const JobKey &job);

    std::optional<State> state(const QByteArray &key) const;
    // Whether another client recorded the start while this ledger was open: its run is that
    // client's, not one this computer lost.
    bool startedElsewhere(const QByteArray &key) const { return m_elsewhere.contains(key); }
    // Under the lock: the file is read again and, unless some client already took the job, the
    // start is on disk (file and folder synced) before `done` is told `recorded`, so that a start
    // the client does not live to handle is known at the next launch. `done` runs once: before
    // this returns when the lock is free, else from the event loop once it is taken, or with
    // `unwritten` once the start has waited `lockWait`; never once `context` is gone or the start
    // is withdrawn. Starts that wait together are written together.
    void markStarted(const QByteArray &key, const QObject *context, std::function<void(Start)> done);
    // A start that waits for the lock no longer wants to happen: it is not written, `done` not run.
    void withdraw(const QByteArray &key);
    // Written soon after (once per turn of the event loop), or by save().
    void markSettled(const QByteArray &key);
    bool hasUnsaved() const { return m_unsaved; }
    // Writes what is unsaved, trying the lock once: when another client holds it, false, and a
    // retry writes it once the lock is free (for `lockWait` at most). Nothing unsaved, nothing
    // written.
    bool save();

private:
    struct Entry {
        QByteArray key;
        State state;
    };
    // A start that waits for the lock.
    struct Claim {
        QByteArray key;
        QPointer<const QObject> context;
        std::function<void(Start)> done;
        QDeadlineTimer deadline;
        Start result = Start::unwritten;
    };
    enum class Commit { written, busy, failed };

    // Each entry of the file that is valid, oldest first: every start, and the newest `capacity`
    // settled ones; none when the file cannot be read (a missing file has no entries).
    static std::optional<QList<Entry>> read(const QString &path);
    // Under the lock, if it is free now: the file merged, the claims' starts added (each claim's
    // result says how it went) and what is unsaved written.
    Commit commit(QList<Claim> &claims);
    void merge(const QList<Entry> &entries);
    void load();
    void set(const QByteArray &key, State state);
    void trim();
    void saveSoon();
    // Tries the lock again for what waits for it.
    void retry();
    void waitForLock();
    void tell(QList<Claim> &claims);

    QString m_path;
    QHash<QByteArray, State> m_states;
    QList<QByteArray> m_order; // oldest first
    QSet<QByteArray> m_dirty;  // changed here since the last write
    QSet<QByteArray> m_elsewhere;
    bool m_unsaved = false;
    bool m_saveScheduled = false;
    QList<Claim> m_claims; // oldest first
    // A save that found the lock held retries until then.
    std::optional<QDeadlineTimer> m_saveDeadline;
    QObject m_context; // ends a scheduled save with the ledger
    QTimer m_retry;
};
