#include "chat/chatconversation.h"

#include "client/endpoints.h"
#include "client/origin.h"
#include "composer/draftstore.h"
#include "conversation/liveevents.h"
#include "platform/running.h"
#include "platform/timescale.h"
#include "session/directory.h"
#include "session/eventstream.h"

#include <QJsonArray>
#include <QLocale>
#include <QTimer>

#include <algorithm>

namespace {

bool isLiveStatus(const QString &status)
{
    return status == QLatin1String("pending") || status == QLatin1String("processing");
}

bool isAssistant(const Message &m)
{
    return m.role && *m.role == QLatin1String("assistant");
}

bool isJsonTrue(const QJsonObject &object, const char *key)
{
    const QJsonValue v = object.value(QLatin1String(key));
    return v.isBool() && v.toBool();
}

} // namespace

ChatConversation::ChatConversation(Session *session, const QString &botId, QObject *parent)
    : QObject(parent), m_session(session), m_botID(botId),
      m_sender(session,
               ChatSender::Hooks{[this] { return m_thread; }, [this] { return m_botID; },
                                 [this](const Sent &sent, const SendJob &job,
                                        const QString &target) { merge(sent, job, target); },
                                 [this](const SendJob &job, const QString &description) { failed(job, description); }},
               &m_running)
{
    if (session) {
        // The signed-in user decides the edit right, the reactions marked as mine and mentions.
        connect(session->account(), &Account::meChanged, this, &ChatConversation::changed);
        connect(session->directory(), &Directory::botsChanged, this, &ChatConversation::botsChanged);
        connect(session->board(), &Board::deletedChanged, this, &ChatConversation::deletedChanged);
        connect(session->board(), &Board::threadsVersionChanged, this, &ChatConversation::threadsChanged);
    }
    takeDraft();
}

void ChatConversation::keepDraft()
{
    DraftStore *drafts = DraftStore::of(m_session);
    if (!drafts)
        return;
    DraftStore::Draft d;
    d.text = m_draft;
    d.caret = m_caret;
    d.files = m_files;
    // A target brought back and not yet shown (the chat never loaded) stays the draft's.
    d.replyTo = m_replyTo ? m_replyTo : m_restoredReply;
    d.branch = m_replyTo ? m_branch : m_restoredBranch;
    drafts->keep(DraftStore::botKey(m_botID), d, m_draftGen);
}

void ChatConversation::takeDraft()
{
    DraftStore *drafts = DraftStore::of(m_session);
    const DraftStore::Draft d = drafts ? drafts->draft(DraftStore::botKey(m_botID)) : DraftStore::Draft{};
    m_draftGen = drafts ? drafts->generation() : 0;
    m_draft = d.text;
    m_files = d.files;
    m_caret = d.caret;
    m_restoredCaret = d.caret;
    m_replyTo.reset();
    m_restoredReply = d.replyTo;
    m_restoredBranch = d.branch;
    m_branch = d.replyTo ? d.branch : m_branch;
}

// ---- What the board says ----------------------------------------------------------------------

void ChatConversation::botsChanged()
{
    // The directory has the bot as it is now: a renamed or recoloured bot shows so in the header.
    if (m_session) {
        if (std::optional<Bot> listed = m_session->directory()->bot(m_botID); listed && listed != m_bot)
            m_bot = std::move(listed);
    }
    emit changed();
}

void ChatConversation::deletedChanged()
{
    const std::optional<Board::Deleted> deleted = m_session ? m_session->board()->deleted() : std::nullopt;
    if (!deleted)
        return;
    if (deleted->what == u"bot" && deleted->id == m_botID) {
        // The header falls back to no bot, and the bot's sheet is no longer offered.
        m_bot.reset();
        emit changed();
    } else if (deleted->what == u"thread" && m_thread == deleted->id) {
        // Nothing of a deleted thread stays on screen or goes on streaming; the next send starts
        // a new one.
        m_info.reset();
        afterReset();
    }
}

void ChatConversation::threadsChanged()
{
    // A thread changed somewhere: this one's details (title, openness, model) may be among them.
    if (m_thread)
        loadThreadInfo(*m_thread, m_threadGen);
}

