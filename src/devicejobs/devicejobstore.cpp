#include "devicejobs/devicejobstore.h"

#include "client/endpoints.h"
#include "client/origin.h"
#include "devicejobs/approvaltext.h"
#include "devicejobs/engines.h"
#include "devicejobs/jobprocess.h"
#include "devicejobs/jobviews.h"
#include "platform/notifysettings.h"
#include "platform/timescale.h"
#include "session/directory.h"
#include "session/eventstream.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QPromise>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <QCoroFuture>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

const QString statusPending = QStringLiteral("pending");
const QString statusApproved = QStringLiteral("approved");
const QString statusDone = QStringLiteral("done");
const QString kindChat = QStringLiteral("chat");

// The reply of GET "/api/sessions": only this machine's own session is read.
struct SessionsReply {
    static constexpr const char *typeName = "Sessions";
    struct Current {
        static constexpr const char *typeName = "Sessions.Current";
        QString id;
        std::optional<QString> macRun;
        static constexpr auto fields()
        {
            return std::tuple{field("id", &Current::id), field("macRun", &Current::macRun)};
        }
    };
    std::optional<Current> current;
    static constexpr auto fields() { return std::tuple{field("current", &SessionsReply::current)}; }
};

bool isListable(const DeviceJob &job)
{
    return job.status == statusPending || job.status == statusApproved;
}

// The job's folder: its own, else the home folder; a leading "~" is the home folder.
QString folderOf(const DeviceJob &job)
{
    const QString home = QDir::homePath();
    const QString cwd = job.cwd.value_or(QString());
    if (cwd.isEmpty() || cwd == u"~")
        return home;
    if (cwd.startsWith(QLatin1String("~/")))
        return home + cwd.mid(1);
    return cwd;
}

// The user-perceived characters of `text`, counted up to `cap`.
int graphemes(const QString &text, int cap)
{
    const QString head = notificationText(text, cap);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, head);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// An approval's notification body: the warning when something in it holds hidden characters, the
// head line, the text, then the tail line, each with its hidden characters as escapes. A banner
// shows a line or two, so each of them shows only its first line (isOneLine), with "…" where it
// had more. The text gives way to the lines around it: it is cut to at most `preview` characters
// and to the room they leave, ending with "…". whole: the body shows all of each.
struct ApprovalBody {
    QString text;
    bool whole = false;
};

ApprovalBody approvalBody(const QString &head, const QString &text, const QString &tail, int preview)
{
    const bool hidden = devicejobs::hasHiddenCharacters(head) || devicejobs::hasHiddenCharacters(text)
                        || devicejobs::hasHiddenCharacters(tail);
    const auto line = [](const QString &field) {
        if (devicejobs::isOneLine(field))
            return devicejobs::visibleText(field);
        return devicejobs::visibleText(devicejobs::firstLine(field)) + u'\u2026';
    };
    const auto join = [&](const QString &middle) {
        QStringList lines;
        if (hidden)
            lines << QString::fromLatin1(devicejobs::hiddenCharactersWarning);
        if (!head.isEmpty())
            lines << line(head);
        lines << middle;
        if (!tail.isEmpty())
            lines << line(tail);
        return lines.join(u'\n');
    };
    const bool oneLine = devicejobs::isOneLine(text);
    const QString shown = devicejobs::visibleText(devicejobs::firstLine(text));
    const QString all = join(shown);
    if (oneLine && graphemes(shown, preview + 1) <= preview && notificationText(all) == all)
        return {all, devicejobs::isOneLine(head) && devicejobs::isOneLine(tail)};
    const int room = notificationTextLimit - graphemes(join(QString()), notificationTextLimit + 1) - 1;
    const QString cut = notificationText(shown, std::clamp(room, 0, preview)) + u'\u2026';
    return {notificationText(join(cut)), false};
}

const QString actionApprove = QStringLiteral("approve");
const QString actionShow = QStringLiteral("show");
const QString actionDeny = QStringLiteral("deny");

// Approve only where the user reads all that would run, and never for a session that would run
// with full permissions: there Show brings the card forward.
QStringList approvalActions(bool whole, bool fullPermissions)
{
    if (whole && !fullPermissions)
        return {actionApprove, actionDeny};
    return {actionShow, actionDeny};
}

} // namespace

