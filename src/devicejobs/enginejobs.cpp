#include "devicejobs/enginejobs.h"

#include "client/endpoints.h"
#include "devicejobs/engines.h"

#include <QJsonObject>

namespace {

const QString statusPending = QStringLiteral("pending");

// How much of the prompt a description shows.
constexpr qsizetype promptPreview = 300;

} // namespace

// ---- EngineJob ---------------------------------------------------------------------------------------

std::optional<EngineJob> EngineJob::from(const DeviceJob &job)
{
    if (!job.payload || !job.payload->isObject())
        return std::nullopt;
    const QJsonObject p = job.payload->toObject();
    const auto string = [&](const char *key) -> std::optional<QString> {
        const QJsonValue v = p.value(QLatin1String(key));
        if (!v.isString())
            return std::nullopt;
        return v.toString();
    };
    EngineJob out;
    out.job = job;
    const std::optional<QString> engine = string("engine");
    const std::optional<QString> prompt = string("prompt");
    if (!engine || !engineNames().contains(*engine) || !prompt)
        return std::nullopt;
    out.engine = *engine;
    out.prompt = *prompt;
    const QJsonValue mode = p.value(QLatin1String("mode"));
    out.session = mode.isString() && mode.toString() == u"session";
    if (out.session) {
        const std::optional<QString> cwd = string("cwd");
        const std::optional<QString> permission = string("permission");
        const std::optional<QString> sessionId = string("session_id");
        if (out.engine != u"claude" || !cwd || !permission || !sessionId)
            return std::nullopt;
        out.cwd = *cwd;
        out.permission = *permission;
        out.sessionId = *sessionId;
        const QJsonValue resume = p.value(QLatin1String("resume"));
        out.resume = resume.isBool() && resume.toBool();
    } else {
        const std::optional<QString> model = string("model");
        const std::optional<QString> system = string("system");
        if (!model || !system)
            return std::nullopt;
        out.model = *model;
        out.system = *system;
    }
    return out;
}

QString EngineJob::engineTitle() const
{
    if (engine == u"claude")
        return QStringLiteral("Claude Code");
    if (engine == u"codex")
        return QStringLiteral("Codex");
    if (engine == u"grok")
        return QStringLiteral("Grok");
    return engine;
}

QString EngineJob::summary() const
{
    QString head = engineTitle();
    if (session) {
        head += QStringLiteral(" session · permission ") + permission + QStringLiteral(" · in ") + cwd;
    } else {
        head += QStringLiteral(" · one answer");
        if (!model.isEmpty())
            head += QStringLiteral(" · model ") + model;
    }
    return head;
}

QString EngineJob::description() const
{
    const QString head = summary();
    QString shown = truncatedUTF8(prompt, promptPreview);
    if (shown.size() < prompt.size())
        shown += u'…';
    return head + u'\n' + shown;
}

// ---- EngineJobs --------------------------------------------------------------------------------------

EngineJobs::EngineJobs(Session *session, PolicyReader readPolicy, QObject *parent)
    : QObject(parent), m_session(session), m_readPolicy(std::move(readPolicy))
{
}

void EngineJobs::useLedger(JobLedger *ledger, LedgerKey key)
{
    m_ledger = ledger;
    m_ledgerKey = std::move(key);
}

std::optional<JobLedger::State> EngineJobs::ledgerState(const QString &id) const
{
    if (!m_ledger || !m_ledgerKey)
        return std::nullopt;
    return m_ledger->state(m_ledgerKey(id));
}

bool EngineJobs::isWaiting(const QString &id) const
{
    for (const EngineJob &job : m_waiting)
        if (job.job.id == id)
            return true;
    return false;
}

void EngineJobs::take(const DeviceJob &job)
{
    if (job.id.isEmpty() || !isReady())
        return;
    if (job.status != statusPending) {
        // The service has settled it: it waits for nobody any more.
        if (m_waiting.removeIf([&](const EngineJob &w) { return w.job.id == job.id; }) > 0)
            emit waitingChanged();
        return;
    }
    // Only the signed-in user's own jobs.
    const std::optional<QString> user = signedInUser();
    if (!user || !job.userId || *job.userId != *user)
        return;
    std::optional<EngineJob> request = EngineJob::from(job);
    if (!request)
        return;
    if (const std::optional<JobLedger::State> state = ledgerState(job.id)) {
        // Accepted before, and its end never seen (the client quit, or signed out): reported,
        // never run again.
        if (*state == JobLedger::State::started && !m_accepted.contains(job.id)
            && !m_ledger->startedElsewhere(m_ledgerKey(job.id))) {
            m_ledger->markSettled(m_ledgerKey(job.id));
            const EngineAnswer lost{QString(), QStringLiteral("Vantrel quit while this command ran")};
            postResult(job.id, lost, *user, m_epoch);
        }
        return;
    }
    if (isKnown(job.id))
        return;
    m_deciding.insert(job.id);
    decide(std::move(*request));
}

BoundTask EngineJobs::decide(EngineJob job)
{
    const quint64 epoch = m_epoch;
    std::optional<QString> policy;
    if (m_readPolicy)
        policy = co_await m_readPolicy();
    if (epoch != m_epoch)
        co_return;
    m_deciding.remove(job.job.id);
    if (policy && *policy == u"never") {
        remember(job.job.id);
        decline(job.job.id);
        co_return;
    }
    // Full permissions only ever with the user's own yes to this very job.
    if (policy && *policy == u"always" && !job.wantsFullPermissions()) {
        accept(std::move(job), false);
        co_return;
    }
    // "ask", or a policy that could not be read.
    m_waiting.append(job);
    emit waitingAdded(job);
    emit waitingChanged();
}