ChatConversation::~ChatConversation()
{
    keepDraft();
    // Ends the thread's stream; tasks still waiting on requests find this gone and end there.
    delete m_liveOwner.data();
}

void ChatConversation::start()
{
    if (m_started)
        return;
    m_started = true;
    startLoad();
}

const QList<std::pair<QString, QString>> &ChatConversation::providers()
{
    static const QList<std::pair<QString, QString>> list = {
        {QStringLiteral("google"), QStringLiteral("Google Gemini")},
        {QStringLiteral("openai"), QStringLiteral("OpenAI")},
        {QStringLiteral("xai"), QStringLiteral("xAI Grok")},
        {QStringLiteral("anthropic"), QStringLiteral("Anthropic")},
        {QStringLiteral("custom"), QStringLiteral("Custom")},
        {QStringLiteral("mac"), QStringLiteral("This Computer")},
    };
    return list;
}

// ---- Given fields --------------------------------------------------------------------------

void ChatConversation::setBotID(const QString &id)
{
    if (id == m_botID)
        return;
    // What was written for one bot never shows in another's composer.
    keepDraft();
    m_botID = id;
    takeDraft();
    if (m_started)
        startLoad();
    emit changed();
}

void ChatConversation::setThreadID(std::optional<QString> id)
{
    if (id == m_threadID)
        return;
    m_threadID = std::move(id);
    if (m_started)
        startLoad();
}

void ChatConversation::setNewThread(bool on)
{
    if (on == m_newThread)
        return;
    m_newThread = on;
    if (m_started)
        startLoad();
}

// ---- State -----------------------------------------------------------------------------------

QList<PendingSend> ChatConversation::outgoing() const
{
    QList<PendingSend> out;
    out.reserve(m_sender.outgoing().size());
    for (const Outgoing &o : m_sender.outgoing())
        out.append(o.send);
    return out;
}

void ChatConversation::setDraft(const QString &draft)
{
    if (draft == m_draft)
        return;
    m_draft = draft;
    if (m_draft.isEmpty())
        m_hint.reset();
    emit changed();
}

void ChatConversation::setFiles(const QList<Attachment> &files)
{
    if (files == m_files)
        return;
    m_files = files;
    emit changed();
}

void ChatConversation::setError(std::optional<QString> error)
{
    if (error == m_error)
        return;
    m_error = std::move(error);
    emit changed();
}

// ---- Derived ---------------------------------------------------------------------------------

bool ChatConversation::busy() const
{
    return std::any_of(m_messages.cbegin(), m_messages.cend(),
                       [](const Message &m) { return isAssistant(m) && isLiveStatus(m.status); });
}

bool ChatConversation::talking() const
{
    return std::any_of(m_messages.cbegin(), m_messages.cend(), [](const Message &m) {
        return isAssistant(m) && isLiveStatus(m.status) && !m.content.isEmpty();
    });
}

QString ChatConversation::name() const
{
    return m_bot ? m_bot->name : QString();
}

QString ChatConversation::color() const
{
    return m_bot ? m_bot->color : QStringLiteral("gris");
}

QString ChatConversation::shape() const
{
    if (busy() && !talking())
        return QStringLiteral("thinking");
    return m_bot ? m_bot->shape : QStringLiteral("idle");
}

bool ChatConversation::isPrivate() const
{
    return m_bot && m_bot->visibility && *m_bot->visibility == QLatin1String("private");
}

