#include "session/session.h"

#include "session/directory.h"

#include "client/endpoints.h"
#include "client/origin.h"
#include "platform/badge.h"
#include "platform/cookiejar.h"

#include <QNetworkAccessManager>

namespace {
template <class T>
bool setIfChanged(T &field, T value)
{
    if (field == value) {
        field = std::move(value);
        return false;
    }
    field = std::move(value);
    return true;
}
} // namespace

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
    // A 401 anywhere but the sign-in paths means the service no longer knows us.
    connect(m_api, &ApiClient::unauthorized, this, &Session::resetLocal, Qt::DirectConnection);
    // Before the directory, which follows the working bots.
    m_board = new Board(this);
    m_directory = new Directory(this);
    m_widgetSync = new WidgetSync(this);
    m_events = new EventStream(m_cookies, this);
    // A stream answered 401 ends the session here as a request would.
    connect(m_events, &EventStream::unauthorized, this, &Session::resetLocal, Qt::DirectConnection);
}

Session::~Session()
{
    // Requests still running end with an error before the network goes; nobody hears about
    // what they change on the way out.
    blockSignals(true);
    m_board->blockSignals(true);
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

void Session::setMe(std::optional<Me> me)
{
    m_me = std::move(me);
    emit meChanged();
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
    if (setIfChanged(m_deviceToken, std::move(token)))
        emit deviceTokenChanged();
}

void Session::setPushTarget(std::optional<PushTarget> target)
{
    if (setIfChanged(m_pushTarget, std::move(target)))
        emit pushTargetChanged();
}

void Session::setComposeOnOpen(bool on)
{
    if (setIfChanged(m_composeOnOpen, on))
        emit composeOnOpenChanged();
}

void Session::setOpenThread(std::optional<QString> id)
{
    if (setIfChanged(m_openThread, std::move(id)))
        emit openThreadChanged();
}

void Session::setPinnedBotsField(std::optional<QStringList> ids)
{
    if (setIfChanged(m_pinnedBots, std::move(ids)))
        emit pinnedBotsChanged();
}

void Session::setNeeds(Needs needs)
{
    m_needs = std::move(needs);
    emit needsChanged();
}

// ---- Rights -------------------------------------------------------------------------------

bool Session::canApprove() const
{
    if (!m_me || !m_me->permissions)
        return false;
    return m_me->permissions->value(QStringLiteral("approve_any"), false);
}

bool Session::canEdit(const Room &room) const
{
    if (m_me && m_me->permissions && m_me->permissions->value(QStringLiteral("edit_any"), false))
        return true;
    if (!room.createdBy)
        return false;
    if (!m_me || !m_me->user)
        return false;
    return *room.createdBy == m_me->user->id;
}

bool Session::canEdit(const ChatThread &thread) const
{
    if (!thread.createdBy)
        return true;
    if (!m_me || !m_me->user)
        return false;
    return *thread.createdBy == m_me->user->id;
}

// ---- Requests -----------------------------------------------------------------------------

QCoro::Task<Result<Attachment>> Session::upload(QByteArray data, QString filename, QString mime,
                                                std::function<void(double)> progress)
{
    return m_api->upload(std::move(data), std::move(filename), std::move(mime), std::move(progress));
}

// ---- Sign-in ------------------------------------------------------------------------------

QCoro::Task<> Session::boot()
{
    QPointer<Session> self(this);
    auto reply = co_await api::me(*m_api);
    if (!self)
        co_return;
    if (!reply) {
        setPhase(reply.error().isApi() ? Phase::signedOut : Phase::offline);
        co_return;
    }
    const Me me = reply->value;
    setMe(me);
    if (!me.user)
        setPhase(Phase::signedOut);
    else if (!me.org)
        setPhase(Phase::noOrg);
    else
        setPhase(Phase::ready);
    emit booted();
}

void Session::startLaunchBoot()
{
    if (m_launchBootRunning || m_launchBootUnclaimed)
        return;
    m_launchBootRunning = true;
    m_launchBootUnclaimed = true;
    [](QPointer<Session> self) -> QCoro::Task<> {
        co_await self->boot();
        if (!self)
            co_return;
        self->m_launchBootRunning = false;
        emit self->launchBootFinished();
    }(this);
}

bool Session::takeLaunchBoot()
{
    return std::exchange(m_launchBootUnclaimed, false);
}

QCoro::Task<std::optional<Error>> Session::signIn(QString email, QString password)
{
    QPointer<Session> self(this);
    auto reply = co_await api::signInWithPassword(*m_api, std::move(email), std::move(password));
    if (!reply)
        co_return reply.error();
    if (self)
        co_await boot();
    co_return std::nullopt;
}

QCoro::Task<std::optional<Error>> Session::sendCode(QString email)
{
    auto reply = co_await api::requestCode(*m_api, std::move(email));
    // The service may acknowledge with an empty body; that is a success here.
    if (!reply && reply.error().kind() != Error::Kind::Decode)
        co_return reply.error();
    co_return std::nullopt;
}

QCoro::Task<std::optional<Error>> Session::verify(QString email, QString code)
{
    QPointer<Session> self(this);
    auto reply = co_await api::verifyCode(*m_api, std::move(email), std::move(code));
    if (!reply)
        co_return reply.error();
    if (self)
        co_await boot();
    co_return std::nullopt;
}

QCoro::Task<> Session::signOut()
{
    QPointer<Session> self(this);
    // The requests below may take a minute each; nothing of this sign-in runs meanwhile.
    emit signingOut();
    if (!self)
        co_return;
    if (m_deviceToken) {
        co_await m_api->request<std::optional<OK>>(QStringLiteral("/api/devices/") + pathSegment(*m_deviceToken),
                                                   "DELETE");
        if (!self)
            co_return;
    }
    co_await api::logout(*m_api);
    if (!self)
        co_return;
    m_cookies->deleteCookiesFor(serviceOrigin());
    resetLocal();
}

Session::Owner Session::owner() const
{
    return {m_signIn, m_me && m_me->user ? std::optional<QString>(m_me->user->id) : std::nullopt};
}

void Session::resetLocal()
{
    ++m_signIn;
    setMe(std::nullopt);
    setNeeds(Needs{});
    setPushTarget(std::nullopt);
    Badge::instance()->setCount(0);
    setPhase(Phase::signedOut);
    m_directory->clear();
    if (m_pinnedBots)
        setPinnedBotsField(std::nullopt);
    emit localReset();
}

// ---- Preferences and small requests --------------------------------------------------------

QCoro::Task<std::optional<Session::Prefs>> Session::loadPrefs()
{
    QPointer<Session> self(this);
    const Owner asker = owner();
    const quint64 ticket = ++m_prefsStarted;
    auto reply = co_await api::loadPrefs(*m_api);
    // Another user's (or another sign-in's) preferences count as no answer.
    if (!self || !reply || owner() != asker)
        co_return std::nullopt;
    const std::optional<Prefs> prefs = reply->value;
    if (prefs && prefs->pinnedBots && ticket >= m_prefsStored) {
        m_prefsStored = ticket;
        setPinnedBotsField(prefs->pinnedBots);
    }
    co_return prefs;
}

QCoro::Task<> Session::setPinnedBots(QStringList ids)
{
    QPointer<Session> self(this);
    const Owner asker = owner();
    const quint64 ticket = ++m_prefsStarted;
    m_prefsStored = ticket; // the local list counts as stored: older replies no longer apply
    setPinnedBotsField(ids);
    auto reply = co_await api::savePinnedBots(*m_api, ids);
    if (!self || !reply || owner() != asker)
        co_return;
    const std::optional<Prefs> &prefs = reply->value;
    if (prefs && prefs->pinnedBots && ticket >= m_prefsStored) {
        m_prefsStored = ticket;
        setPinnedBotsField(prefs->pinnedBots);
    }
}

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
    const std::optional<QString> userId = m_me && m_me->user ? std::optional<QString>(m_me->user->id) : std::nullopt;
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
    const std::optional<QString> nowId = m_me && m_me->user ? std::optional<QString>(m_me->user->id) : std::nullopt;
    if (m_phase != Phase::ready || nowId != userId)
        co_return;
    // A load that started later and already stored is newer than this one.
    if (ticket < m_needsStored)
        co_return;
    m_needsStored = ticket;
    setNeeds(Needs{inbox->value, approvals->value, questions->value, secrets->value, true});
}

void signOutOnMainActor()
{
    Session::instance()->signOut();
}
