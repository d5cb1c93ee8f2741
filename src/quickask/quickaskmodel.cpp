#include "quickask/quickaskmodel.h"

#include "client/endpoints.h"
#include "client/origin.h"
#include "conversation/liveevents.h"
#include "platform/preferences.h"
#include "session/directory.h"
#include "session/session.h"

#include <QJsonObject>
#include <QUuid>

namespace {

// A stream hook awaits a bound step like any other task; the step ends quietly with its owner.
QCoro::Task<> awaitBound(BoundTask task)
{
    co_await task;
}

} // namespace

QuickAskModel::QuickAskModel(Session *session, Preferences *prefs, QObject *parent)
    : QObject(parent), m_session(session), m_prefs(prefs ? prefs : Preferences::instance())
{
}

QuickAskModel::~QuickAskModel()
{
    delete m_streamOwner.data();
}

void QuickAskModel::start()
{
    if (m_started)
        return;
    m_started = true;
    if (m_session) {
        connect(m_session, &Session::phaseChanged, this, [this] { loadBots(++m_botsGen); });
        connect(m_session->directory(), &Directory::botsChanged, this, [this] {
            if (m_botsAnswered)
                emit changed();
        });
    }
    loadBots(++m_botsGen);
}

// ---- The bots ------------------------------------------------------------------------------------

QString QuickAskModel::selected() const
{
    return m_prefs->stringValue(botKey).value_or(QString());
}

std::optional<Bot> QuickAskModel::selectedBot(const QList<Bot> &bots, const QString &selected)
{
    for (const Bot &b : bots)
        if (b.id == selected)
            return b;
    if (bots.isEmpty())
        return std::nullopt;
    return bots.first();
}

const QList<Bot> &QuickAskModel::bots() const
{
    static const QList<Bot> none;
    return m_botsAnswered && m_session ? m_session->directory()->bots() : none;
}

std::optional<Bot> QuickAskModel::selectedBot() const
{
    return selectedBot(bots(), selected());
}

void QuickAskModel::choose(const QString &botId)
{
    if (selected() == botId && m_prefs->contains(botKey))
        return;
    m_prefs->setValue(botKey, botId);
    emit changed();
}

BoundTask QuickAskModel::loadBots(quint64 gen)
{
    QPointer<Session> session = m_session;
    if (!session || session->phase() != Session::Phase::ready)
        co_return;
    // Asked through the directory, so the answer fills the list every view reads.
    const bool answered = co_await session->directory()->loadBots();
    if (gen != m_botsGen)
        co_return;
    m_botsAnswered = answered;
    emit changed();
    emit focusRequested();
}

// ---- Asking --------------------------------------------------------------------------------------

void QuickAskModel::setDraft(const QString &text)
{
    if (m_draft == text)
        return;
    m_draft = text;
    emit changed();
}

QuickAskModel::State QuickAskModel::state() const
{
    if (!m_question)
        return State::idle;
    if (!m_rows.isEmpty()) {
        const QString &status = m_rows.first().status;
        if (status == u"completed")
            return State::completed;
        if (status == u"failed")
            return State::failed;
        return State::streaming;
    }
    return m_error ? State::requestFailed : State::waiting;
}

void QuickAskModel::submit()
{
    const QString text = m_draft.trimmed();
    const std::optional<Bot> bot = selectedBot();
    if (!bot || text.isEmpty())
        return;
    cancelAsk();
    m_draft.clear();
    m_question = text;
    m_rows.clear();
    m_error.reset();
    // The thread of the previous question belongs to its bot, which need not be this one.
    m_threadID.reset();
    m_askedBot = bot->id;
    m_asking = true;
    emit changed();
    ask(*bot, text, m_askGen);
}

void QuickAskModel::cancelAsk()
{
    ++m_askGen;
    m_asking = false;
    delete m_streamOwner.data();
}

void QuickAskModel::newQuestion()
{
    cancelAsk();
    m_draft.clear();
    m_question.reset();
    m_rows.clear();
    m_threadID.reset();
    m_askedBot.reset();
    m_error.reset();
    emit changed();
    emit focusRequested();
}

