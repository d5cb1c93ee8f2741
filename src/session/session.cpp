#include "session/session.h"

#include "session/directory.h"

#include "client/endpoints.h"
#include "platform/cookiejar.h"

#include <QNetworkAccessManager>

Session *Session::instance()
{
    static Session *session = new Session();
    return session;
}

Session::Session(const QString &cookieJarPath, QObject *parent) : QObject(parent)
{
    m_network = new QNetworkAccessManager(this);
    m_cookies = new CookieJar(cookieJarPath.isEmpty() ? CookieJar::defaultPath() : cookieJarPath, this);
    m_network->setCookieJar(m_cookies);
    m_api = new ApiClient(m_network, this);
    m_account = new Account(this);
    // A 401 anywhere but the sign-in paths means the service no longer knows the session its
    // request carried.
    connect(m_api, &ApiClient::unauthorized, m_account, &Account::refused, Qt::DirectConnection);
    // Before the directory, which follows the working bots.
    m_board = new Board(this);
    m_directory = new Directory(this);
    m_widgetSync = new WidgetSync(this);
    m_events = new EventStream(m_cookies, this);
    // A stream answered 401 ends the session here as a request would.
    connect(m_events, &EventStream::unauthorized, m_account, &Account::refused, Qt::DirectConnection);
}

Session::~Session()
{
    // Requests still running end with an error before the network goes; nobody hears about
    // what they change on the way out.
    blockSignals(true);
    m_board->blockSignals(true);
    m_account->blockSignals(true);
    delete m_api;
    m_api = nullptr;
}

// ---- Observed fields -------------------------------------------------------------------------

void Session::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    // Which load keeps the bots filled is ours to choose: the list as the service has it,
    // whenever a user becomes ready. It goes out before the phase is announced, so the screens
    // the ready phase builds join it rather than wait for their turn behind it.
    if (phase == Phase::ready)
        m_directory->loadBots();
    emit phaseChanged(phase);
}

void Session::setConnection(Connection connection)
{
    if (m_connection == connection)
        return;
    m_connection = connection;
    emit connectionChanged(connection);
}

void Session::setDeviceToken(std::optional<QString> token)
{
    m_deviceToken = std::move(token);
}

void Session::setPushTarget(std::optional<PushTarget> target)
{
    m_pushTarget = std::move(target);
}

void Session::setComposeOnOpen(bool on)
{
    m_composeOnOpen = on;
}

void Session::setOpenThread(std::optional<QString> id)
{
    m_openThread = std::move(id);
}

void Session::setNeeds(Needs needs)
{
    m_needs = std::move(needs);
    emit needsChanged();
}

// ---- Rights -------------------------------------------------------------------------------

bool Session::canApprove() const
{
    const std::optional<Me> &me = m_account->me();
    if (!me || !me->permissions)
        return false;
    return me->permissions->value(QStringLiteral("approve_any"), false);
}

bool Session::canEdit(const Room &room) const
{
    const std::optional<Me> &me = m_account->me();
    if (me && me->permissions && me->permissions->value(QStringLiteral("edit_any"), false))
        return true;
    if (!room.createdBy)
        return false;
    if (!me || !me->user)
        return false;
    return *room.createdBy == me->user->id;
}

bool Session::canEdit(const ChatThread &thread) const
{
    const std::optional<Me> &me = m_account->me();
    if (!thread.createdBy)
        return true;
    if (!me || !me->user)
        return false;
    return *thread.createdBy == me->user->id;
}

// ---- Requests -----------------------------------------------------------------------------

QCoro::Task<Result<Attachment>> Session::upload(QByteArray data, QString filename, QString mime,
                                                std::function<void(double)> progress)
{
    return m_api->upload(std::move(data), std::move(filename), std::move(mime), std::move(progress));
}

// ---- Small requests -----------------------------------------------------------------------

QCoro::Task<std::optional<Error>> Session::post(QString path, std::optional<QMap<QString, QString>> body)
{
    auto reply = co_await api::post(*m_api, std::move(path), std::move(body));
    if (!reply)
        co_return reply.error();
    co_return std::nullopt;
}

QCoro::Task<std::optional<Error>> Session::clearThreads(QString botId)
{
    auto reply = co_await api::clearThreads(*m_api, std::move(botId));
    if (!reply)
        co_return reply.error();
    co_return std::nullopt;
}

// ---- Bots and needs -------------------------------------------------------------------------

QCoro::Task<> Session::loadNeeds()
{
    QPointer<Session> self(this);
    const std::optional<Me> &me = m_account->me();
    const std::optional<QString> userId = me && me->user ? std::optional<QString>(me->user->id) : std::nullopt;
    const quint64 ticket = ++m_needsStarted;

    // The four requests run at once; a failure of any one leaves the needs as they were.
    auto inboxTask = api::inbox(*m_api);
    auto approvalsTask = api::pending(*m_api, endpoints::pendingApprovals);
    auto questionsTask = api::pending(*m_api, endpoints::pendingQuestions);
    auto secretsTask = api::pending(*m_api, endpoints::pendingSecrets);
    auto inbox = co_await std::move(inboxTask);
    auto approvals = co_await std::move(approvalsTask);
    auto questions = co_await std::move(questionsTask);
    auto secrets = co_await std::move(secretsTask);
    if (!self || !inbox || !approvals || !questions || !secrets)
        co_return;
    const std::optional<Me> &nowMe = m_account->me();
    const std::optional<QString> nowId = nowMe && nowMe->user ? std::optional<QString>(nowMe->user->id) : std::nullopt;
    if (m_phase != Phase::ready || nowId != userId)
        co_return;
    // A load that started later and already stored is newer than this one.
    if (ticket < m_needsStored)
        co_return;
    m_needsStored = ticket;
    setNeeds(Needs{inbox->value, approvals->value, questions->value, secrets->value, true});
}

void startSignOut(Session *session)
{
    session->account()->signOut();
}
