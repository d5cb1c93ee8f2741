#include "chat/macchatview.h"

#include "chat/bubbleextras.h"
#include "chat/chataccessories.h"
#include "chat/chatui.h"
#include "chat/imagedrop.h"
#include "chat/imageloader.h"
#include "chat/imagezoom.h"
#include "chat/liveevents.h"
#include "chat/maccomposer.h"
#include "chat/macchatlayout.h"
#include "chat/optionchips.h"
#include "client/apiclient.h"
#include "client/endpoints.h"
#include "client/origin.h"
#include "session/eventstream.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLocale>
#include <QMenu>
#include <QShortcut>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// One frame at 60 Hz: the screen is brought up to date at most this often.
constexpr int frameMs = 16;

// Counts a task of the view while it runs; quiet when the view has gone.
class Running {
public:
    explicit Running(int *counter, QObject *owner) : m_counter(counter), m_owner(owner) { ++*m_counter; }
    ~Running()
    {
        if (m_owner)
            --*m_counter;
    }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

private:
    int *m_counter;
    QPointer<QObject> m_owner;
};

bool isLiveStatus(const QString &status)
{
    return status == QLatin1String("pending") || status == QLatin1String("processing");
}

bool isAssistant(const Message &m)
{
    return m.role && *m.role == QLatin1String("assistant");
}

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

bool isJsonTrue(const QJsonObject &object, const char *key)
{
    const QJsonValue v = object.value(QLatin1String(key));
    return v.isBool() && v.toBool();
}

// The composer's uploads go through the session's client while it exists.
QCoro::Task<Result<Attachment>> uploadThrough(QPointer<ApiClient> api, QByteArray data, QString filename, QString mime,
                                              std::function<void(double)> progress)
{
    if (!api)
        co_return Error::transport(QNetworkReply::OperationCanceledError, QStringLiteral("cancelled"));
    co_return co_await api->upload(std::move(data), std::move(filename), std::move(mime), std::move(progress));
}

} // namespace

MacChatView::Sent MacChatView::Sent::decode(const ObjectReader &r)
{
    return {r.req<ChatThread>("thread"), r.req<Message>("user"), r.opt<Message>("assistant"),
            r.opt<QStringList>("unreachableMentions")};
}

const QList<std::pair<QString, QString>> &MacChatView::providers()
{
    static const QList<std::pair<QString, QString>> list = {
        {QStringLiteral("google"), QStringLiteral("Google Gemini")},
        {QStringLiteral("openai"), QStringLiteral("OpenAI")},
        {QStringLiteral("xai"), QStringLiteral("xAI Grok")},
        {QStringLiteral("anthropic"), QStringLiteral("Anthropic")},
        {QStringLiteral("custom"), QStringLiteral("Custom")},
        {QStringLiteral("mac"), QStringLiteral("My Mac")},
    };
    return list;
}