QList<Message> ChatConversation::rows() const
{
    QList<PendingSend> sending;
    QList<const PendingSend *> failedSends;
    for (const Outgoing &o : m_sender.outgoing()) {
        if (isFailedSend(o.send.message))
            failedSends.append(&o.send);
        else
            sending.append(o.send);
    }
    if (failedSends.isEmpty())
        return PendingSend::reconcile(m_messages, sending);
    // A failed send stays where it was sent, after the messages there were then, so whatever
    // came since shows below it and it never holds the end of the list.
    QHash<qsizetype, QList<const PendingSend *>> after;
    for (const PendingSend *f : std::as_const(failedSends)) {
        if (f->isEchoedIn(m_messages))
            continue;
        qsizetype anchor = -1;
        for (qsizetype i = m_messages.size() - 1; i >= 0; --i) {
            if (f->old.contains(m_messages.at(i).id)) {
                anchor = i;
                break;
            }
        }
        after[anchor].append(f);
    }
    QList<Message> out;
    out.reserve(m_messages.size() + m_sender.outgoing().size());
    const auto place = [&](qsizetype anchor) {
        for (const PendingSend *f : after.value(anchor))
            out.append(f->message);
    };
    place(-1);
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        out.append(m_messages.at(i));
        place(i);
    }
    for (const PendingSend &send : std::as_const(sending))
        if (!send.isEchoedIn(m_messages))
            out.append(send.message);
    return out;
}

std::optional<QString> ChatConversation::myID() const
{
    if (m_session && m_session->account()->me() && m_session->account()->me()->user)
        return m_session->account()->me()->user->id;
    return std::nullopt;
}

QList<MentionOption> ChatConversation::mentionOptions() const
{
    const auto query = MentionOption::query(m_draft, MentionOption::chatPattern());
    if (!query)
        return {};
    const std::optional<QString> me = myID();
    const QList<Bot> bots = m_session ? m_session->directory()->bots() : QList<Bot>();
    const bool open = m_info && m_info->open.value_or(false);
    return MentionOption::candidates(*query, m_team, bots, me, m_botID, open);
}

// ---- Tasks -----------------------------------------------------------------------------------

void ChatConversation::startLoad()
{
    const quint64 gen = ++m_botGen;
    load(gen);
}

void ChatConversation::setThread(std::optional<QString> thread, bool force)
{
    if (thread == m_thread && !force)
        return;
    m_thread = std::move(thread);
    startThreadTasks();
    emit changed();
}

void ChatConversation::startThreadTasks()
{
    const quint64 gen = ++m_threadGen;
    delete m_liveOwner.data();
    if (!m_thread)
        return;
    loadThreadInfo(*m_thread, gen);
    live(*m_thread, gen);
}

BoundTask ChatConversation::load(quint64 gen)
{
    QPointer<Session> session = m_session;
    Running running(&m_running, this);

    m_messages.clear();
    m_sender.clearOutgoing();
    m_sender.forgetCreation();
    m_error.reset();
    m_hasMore = false;
    m_replyTo = std::exchange(m_restoredReply, std::nullopt);
    if (m_replyTo)
        m_branch = m_restoredBranch;
    setThread(m_threadID, true);
    m_bot.reset();
    if (session) {
        const QList<Bot> &bots = session->directory()->bots();
        const auto it = std::find_if(bots.cbegin(), bots.cend(), [&](const Bot &b) { return b.id == m_botID; });
        if (it != bots.cend())
            m_bot = *it;
    }
    emit changed();
    if (!session)
        co_return;
    const auto current = [&] { return session && botCurrent(gen); };

    // The directory's list is on its way (start-up): it is waited for before asking for the bot
    // alone.
    if (!m_bot && session->directory()->loadingBots()) {
        co_await session->directory()->ensureBots();
        if (!current())
            co_return;
        m_bot = session->directory()->bot(m_botID);
        if (m_bot)
            emit changed();
    }
    if (!m_bot) {
        auto reply = co_await session->request<std::optional<Bot>>(endpoints::bot(m_botID));
        if (!current())
            co_return;
        m_bot = reply ? reply->value : std::nullopt;
        emit changed();
    }
    if (m_team.isEmpty()) {
        auto reply = co_await session->request<std::optional<QList<Teammate>>>(endpoints::team);
        if (!current())
            co_return;
        if (reply && reply->value) {
            m_team = *reply->value;
            emit changed();
        }
    }
    if (!m_threadID && !m_newThread) {
        auto reply = co_await session->request<std::optional<QList<ChatThread>>>(endpoints::botThreads(m_botID));
        if (!current())
            co_return;
        if (reply && reply->value) {
            std::optional<QString> chosen;
            for (const ChatThread &t : *reply->value) {
                if (t.title != QLatin1String("New thread")) {
                    chosen = t.id;
                    break;
                }
            }
            setThread(chosen);
        }
    }
}

