#pragma once
// What this computer has done with the jobs it was given, remembered across sign-ins and launches:
// the jobs it started and whose end it has not handled yet, and the jobs settled here (ended,
// declined, closed). A job the ledger knows is never run again, however often the service delivers
// it. Entries are keyed by a digest of the service and user, the kind and the id, so the file
// holds nothing the service sent and each entry has the same small size; the newest `capacity`
// entries are kept. The file is private (mode 0600) in the app's data folder.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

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

    static constexpr int capacity = 1000;
    // A longer file is not read: it is not one of ours.
    static constexpr qint64 maxFileSize = 256 * 1024;

    explicit JobLedger(QString path = defaultPath());
    // Writes what has not been written yet.
    ~JobLedger();
    JobLedger(const JobLedger &) = delete;
    JobLedger &operator=(const JobLedger &) = delete;

    static QString defaultPath();
    // `scope`: whose job it is (the service and the user).
    static QByteArray keyOf(const QString &scope, const JobKey &job);

    std::optional<State> state(const QByteArray &key) const;
    // On disk before this returns, so that a start the client does not live to handle is known at
    // the next launch. False when the file could not be written (the entry is kept in memory).
    bool markStarted(const QByteArray &key);
    // Written soon after (once per turn of the event loop), or by save().
    void markSettled(const QByteArray &key);
    bool hasUnsaved() const { return m_unsaved; }
    bool save();

private:
    void load();
    void set(const QByteArray &key, State state);
    void saveSoon();

    QString m_path;
    QHash<QByteArray, State> m_states;
    QList<QByteArray> m_order; // oldest first
    bool m_unsaved = false;
    bool m_saveScheduled = false;
    QObject m_context; // ends a scheduled save with the ledger
};
