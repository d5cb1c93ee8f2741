#pragma once
// The application-lifetime store through which bots run work on this machine. It registers the
// machine as a device with the coding-agent tools it has, takes jobs from the board's "device_job"
// events and from the job list, keeps the shell jobs that concern this machine, decides each by
// the device's run policy (run, refuse, or wait for the user), runs approved commands in a login
// shell and reports their results. Coding-agent jobs go to its EngineJobs; a job of either kind
// that waits for the user is announced by a notification while the app is not active, whose
// answers come back through Notes.
//
// Running other people's commands is the most dangerous thing the client does, so beyond the
// policy: a job of another user is dropped; a policy that cannot be read never runs anything;
// every child runs in a process group of its own, which stop, the time limit and sign-out end
// (SIGTERM, SIGKILL after a grace); children see an allow-listed environment only; at most
// maxRunning run at once, the rest queue; a result goes out only under the user and sign-in the
// job ran for.

#include "client/models.h"
#include "devicejobs/enginejobs.h"
#include "platform/notifications.h"
#include "session/session.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

class JobProcess;

class DeviceJobStore : public QObject {
    Q_OBJECT
public:
    // Takes the user's answers to the approval notifications: "approve" and "deny" decide the job
    // the notification names; anything else (a click on the body) changes nothing. Holds the store
    // weakly; the store keeps it.
    class Notes {
    public:
        explicit Notes(DeviceJobStore *store) : m_store(store) {}
        void route(const NotificationResponse &response) const;

    private:
        QPointer<DeviceJobStore> m_store;
    };

    // The notification category of approvals and its identifiers.
    static constexpr const char *category = "MACRUN";
    static QString notificationIdentifier(const QString &jobId) { return QStringLiteral("macrun-") + jobId; }

    // Unscaled delays and limits, in milliseconds; each is multiplied by Session::timeScale.
    static constexpr int renewalMs = 300'000;
    static constexpr int timeLimitMs = 600'000;
    static constexpr int killGraceMs = 5'000;
    static constexpr int foldDelayMs = 3'000;
    static constexpr int lookupLimitMs = 10'000;
    // Output kept per stream while a job runs; a chunk is added only while the buffer holds at most
    // this much.
    static constexpr qsizetype captureCap = 65'535;
    // Bytes of UTF-8 per text of a result post.
    static constexpr qsizetype resultCap = 65'536;
    static constexpr int stopExitCode = 130;
    static constexpr int launchFailureExitCode = 127;
    // Shell children running at once; approved jobs beyond wait their turn.
    static constexpr int maxRunning = 4;

    explicit DeviceJobStore(Session *session = Session::instance(), QObject *parent = nullptr);
    // Children still running go with the store, at once.
    ~DeviceJobStore() override;

    // Where approvals are announced while the app is not active; none announces nothing. Registers
    // the approvals' category with its actions.
    void setNotifications(Notifications *notifications);
    // Made on first use, then kept.
    Notes &notes();

    // The coding-agent jobs: those waiting for the user, and their runs.
    EngineJobs *engineJobs() const { return m_engines; }

    // ---- Observed state ----------------------------------------------------------------------
    // The shell jobs known to this machine, in arrival order.
    const QList<DeviceJob> &jobs() const { return m_jobs; }
    void setJobs(QList<DeviceJob> jobs); // notifies only on a change
    // The chat thread whose inline job cards are on screen; written by the job views.
    const std::optional<QString> &openThread() const { return m_openThread; }
    void setOpenThread(std::optional<QString> thread);

    // The job card lists on screen, each with the thread it shows. A job waits unseen unless some
    // list shows its thread, so the floating cards take every job no list on screen shows.
    void showCards(const QObject *list, const std::optional<QString> &thread);
    void hideCards(const QObject *list);
    bool cardsShown(const std::optional<QString> &thread) const;

    // The listed jobs that wait for the user's decision (neither started, ended nor queued).
    QList<DeviceJob> waitingJobs() const;
    // Approved, waiting for one of the maxRunning places.
    bool isQueued(const QString &id) const { return m_queue.contains(id); }
    int runningCount() const { return int(m_runs.size()); }

