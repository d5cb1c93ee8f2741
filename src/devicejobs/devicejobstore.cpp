#include "devicejobs/devicejobstore.h"

#include "client/endpoints.h"
#include "devicejobs/engines.h"
#include "devicejobs/jobprocess.h"
#include "platform/notifysettings.h"
#include "session/eventstream.h"

#include <QDateTime>
#include <QDir>
#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QPromise>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <QCoroFuture>

#include <memory>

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

} // namespace

DeviceJobStore::DeviceJobStore(Session *session, QObject *parent) : QObject(parent), m_session(session)
{
    m_engines = new EngineJobs(session, [this] { return readPolicy(); }, this);
    connect(m_engines, &EngineJobs::waitingAdded, this, [this](const EngineJob &job) {
        announce(job.job.id, job.description(), job.job.botId);
    });
    connect(m_engines, &EngineJobs::waitingChanged, this, &DeviceJobStore::withdrawSettled);
    connect(this, &DeviceJobStore::jobsChanged, this, &DeviceJobStore::withdrawSettled);
    // Leaving the signed-in phase ends the children at once, whoever starts the store next.
    if (session)
        connect(session, &Session::phaseChanged, this, [this](Session::Phase phase) {
            if (phase != Session::Phase::ready)
                leavePhase();
        });
}

DeviceJobStore::~DeviceJobStore()
{
    m_engines->disconnect(this);
    disconnect(this, &DeviceJobStore::jobsChanged, this, &DeviceJobStore::withdrawSettled);
    // The processes are children: each kills its group as it goes.
    for (const Run &run : std::as_const(m_runs))
        if (run.process)
            run.process->disconnect(this);
}

// ---- Notifications ---------------------------------------------------------------------------------

void DeviceJobStore::Notes::route(const NotificationResponse &response) const
{
    if (!response.itemId || !m_store)
        return;
    if (response.action == u"approve")
        m_store->approve(*response.itemId);
    else if (response.action == u"deny")
        m_store->deny(*response.itemId);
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
                                      {{QStringLiteral("approve"), QStringLiteral("Approve"), false},
                                       {QStringLiteral("deny"), QStringLiteral("Deny"), true}}};
    const Notes *notes = &this->notes();
    m_notifications->setCategory(macRun, this, [notes](const NotificationResponse &response) { notes->route(response); });
}

void DeviceJobStore::announce(const QString &jobId, const QString &body, const std::optional<QString> &botId)
{
    if (!m_notifications || m_notifications->isAppActive())
        return;
    if (!notifysettings::isOn(QStringLiteral("notify.approvals")) || notifysettings::isQuietHours()
        || notifysettings::isMuted(botId))
        return;
    NotificationRequest request;
    request.identifier = notificationIdentifier(jobId);
    request.title = QStringLiteral("A bot wants to run on this Mac");
    request.body = body;
    request.category = QString::fromLatin1(category);
    request.itemId = jobId;
    request.sound = notifysettings::isOn(QStringLiteral("notify.sound"));
    m_announced.insert(jobId);
    m_notifications->post(request);
}

void DeviceJobStore::withdrawSettled()
{
    if (m_announced.isEmpty())
        return;
    QSet<QString> waiting;
    for (const DeviceJob &job : waitingJobs())
        waiting.insert(job.id);
    for (const EngineJob &job : m_engines->waiting())
        waiting.insert(job.job.id);
    for (auto it = m_announced.begin(); it != m_announced.end();) {
        if (waiting.contains(*it)) {
            ++it;
            continue;
        }
        if (m_notifications)
            m_notifications->withdraw(notificationIdentifier(*it));
        it = m_announced.erase(it);
    }
}

// ---- Observed state ---------------------------------------------------------------------------

void DeviceJobStore::setJobs(QList<DeviceJob> jobs)
{
    if (m_jobs == jobs)
        return;
    m_jobs = std::move(jobs);
    // Queued ids whose job has gone wait for nothing.
    m_queue.removeIf([this](const QString &id) { return indexOf(id) < 0; });
    emit jobsChanged();
}

void DeviceJobStore::setOpenThread(std::optional<QString> thread)
{
    if (m_openThread == thread)
        return;
    m_openThread = std::move(thread);
    emit openThreadChanged();
}

void DeviceJobStore::showCards(const QObject *list, const std::optional<QString> &thread)
{
    const auto it = m_shownCards.constFind(list);
    if (it != m_shownCards.cend() && *it == thread)
        return;
    m_shownCards.insert(list, thread);
    emit shownCardsChanged();
}

void DeviceJobStore::hideCards(const QObject *list)
{
    if (m_shownCards.remove(list) > 0)
        emit shownCardsChanged();
}