DeviceJobStore::DeviceJobStore(Session *session, QObject *parent, const QString &ledgerPath)
    : QObject(parent), m_session(session), m_ledger(ledgerPath)
{
    m_engines = new EngineJobs(
        session, [this] { return readPolicy(); }, this);
    m_engines->useLedger(&m_ledger, [this](const QString &id) { return ledgerKey(JobKey{JobKind::engine, id}); });
    connect(m_engines, &EngineJobs::waitingAdded, this, [this](const EngineJob &job) {
        // A one-shot run's system prompt is not in the body: the card shows it.
        constexpr int promptPreview = 200;
        const ApprovalBody body = approvalBody(job.summary(), job.prompt, QString(), promptPreview);
        NotificationRequest request;
        request.title = titleFor(job.job, job.engineTitle());
        request.body = body.text;
        request.actions = approvalActions(body.whole && job.system.isEmpty(), job.wantsFullPermissions());
        announce(JobKey{JobKind::engine, job.job.id}, std::move(request), job.job.botId);
    });
    connect(m_engines, &EngineJobs::waitingChanged, this, &DeviceJobStore::withdrawSettled);
    connect(this, &DeviceJobStore::jobsChanged, this, &DeviceJobStore::withdrawSettled);
    if (session) {
        // Leaving the signed-in phase ends the children at once, whoever starts the store next.
        connect(session, &Session::phaseChanged, this, [this](Session::Phase phase) {
            m_signingOut = false;
            if (phase != Session::Phase::ready)
                leavePhase();
        });
        // Sign-out talks to the service for up to minutes before the phase changes: nothing is
        // taken or run meanwhile.
        connect(session->account(), &Account::signingOut, this, [this] {
            m_signingOut = true;
            endRun(); // no renewal of a registration that is going away
            leavePhase();
        });
    }
    // A crash leaves a coding tool's run folder behind; no run of this user lasts as long as the
    // session limit, so an older one is nobody's. Looked for once the client is up: a thread and a
    // walk through the temporary folder have no place before its first window.
    QTimer::singleShot(timescale::ms(leftoversDelayMs), this, [] {
        QThreadPool::globalInstance()->start(
            [tmp = QDir::tempPath()] { EngineRun::removeLeftovers(tmp, EngineRun::sessionLimitMs); });
    });
    // SIGTERM and the like end in a normal quit: the children go with it.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &DeviceJobStore::endAll);
}

DeviceJobStore::~DeviceJobStore()
{
    // The handler's runs use the ledger, which goes before the children do.
    m_engines->disconnect(this);
    delete m_engines;
    m_engines = nullptr;
    disconnect(this, &DeviceJobStore::jobsChanged, this, &DeviceJobStore::withdrawSettled);
    // The processes are children: each kills its group as it goes.
    for (const Run &run : std::as_const(m_runs))
        if (run.process)
            run.process->disconnect(this);
}

JobKind DeviceJobStore::kindOf(const DeviceJob &job)
{
    return job.kind == kindChat ? JobKind::engine : JobKind::shell;
}

// ---- Notifications ---------------------------------------------------------------------------------

QString DeviceJobStore::notificationIdentifier(const JobKey &job)
{
    const QString id = QString::fromLatin1(QUrl::toPercentEncoding(job.id));
    return (job.kind == JobKind::engine ? QStringLiteral("macrun-chat/") : QStringLiteral("macrun-")) + id;
}

void DeviceJobStore::Notes::route(const NotificationResponse &response) const
{
    if (m_store)
        m_store->answer(response);
}

void DeviceJobStore::answer(const NotificationResponse &response)
{
    // The job is the one this store posted the notification for, never one read from the answer.
    for (const JobKey &announced : std::as_const(m_announced)) {
        if (notificationIdentifier(announced) != response.identifier)
            continue;
        // The decision changes the list this loop reads.
        const JobKey job = announced;
        const std::optional<QStringList> offered = m_announcements.value(job).actions;
        if (offered && !offered->contains(response.action))
            return;
        if (response.action == actionApprove)
            approve(job.kind, job.id);
        else if (response.action == actionDeny)
            deny(job.kind, job.id);
        else if (response.action == actionShow)
            emit showRequested(job);
        return;
    }
}

DeviceJobStore::Notes &DeviceJobStore::notes()
{
    if (!m_notes)
        m_notes = std::make_unique<Notes>(this);
    return *m_notes;
}

void DeviceJobStore::setNotifications(Notifications *notifications)
{
    m_notifications = notifications;
    registerCategory();
}