BoundTask ChatConversation::loadThreadInfo(QString thread, quint64 gen)
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Running running(&m_running, this);
    const auto current = [&] { return session && threadCurrent(gen); };

    auto reply = co_await session->request<std::optional<ChatThread>>(endpoints::thread(thread));
    if (!current() || !reply || !reply->value)
        co_return;
    if (m_thread != thread)
        co_return;
    m_info = *reply->value;
    emit changed();
    if (!session->canEdit(*m_info) || !m_models.isEmpty())
        co_return;
    auto models = co_await session->request<std::optional<QList<JSON>>>(endpoints::models);
    if (!session)
        co_return;
    if (models && models->value) {
        m_models = selectableModels(*models->value);
        emit changed();
    }
}

BoundTask ChatConversation::loadLatest(QString thread, quint64 gen)
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Running running(&m_running, this);

    auto reply = co_await session->request<QList<Message>>(pagePath(thread));
    // A page of a thread that is no longer shown is dropped, success or not.
    if (!session || !threadCurrent(gen))
        co_return;
    if (!reply) {
        m_error = reply.error().description();
        emit changed();
        co_return;
    }
    const QList<Message> &page = reply->value;
    QSet<QString> ids;
    ids.reserve(page.size());
    for (const Message &m : page)
        ids.insert(m.id);
    qsizetype k = 0;
    while (k < m_messages.size() && !ids.contains(m_messages.at(k).id))
        ++k;
    if (k == 0)
        m_hasMore = hasMoreHeader(reply->response);
    if (k < m_messages.size())
        m_messages.resize(k);
    m_messages.append(page);
    m_error.reset();
    emit changed();
}

void ChatConversation::requestOlder()
{
    if (!m_thread || m_messages.isEmpty() || m_loadingOlder)
        return;
    m_loadingOlder = true;
    emit changed();
    loadOlder(*m_thread, m_messages.first(), m_threadGen, ++m_olderToken);
}

BoundTask ChatConversation::loadOlder(QString thread, Message oldest, quint64 gen, quint64 token)
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Running running(&m_running, this);
    const auto finish = [&] {
        if (m_olderToken == token && m_loadingOlder) {
            m_loadingOlder = false;
            emit changed();
        }
    };

    auto reply = co_await session->request<QList<Message>>(endpoints::threadMessagesPage(thread, pageSize, oldest.id));
    if (!session || !threadCurrent(gen) || m_thread != thread) {
        finish();
        co_return;
    }
    if (!reply) {
        m_error = reply.error().description();
        finish();
        emit changed();
        co_return;
    }
    QSet<QString> present;
    present.reserve(m_messages.size());
    for (const Message &m : std::as_const(m_messages))
        present.insert(m.id);
    QList<Message> older;
    for (const Message &m : reply->value)
        if (!present.contains(m.id))
            older.append(m);
    if (!older.isEmpty())
        m_messages = older + m_messages;
    m_hasMore = hasMoreHeader(reply->response);
    finish();
    emit changed();
}

BoundTask ChatConversation::live(QString thread, quint64 gen)
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Running running(&m_running, this);

    co_await loadLatest(thread, gen);
    if (!session || !threadCurrent(gen))
        co_return;

    auto *owner = new QObject(this);
    m_liveOwner = owner;
    // Named before the wait: GCC 12 destroys closures made inside a co_await expression twice.
    EventStream::OnOpen onOpen = [this, thread, gen](bool fresh) { return onLiveOpen(fresh, thread, gen); };
    EventStream::OnEvent onEvent = [this, thread, gen](SSEParser::Event event) {
        return onLiveEvent(std::move(event), thread, gen);
    };
    EventStream::OnFailure onFailure = [this, thread, gen]() { return onLiveFailure(thread, gen); };
    co_await session->events()->follow(QStringLiteral("thread_id=") + queryValue(thread), std::move(onOpen),
                                       std::move(onEvent), std::move(onFailure), owner);
    if (!session || !threadCurrent(gen))
        co_return;
    // The service ended the stream (401 or 404): one last look at the thread.
    co_await loadLatest(thread, gen);
}