MacChatView::MacChatView(Session *session, const QString &botId, QWidget *parent)
    : QWidget(parent), m_session(session), m_botID(botId)
{
    setObjectName(QStringLiteral("chat"));
    setAccessibleName(QStringLiteral("Chat"));
    m_syncTimer.setSingleShot(true);
    connect(&m_syncTimer, &QTimer::timeout, this, &MacChatView::syncLayout);

    // Every options block of the chat draws the chat's own chips.
    MacOptionChips::install();
    if (session) {
        m_images = new ImageLoader(session->network(), [s = QPointer<Session>(session)] {
            if (s)
                s->resetLocal();
        }, &ImageCache::shared(), this);
        MacMessageExtras::setLoader(m_images);
    }

    m_layout = new MacChatLayout(this);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(m_layout);

    MacChatLayout::Actions actions;
    actions.onSend = [this] { send(); };
    actions.onPick = [this](const QString &choice) { send(choice); };
    actions.onError = [this](const QString &text) { setError(text); };
    actions.onLoadOlder = [this] { requestOlder(); };
    actions.onReact = [this](const Message &m, const QString &emoji) { react(m, emoji); };
    actions.onQuote = [this](const Message &m) { startReply(m, false); };
    actions.onThread = [this](const Message &m) { startReply(m, true); };
    actions.onCancelReply = [this] { cancelReply(); };
    actions.onMention = [this](const MentionOption &o) { insertMention(o); };
    actions.onInfo = [this] { setShowInfo(true); };
    actions.onDraft = [this](const QString &text) { setDraft(text); };
    actions.onRestore = [this](const Message &m) { restoreFailed(m.id); };
    actions.onDismiss = [this](const Message &m) { dismissFailed(m.id); };
    m_layout->setActions(actions);

    // Images dropped anywhere on the chat go to the composer, which uploads them and hands back
    // what it attached; thumbnails anywhere on the chat zoom over all of it.
    MacComposer *composer = m_layout->composer();
    if (session && session->api()) {
        QPointer<ApiClient> api = session->api();
        composer->setUploader([api](QByteArray data, QString filename, QString mime,
                                    std::function<void(double)> progress) {
            return uploadThrough(api, std::move(data), std::move(filename), std::move(mime), std::move(progress));
        });
    }
    connect(composer, &MacComposer::filesEdited, this, [this](const QList<Attachment> &files) { setFiles(files); });
    new MacImageDrop(this, [composer = QPointer<MacComposer>(composer)](const QList<DroppedItem> &items) {
        if (composer)
            composer->addDropped(items);
    });
    new MacImageZoom(this);

    // The window's toolbar item: the bot's information.
    auto *toolbar = new QWidget;
    auto *row = new QHBoxLayout(toolbar);
    row->setContentsMargins(0, 0, 0, 0);
    m_infoButton = new chatui::GlyphButton(chatui::Glyph::info, QStringLiteral("Info"), toolbar);
    m_infoButton->setObjectName(QStringLiteral("info"));
    m_infoButton->setToolTip(QStringLiteral("Bot Info (Ctrl+I)"));
    m_infoButton->setEnabled(false);
    connect(m_infoButton, &QAbstractButton::clicked, this, [this] { setShowInfo(true); });
    row->addWidget(m_infoButton);
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_I), this);
    connect(shortcut, &QShortcut::activated, this, [this] { setShowInfo(true); });
    m_layout->setToolbar(toolbar);
    rebuildAccessories();

    if (session) {
        // The signed-in user decides the edit right, the reactions marked as mine and mentions.
        connect(session, &Session::meChanged, this, &MacChatView::changed);
        connect(session, &Session::botsChanged, this, &MacChatView::changed);
    }
}

MacChatView::~MacChatView()
{
    // Ends the thread's stream; tasks still waiting on requests find the view gone and drop
    // their results.
    delete m_liveOwner.data();
}

// ---- Given fields --------------------------------------------------------------------------

void MacChatView::setBotID(const QString &id)
{
    if (id == m_botID)
        return;
    m_botID = id;
    if (m_shown)
        startLoad();
    changed();
}

void MacChatView::setThreadID(std::optional<QString> id)
{
    if (id == m_threadID)
        return;
    m_threadID = std::move(id);
    if (m_shown)
        startLoad();
}

void MacChatView::setNewThread(bool on)
{
    if (on == m_newThread)
        return;
    m_newThread = on;
    if (m_shown)
        startLoad();
}

void MacChatView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        startLoad();
    }
}

// ---- State -----------------------------------------------------------------------------------

QList<PendingSend> MacChatView::outgoing() const
{
    QList<PendingSend> out;
    out.reserve(m_outgoing.size());
    for (const Outgoing &o : m_outgoing)
        out.append(o.send);
    return out;
}

void MacChatView::setDraft(const QString &draft)
{
    if (draft == m_draft)
        return;
    m_draft = draft;
    if (m_draft.isEmpty())
        m_hint.reset();
    changed();
}