void DeviceJobStore::registerCategory()
{
    if (!m_notifications)
        return;
    const NotificationCategory macRun{QString::fromLatin1(category),
                                      {{actionApprove, QStringLiteral("Approve"), false},
                                       {actionShow, QStringLiteral("Show"), false},
                                       {actionDeny, QStringLiteral("Deny"), true}}};
    const Notes *notes = &this->notes();
    m_notifications->setCategory(macRun, this,
                                 [notes](const NotificationResponse &response) { notes->route(response); });
}

QString DeviceJobStore::titleFor(const DeviceJob &job, const QString &what) const
{
    // Named as its card names it.
    const std::optional<Bot> bot = m_session ? devicejobs::findBot(m_session->directory()->bots(), job.botId)
                                             : std::nullopt;
    return notificationText(devicejobs::botNameOf(job, bot) + QStringLiteral(" wants to run ") + what);
}

void DeviceJobStore::announce(const JobKey &job, NotificationRequest request, const std::optional<QString> &botId)
{
    if (!m_notifications || m_notifications->isAppActive())
        return;
    if (!notifysettings::isOn(QStringLiteral("notify.approvals")) || notifysettings::isQuietHours()
        || notifysettings::isMuted(botId))
        return;
    request.identifier = notificationIdentifier(job);
    request.category = QString::fromLatin1(category);
    request.itemId = job.id;
    request.sound = notifysettings::isOn(QStringLiteral("notify.sound"));
    // A question for the user: it stays until answered.
    request.persistent = true;
    if (!m_announcements.contains(job))
        m_announced.append(job);
    m_announcements.insert(job, std::move(request));
    scheduleNotes();
}

void DeviceJobStore::withdrawSettled()
{
    if (m_announced.isEmpty() && !m_shownSingle && m_shownCount == 0)
        return;
    QSet<JobKey> waiting;
    for (const DeviceJob &job : waitingJobs())
        waiting.insert(JobKey{JobKind::shell, job.id});
    for (const EngineJob &job : m_engines->waiting())
        waiting.insert(JobKey{JobKind::engine, job.job.id});
    const qsizetype removed = m_announced.removeIf([&](const JobKey &job) {
        if (waiting.contains(job))
            return false;
        m_announcements.remove(job);
        return true;
    });
    // What no longer waits goes at once; a new count may wait for the burst's end.
    if (removed > 0 || (m_shownSingle && !waiting.contains(*m_shownSingle)))
        flushNotes();
}

void DeviceJobStore::scheduleNotes()
{
    if (std::exchange(m_notesScheduled, true))
        return;
    // Jobs of one burst are announced in one turn of the event loop: one notification for all.
    QTimer::singleShot(0, this, [this] {
        if (m_notesScheduled)
            flushNotes();
    });
}

void DeviceJobStore::flushNotes()
{
    m_notesScheduled = false;
    if (!m_notifications) {
        m_shownSingle.reset();
        m_shownCount = 0;
        return;
    }
    const int count = int(m_announced.size());
    if (count == 1) {
        const JobKey &job = m_announced.first();
        if (m_shownCount > 0) {
            m_notifications->withdraw(QString::fromLatin1(waitingIdentifier));
            m_shownCount = 0;
        }
        if (m_shownSingle != job) {
            if (m_shownSingle)
                m_notifications->withdraw(notificationIdentifier(*m_shownSingle));
            m_shownSingle = job;
            m_notifications->post(m_announcements.value(job));
        }
        return;
    }
    if (m_shownSingle) {
        m_notifications->withdraw(notificationIdentifier(*m_shownSingle));
        m_shownSingle.reset();
    }
    if (count == 0) {
        if (m_shownCount > 0)
            m_notifications->withdraw(QString::fromLatin1(waitingIdentifier));
        m_shownCount = 0;
        return;
    }
    if (count == m_shownCount)
        return;
    const bool more = count > m_shownCount;
    m_shownCount = count;
    NotificationRequest request;
    request.identifier = QString::fromLatin1(waitingIdentifier);
    request.title = QStringLiteral("%1 commands wait on this computer").arg(count);
    request.body = QStringLiteral("Approve or deny each in Vantrel.");
    // Only a growing count is worth a sound.
    request.sound = more && notifysettings::isOn(QStringLiteral("notify.sound"));
    request.persistent = true;
    m_notifications->post(request);
}

// ---- Observed state ---------------------------------------------------------------------------

void DeviceJobStore::setJobs(QList<DeviceJob> jobs)
{
    if (m_jobs == jobs)
        return;
    m_jobs = std::move(jobs);
    // Queued ids whose job has gone wait for nothing.
    m_queue.removeIf([this](const QString &id) { return indexOf(id) < 0; });
    const QStringList recording = m_recording.keys();
    for (const QString &id : recording)
        if (indexOf(id) < 0)
            dropRecording(id);
    emit jobsChanged();
}