bool DeviceJobStore::cardsShown(const std::optional<QString> &thread) const
{
    for (const std::optional<QString> &shown : m_shownCards)
        if (shown == thread)
            return true;
    return false;
}

QList<DeviceJob> DeviceJobStore::waitingJobs() const
{
    QList<DeviceJob> out;
    for (const DeviceJob &job : m_jobs)
        if (!job.started && !job.seconds && !m_runs.contains(job.id) && !m_queue.contains(job.id))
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
        co_await pauseFor(scaledMs(renewalMs), run.data());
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
    m_session->onDeviceJob = [self](const QString &data) {
        if (self)
            self->receive(data);
    };
    m_session->onBoardReset = [self] {
        if (self)
            self->refresh();
    };
}

QCoro::Task<> DeviceJobStore::registerDevice()
{
    QPointer<DeviceJobStore> self(this);
    const quint64 epoch = m_epoch;
    const EngineLimits limits{scaledMs(lookupLimitMs), scaledMs(lookupLimitMs), scaledMs(killGraceMs)};
    // The lookups wait on child processes: on a pool thread, finished even when the store goes.
    auto promise = std::make_shared<QPromise<QStringList>>();
    QFuture<QStringList> found = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, limits] {
        promise->addResult(installedEngines(limits));
        promise->finish();
    });
    const QStringList engines = co_await found;
    if (!self || epoch != m_epoch || !isReady())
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
    if (!isReady())
        co_return;
    const quint64 epoch = m_epoch;
    auto reply = co_await m_session->request<std::optional<QList<DeviceJob>>>(endpoints::deviceJobs);
    if (!self || epoch != m_epoch || !isReady() || !reply || !reply->value)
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
               && !m_queue.contains(job.id);
    });
    setJobs(std::move(kept));
    for (const DeviceJob &job : std::as_const(fresh))
        add(job);
}

// ---- Intake and policy ----------------------------------------------------------------------------