void MacChatView::setFiles(const QList<Attachment> &files)
{
    if (files == m_files)
        return;
    m_files = files;
    changed();
}

void MacChatView::setError(std::optional<QString> error)
{
    if (error == m_error)
        return;
    m_error = std::move(error);
    changed();
}

void MacChatView::setShowInfo(bool on)
{
    if (on && !m_bot)
        return;
    if (on == m_showInfo)
        return;
    m_showInfo = on;
    changed();
    if (on)
        emit infoRequested();
}

// ---- Derived ---------------------------------------------------------------------------------

bool MacChatView::busy() const
{
    return std::any_of(m_messages.cbegin(), m_messages.cend(),
                       [](const Message &m) { return isAssistant(m) && isLiveStatus(m.status); });
}

bool MacChatView::talking() const
{
    return std::any_of(m_messages.cbegin(), m_messages.cend(), [](const Message &m) {
        return isAssistant(m) && isLiveStatus(m.status) && !m.content.isEmpty();
    });
}

QString MacChatView::name() const
{
    return m_bot ? m_bot->name : QString();
}

QString MacChatView::color() const
{
    return m_bot ? m_bot->color : QStringLiteral("gris");
}

QString MacChatView::shape() const
{
    if (busy() && !talking())
        return QStringLiteral("thinking");
    return m_bot ? m_bot->shape : QStringLiteral("idle");
}

bool MacChatView::isPrivate() const
{
    return m_bot && m_bot->visibility && *m_bot->visibility == QLatin1String("private");
}