void DeviceJobStore::setOpenThread(std::optional<QString> thread)
{
    if (m_openThread == thread)
        return;
    m_openThread = std::move(thread);
    emit openThreadChanged();
}

void DeviceJobStore::showCards(const QObject *list, const std::optional<QString> &thread, const QString &botId)
{
    const ShownCards shown{thread, botId};
    const auto it = m_shownCards.constFind(list);
    if (it != m_shownCards.cend() && *it == shown)
        return;
    m_shownCards.insert(list, shown);
    emit shownCardsChanged();
}

void DeviceJobStore::hideCards(const QObject *list)
{
    if (m_shownCards.remove(list) > 0)
        emit shownCardsChanged();
}

bool DeviceJobStore::cardsShow(const DeviceJob &job) const
{
    for (const ShownCards &shown : m_shownCards)
        if (devicejobs::chatShows(job, shown.thread, shown.botId))
            return true;
    return false;
}

QList<DeviceJob> DeviceJobStore::waitingJobs() const
{
    QList<DeviceJob> out;
    for (const DeviceJob &job : m_jobs)
        if (!job.started && !job.seconds && !m_runs.contains(job.id) && !isQueued(job.id))
            out.append(job);
    return out;
}

// ---- Start and the job list ---------------------------------------------------------------------

QCoro::Task<> DeviceJobStore::start()
{
    // A new start replaces the renewal of the last one.
    delete m_run.data();
    QPointer<DeviceJobStore> self(this);
    if (!isReady()) {
        leavePhase();
        co_return;
    }
    if (m_signingOut)
        co_return;

    // The run belongs to the phase that started it; deleted on the next turn, since the change
    // may come from inside one of its own requests (a 401).
    QPointer<QObject> run = new QObject(this);
    m_run = run;
    connect(m_session, &Session::phaseChanged, run, [run] {
        if (run)
            run->deleteLater();
    });

    installHooks();
    co_await registerDevice();
    if (!self || !run)
        co_return;
    registerCategory();
    co_await refresh();
    while (self && run) {
        co_await pauseFor(timescale::ms(renewalMs), run.data());
        // A renewal cut short by the end of the run is not sent: its phase is over.
        if (!self || !run)
            co_return;
        co_await registerDevice();
    }
}

void DeviceJobStore::endRun()
{
    delete m_run.data();
}

void DeviceJobStore::installHooks()
{
    if (!m_session)
        return;
    QPointer<DeviceJobStore> self(this);
    m_session->board()->onDeviceJob = [self](const QString &data) {
        if (self)
            self->receive(data);
    };
    m_session->board()->onBoardReset = [self] {
        if (self)
            self->refresh();
    };
}

namespace {

// The lookups wait on child processes: on a pool thread, finished even when the store goes.
QCoro::Task<QStringList> lookUpEngines(EngineLimits limits)
{
    auto promise = std::make_shared<QPromise<QStringList>>();
    QFuture<QStringList> found = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, limits] {
        promise->addResult(installedEngines(limits));
        promise->finish();
    });
    co_return co_await found;
}

} // namespace

BoundTask DeviceJobStore::registerDevice()
{
    const quint64 epoch = m_epoch;
    const EngineLimits limits{timescale::ms(lookupLimitMs), timescale::ms(lookupLimitMs), timescale::ms(killGraceMs)};
    if (!isOpen())
        co_return;
    const QStringList engines = co_await lookUpEngines(limits);
    if (epoch != m_epoch || !isOpen())
        co_return;
    QJsonObject body;
    // The service knows this client's devices by this platform name.
    body.insert(QStringLiteral("platform"), QStringLiteral("macos"));
    body.insert(QStringLiteral("engines"), QJsonArray::fromStringList(engines));
    co_await m_session->request<OK>(endpoints::devices, "POST", std::move(body));
}

QCoro::Task<> DeviceJobStore::refresh()
{
    QPointer<DeviceJobStore> self(this);
    if (!isOpen())
        co_return;
    const quint64 epoch = m_epoch;
    auto reply = co_await m_session->request<std::optional<QList<DeviceJob>>>(endpoints::deviceJobs);
    if (!self || epoch != m_epoch || !isOpen() || !reply || !reply->value)
        co_return;

    QList<DeviceJob> fresh;
    QSet<QString> live;
    for (const DeviceJob &job : *reply->value) {
        if (!isListable(job))
            continue;
        fresh.append(job);
        live.insert(job.id);
    }
    QList<DeviceJob> kept = m_jobs;
    // Only jobs that still wait for the user go with the list: an approved one that waits for its
    // place or its process to start is the user's decision, already taken.
    kept.removeIf([&](const DeviceJob &job) {
        return job.status == statusPending && !job.started && !live.contains(job.id) && !m_runs.contains(job.id)
               && !isQueued(job.id);
    });
    setJobs(std::move(kept));
    for (const DeviceJob &job : std::as_const(fresh))
        add(job);
}