QCoro::Task<> ChatConversation::onLiveOpen(bool fresh, QString thread, quint64 gen)
{
    if (!threadCurrent(gen) || !fresh)
        co_return;
    co_await loadLatest(thread, gen);
}

QCoro::Task<> ChatConversation::onLiveEvent(SSEParser::Event event, QString thread, quint64 gen)
{
    if (!threadCurrent(gen))
        co_return;
    // Stored messages arrive in the same form as every other reply, snake_case keys included.
    const bool reload = applyEvent(m_messages, event.event, event.text(), KeyStyle::SnakeCase);
    emit changed();
    if (reload)
        co_await loadLatest(thread, gen);
}

QCoro::Task<> ChatConversation::onLiveFailure(QString thread, quint64 gen)
{
    if (!threadCurrent(gen) || !m_messages.isEmpty())
        co_return;
    co_await loadLatest(thread, gen);
}

// ---- Sending ---------------------------------------------------------------------------------

void ChatConversation::send(const std::optional<QString> &picked)
{
    SendJob job;
    if (picked) {
        job.text = *picked;
    } else {
        job.text = m_draft.trimmed();
        job.attachments = m_files;
    }
    if (job.text.isEmpty() && job.attachments.isEmpty())
        return;
    job.quoted = m_replyTo;
    job.branching = m_branch && job.quoted.has_value();
    job.botGen = m_botGen;
    job.resetGen = m_resetGen;

    if (!picked) {
        m_draft.clear();
        m_hint.reset();
        m_files.clear();
    }
    m_replyTo.reset();
    m_sender.prepare(job, m_messages);
    emit changed();
    m_sender.post(std::move(job));
}

void ChatConversation::merge(const Sent &sent, const SendJob &job, const QString &target)
{
    // The chat has moved on to another bot, or the conversations were deleted since: this reply
    // belongs to nothing on screen.
    if (!sendCurrent(job))
        return;
    if (job.pendingId)
        m_sender.remove(*job.pendingId);
    showUnreachable(sent.unreachableMentions);

    if (job.branching && sent.thread.id != target) {
        m_messages.clear();
        m_hasMore = false;
        m_info.reset();
        setThread(sent.thread.id);
        emit changed();
        return;
    }
    // Another thread is on screen now (a reset, a branch, or a second new conversation that
    // created its own thread first): the messages of this one stay out of it.
    if (m_thread && *m_thread != target) {
        emit changed();
        return;
    }
    Message user = sent.user;
    if (!user.replyToPreview && job.pendingId)
        user.replyToPreview = job.pendingPreview;
    const auto known = [&](const QString &id) {
        return std::any_of(m_messages.cbegin(), m_messages.cend(), [&](const Message &m) { return m.id == id; });
    };
    for (Message &m : m_messages) {
        if (m.id == user.id) {
            if (!m.replyToPreview)
                m.replyToPreview = user.replyToPreview;
            break;
        }
    }
    if (!known(user.id))
        m_messages.append(user);
    if (sent.assistant && !known(sent.assistant->id))
        m_messages.append(*sent.assistant);
    if (!m_thread)
        setThread(target);
    emit changed();
}

void ChatConversation::failed(const SendJob &job, const QString &description)
{
    if (!sendCurrent(job))
        return;
    if (m_draft.isEmpty()) {
        // Nothing typed since: the send goes back into the composer, and its row goes.
        m_draft = job.text;
        // Files come back only with a send that carried them; any attached since stay too.
        if (!job.attachments.isEmpty()) {
            QList<Attachment> files = job.attachments;
            for (const Attachment &a : std::as_const(m_files))
                if (!files.contains(a))
                    files.append(a);
            m_files = files;
        }
        if (job.pendingId)
            m_sender.remove(*job.pendingId);
    } else if (job.pendingId) {
        // The composer holds something new: the send stays in the list, marked as failed, for
        // the user to put back or dismiss.
        m_sender.markFailed(*job.pendingId, description);
    } else {
        // A branch shows no row while it is sent; failing now, it takes one so that its text
        // is not lost either.
        Outgoing o;
        o.send = PendingSend::make(job.text, job.clientId, job.attachments, std::nullopt, {});
        o.send.old = job.old;
        o.send.message.status = QStringLiteral("failed");
        o.send.message.error = description;
        o.quoted = job.quoted;
        o.branching = job.branching;
        m_sender.append(std::move(o));
    }
    if (!m_replyTo) {
        m_replyTo = job.quoted;
        m_branch = job.branching;
    }
    m_error = description;
    emit changed();
}