void DeviceJobStore::receive(const QString &data)
{
    if (!isReady())
        return;
    const std::optional<DeviceJob> job = DeviceJob::decodeEvent(data);
    if (!job || job->id.isEmpty())
        return;
    if (job->kind != kindChat && isOtherUsers(*job))
        return;
    const int at = indexOf(job->id);
    if (at < 0) {
        add(*job);
        return;
    }

    if (job->status == statusApproved) {
        // Approved elsewhere: the device's policy still decides.
        [](QPointer<DeviceJobStore> self, QString id, quint64 epoch) -> QCoro::Task<> {
            const std::optional<QString> policy = co_await self->readPolicy();
            if (!self || epoch != self->m_epoch || !policy)
                co_return; // an unread policy runs nothing: the job waits
            if (*policy == u"never")
                self->deny(id);
            else
                self->approve(id);
        }(this, job->id, m_epoch);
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

void DeviceJobStore::add(const DeviceJob &job)
{
    if (job.id.isEmpty() || !isReady())
        return;
    if (job.kind == kindChat) {
        if (job.status == statusPending)
            emit engineJob(job);
        m_engines->take(job);
        return;
    }
    if (!isListable(job) || isOtherUsers(job) || indexOf(job.id) >= 0)
        return;
    m_jobs.append(job);
    emit jobsChanged();
    applyPolicy(job);
}

QCoro::Task<> DeviceJobStore::applyPolicy(DeviceJob job)
{
    QPointer<DeviceJobStore> self(this);
    const quint64 epoch = m_epoch;
    const std::optional<QString> policy = co_await readPolicy();
    if (!self || epoch != m_epoch)
        co_return;
    // A policy that could not be read runs nothing: the job waits, as under "ask".
    if (!policy) {
        announceIfWaiting(job.id);
        co_return;
    }
    if (*policy == u"never") {
        deny(job.id);
        co_return;
    }
    if (*policy == u"always" || job.status == statusApproved) {
        approve(job.id);
        co_return;
    }
    // "ask": the job waits for the user.
    announceIfWaiting(job.id);
}

void DeviceJobStore::announceIfWaiting(const QString &id)
{
    for (const DeviceJob &job : waitingJobs()) {
        if (job.id != id)
            continue;
        // The command, then where it runs.
        announce(id, job.command + QStringLiteral("\nin ") + folderOf(job), job.botId);
        return;
    }
}

QCoro::Task<std::optional<QString>> DeviceJobStore::readPolicy()
{
    if (!m_session)
        co_return std::nullopt;
    auto reply = co_await m_session->request<SessionsReply>(endpoints::sessions);
    if (!reply || !reply->value.current || !reply->value.current->macRun || reply->value.current->macRun->isEmpty())
        co_return std::nullopt;
    co_return *reply->value.current->macRun;
}

QCoro::Task<std::optional<DeviceJobStore::MacRun>> DeviceJobStore::macRunSetting()
{
    if (!m_session)
        co_return std::nullopt;
    auto reply = co_await m_session->request<SessionsReply>(endpoints::sessions);
    if (!reply || !reply->value.current)
        co_return std::nullopt;
    const SessionsReply::Current &current = *reply->value.current;
    co_return MacRun{current.id, current.macRun.value_or(QStringLiteral("ask"))};
}

// ---- Decisions and runs -----------------------------------------------------------------------------

void DeviceJobStore::approve(const QString &id)
{
    if (m_engines->approve(id))
        return;
    const int at = indexOf(id);
    if (at < 0 || !isReady())
        return;
    const DeviceJob &job = m_jobs.at(at);
    // A job runs at most once.
    if (job.started || job.seconds || m_runs.contains(id) || m_queue.contains(id))
        return;
    if (m_runs.size() >= maxRunning) {
        m_queue.append(id);
        emit jobsChanged();
        return;
    }
    launch(id);
}

void DeviceJobStore::launch(const QString &id)
{
    const DeviceJob &job = m_jobs.at(indexOf(id));
    auto *process = new JobProcess(this);
    Run run;
    run.process = process;
    run.epoch = m_epoch;
    run.user = signedInUser().value_or(QString());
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
    process->start(QString::fromLatin1(loginShell), {QStringLiteral("-lc"), job.command}, folderOf(job),
                   allowedEnvironment(), scaledMs(timeLimitMs), scaledMs(killGraceMs));
}

void DeviceJobStore::launchQueued()
{
    bool changed = false;
    while (m_runs.size() < maxRunning && !m_queue.isEmpty() && isReady()) {
        const QString id = m_queue.takeFirst();
        changed = true;
        const int at = indexOf(id);
        if (at < 0 || m_jobs.at(at).started || m_jobs.at(at).seconds || m_runs.contains(id))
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
    if (buffer.size() <= captureCap)
        buffer += chunk;
    const int at = indexOf(id);
    if (at < 0)
        return;
    m_jobs[at].output = QString::fromUtf8(it->out + it->err);
    emit jobsChanged();
}

void DeviceJobStore::finish(const QString &id, const Run &run, int exitCode, const QString &out, const QString &err)
{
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
        QTimer::singleShot(scaledMs(foldDelayMs), this, [this, id, epoch] {
            const int listed = indexOf(id);
            if (epoch != m_epoch || listed < 0)
                return;
            m_jobs[listed].folded = true;
            emit jobsChanged();
        });
        postResult(id, out, err, exitCode, run.epoch, run.user);
    }
    launchQueued();
}

QCoro::Task<> DeviceJobStore::postResult(QString id, QString out, QString err, int exitCode, quint64 epoch, QString user)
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

void DeviceJobStore::deny(const QString &id)
{
    if (m_engines->deny(id))
        return;
    const int at = indexOf(id);
    if (at < 0)
        return;
    const DeviceJob &job = m_jobs.at(at);
    // Only a job that waits is declined; a running one is stopped instead.
    if (job.started || job.seconds || m_runs.contains(id))
        return;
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
    const auto it = m_runs.find(id);
    if (it == m_runs.end())
        return;
    it->stopped = true;
    if (it->process)
        it->process->terminate();
}

void DeviceJobStore::dismiss(const QString &id)
{
    removeJob(id);
}

void DeviceJobStore::leavePhase()
{
    ++m_epoch;
    m_engines->leavePhase();
    for (const Run &run : std::as_const(m_runs)) {
        if (!run.process)
            continue;
        // Nothing of the run is heard any more, so nothing of it is posted; the process ends its
        // group and then itself.
        run.process->disconnect(this);
        run.process->terminate();
    }
    m_runs.clear();
    m_queue.clear();
    setJobs({});
    withdrawSettled();
}

// ---- Helpers ---------------------------------------------------------------------------------------

bool DeviceJobStore::isReady() const
{
    return m_session && m_session->phase() == Session::Phase::ready;
}

std::optional<QString> DeviceJobStore::signedInUser() const
{
    if (!m_session || !m_session->me() || !m_session->me()->user)
        return std::nullopt;
    return m_session->me()->user->id;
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

void DeviceJobStore::removeJob(const QString &id)
{
    const bool listed = m_jobs.removeIf([&](const DeviceJob &job) { return job.id == id; }) > 0;
    const bool queued = m_queue.removeAll(id) > 0;
    if (listed || queued)
        emit jobsChanged();
}