// ---- Intake and policy ----------------------------------------------------------------------------

void DeviceJobStore::receive(const QString &data)
{
    if (!isOpen())
        return;
    const std::optional<DeviceJob> job = DeviceJob::decodeEvent(data);
    if (!job || job->id.isEmpty())
        return;
    // The list below is the shell table's: a coding-agent job's event never decides one of it.
    if (job->kind == kindChat) {
        add(*job);
        return;
    }
    if (isOtherUsers(*job))
        return;
    const int at = indexOf(job->id);
    if (at < 0) {
        add(*job);
        return;
    }

    if (job->status == statusApproved) {
        applyPolicyToApproved(job->id, m_epoch);
        return;
    }

    DeviceJob &listed = m_jobs[at];
    if (!listed.isRunning())
        listed.status = job->status;
    const bool gone = job->status != statusPending && !listed.started;
    if (gone)
        removeJob(job->id);
    else
        emit jobsChanged();
}

void DeviceJobStore::add(const DeviceJob &incoming)
{
    if (incoming.id.isEmpty() || !isOpen())
        return;
    if (incoming.kind == kindChat) {
        // An id is one job: one the shell table has is not a coding-agent job's as well.
        if (holdsShell(incoming.id))
            return;
        if (incoming.status == statusPending)
            emit engineJob(incoming);
        m_engines->take(incoming);
        return;
    }
    if (!isListable(incoming) || isOtherUsers(incoming) || indexOf(incoming.id) >= 0)
        return;
    if (m_engines->holds(incoming.id))
        return;
    const QByteArray key = ledgerKey(JobKey{JobKind::shell, incoming.id});
    if (const std::optional<JobLedger::State> state = m_ledger.state(key)) {
        // Never run twice; a run the client did not live to see the end of is reported now (one
        // another client started is that client's to report).
        if (*state == JobLedger::State::started && !m_runs.contains(incoming.id) && !m_ledger.startedElsewhere(key))
            reportLostRun(incoming.id, key);
        return;
    }
    // What the run did here is this machine's to say, never the wire's.
    DeviceJob job = incoming;
    job.started.reset();
    job.seconds.reset();
    job.output.reset();
    job.exitCode.reset();
    job.folded.reset();
    m_jobs.append(job);
    emit jobsChanged();
    applyPolicy(job);
}

void DeviceJobStore::reportLostRun(const QString &id, const QByteArray &key)
{
    const bool signedOut = m_signedOutRuns.remove(key);
    m_ledger.markSettled(key);
    const QString message = QString::fromLatin1(signedOut ? signOutMessage : clientExitMessage);
    postResult(id, QString(), message, clientExitExitCode, m_epoch, signedInUser().value_or(QString()));
}

BoundTask DeviceJobStore::applyPolicy(DeviceJob job)
{
    const quint64 epoch = m_epoch;
    const std::optional<QString> policy = co_await readPolicy();
    if (epoch != m_epoch)
        co_return;
    // A policy that could not be read runs nothing: the job waits, as under "ask".
    if (!policy) {
        announceIfWaiting(job.id);
        co_return;
    }
    if (*policy == u"never") {
        deny(JobKind::shell, job.id);
        co_return;
    }
    // "approved" is the user's consent given on another device or the web app.
    if (*policy == u"always" || job.status == statusApproved) {
        approve(JobKind::shell, job.id);
        co_return;
    }
    // "ask": the job waits for the user.
    announceIfWaiting(job.id);
}

BoundTask DeviceJobStore::applyPolicyToApproved(QString id, quint64 epoch)
{
    const std::optional<QString> policy = co_await readPolicy();
    if (epoch != m_epoch || !policy)
        co_return; // an unread policy runs nothing: the job waits
    if (*policy == u"never")
        deny(JobKind::shell, id);
    else
        approve(JobKind::shell, id);
}

