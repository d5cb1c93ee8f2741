#include "devicejobs/jobviews.h"

#include <QLocale>

#include <algorithm>

using namespace devicejobs;

namespace {

const QString kindChat = QStringLiteral("chat");

} // namespace

// ---- Which jobs, and their texts --------------------------------------------------------------------

namespace devicejobs {

bool isEngineJob(const DeviceJob &job)
{
    return job.kind == kindChat;
}

QString jobKey(const DeviceJob &job)
{
    return jobKey(JobKey{isEngineJob(job) ? JobKind::engine : JobKind::shell, job.id});
}

QString jobKey(const JobKey &job)
{
    return (job.kind == JobKind::engine ? QStringLiteral("chat:") : QStringLiteral("shell:")) + job.id;
}

QList<DeviceJob> shownJobs(const DeviceJobStore *store)
{
    if (!store)
        return {};
    QList<DeviceJob> jobs = store->jobs();
    for (const EngineJob &engine : store->engineJobs()->waiting()) {
        DeviceJob job = engine.job;
        job.kind = kindChat;
        job.command = engine.summary();
        job.cwd = engine.session ? std::optional<QString>(engine.cwd) : std::nullopt;
        job.started.reset();
        job.seconds.reset();
        job.folded.reset();
        jobs.append(job);
    }
    return jobs;
}

bool isQueued(const DeviceJobStore *store, const DeviceJob &job)
{
    // Only shell jobs wait in the store's queue; an approved coding-agent job leaves the cards.
    return store && !isEngineJob(job) && !job.started && !job.seconds && store->isQueued(job.id);
}

HeldCards *HeldCards::of(DeviceJobStore *store)
{
    if (!store)
        return nullptr;
    if (auto *held = store->findChild<HeldCards *>(QString(), Qt::FindDirectChildrenOnly))
        return held;
    return new HeldCards(store);
}

const HeldCards *HeldCards::find(const DeviceJobStore *store)
{
    return store ? store->findChild<HeldCards *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool HeldCards::contains(const QString &key) const
{
    for (const QString &k : m_cards)
        if (k == key)
            return true;
    return false;
}

void HeldCards::set(QObject *card, const QString &key, bool held)
{
    if (held == m_cards.contains(card))
        return;
    if (held) {
        if (!m_watched.contains(card)) {
            m_watched.insert(card);
            connect(card, &QObject::destroyed, this, [this, card] {
                m_watched.remove(card);
                // The views may be going as well: they hear of it once this turn is over.
                if (m_cards.remove(card) > 0)
                    QMetaObject::invokeMethod(this, &HeldCards::changed, Qt::QueuedConnection);
            });
        }
        m_cards.insert(card, key);
    } else {
        m_cards.remove(card);
    }
    emit changed();
}

bool isHeld(const DeviceJobStore *store, const QString &key)
{
    const HeldCards *held = HeldCards::find(store);
    return held && held->contains(key);
}

namespace {

bool heldBy(const std::function<bool(const QString &)> &held, const DeviceJob &job)
{
    return held && held(jobKey(job));
}

} // namespace

bool chatShows(const DeviceJob &job, const std::optional<QString> &thread, const QString &botId)
{
    if (job.threadId != thread)
        return false;
    return thread || (job.botId && !botId.isEmpty() && *job.botId == botId);
}

QList<DeviceJob> cardJobs(const QList<DeviceJob> &jobs, const std::optional<QString> &thread, const QString &botId,
                          const std::function<bool(const QString &)> &held)
{
    QList<DeviceJob> out;
    for (const DeviceJob &job : jobs)
        if (chatShows(job, thread, botId) && (!job.folded.value_or(false) || heldBy(held, job)))
            out.append(job);
    return out;
}

QList<DeviceJob> chipJobs(const QList<DeviceJob> &jobs, const std::optional<QString> &thread, const QString &botId,
                          const std::function<bool(const QString &)> &held)
{
    QList<DeviceJob> out;
    for (const DeviceJob &job : jobs)
        if (chatShows(job, thread, botId) && job.folded.value_or(false) && !heldBy(held, job))
            out.append(job);
    return out;
}

QList<DeviceJob> floatingJobs(const QList<DeviceJob> &jobs, const std::function<bool(const DeviceJob &)> &shown,
                              const std::function<bool(const QString &)> &held)
{
    QList<DeviceJob> out;
    for (const DeviceJob &job : jobs) {
        if (shown(job))
            continue;
        // No chat on screen shows this job's chip: a failed run stays until it is closed.
        const bool failedRun = job.seconds.has_value() && failed(job);
        if (!job.folded.value_or(false) || failedRun || heldBy(held, job))
            out.append(job);
    }
    return out;
}

Preview preview(const QString &text, int maxLines, qsizetype maxChars)
{
    qsizetype end = std::min(text.size(), maxChars);
    int lines = 1;
    for (qsizetype i = 0; i < end; ++i)
        if (text.at(i) == u'\n' && ++lines > maxLines) {
            end = i;
            break;
        }
    if (end >= text.size())
        return {text, false};
    // Never between the two halves of a surrogate pair.
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    QString shown = text.left(end);
    while (shown.endsWith(u'\n'))
        shown.chop(1);
    return {shown + u'\u2026', true};
}

QString secondsText(std::optional<double> seconds)
{
    return QLocale().toString(seconds.value_or(0.0), 'f', 1);
}

bool failed(const DeviceJob &job)
{
    return !job.exitCode || *job.exitCode != 0;
}

JobState stateOf(const DeviceJob &job, bool queued)
{
    if (job.seconds)
        return JobState::ended;
    if (job.isRunning())
        return JobState::running;
    return queued ? JobState::queued : JobState::waiting;
}

} // namespace devicejobs