bool EngineJobs::approve(const QString &id)
{
    for (qsizetype i = 0; i < m_waiting.size(); ++i) {
        if (m_waiting.at(i).job.id != id)
            continue;
        EngineJob job = m_waiting.takeAt(i);
        emit waitingChanged();
        accept(std::move(job), true);
        return true;
    }
    return false;
}

bool EngineJobs::deny(const QString &id)
{
    if (m_waiting.removeIf([&](const EngineJob &w) { return w.job.id == id; }) == 0)
        return false;
    emit waitingChanged();
    remember(id);
    decline(id);
    return true;
}

BoundTask EngineJobs::accept(EngineJob job, bool byUser)
{
    if (job.wantsFullPermissions() && !byUser)
        co_return;
    const quint64 epoch = m_epoch;
    const QString id = job.job.id;
    const std::optional<QString> user = signedInUser();
    if (!user || !isReady())
        co_return;
    m_accepted.insert(id);
    const auto reply = co_await m_session->request<Ack>(endpoints::deviceJobApprove(id), "POST");
    if (epoch != m_epoch)
        co_return;
    if (!reply) {
        // Not accepted, so not run; a later delivery may try again.
        m_accepted.remove(id);
        co_return;
    }
    if (!m_ledger || !m_ledgerKey) {
        onRecord(std::move(job), *user, epoch, JobLedger::Start::recorded);
        co_return;
    }
    // While another client holds the ledger's lock the start waits; sign-out withdraws it.
    const QByteArray key = m_ledgerKey(id);
    m_recording.insert(id, key);
    m_ledger->markStarted(key, this,
                          [this, job = std::move(job), user = *user, epoch, key](JobLedger::Start start) mutable {
        if (epoch != m_epoch || m_recording.value(job.job.id) != key)
            return;
        m_recording.remove(job.job.id);
        onRecord(std::move(job), user, epoch, start);
    });
}

void EngineJobs::onRecord(EngineJob job, const QString &user, quint64 epoch, JobLedger::Start start)
{
    const QString id = job.job.id;
    // A start that cannot be recorded could happen again after a relaunch: it does not happen.
    switch (start) {
    case JobLedger::Start::recorded:
        break;
    case JobLedger::Start::known:
        // Another client of this user on this computer runs it.
        m_accepted.remove(id);
        return;
    case JobLedger::Start::unwritten:
        m_accepted.remove(id);
        remember(id);
        postResult(id, EngineAnswer{QString(), QString::fromLatin1(JobLedger::unrecordedMessage)}, user, epoch);
        return;
    }
    m_queue.append(Queued{std::move(job), user});
    launchQueued();
}

void EngineJobs::launchQueued()
{
    while (m_runs.size() < maxRunning && !m_queue.isEmpty()) {
        const Queued next = m_queue.takeFirst();
        const QString id = next.job.job.id;
        EngineRun *run = next.job.session ? EngineRun::session(next.job.sessionRequest(), this)
                                          : EngineRun::once(next.job.onceRequest(), this);
        m_runs.insert(id, Run{run, next.user, m_epoch});
        connect(run, &EngineRun::finished, this, [this, id](const EngineAnswer &answer) { onFinished(id, answer); });
    }
}

void EngineJobs::onFinished(const QString &id, const EngineAnswer &answer)
{
    const Run run = m_runs.take(id);
    if (run.run)
        run.run->deleteLater();
    m_accepted.remove(id);
    remember(id);
    postResult(id, answer, run.user, run.epoch);
    launchQueued();
}

QCoro::Task<> EngineJobs::postResult(QString id, EngineAnswer answer, QString user, quint64 epoch)
{
    // A result belongs to the sign-in and the user the job ran for.
    if (epoch != m_epoch || !isReady() || signedInUser() != user)
        co_return;
    QJsonObject body;
    body.insert(QStringLiteral("stdout"), truncatedUTF8(answer.output, resultCap));
    body.insert(QStringLiteral("stderr"), truncatedUTF8(answer.error, resultCap));
    body.insert(QStringLiteral("exit_code"), answer.error.isEmpty() ? 0 : 1);
    co_await m_session->request<Ack>(endpoints::deviceJobResult(id), "POST", std::move(body));
}

QCoro::Task<> EngineJobs::decline(QString id)
{
    if (!isReady())
        co_return;
    co_await m_session->request<OK>(endpoints::deviceJobDeny(id), "POST");
}

void EngineJobs::leavePhase()
{
    ++m_epoch;
    for (const Run &run : std::as_const(m_runs))
        delete run.run.data(); // ends the child's group; nothing of it is posted
    m_runs.clear();
    m_queue.clear();
    // Starts that wait for the ledger do not happen.
    for (const QByteArray &key : std::as_const(m_recording))
        m_ledger->withdraw(key);
    m_recording.clear();
    m_accepted.clear();
    m_deciding.clear();
    if (!m_waiting.isEmpty()) {
        m_waiting.clear();
        emit waitingChanged();
    }
}

bool EngineJobs::isReady() const
{
    return m_session && m_session->phase() == Session::Phase::ready;
}

std::optional<QString> EngineJobs::signedInUser() const
{
    if (!m_session || !m_session->account()->me() || !m_session->account()->me()->user)
        return std::nullopt;
    return m_session->account()->me()->user->id;
}

bool EngineJobs::isKnown(const QString &id) const
{
    return m_deciding.contains(id) || m_accepted.contains(id) || isWaiting(id) || m_handled.contains(id);
}

void EngineJobs::remember(const QString &id)
{
    if (m_ledger && m_ledgerKey)
        m_ledger->markSettled(m_ledgerKey(id));
    m_handled.removeAll(id);
    m_handled.append(id);
    while (m_handled.size() > rememberedIds)
        m_handled.removeFirst();
}
