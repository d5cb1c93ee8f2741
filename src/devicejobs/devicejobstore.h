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
// every decision names the job's kind as well as its id, and an id one table holds is refused by
// the other; a job started, ended, declined or closed here is never taken again, not even after a
// relaunch (a start the client did not live to handle is reported as ended by its exit); sign-out
// stops the intake and every child before it talks to the service;
// every child runs in a process group of its own, which stop, the time limit and sign-out end
// (SIGTERM, SIGKILL after a grace); children see an allow-listed environment only; at most
// maxRunning run at once, the rest queue; a result goes out only under the user and sign-in the
// job ran for.

#include "client/models.h"
#include "devicejobs/enginejobs.h"
#include "devicejobs/jobledger.h"
#include "platform/boundtask.h"
#include "platform/notifications.h"
#include "session/session.h"

#include <QByteArray>
#include <QFuture>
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
    // (kind and id) the store posted that notification for, "show" asks for its card
    // (showRequested); an action the notification did not offer, or a click on the body, changes
    // nothing. Holds the store weakly; the store keeps it.
    class Notes {
    public:
        explicit Notes(DeviceJobStore *store) : m_store(store) {}
        void route(const NotificationResponse &response) const;

    private:
        QPointer<DeviceJobStore> m_store;
    };

    // The notification category of approvals and its identifiers: "macrun-<id>" for a shell job,
    // "macrun-chat/<id>" for a coding-agent job (ids percent-encoded, so the two never meet), and
    // one for the count of jobs that wait.
    static constexpr const char *category = "MACRUN";
    static QString notificationIdentifier(const JobKey &job);
    static constexpr const char *waitingIdentifier = "macrun/waiting";
    // The error text a job's result carries when the client ended before the job did.
    static constexpr const char *clientExitMessage = "Vantrel quit while this command ran";
    static constexpr const char *signOutMessage = "Vantrel signed out while this command ran";
    static constexpr int clientExitExitCode = 1;

    // Unscaled delays and limits, in milliseconds; each is multiplied by the time scale.
    static constexpr int renewalMs = 300'000;
    static constexpr int timeLimitMs = 600'000;
    static constexpr int killGraceMs = 5'000;
    static constexpr int foldDelayMs = 3'000;
    static constexpr int lookupLimitMs = 10'000;
    static constexpr int leftoversDelayMs = 10'000;
    // Output kept per stream while a job runs; a chunk is added only while the buffer holds at most
    // this much.
    static constexpr qsizetype captureCap = 65'535;
    // Bytes of UTF-8 per text of a result post.
    static constexpr qsizetype resultCap = 65'536;
    static constexpr int stopExitCode = 130;
    static constexpr int launchFailureExitCode = 127;
    // Shell children running at once; approved jobs beyond wait their turn.
    static constexpr int maxRunning = 4;

    // The ledger of jobs taken here lives at `ledgerPath` (the app's data folder by default). The
    // run folders a crash left in the temporary folder are removed on a pool thread, leftoversDelayMs
    // after the start.
    explicit DeviceJobStore(Session *session, QObject *parent = nullptr,
                            const QString &ledgerPath = JobLedger::defaultPath());
    // Children still running go with the store, at once; so they do when the application quits.
    ~DeviceJobStore() override;

    static JobKind kindOf(const DeviceJob &job);

    // Where approvals are announced while the app is not active; none announces nothing. Registers
    // the approvals' category with its actions.
    void setNotifications(Notifications *notifications);
    // Made on first use, then kept.
    Notes &notes();

    // The coding-agent jobs: those waiting for the user, and their runs.
    EngineJobs *engineJobs() const { return m_engines; }
    // The session the store works for, whose directory names the jobs' bots; none once it has gone.
    Session *session() const { return m_session; }

    // ---- Observed state ----------------------------------------------------------------------
    // The shell jobs known to this machine, in arrival order.
    const QList<DeviceJob> &jobs() const { return m_jobs; }
    void setJobs(QList<DeviceJob> jobs); // notifies only on a change
    // The chat thread whose inline job cards are on screen; written by the job views.
    const std::optional<QString> &openThread() const { return m_openThread; }
    void setOpenThread(std::optional<QString> thread);

    // The job card lists on screen, each with the thread and the bot of its chat. A job waits
    // unseen unless some list shows it (devicejobs::chatShows), so the floating cards take every
    // job no list on screen shows.
    void showCards(const QObject *list, const std::optional<QString> &thread, const QString &botId);
    void hideCards(const QObject *list);
    bool cardsShow(const DeviceJob &job) const;

    // The listed jobs that wait for the user's decision (neither started, ended nor queued).
    QList<DeviceJob> waitingJobs() const;
    // A listed shell job approved and waiting for one of the maxRunning places, or holding one
    // while its start waits to be recorded: it can still be declined, not approved again.
    // jobsChanged tells of every change.
    bool isQueued(const QString &id) const { return m_queue.contains(id) || m_recording.contains(id); }
    int runningCount() const { return int(m_runs.size()); }

    // ---- Start and the job list -----------------------------------------------------------------
    // Run on every change of the session's phase. Outside `ready` it empties the list, ends every
    // child and returns. In `ready` it installs the board hooks, registers the device, fetches the
    // list, then renews the registration until the phase changes, sign-out begins, start() runs
    // again or endRun().
    QCoro::Task<> start();
    // Ends the renewal of the last start; jobs and children stay.
    void endRun();
    // Fetches the job list and merges it: waiting "pending" jobs the service no longer lists go,
    // new ones come in through add().
    QCoro::Task<> refresh();
    // POST "/api/devices" with {"platform": "macos", "engines": [...]}; nothing once sign-out has
    // begun.
    BoundTask registerDevice();

    // ---- Intake and policy ----------------------------------------------------------------------
    // The data text of a "device_job" board event.
    void receive(const QString &data);
    // One job from an event or the list.
    void add(const DeviceJob &job);
    // The device's run policy as the service has it: this session's id and its "mac_run" ("ask"
    // when the reply names none); none when the read fails or the reply has no current session.
    struct RunSetting {
        QString id;
        QString macRun;
    };
    QCoro::Task<std::optional<RunSetting>> macRunSetting();

    // ---- Decisions and runs ---------------------------------------------------------------------
    // Runs a waiting job of that kind (at once, or once a place is free). Nothing for a job that is
    // not listed, has started, has ended or is already queued. A waiting coding-agent job is
    // accepted and run.
    void approve(JobKind kind, const QString &id);
    // Declines a waiting (or queued) job of that kind: it leaves the list and the service is told.
    // A job that runs or has ended is not declined: its control is stop, or dismiss.
    void deny(JobKind kind, const QString &id);
    // Ends the run of the job; its result reports exit code 130. A queued job goes back to waiting.
    void stop(const QString &id);
    // Takes the job off the list without telling the service; a running child runs on. The job is
    // not taken again when the service delivers it again.
    void dismiss(const QString &id);

    // Ends every child of both kinds now, posting nothing; their jobs are reported as ended by the
    // client's exit when the service delivers them again. Runs when the application quits.
    void endAll();