BoundTask QuickAskModel::ask(Bot bot, QString text, quint64 gen)
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    const QJsonObject empty;
    auto created = co_await session->request<ChatThread>(endpoints::botThreads(bot.id), "POST", empty);
    if (gen != m_askGen)
        co_return;
    if (!created) {
        if (!created.error().isCancelled())
            m_error = created.error().description();
        m_asking = false;
        emit changed();
        co_return;
    }
    const QString thread = created->value.id;
    m_threadID = thread;
    emit changed();

    const QJsonObject body{{QStringLiteral("content"), text},
                           {QStringLiteral("client_id"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()}};
    if (!session) {
        m_asking = false;
        co_return;
    }
    auto sent = co_await session->request<Sent>(endpoints::threadMessages(thread), "POST", body);
    if (gen != m_askGen)
        co_return;
    if (!sent || !sent->value.assistant) {
        // With no assistant message there is nothing to follow: the panel keeps waiting.
        if (!sent && !sent.error().isCancelled())
            m_error = sent.error().description();
        m_asking = false;
        emit changed();
        co_return;
    }
    co_await streamAnswer(thread, *sent->value.assistant, gen);
    if (gen == m_askGen && m_asking) {
        // The stream ended for good (signed out, or the thread is gone): the answer stays as it is.
        m_asking = false;
        emit changed();
    }
}

BoundTask QuickAskModel::streamAnswer(QString thread, Message assistant, quint64 gen)
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    const QString assistantId = assistant.id;
    m_rows = {std::move(assistant)};
    emit changed();

    auto *owner = new QObject(this);
    m_streamOwner = owner;
    // Named before the wait: GCC 12 destroys closures made inside a co_await expression twice.
    EventStream::OnOpen onOpen = [this, thread, assistantId, gen](bool) {
        return awaitBound(onStreamOpen(thread, assistantId, gen));
    };
    EventStream::OnEvent onEvent = [this, thread, assistantId, gen](SSEParser::Event event) {
        return awaitBound(onStreamEvent(event.event, event.text(), thread, assistantId, gen));
    };
    EventStream::OnFailure onFailure;
    co_await session->events()->follow(QStringLiteral("thread_id=") + queryValue(thread), std::move(onOpen),
                                       std::move(onEvent), std::move(onFailure), owner);
}

BoundTask QuickAskModel::onStreamOpen(QString thread, QString assistant, quint64 gen)
{
    if (gen != m_askGen)
        co_return;
    co_await reload(thread, assistant, gen);
    finishIfSettled(gen);
}

BoundTask QuickAskModel::onStreamEvent(QString kind, QString data, QString thread, QString assistant, quint64 gen)
{
    if (gen != m_askGen)
        co_return;
    QList<Message> rows = m_rows;
    // Stored messages arrive in the same form as every other reply, snake_case keys included.
    const bool refetch = applyEvent(rows, kind, data, KeyStyle::SnakeCase);
    if (rows != m_rows) {
        m_rows = std::move(rows);
        emit changed();
    }
    if (refetch)
        co_await reload(thread, assistant, gen);
    finishIfSettled(gen);
}

BoundTask QuickAskModel::reload(QString thread, QString assistant, quint64 gen)
{
    QPointer<Session> session = m_session;
    if (!session || gen != m_askGen)
        co_return;
    auto page = co_await session->request<std::optional<QList<Message>>>(
        endpoints::threadMessagesPage(thread, reloadLimit));
    if (gen != m_askGen || !page || !page->value)
        co_return;
    for (const Message &m : std::as_const(*page->value)) {
        if (m.id != assistant)
            continue;
        if (m_rows.size() != 1 || m_rows.first() != m) {
            m_rows = {m};
            emit changed();
        }
        co_return;
    }
}

void QuickAskModel::finishIfSettled(quint64 gen)
{
    if (gen != m_askGen || m_rows.isEmpty())
        return;
    const QString &status = m_rows.first().status;
    if (status != u"completed" && status != u"failed")
        return;
    cancelAsk();
    emit changed();
}

// ---- Leaving for the main window ---------------------------------------------------------------

void QuickAskModel::openInApp()
{
    std::optional<QString> bot;
    std::optional<QString> thread;
    if (m_question && m_askedBot) {
        bot = m_askedBot;
        thread = m_threadID;
    } else if (const std::optional<Bot> chosen = selectedBot()) {
        bot = chosen->id;
    }
    emit openRequested(bot, thread);
}

void QuickAskModel::openMainWindow()
{
    emit openRequested(std::nullopt, std::nullopt);
}