QList<Message> MacChatView::rows() const
{
    QList<PendingSend> sending;
    QList<const PendingSend *> failedSends;
    for (const Outgoing &o : m_outgoing) {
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
    out.reserve(m_messages.size() + m_outgoing.size());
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

QList<MentionOption> MacChatView::mentionOptions() const
{
    const auto query = MentionOption::query(m_draft, MentionOption::chatPattern());
    if (!query)
        return {};
    std::optional<QString> me;
    if (m_session && m_session->me() && m_session->me()->user)
        me = m_session->me()->user->id;
    const QList<Bot> bots = m_session ? m_session->bots() : QList<Bot>();
    const bool open = m_info && m_info->open.value_or(false);
    return MentionOption::candidates(*query, m_team, bots, me, m_botID, open);
}

bool MacChatView::modelAvailable()
{
    return false;
}

// ---- Screen updates ----------------------------------------------------------------------------

void MacChatView::changed()
{
    emit stateChanged();
    if (m_syncTimer.isActive())
        return;
    const qint64 since = m_sinceSync.isValid() ? m_sinceSync.elapsed() : frameMs;
    m_syncTimer.start(int(std::max<qint64>(0, frameMs - since)));
}

void MacChatView::syncLayout()
{
    m_sinceSync.start();
    ++m_screenUpdates;
    MacChatLayout::Inputs in;
    in.name = name();
    in.color = color();
    in.shape = shape();
    in.talking = talking();
    in.isPrivate = isPrivate();
    in.rows = rows();
    in.draft = m_draft;
    in.files = m_files;
    in.error = m_error;
    in.hasMore = m_hasMore;
    in.loadingOlder = m_loadingOlder;
    in.replyTo = m_replyTo;
    in.branch = m_branch;
    in.mentions = mentionOptions();
    in.hint = m_hint;
    in.canThread = m_thread.has_value();
    if (m_session && m_session->me() && m_session->me()->user)
        in.myID = m_session->me()->user->id;
    m_layout->setInputs(in);
    m_infoButton->setEnabled(m_bot.has_value());
    if (m_accessoryThread != m_thread || m_accessoryBot != m_bot)
        rebuildAccessories();
    rebuildModelMenu();
}

void MacChatView::flushScreen()
{
    m_syncTimer.stop();
    syncLayout();
}

void MacChatView::rebuildAccessories()
{
    m_accessoryThread = m_thread;
    m_accessoryBot = m_bot;
    QWidget *cards = ChatAccessories::threadCards() ? ChatAccessories::threadCards()(m_thread, nullptr) : nullptr;
    QWidget *jobs = ChatAccessories::jobCards() ? ChatAccessories::jobCards()(m_thread, m_bot, nullptr) : nullptr;
    if (cards || jobs) {
        auto *stack = new QWidget;
        stack->setObjectName(QStringLiteral("accessory"));
        auto *box = new QVBoxLayout(stack);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(10);
        if (cards)
            box->addWidget(cards, 0, Qt::AlignHCenter);
        if (jobs)
            box->addWidget(jobs, 0, Qt::AlignHCenter);
        m_layout->setAccessory(stack);
    } else {
        m_layout->setAccessory(nullptr);
    }
    m_layout->setFooter(ChatAccessories::jobChips() ? ChatAccessories::jobChips()(m_thread, nullptr) : nullptr);
}

void MacChatView::rebuildModelMenu()
{
    const bool offers = offersModelChoice();
    const QString tag = modelTag();
    const QList<ModelSection> sections = offers ? modelSections() : QList<ModelSection>();
    const QString defaultText = defaultModelText();
    if (offers == m_menuOffers && tag == m_menuTag && sections == m_menuSections && defaultText == m_menuDefault)
        return;
    m_menuOffers = offers;
    m_menuTag = tag;
    m_menuSections = sections;
    m_menuDefault = defaultText;
    delete m_plusMenu.data();
    if (!offers) {
        m_layout->setPlusMenu(nullptr);
        return;
    }
    auto *menu = new QMenu(this);
    menu->setTitle(QStringLiteral("Add"));
    QMenu *picker = menu->addMenu(chatui::glyphIcon(chatui::Glyph::chip, palette().color(QPalette::WindowText)),
                                  QStringLiteral("Model for this chat"));
    picker->setObjectName(QStringLiteral("modelMenu"));
    auto *group = new QActionGroup(picker);
    group->setExclusive(true);
    const auto add = [&](const QString &text, const QString &rowTag) {
        QAction *a = picker->addAction(text);
        a->setCheckable(true);
        a->setChecked(rowTag == tag);
        a->setData(rowTag);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, group, rowTag] {
            // The check mark shows the thread's choice, which changes when the service agrees.
            for (QAction *row : group->actions())
                row->setChecked(row->data().toString() == m_menuTag);
            pickModel(rowTag);
        });
    };
    add(defaultText, QString());
    for (const ModelSection &section : sections) {
        picker->addSection(section.title);
        for (const ModelRow &row : section.rows)
            add(row.text, row.tag);
    }
    m_plusMenu = menu;
    m_layout->setPlusMenu(menu);
}

// ---- Tasks -----------------------------------------------------------------------------------

void MacChatView::startLoad()
{
    const quint64 gen = ++m_botGen;
    load(gen);
}

void MacChatView::setThread(std::optional<QString> thread, bool force)
{
    if (thread == m_thread && !force)
        return;
    m_thread = std::move(thread);
    startThreadTasks();
    changed();
}

void MacChatView::startThreadTasks()
{
    const quint64 gen = ++m_threadGen;
    delete m_liveOwner.data();
    if (!m_thread)
        return;
    loadThreadInfo(*m_thread, gen);
    live(*m_thread, gen);
}