void DeviceJobStore::announceIfWaiting(const QString &id)
{
    for (const DeviceJob &job : waitingJobs()) {
        if (job.id != id)
            continue;
        // The start of the command, then where it runs.
        constexpr int commandPreview = 200;
        const ApprovalBody body = approvalBody(QString(), job.command, QStringLiteral("in ") + folderOf(job),
                                               commandPreview);
        NotificationRequest request;
        request.title = titleFor(job, QStringLiteral("a command"));
        request.body = body.text;
        request.actions = approvalActions(body.whole, false);
        announce(JobKey{JobKind::shell, id}, std::move(request), job.botId);
        return;
    }
}

namespace {

QCoro::Task<> fetchPolicy(QPointer<Session> session, std::shared_ptr<QPromise<std::optional<QString>>> promise)
{
    std::optional<QString> policy;
    if (session) {
        auto reply = co_await session->request<SessionsReply>(endpoints::sessions);
        if (reply && reply->value.current && reply->value.current->macRun && !reply->value.current->macRun->isEmpty())
            policy = *reply->value.current->macRun;
    }
    promise->addResult(policy);
    promise->finish();
}

} // namespace

QCoro::Task<std::optional<QString>> DeviceJobStore::readPolicy()
{
    if (!m_session)
        co_return std::nullopt;
    // A read of this phase still in flight answers every job that asks meanwhile.
    if (!m_policyRead || m_policyRead->epoch != m_epoch || m_policyRead->answer.isFinished()) {
        auto promise = std::make_shared<QPromise<std::optional<QString>>>();
        promise->start();
        m_policyRead = PolicyRead{promise->future(), m_epoch};
        fetchPolicy(m_session, std::move(promise));
    }
    const QFuture<std::optional<QString>> answer = m_policyRead->answer;
    co_return co_await answer;
}

QCoro::Task<std::optional<DeviceJobStore::RunSetting>> DeviceJobStore::macRunSetting()
{
    if (!m_session)
        co_return std::nullopt;
    auto reply = co_await m_session->request<SessionsReply>(endpoints::sessions);
    if (!reply || !reply->value.current)
        co_return std::nullopt;
    const SessionsReply::Current &current = *reply->value.current;
    co_return RunSetting{current.id, current.macRun.value_or(QStringLiteral("ask"))};
}

// ---- Decisions and runs -----------------------------------------------------------------------------

void DeviceJobStore::approve(JobKind kind, const QString &id)
{
    if (!isOpen())
        return;
    if (kind == JobKind::engine) {
        m_engines->approve(id);
        return;
    }
    const int at = indexOf(id);
    if (at < 0)
        return;
    const DeviceJob &job = m_jobs.at(at);
    // A job runs at most once.
    if (job.started || job.seconds || m_runs.contains(id) || isQueued(id))
        return;
    if (m_runs.size() + m_recording.size() >= maxRunning) {
        m_queue.append(id);
        emit jobsChanged();
        return;
    }
    launch(id);
}

void DeviceJobStore::launch(const QString &id)
{
    const QByteArray key = ledgerKey(JobKey{JobKind::shell, id});
    const quint64 epoch = m_epoch;
    m_recording.insert(id, key);
    const auto returned = std::make_shared<bool>(false);
    m_ledger.markStarted(key, this, [this, id, key, epoch, returned](JobLedger::Start start) {
        // Stopped, denied or gone meanwhile: it does not start (recorded all the same, it is
        // closed here).
        if (epoch != m_epoch || m_recording.value(id) != key || indexOf(id) < 0) {
            if (start == JobLedger::Start::recorded)
                m_ledger.markSettled(key);
            return;
        }
        m_recording.remove(id);
        onRecord(id, key, start);
        if (*returned) {
            emit jobsChanged();
            launchQueued();
        }
    });
    *returned = true;
    if (m_recording.contains(id))
        emit jobsChanged(); // queued until its start is recorded
}