signals:
    void jobsChanged();
    void openThreadChanged();
    void shownCardsChanged();
    // A pending coding-agent job ("chat"), as it goes to the engine-job handler. Never listed.
    void engineJob(const DeviceJob &job);
    // The user asked from a notification to see the job's card: its chat, or the floating card.
    void showRequested(const JobKey &job);

private:
    struct Run {
        QPointer<JobProcess> process;
        QByteArray out;
        QByteArray err;
        bool stopped = false;
        quint64 epoch = 0;
        QString user;   // who the job ran for
        QByteArray key; // in the ledger
    };
    struct PolicyRead {
        QFuture<std::optional<QString>> answer;
        quint64 epoch = 0;
    };

    BoundTask applyPolicy(DeviceJob job);
    // A job approved on another device or the web app: the device's policy still decides.
    BoundTask applyPolicyToApproved(QString id, quint64 epoch);
    // The device's policy; one read at a time, so a burst of jobs waits on the same answer.
    QCoro::Task<std::optional<QString>> readPolicy();
    void installHooks();
    // Records the start of a job, then runs it; while another client holds the ledger's lock the
    // job waits, holding its place.
    void launch(const QString &id);
    // What the ledger found for the start of a job.
    void onRecord(const QString &id, const QByteArray &key, JobLedger::Start start);
    // Drops the start of a job that waits to be recorded; whether there was one.
    bool dropRecording(const QString &id);
    void launchQueued();
    void appendOutput(const QString &id, const QByteArray &chunk, bool isError);
    // The end of a run, whether or not the job is still listed: the job's exit code, output and
    // time, its fold a moment later, and the result post.
    void finish(const QString &id, const Run &run, int exitCode, const QString &out, const QString &err);
    // The same, without giving its place to a queued job.
    void closeRun(const QString &id, const Run &run, int exitCode, const QString &out, const QString &err);
    QCoro::Task<> postResult(QString id, QString out, QString err, int exitCode, quint64 epoch, QString user);
    // A job delivered again that was started here and whose end was never handled: it is not run,
    // it is reported as ended by the client's exit (or sign-out).
    void reportLostRun(const QString &id, const QByteArray &key);
    // POST "/api/device-jobs/<id>/deny".
    QCoro::Task<> decline(QString id);
    // Ends every child and forgets what the phase had: nothing of it is posted any more.
    void leavePhase();

    void registerCategory();
    // Announces a job that waits for the user, when the app is not active and the user's
    // notification switches allow. One such job has a notification of its own with the actions
    // its request offers (Approve only where its body shows all that would run); more share one
    // that counts them.
    void announce(const JobKey &job, NotificationRequest request, const std::optional<QString> &botId);
    // Forgets the announcements of jobs that no longer wait.
    void withdrawSettled();
    void announceIfWaiting(const QString &id);
    void scheduleNotes();
    // Brings what is shown in line with the announced jobs.
    void flushNotes();
    void answer(const NotificationResponse &response);
    QString titleFor(const DeviceJob &job, const QString &what) const;

    bool isReady() const;
    // Ready, and not signing out.
    bool isOpen() const;
    QByteArray ledgerKey(const JobKey &job) const;
    // Whether the shell table has or had the id (listed, running, or in the ledger).
    bool holdsShell(const QString &id) const;
    std::optional<QString> signedInUser() const;
    bool isOtherUsers(const DeviceJob &job) const;
    int indexOf(const QString &id) const;
    void removeJob(const QString &id);

    QPointer<Session> m_session;
    EngineJobs *m_engines = nullptr;
    QPointer<Notifications> m_notifications;
    std::unique_ptr<Notes> m_notes;
    // Announced jobs that wait, oldest first, and the notification of each.
    QList<JobKey> m_announced;
    QHash<JobKey, NotificationRequest> m_announcements;
    std::optional<JobKey> m_shownSingle; // the one job whose own notification is shown
    int m_shownCount = 0;                // the count the shared notification shows; 0: none
    bool m_notesScheduled = false;
    JobLedger m_ledger;
    // Ledger keys of runs sign-out ended: reported as such when delivered again.
    QSet<QByteArray> m_signedOutRuns;
    std::optional<PolicyRead> m_policyRead;
    // Sign-out has begun; cleared by the phase change that ends it.
    bool m_signingOut = false;
    QList<DeviceJob> m_jobs;
    std::optional<QString> m_openThread;
    struct ShownCards {
        std::optional<QString> thread;
        QString botId;
        friend bool operator==(const ShownCards &, const ShownCards &) = default;
    };
    QHash<const QObject *, ShownCards> m_shownCards;
    QHash<QString, Run> m_runs;
    QStringList m_queue;
    QHash<QString, QByteArray> m_recording; // starts waiting for the ledger: the key of each
    QPointer<QObject> m_run;                // owns the renewal of the current start
    // Moved on whenever the signed-in phase ends: replies, policies and results of an earlier
    // phase are dropped.
    quint64 m_epoch = 0;
};