void ChatConversation::restoreFailed(const QString &pendingId)
{
    const std::optional<Outgoing> taken = m_sender.takeFailed(pendingId);
    if (!taken)
        return;
    const Outgoing &o = *taken;
    // After whatever the composer holds now, so nothing in it is lost either.
    const QString &text = o.send.message.content;
    if (m_draft.isEmpty())
        m_draft = text;
    else if (!text.isEmpty())
        m_draft += QLatin1Char('\n') + text;
    if (o.send.message.attachments)
        for (const Attachment &a : std::as_const(*o.send.message.attachments))
            if (!m_files.contains(a))
                m_files.append(a);
    if (!m_replyTo && o.quoted) {
        m_replyTo = o.quoted;
        m_branch = o.branching;
    }
    emit changed();
}

void ChatConversation::dismissFailed(const QString &pendingId)
{
    if (m_sender.takeFailed(pendingId))
        emit changed();
}

void ChatConversation::showUnreachable(const std::optional<QStringList> &names)
{
    if (!names || names->isEmpty())
        return;
    const QString text = unreachableHint(*names);
    m_hint = text;
    emit changed();
    clearHintLater(text);
}

void ChatConversation::clearHintLater(const QString &text)
{
    QTimer::singleShot(timescale::ms(hintMs), this, [this, text] {
        if (m_hint == text) {
            m_hint.reset();
            emit changed();
        }
    });
}

void ChatConversation::startReply(const Message &message, bool branch)
{
    m_replyTo = message;
    m_branch = branch;
    emit changed();
}

void ChatConversation::cancelReply()
{
    if (!m_replyTo)
        return;
    m_replyTo.reset();
    emit changed();
}

void ChatConversation::insertMention(const MentionOption &option)
{
    const QString draft = MentionOption::insert(option.name, m_draft, MentionOption::chatPattern());
    if (draft != m_draft) {
        m_draft = draft;
        if (m_draft.isEmpty())
            m_hint.reset();
    }
    if (option.person && !(m_info && m_info->open.value_or(false)))
        m_hint = mentionHint(option.name);
    emit changed();
}

void ChatConversation::afterReset()
{
    ++m_resetGen;
    m_sender.forgetCreation();
    setThread(std::nullopt);
    m_messages.clear();
    m_sender.clearOutgoing();
    emit changed();
}

// ---- Reactions ------------------------------------------------------------------------------------

void ChatConversation::react(const Message &message, const QString &emoji)
{
    const QString me = myID().value_or(QString());
    bool on = true;
    if (message.reactions) {
        const auto it = message.reactions->constFind(emoji);
        if (it != message.reactions->constEnd() && it->contains(me))
            on = false;
    }
    sendReaction(message.id, emoji, on);
}

BoundTask ChatConversation::sendReaction(QString messageId, QString emoji, bool on)
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Running running(&m_running, this);
    // Built before the wait: GCC 12 mishandles an initializer list inside a co_await expression.
    const QJsonObject body{{QStringLiteral("emoji"), emoji}, {QStringLiteral("on"), on}};
    auto reply = co_await session->request<QMap<QString, QStringList>>(endpoints::messageReactions(messageId), "PUT",
                                                                       body);
    if (!reply) {
        m_error = reply.error().description();
        emit changed();
        co_return;
    }
    for (Message &m : m_messages) {
        if (m.id == messageId) {
            m.reactions = reply->value;
            emit changed();
            break;
        }
    }
}

// ---- Model choice ---------------------------------------------------------------------------------

bool ChatConversation::offersModelChoice() const
{
    return m_info && m_session && m_session->canEdit(*m_info) && !m_models.isEmpty();
}

