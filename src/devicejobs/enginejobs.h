#pragma once
// Engine jobs: a bot asks this machine to answer a prompt with one of the coding-agent tools,
// once or as a turn of a Claude Code session in a folder of the user's. Only the signed-in user's
// own jobs with a complete payload are taken. The device's run policy decides them as it decides
// shell jobs: "never" declines, "always" runs, anything else (or no answer) waits for the user.
// A session with full permissions always waits for the user, whatever the policy. An accepted
// job is run (at most maxRunning at once, the rest queue) and its answer posted as the result.
// A job this handler has taken, waits on, runs or has finished is not taken again when it is
// delivered again; with a ledger, not even after a relaunch (one accepted here whose end the
// client did not see is reported as ended by the client's exit).

#include "client/models.h"
#include "devicejobs/enginerun.h"
#include "devicejobs/jobledger.h"
#include "platform/boundtask.h"
#include "session/session.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

// A job's request as its payload gives it.
struct EngineJob {
    DeviceJob job;
    QString engine; // "claude", "codex" or "grok"
    QString prompt;
    bool session = false;
    // One-shot runs.
    QString model;
    QString system;
    // Session turns.
    QString cwd;
    QString permission;
    QString sessionId;
    bool resume = false;

    // None when the payload is incomplete: such a job is dropped without a word.
    static std::optional<EngineJob> from(const DeviceJob &job);
    bool wantsFullPermissions() const { return session && permission == u"full"; }
    // The tool's name as people know it.
    QString engineTitle() const;
    // What the job asks, on one line: engine, mode, permission, folder.
    QString summary() const;
    // What the job asks, for the user who decides it: the summary, then the prompt.
    QString description() const;

    OnceRequest onceRequest() const { return {engine, model, system, prompt}; }
    SessionRequest sessionRequest() const { return {cwd, permission, sessionId, resume, prompt}; }
};

class EngineJobs : public QObject {
    Q_OBJECT
public:
    static constexpr int maxRunning = 2;
    // Ids of ended or declined jobs kept, so a late delivery of one starts nothing.
    static constexpr int rememberedIds = 1000;
    static constexpr qsizetype resultCap = 65'536;

    // Reads the device's run policy; none when it cannot be read.
    using PolicyReader = std::function<QCoro::Task<std::optional<QString>>()>;

    EngineJobs(Session *session, PolicyReader readPolicy, QObject *parent = nullptr);

    // Where accepted and settled jobs are remembered across launches, and the entry of an id.
    // The ledger outlives this handler.
    using LedgerKey = std::function<QByteArray(const QString &id)>;
    void useLedger(JobLedger *ledger, LedgerKey key);

    // A job of kind "chat" from an event or the job list, whatever its status.
    void take(const DeviceJob &job);

    // The jobs that wait for the user's decision, in arrival order.
    const QList<EngineJob> &waiting() const { return m_waiting; }
    bool isWaiting(const QString &id) const;
    // Whether the id is taken here: being decided, waiting, accepted, running or handled, in this
    // launch or (with a ledger) an earlier one.
    bool holds(const QString &id) const { return isKnown(id) || ledgerState(id).has_value(); }
    // The user's decision on a waiting job; false when no such job waits.
    bool approve(const QString &id);
    bool deny(const QString &id);

    int runningCount() const { return int(m_runs.size()); }
    int queuedCount() const { return int(m_queue.size()); }
    // Accepted jobs whose start waits for the ledger (another client holds its lock).
    int recordingCount() const { return int(m_recording.size()); }

    // The signed-in phase ended: runs end with nothing posted, nothing waits any more.
    void leavePhase();

signals:
    void waitingChanged();
    // A job began to wait for the user.
    void waitingAdded(const EngineJob &job);

private:
    struct Queued {
        EngineJob job;
        QString user;
    };
    struct Run {
        QPointer<EngineRun> run;
        QString user;
        quint64 epoch = 0;
    };

    BoundTask decide(EngineJob job);
    // Accepts the job at the service, then queues its run. byUser: the user approved this very job.
    BoundTask accept(EngineJob job, bool byUser);
    QCoro::Task<> decline(QString id);
    // What the ledger found for the start of an accepted job.
    void onRecord(EngineJob job, const QString &user, quint64 epoch, JobLedger::Start start);
    void launchQueued();
    void onFinished(const QString &id, const EngineAnswer &answer);
    QCoro::Task<> postResult(QString id, EngineAnswer answer, QString user, quint64 epoch);

    bool isReady() const;
    std::optional<QString> signedInUser() const;
    bool isKnown(const QString &id) const;
    void remember(const QString &id);
    std::optional<JobLedger::State> ledgerState(const QString &id) const;

    QPointer<Session> m_session;
    PolicyReader m_readPolicy;
    QList<EngineJob> m_waiting;
    QSet<QString> m_deciding; // policy read in flight
    QSet<QString> m_accepted; // accepting, queued or running
    QList<Queued> m_queue;
    QHash<QString, QByteArray> m_recording; // accepted, its start waiting for the ledger: the key
    QHash<QString, Run> m_runs;
    QStringList m_handled; // ended or declined, oldest first
    JobLedger *m_ledger = nullptr;
    LedgerKey m_ledgerKey;
    quint64 m_epoch = 0;
};