QCoro::Task<> MacChatView::load(quint64 gen)
{
    QPointer<MacChatView> self(this);
    QPointer<Session> session = m_session;
    Running running(&m_running, this);

    m_messages.clear();
    m_outgoing.clear();
    m_creation.reset();
    m_error.reset();
    m_hasMore = false;
    m_replyTo.reset();
    setThread(m_threadID, true);
    m_bot.reset();
    if (session) {
        const QList<Bot> &bots = session->bots();
        const auto it = std::find_if(bots.cbegin(), bots.cend(), [&](const Bot &b) { return b.id == m_botID; });
        if (it != bots.cend())
            m_bot = *it;
    }
    changed();
    if (!session)
        co_return;
    const auto current = [&] { return self && session && self->botCurrent(gen); };

    if (!m_bot) {
        auto reply = co_await session->request<std::optional<Bot>>(endpoints::bot(m_botID));
        if (!current())
            co_return;
        m_bot = reply ? reply->value : std::nullopt;
        changed();
    }
    if (m_team.isEmpty()) {
        auto reply = co_await session->request<std::optional<QList<Teammate>>>(endpoints::team);
        if (!current())
            co_return;
        if (reply && reply->value) {
            m_team = *reply->value;
            changed();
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

QCoro::Task<> MacChatView::loadThreadInfo(QString thread, quint64 gen)
{
    QPointer<MacChatView> self(this);
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Running running(&m_running, this);
    const auto current = [&] { return self && session && self->threadCurrent(gen); };

    auto reply = co_await session->request<std::optional<ChatThread>>(endpoints::thread(thread));
    if (!current() || !reply || !reply->value)
        co_return;
    if (m_thread != thread)
        co_return;
    m_info = *reply->value;
    changed();
    if (!session->canEdit(*m_info) || !m_models.isEmpty())
        co_return;
    auto models = co_await session->request<std::optional<QList<JSON>>>(endpoints::models);
    if (!self || !session)
        co_return;
    if (models && models->value) {
        m_models = selectableModels(*models->value);
        changed();
    }
}

QCoro::Task<> MacChatView::loadLatest(QString thread, quint64 gen)
{
    QPointer<MacChatView> self(this);
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Running running(&m_running, this);

    auto reply = co_await session->request<QList<Message>>(pagePath(thread));
    // A page of a thread that is no longer shown is dropped, success or not.
    if (!self || !session || !threadCurrent(gen))
        co_return;
    if (!reply) {
        m_error = reply.error().description();
        changed();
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
    changed();
}

void MacChatView::requestOlder()
{
    if (!m_thread || m_messages.isEmpty() || m_loadingOlder)
        return;
    m_loadingOlder = true;
    changed();
    loadOlder(*m_thread, m_messages.first(), m_threadGen, ++m_olderToken);
}

QCoro::Task<> MacChatView::loadOlder(QString thread, Message oldest, quint64 gen, quint64 token)
{
    QPointer<MacChatView> self(this);
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Running running(&m_running, this);
    const auto finish = [&] {
        if (m_olderToken == token && m_loadingOlder) {
            m_loadingOlder = false;
            changed();
        }
    };

    auto reply = co_await session->request<QList<Message>>(
        endpoints::threadMessagesPage(thread, pageSize, oldest.id));
    if (!self)
        co_return;
    if (!session || !threadCurrent(gen) || m_thread != thread) {
        finish();
        co_return;
    }
    if (!reply) {
        m_error = reply.error().description();
        finish();
        changed();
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
    changed();
}

QCoro::Task<> MacChatView::live(QString thread, quint64 gen)
{
    QPointer<MacChatView> self(this);
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Running running(&m_running, this);

    co_await loadLatest(thread, gen);
    if (!self || !session || !threadCurrent(gen))
        co_return;

    auto *owner = new QObject(this);
    m_liveOwner = owner;
    // Named before the wait: GCC 12 destroys closures made inside a co_await expression twice.
    Session::StreamOpen onOpen = [this, thread, gen](bool fresh) { return onLiveOpen(fresh, thread, gen); };
    Session::StreamEvent onEvent = [this, thread, gen](SSEParser::Event event) {
        return onLiveEvent(std::move(event), thread, gen);
    };
    Session::StreamFailure onFailure = [this, thread, gen]() { return onLiveFailure(thread, gen); };
    co_await session->stream(QStringLiteral("thread_id=") + queryValue(thread), std::move(onOpen), std::move(onEvent),
                             std::move(onFailure), owner);
    if (!self || !session || !threadCurrent(gen))
        co_return;
    // The service ended the stream (401 or 404): one last look at the thread.
    co_await loadLatest(thread, gen);
}

QCoro::Task<> MacChatView::onLiveOpen(bool fresh, QString thread, quint64 gen)
{
    if (!threadCurrent(gen) || !fresh)
        co_return;
    co_await loadLatest(thread, gen);
}

QCoro::Task<> MacChatView::onLiveEvent(SSEParser::Event event, QString thread, quint64 gen)
{
    if (!threadCurrent(gen))
        co_return;
    // Stored messages arrive in the same form as every other reply, snake_case keys included.
    const bool reload = applyEvent(m_messages, event.event, event.text(), KeyStyle::SnakeCase);
    changed();
    if (reload)
        co_await loadLatest(thread, gen);
}

QCoro::Task<> MacChatView::onLiveFailure(QString thread, quint64 gen)
{
    if (!threadCurrent(gen) || !m_messages.isEmpty())
        co_return;
    co_await loadLatest(thread, gen);
}

// ---- Sending ---------------------------------------------------------------------------------

void MacChatView::send(const std::optional<QString> &picked)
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

    if (!picked) {
        m_draft.clear();
        m_hint.reset();
        m_files.clear();
    }
    m_replyTo.reset();
    job.clientId = newUuid();
    if (!job.branching) {
        std::optional<JSON> preview;
        if (job.quoted)
            preview = JSON(QJsonObject{{QStringLiteral("id"), job.quoted->id},
                                       {QStringLiteral("content"), prefixChars(job.quoted->content, 200)}});
        Outgoing o;
        o.send = PendingSend::make(job.text, job.clientId, job.attachments, preview, m_messages);
        o.quoted = job.quoted;
        job.pendingId = o.send.message.id;
        job.pendingPreview = preview;
        m_outgoing.append(std::move(o));
    } else {
        job.old.reserve(m_messages.size());
        for (const Message &m : std::as_const(m_messages))
            job.old.insert(m.id);
    }
    changed();
    post(std::move(job));
}

QCoro::Task<> MacChatView::post(SendJob job)
{
    QPointer<MacChatView> self(this);
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    if (m_thread) {
        co_await postTo(std::move(job), *m_thread, nullptr);
        co_return;
    }

    // A new conversation: its thread is asked for once, by the first send; the others wait.
    std::shared_ptr<ThreadCreation> creation = m_creation;
    if (creation && creation->botGen != job.botGen)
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
    m_creation = creation;
    const QString botId = m_botID;
    std::optional<Result<Reply<ChatThread>>> created;
    {
        Running running(&m_running, this);
        created = co_await session->request<ChatThread>(endpoints::botThreads(botId), "POST", QJsonObject{});
    }
    creation->done = true;
    QList<SendJob> waiting = std::exchange(creation->waiting, {});
    if (!self)
        co_return;
    if (!*created) {
        if (m_creation == creation)
            m_creation.reset();
        const QString description = created->error().description();
        failed(job, description);
        for (const SendJob &w : std::as_const(waiting))
            failed(w, description);
        co_return;
    }
    creation->id = (*created)->value.id;
    // In the order sent; each post then stands on its own.
    QCoro::Task<> first = postTo(std::move(job), *creation->id, creation);
    for (SendJob &w : waiting)
        postTo(std::move(w), *creation->id, creation);
    co_await std::move(first);
}

QCoro::Task<> MacChatView::postTo(SendJob job, QString target, std::shared_ptr<ThreadCreation> creation)
{
    QPointer<MacChatView> self(this);
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Running running(&m_running, this);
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
    if (!self)
        co_return;
    // Once every send to a created thread is through, a thread on screen (or, after failures,
    // the next send) takes over from it.
    if (creation && creation->posts == 0 && m_creation == creation)
        m_creation.reset();
    if (!reply) {
        failed(job, reply.error().description());
        co_return;
    }
    merge(reply->value, job, target);
}

void MacChatView::merge(const Sent &sent, const SendJob &job, const QString &target)
{
    // The chat has moved on to another bot since: this reply belongs to nothing on screen.
    if (!botCurrent(job.botGen))
        return;
    if (job.pendingId)
        removeOutgoing(*job.pendingId);
    showUnreachable(sent.unreachableMentions);

    if (job.branching && sent.thread.id != target) {
        m_messages.clear();
        m_hasMore = false;
        m_info.reset();
        setThread(sent.thread.id);
        changed();
        return;
    }
    // Another thread is on screen now (a reset, a branch, or a second new conversation that
    // created its own thread first): the messages of this one stay out of it.
    if (m_thread && *m_thread != target) {
        changed();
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
    changed();
}

void MacChatView::failed(const SendJob &job, const QString &description)
{
    if (!botCurrent(job.botGen))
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
            removeOutgoing(*job.pendingId);
    } else if (job.pendingId) {
        // The composer holds something new: the send stays in the list, marked as failed, for
        // the user to put back or dismiss.
        for (Outgoing &o : m_outgoing) {
            if (o.send.message.id == *job.pendingId) {
                o.send.message.status = QStringLiteral("failed");
                o.send.message.error = description;
            }
        }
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
        m_outgoing.append(std::move(o));
    }
    if (!m_replyTo) {
        m_replyTo = job.quoted;
        m_branch = job.branching;
    }
    m_error = description;
    changed();
}

void MacChatView::removeOutgoing(const QString &pendingId)
{
    m_outgoing.erase(std::remove_if(m_outgoing.begin(), m_outgoing.end(),
                                    [&](const Outgoing &o) { return o.send.message.id == pendingId; }),
                     m_outgoing.end());
}

void MacChatView::restoreFailed(const QString &pendingId)
{
    const auto it = std::find_if(m_outgoing.cbegin(), m_outgoing.cend(), [&](const Outgoing &o) {
        return o.send.message.id == pendingId && isFailedSend(o.send.message);
    });
    if (it == m_outgoing.cend())
        return;
    const Outgoing o = *it;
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
    removeOutgoing(pendingId);
    changed();
}

void MacChatView::dismissFailed(const QString &pendingId)
{
    const auto before = m_outgoing.size();
    m_outgoing.erase(std::remove_if(m_outgoing.begin(), m_outgoing.end(),
                                    [&](const Outgoing &o) {
                                        return o.send.message.id == pendingId && isFailedSend(o.send.message);
                                    }),
                     m_outgoing.end());
    if (m_outgoing.size() != before)
        changed();
}

void MacChatView::showUnreachable(const std::optional<QStringList> &names)
{
    if (!names || names->isEmpty())
        return;
    const QString text = unreachableHint(*names);
    m_hint = text;
    changed();
    clearHintLater(text);
}

void MacChatView::clearHintLater(const QString &text)
{
    QTimer::singleShot(scaledMs(hintMs), this, [this, text] {
        if (m_hint == text) {
            m_hint.reset();
            changed();
        }
    });
}

void MacChatView::startReply(const Message &message, bool branch)
{
    m_replyTo = message;
    m_branch = branch;
    changed();
}

void MacChatView::cancelReply()
{
    if (!m_replyTo)
        return;
    m_replyTo.reset();
    changed();
}

void MacChatView::insertMention(const MentionOption &option)
{
    const QString draft = MentionOption::insert(option.name, m_draft, MentionOption::chatPattern());
    if (draft != m_draft) {
        m_draft = draft;
        if (m_draft.isEmpty())
            m_hint.reset();
    }
    if (option.person && !(m_info && m_info->open.value_or(false)))
        m_hint = mentionHint(option.name);
    changed();
}

void MacChatView::afterReset()
{
    setThread(std::nullopt);
    m_messages.clear();
    m_outgoing.clear();
    changed();
}

// ---- Reactions ------------------------------------------------------------------------------------

void MacChatView::react(const Message &message, const QString &emoji)
{
    QString me;
    if (m_session && m_session->me() && m_session->me()->user)
        me = m_session->me()->user->id;
    bool on = true;
    if (message.reactions) {
        const auto it = message.reactions->constFind(emoji);
        if (it != message.reactions->constEnd() && it->contains(me))
            on = false;
    }
    sendReaction(message.id, emoji, on);
}

QCoro::Task<> MacChatView::sendReaction(QString messageId, QString emoji, bool on)
{
    QPointer<MacChatView> self(this);
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Running running(&m_running, this);
    // Built before the wait: GCC 12 mishandles an initializer list inside a co_await expression.
    const QJsonObject body{{QStringLiteral("emoji"), emoji}, {QStringLiteral("on"), on}};
    auto reply = co_await session->request<QMap<QString, QStringList>>(endpoints::messageReactions(messageId), "PUT", body);
    if (!self)
        co_return;
    if (!reply) {
        m_error = reply.error().description();
        changed();
        co_return;
    }
    for (Message &m : m_messages) {
        if (m.id == messageId) {
            m.reactions = reply->value;
            changed();
            break;
        }
    }
}

// ---- Model choice ---------------------------------------------------------------------------------

bool MacChatView::offersModelChoice() const
{
    return m_info && m_session && m_session->canEdit(*m_info) && !m_models.isEmpty();
}

QString MacChatView::modelTag() const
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

QString MacChatView::defaultModelText() const
{
    return QStringLiteral("Use ") + (m_bot ? m_bot->name : QStringLiteral("the bot")) + QStringLiteral("'s default");
}

QList<MacChatView::ModelSection> MacChatView::modelSections() const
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

void MacChatView::pickModel(const QString &tag)
{
    if (!m_thread)
        return;
    const int bar = tag.indexOf(QLatin1Char('|'));
    QStringList parts;
    if (bar < 0)
        parts << tag;
    else
        parts << tag.left(bar) << tag.mid(bar + 1);
    parts.removeAll(QString());
    setModel(*m_thread, parts.value(0), parts.value(1));
}

QCoro::Task<> MacChatView::setModel(QString thread, QString provider, QString model)
{
    QPointer<MacChatView> self(this);
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Running running(&m_running, this);
    const QJsonObject body{{QStringLiteral("provider"), provider}, {QStringLiteral("model"), model}};
    auto reply = co_await session->request<ChatThread>(endpoints::threadModel(thread), "PUT", body);
    if (!self)
        co_return;
    if (!reply) {
        m_error = reply.error().description();
        changed();
        co_return;
    }
    // Only the details of the thread the choice was made for take the answer.
    if (m_info && m_info->id == thread) {
        m_info->modelOverride = reply->value.modelOverride;
        m_info->providerOverride = reply->value.providerOverride;
        changed();
    }
}

// ---- Pure helpers ---------------------------------------------------------------------------------

QString MacChatView::pagePath(const QString &thread, const QString &suffix)
{
    return endpoints::threadMessagesPage(thread, pageSize) + suffix;
}

bool MacChatView::hasMoreHeader(const HttpResponse &response)
{
    return response.header("x-has-more") == "true";
}

QList<JSON> MacChatView::selectableModels(const QList<JSON> &entries)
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

QString MacChatView::unreachableHint(const QStringList &names)
{
    return QLocale().createSeparatedList(names) + QStringLiteral(" can't read this chat, so ")
        + (names.size() == 1 ? QStringLiteral("wasn't") : QStringLiteral("weren't")) + QStringLiteral(" notified.");
}

QString MacChatView::mentionHint(const QString &name)
{
    return name + QStringLiteral(" can't read this chat unless it's made open, so won't be notified.");
}

QAbstractButton *MacChatView::infoButton() const
{
    return m_infoButton;
}