    // ---- Start and the job list -----------------------------------------------------------------
    // Run on every change of the session's phase. Outside `ready` it empties the list, ends every
    // child and returns. In `ready` it installs the board hooks, registers the device, fetches the
    // list, then renews the registration until the phase changes, start() runs again or endRun().
    QCoro::Task<> start();
    // Ends the renewal of the last start; jobs and children stay.
    void endRun();
    // Fetches the job list and merges it: waiting "pending" jobs the service no longer lists go,
    // new ones come in through add().
    QCoro::Task<> refresh();
    // POST "/api/devices" with {"platform": "macos", "engines": [...]}.
    QCoro::Task<> registerDevice();

    // ---- Intake and policy ----------------------------------------------------------------------
    // The data text of a "device_job" board event.
    void receive(const QString &data);
    // One job from an event or the list.
    void add(const DeviceJob &job);
    // The device's run policy as the service has it: this session's id and its "mac_run" ("ask"
    // when the reply names none); none when the read fails or the reply has no current session.
    struct MacRun {
        QString id;
        QString macRun;
    };
    QCoro::Task<std::optional<MacRun>> macRunSetting();

    // ---- Decisions and runs ---------------------------------------------------------------------
    // Runs a waiting job (at once, or once a place is free). Nothing for a job that is not listed,
    // has started, has ended or is already queued. A waiting coding-agent job is accepted and run.
    void approve(const QString &id);
    // Declines a waiting (or queued) job: it leaves the list and the service is told. A job that
    // runs or has ended is not declined: its control is stop, or dismiss. Declines a waiting
    // coding-agent job alike.
    void deny(const QString &id);
    // Ends the run of the job; its result reports exit code 130. A queued job goes back to waiting.
    void stop(const QString &id);
    // Takes the job off the list without telling the service; a running child runs on.
    void dismiss(const QString &id);

signals:
    void jobsChanged();
    void openThreadChanged();
    void shownCardsChanged();
    // A pending coding-agent job ("chat"), as it goes to the engine-job handler. Never listed.
    void engineJob(const DeviceJob &job);

private:
    struct Run {
        QPointer<JobProcess> process;
        QByteArray out;
        QByteArray err;
        bool stopped = false;
        quint64 epoch = 0;
        QString user; // who the job ran for
    };

    QCoro::Task<> applyPolicy(DeviceJob job);
    QCoro::Task<std::optional<QString>> readPolicy();
    void installHooks();
    void launch(const QString &id);
    void launchQueued();
    void appendOutput(const QString &id, const QByteArray &chunk, bool isError);
    // The end of a run, whether or not the job is still listed: the job's exit code, output and
    // time, its fold a moment later, and the result post.
    void finish(const QString &id, const Run &run, int exitCode, const QString &out, const QString &err);
    QCoro::Task<> postResult(QString id, QString out, QString err, int exitCode, quint64 epoch, QString user);
    // POST "/api/device-jobs/<id>/deny".
    QCoro::Task<> decline(QString id);
    // Ends every child and forgets what the phase had: nothing of it is posted any more.
    void leavePhase();

    void registerCategory();
    // Announces a job that waits for the user, when the app is not active and the user's
    // notification switches allow.
    void announce(const QString &jobId, const QString &body, const std::optional<QString> &botId);
    // Withdraws the notifications of jobs that no longer wait.
    void withdrawSettled();
    void announceIfWaiting(const QString &id);

    bool isReady() const;
    std::optional<QString> signedInUser() const;
    bool isOtherUsers(const DeviceJob &job) const;
    int indexOf(const QString &id) const;
    void removeJob(const QString &id);

    QPointer<Session> m_session;
    EngineJobs *m_engines = nullptr;
    QPointer<Notifications> m_notifications;
    std::unique_ptr<Notes> m_notes;
    QSet<QString> m_announced; // job ids with a notification out
    QList<DeviceJob> m_jobs;
    std::optional<QString> m_openThread;
    QHash<const QObject *, std::optional<QString>> m_shownCards;
    QHash<QString, Run> m_runs;
    QStringList m_queue;
    QPointer<QObject> m_run; // owns the renewal of the current start
    // Moved on whenever the signed-in phase ends: replies, policies and results of an earlier
    // phase are dropped.
    quint64 m_epoch = 0;
};