void DeviceJobStore::onRecord(const QString &id, const QByteArray &key, JobLedger::Start start)
{
    Run run;
    run.epoch = m_epoch;
    run.user = signedInUser().value_or(QString());
    run.key = key;
    // On disk before the child exists: should the client die first, the next launch knows. A start
    // that cannot be recorded could happen again after a relaunch, so it does not happen at all.
    switch (start) {
    case JobLedger::Start::recorded:
        break;
    case JobLedger::Start::known:
        // Another client of this user on this computer took it first: it runs and reports there.
        removeJob(id);
        return;
    case JobLedger::Start::unwritten:
        closeRun(id, run, launchFailureExitCode, QString(), QString::fromLatin1(JobLedger::unrecordedMessage));
        return;
    }
    const DeviceJob &job = m_jobs.at(indexOf(id));
    auto *process = new JobProcess(this);
    run.process = process;
    m_runs.insert(id, run);

    // Each handler acts only while this process is still the job's run.
    const auto current = [this, id, process] {
        const auto it = m_runs.constFind(id);
        return it != m_runs.cend() && it->process == process;
    };
    connect(process, &JobProcess::started, this, [this, id, current] {
        if (!current())
            return;
        const int at = indexOf(id);
        if (at < 0)
            return;
        m_jobs[at].started = QDateTime::currentDateTimeUtc();
        m_jobs[at].output = QString();
        emit jobsChanged();
    });
    connect(process, &JobProcess::output, this, [this, id, current](const QByteArray &chunk, bool isError) {
        if (current())
            appendOutput(id, chunk, isError);
    });
    connect(process, &JobProcess::failedToStart, this, [this, id, current](const QString &message) {
        if (!current())
            return;
        const Run ended = m_runs.take(id);
        finish(id, ended, launchFailureExitCode, QString(), message);
    });
    connect(process, &JobProcess::ended, this, [this, id, current](int status) {
        if (!current())
            return;
        const Run ended = m_runs.take(id);
        finish(id, ended, ended.stopped ? stopExitCode : status, QString::fromUtf8(ended.out),
               QString::fromUtf8(ended.err));
    });

    // Past the capture cap a stream is still drained, but nothing of it reaches the store.
    process->setOutputCaps(captureCap, captureCap);
    process->setJobId(id);
    process->start(QString::fromLatin1(loginShell), {QStringLiteral("-lc"), job.command}, folderOf(job),
                   allowedEnvironment(), timescale::ms(timeLimitMs), timescale::ms(killGraceMs));
}

void DeviceJobStore::launchQueued()
{
    bool changed = false;
    while (m_runs.size() + m_recording.size() < maxRunning && !m_queue.isEmpty() && isOpen()) {
        const QString id = m_queue.takeFirst();
        changed = true;
        const int at = indexOf(id);
        if (at < 0 || m_jobs.at(at).started || m_jobs.at(at).seconds || m_runs.contains(id) || m_recording.contains(id))
            continue;
        launch(id);
    }
    if (changed)
        emit jobsChanged();
}

void DeviceJobStore::appendOutput(const QString &id, const QByteArray &chunk, bool isError)
{
    if (chunk.isEmpty())
        return;
    const auto it = m_runs.find(id);
    if (it == m_runs.end())
        return;
    QByteArray &buffer = isError ? it->err : it->out;
    // Past the cap nothing changes, so nobody is told.
    if (buffer.size() > captureCap)
        return;
    buffer += chunk;
    const int at = indexOf(id);
    if (at < 0)
        return;
    m_jobs[at].output = QString::fromUtf8(it->out + it->err);
    emit jobsChanged();
}

void DeviceJobStore::finish(const QString &id, const Run &run, int exitCode, const QString &out, const QString &err)
{
    closeRun(id, run, exitCode, out, err);
    launchQueued();
}

