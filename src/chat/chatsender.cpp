#include "chat/chatsender.h"

#include "client/endpoints.h"
#include "platform/running.h"

#include <QJsonArray>
#include <QUuid>

#include <algorithm>

namespace {

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The first `n` characters, never ending inside a surrogate pair.
QString prefixChars(const QString &text, qsizetype n)
{
    if (text.size() <= n)
        return text;
    qsizetype cut = n;
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

} // namespace

ChatSender::ChatSender(Session *session, Hooks hooks, int *running, QObject *parent)
    : QObject(parent), m_session(session), m_hooks(std::move(hooks)), m_running(running)
{
}

void ChatSender::prepare(Job &job, const QList<Message> &messages)
{
    job.clientId = newUuid();
    if (!job.branching) {
        std::optional<JSON> preview;
        if (job.quoted)
            preview = JSON(QJsonObject{{QStringLiteral("id"), job.quoted->id},
                                       {QStringLiteral("content"), prefixChars(job.quoted->content, 200)}});
        Outgoing o;
        o.send = PendingSend::make(job.text, job.clientId, job.attachments, preview, messages);
        o.quoted = job.quoted;
        job.pendingId = o.send.message.id;
        job.pendingPreview = preview;
        m_outgoing.append(std::move(o));
    } else {
        job.old.reserve(messages.size());
        for (const Message &m : messages)
            job.old.insert(m.id);
    }
}

// ---- The pending rows ----------------------------------------------------------------------------

void ChatSender::append(Outgoing outgoing)
{
    m_outgoing.append(std::move(outgoing));
}

void ChatSender::remove(const QString &pendingId)
{
    m_outgoing.erase(std::remove_if(m_outgoing.begin(), m_outgoing.end(),
                                    [&](const Outgoing &o) { return o.send.message.id == pendingId; }),
                     m_outgoing.end());
}

void ChatSender::markFailed(const QString &pendingId, const QString &description)
{
    for (Outgoing &o : m_outgoing) {
        if (o.send.message.id == pendingId) {
            o.send.message.status = QStringLiteral("failed");
            o.send.message.error = description;
        }
    }
}

std::optional<ChatSender::Outgoing> ChatSender::takeFailed(const QString &pendingId)
{
    const auto it = std::find_if(m_outgoing.begin(), m_outgoing.end(), [&](const Outgoing &o) {
        return o.send.message.id == pendingId && isFailedSend(o.send.message);
    });
    if (it == m_outgoing.end())
        return std::nullopt;
    Outgoing taken = std::move(*it);
    m_outgoing.erase(it);
    return taken;
}

// ---- Posting -------------------------------------------------------------------------------------

BoundTask ChatSender::post(Job job)
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    if (const std::optional<QString> thread = m_hooks.thread()) {
        co_await postTo(std::move(job), *thread, nullptr);
        co_return;
    }

    // A new conversation: its thread is asked for once, by the first send; the others wait.
    std::shared_ptr<ThreadCreation> creation = m_creation;
    if (creation && (creation->botGen != job.botGen || creation->resetGen != job.resetGen))
        creation.reset();
    if (creation && !creation->done) {
        creation->waiting.append(std::move(job));
        co_return;
    }
    if (creation) {
        co_await postTo(std::move(job), *creation->id, creation);
        co_return;
    }
    creation = std::make_shared<ThreadCreation>();
    creation->botGen = job.botGen;
    creation->resetGen = job.resetGen;
    m_creation = creation;
    const QString botId = m_hooks.botId();
    std::optional<Result<Reply<ChatThread>>> created;
    {
        Running running(m_running, this);
        const QJsonObject none;
        created = co_await session->request<ChatThread>(endpoints::botThreads(botId), "POST", none);
    }
    creation->done = true;
    QList<Job> waiting = std::exchange(creation->waiting, {});
    if (!*created) {
        if (m_creation == creation)
            m_creation.reset();
        const QString description = created->error().description();
        m_hooks.failed(job, description);
        for (const Job &w : std::as_const(waiting))
            m_hooks.failed(w, description);
        co_return;
    }
    creation->id = (*created)->value.id;
    // In the order sent; each post then stands on its own.
    BoundTask first = postTo(std::move(job), *creation->id, creation);
    for (Job &w : waiting)
        postTo(std::move(w), *creation->id, creation);
    co_await std::move(first);
}

BoundTask ChatSender::postTo(Job job, QString target, std::shared_ptr<ThreadCreation> creation)
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Running running(m_running, this);
    if (creation)
        ++creation->posts;

    QJsonObject body{{QStringLiteral("content"), job.text}, {QStringLiteral("client_id"), job.clientId}};
    if (job.quoted)
        body.insert(job.branching ? QStringLiteral("reply_to") : QStringLiteral("quote"), job.quoted->id);
    if (!job.attachments.isEmpty()) {
        QJsonArray ids;
        for (const Attachment &a : std::as_const(job.attachments))
            if (a.id)
                ids.append(*a.id);
        body.insert(QStringLiteral("attachment_ids"), ids);
    }

    auto reply = co_await session->request<Sent>(endpoints::threadMessages(target), "POST", body);
    if (creation)
        --creation->posts;
    // Once every send to a created thread is through, a thread on screen (or, after failures,
    // the next send) takes over from it.
    if (creation && creation->posts == 0 && m_creation == creation)
        m_creation.reset();
    if (!reply) {
        m_hooks.failed(job, reply.error().description());
        co_return;
    }
    m_hooks.sent(reply->value, job, target);
}