QString ChatConversation::modelTag() const
{
    if (!m_info || !m_info->modelOverride)
        return {};
    const QString model = *m_info->modelOverride;
    QString provider;
    if (m_info->providerOverride) {
        provider = *m_info->providerOverride;
    } else {
        for (const JSON &entry : m_models) {
            if (!entry.isObject())
                continue;
            const QJsonObject o = entry.toObject();
            const QJsonValue id = o.value(QLatin1String("id"));
            if (id.isString() && id.toString() == model) {
                const QJsonValue p = o.value(QLatin1String("provider"));
                if (p.isString())
                    provider = p.toString();
                break;
            }
        }
    }
    return provider + QLatin1Char('|') + model;
}

QString ChatConversation::defaultModelText() const
{
    return QStringLiteral("Use ") + (m_bot ? m_bot->name : QStringLiteral("the bot")) + QStringLiteral("'s default");
}

QList<ChatConversation::ModelSection> ChatConversation::modelSections() const
{
    QList<ModelSection> out;
    const bool open = m_info && m_info->open.value_or(false);
    for (const auto &[key, title] : providers()) {
        if (open && key == QLatin1String("mac"))
            continue;
        ModelSection section{title, {}};
        for (const JSON &entry : m_models) {
            if (!entry.isObject())
                continue;
            const QJsonObject o = entry.toObject();
            const QJsonValue p = o.value(QLatin1String("provider"));
            if (!p.isString() || p.toString() != key)
                continue;
            const QJsonValue label = o.value(QLatin1String("label"));
            const QString id = entry.itemID();
            section.rows.append({label.isString() ? label.toString() : id, key + QLatin1Char('|') + id});
        }
        if (!section.rows.isEmpty())
            out.append(section);
    }
    return out;
}

void ChatConversation::pickModel(const QString &tag)
{
    if (!m_thread)
        return;
    const qsizetype bar = tag.indexOf(QLatin1Char('|'));
    QStringList parts;
    if (bar < 0)
        parts << tag;
    else
        parts << tag.left(bar) << tag.mid(bar + 1);
    parts.removeAll(QString());
    setModel(*m_thread, parts.value(0), parts.value(1));
}

BoundTask ChatConversation::setModel(QString thread, QString provider, QString model)
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Running running(&m_running, this);
    const QJsonObject body{{QStringLiteral("provider"), provider}, {QStringLiteral("model"), model}};
    auto reply = co_await session->request<ChatThread>(endpoints::threadModel(thread), "PUT", body);
    if (!reply) {
        m_error = reply.error().description();
        emit changed();
        co_return;
    }
    // Only the details of the thread the choice was made for take the answer.
    if (m_info && m_info->id == thread) {
        m_info->modelOverride = reply->value.modelOverride;
        m_info->providerOverride = reply->value.providerOverride;
        emit changed();
    }
}

// ---- Pure helpers ---------------------------------------------------------------------------------

QString ChatConversation::pagePath(const QString &thread, const QString &suffix)
{
    return endpoints::threadMessagesPage(thread, pageSize) + suffix;
}

bool ChatConversation::hasMoreHeader(const HttpResponse &response)
{
    return response.header("x-has-more") == "true";
}

QList<JSON> ChatConversation::selectableModels(const QList<JSON> &entries)
{
    QList<JSON> out;
    for (const JSON &entry : entries) {
        if (!entry.isObject())
            continue;
        const QJsonObject o = entry.toObject();
        if (isJsonTrue(o, "available") && isJsonTrue(o, "selectable") && isJsonTrue(o, "allowed"))
            out.append(entry);
    }
    return out;
}

QString ChatConversation::unreachableHint(const QStringList &names)
{
    return QLocale().createSeparatedList(names) + QStringLiteral(" can't read this chat, so ")
           + (names.size() == 1 ? QStringLiteral("wasn't") : QStringLiteral("weren't")) + QStringLiteral(" notified.");
}

QString ChatConversation::mentionHint(const QString &name)
{
    return name + QStringLiteral(" can't read this chat unless it's made open, so won't be notified.");
}