void DeviceJobStore::closeRun(const QString &id, const Run &run, int exitCode, const QString &out, const QString &err)
{
    if (!run.key.isEmpty()) {
        m_ledger.markSettled(run.key);
    }
    if (run.epoch == m_epoch) {
        const int at = indexOf(id);
        if (at >= 0) {
            DeviceJob &job = m_jobs[at];
            job.exitCode = exitCode;
            job.output = out + err;
            job.seconds = job.started ? double(job.started->msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0 : 0.0;
            job.status = statusDone;
            emit jobsChanged();
        }
        const quint64 epoch = m_epoch;
        QTimer::singleShot(timescale::ms(foldDelayMs), this, [this, id, epoch] {
            const int listed = indexOf(id);
            if (epoch != m_epoch || listed < 0)
                return;
            m_jobs[listed].folded = true;
            emit jobsChanged();
        });
        postResult(id, out, err, exitCode, run.epoch, run.user);
    }
}

QCoro::Task<> DeviceJobStore::postResult(QString id, QString out, QString err, int exitCode, quint64 epoch,
                                         QString user)
{
    // A result belongs to the sign-in and the user the job ran for.
    if (epoch != m_epoch || !isReady() || signedInUser() != user)
        co_return;
    QJsonObject body;
    body.insert(QStringLiteral("stdout"), truncatedUTF8(out, resultCap));
    body.insert(QStringLiteral("stderr"), truncatedUTF8(err, resultCap));
    body.insert(QStringLiteral("exit_code"), exitCode);
    co_await m_session->request<OK>(endpoints::deviceJobResult(id), "POST", std::move(body));
}

void DeviceJobStore::deny(JobKind kind, const QString &id)
{
    if (kind == JobKind::engine) {
        m_engines->deny(id);
        return;
    }
    const int at = indexOf(id);
    if (at < 0)
        return;
    const DeviceJob &job = m_jobs.at(at);
    // Only a job that waits is declined; a running one is stopped instead.
    if (job.started || job.seconds || m_runs.contains(id))
        return;
    m_ledger.markSettled(ledgerKey(JobKey{JobKind::shell, id}));
    removeJob(id);
    decline(id);
}

QCoro::Task<> DeviceJobStore::decline(QString id)
{
    if (!isReady())
        co_return;
    co_await m_session->request<OK>(endpoints::deviceJobDeny(id), "POST");
}

void DeviceJobStore::stop(const QString &id)
{
    if (m_queue.removeAll(id) > 0) {
        emit jobsChanged();
        return;
    }
    // A start not yet recorded does not happen: the job waits again, its place goes to the next.
    if (dropRecording(id)) {
        emit jobsChanged();
        launchQueued();
        return;
    }
    const auto it = m_runs.find(id);
    if (it == m_runs.end())
        return;
    it->stopped = true;
    if (it->process)
        it->process->terminate();
}

void DeviceJobStore::dismiss(const QString &id)
{
    // A running job's entry stays "started" until its end is handled.
    if (indexOf(id) >= 0 && !m_runs.contains(id)) {
        m_ledger.markSettled(ledgerKey(JobKey{JobKind::shell, id}));
    }
    removeJob(id);
}

void DeviceJobStore::endAll()
{
    leavePhase();
    m_ledger.save();
}

void DeviceJobStore::leavePhase()
{
    ++m_epoch;
    m_policyRead.reset();
    m_engines->leavePhase();
    for (const Run &run : std::as_const(m_runs)) {
        // Its job is reported as ended by the sign-out when it comes again.
        if (!run.key.isEmpty())
            m_signedOutRuns.insert(run.key);
        if (!run.process)
            continue;
        // Nothing of the run is heard any more, so nothing of it is posted; the process ends its
        // group and then itself.
        run.process->disconnect(this);
        run.process->terminate();
    }
    m_runs.clear();
    m_queue.clear();
    // Starts waiting to be recorded do not happen.
    for (const QByteArray &key : std::as_const(m_recording))
        m_ledger.withdraw(key);
    m_recording.clear();
    setJobs({});
    withdrawSettled();
}

// ---- Helpers ---------------------------------------------------------------------------------------

bool DeviceJobStore::isReady() const
{
    return m_session && m_session->phase() == Session::Phase::ready;
}

bool DeviceJobStore::isOpen() const
{
    return isReady() && !m_signingOut;
}

QByteArray DeviceJobStore::ledgerKey(const JobKey &job) const
{
    // A job id means one job of one user on one service.
    return JobLedger::keyOf(serviceOrigin().toString() + u'\n' + signedInUser().value_or(QString()), job);
}

bool DeviceJobStore::holdsShell(const QString &id) const
{
    return indexOf(id) >= 0 || m_runs.contains(id) || m_ledger.state(ledgerKey(JobKey{JobKind::shell, id}));
}

std::optional<QString> DeviceJobStore::signedInUser() const
{
    if (!m_session || !m_session->account()->me() || !m_session->account()->me()->user)
        return std::nullopt;
    return m_session->account()->me()->user->id;
}

bool DeviceJobStore::isOtherUsers(const DeviceJob &job) const
{
    return job.userId && job.userId != signedInUser();
}

int DeviceJobStore::indexOf(const QString &id) const
{
    for (qsizetype i = 0; i < m_jobs.size(); ++i)
        if (m_jobs.at(i).id == id)
            return int(i);
    return -1;
}

bool DeviceJobStore::dropRecording(const QString &id)
{
    const auto it = m_recording.constFind(id);
    if (it == m_recording.cend())
        return false;
    m_ledger.withdraw(*it);
    m_recording.erase(it);
    return true;
}

void DeviceJobStore::removeJob(const QString &id)
{
    const bool listed = m_jobs.removeIf([&](const DeviceJob &job) { return job.id == id; }) > 0;
    const bool queued = m_queue.removeAll(id) > 0;
    const bool recording = dropRecording(id);
    if (listed || queued || recording)
        emit jobsChanged();
    if (recording)
        launchQueued(); // its place goes to the next
}
