#include "session/account.h"

#include "session/directory.h"
#include "session/session.h"

#include "client/endpoints.h"
#include "client/origin.h"
#include "platform/badge.h"
#include "platform/cookiejar.h"
#include "platform/preferences.h"

#include <QPointer>

Account::Account(Session *session) : QObject(session), m_session(session) {}

// ---- Observed fields -------------------------------------------------------------------------

void Account::setMe(std::optional<Me> me)
{
    m_me = std::move(me);
    emit meChanged();
}

void Account::setPinnedBotsField(std::optional<QStringList> ids)
{
    if (m_pinnedBots == ids)
        return;
    m_pinnedBots = std::move(ids);
    emit pinnedBotsChanged();
}

// ---- Sign-in ------------------------------------------------------------------------------

QCoro::Task<> Account::boot()
{
    QPointer<Account> self(this);
    const SentAt asked = SentAt::clock::now();
    auto reply = co_await api::me(*m_session->api());
    // Another window's later boot, a 401 to a later request or a sign-out has had its say
    // meanwhile: this answer is older news, and the phase it would set is not the session's now.
    if (!self || asked < m_knownAt)
        co_return;
    m_knownAt = asked;
    if (!reply) {
        m_session->setPhase(reply.error().isApi() ? Session::Phase::signedOut : Session::Phase::offline);
        co_return;
    }
    const Me me = reply->value;
    setMe(me);
    if (!me.user)
        m_session->setPhase(Session::Phase::signedOut);
    else if (!me.org)
        m_session->setPhase(Session::Phase::noOrg);
    else
        m_session->setPhase(Session::Phase::ready);
    emit booted();
}

void Account::startLaunchBoot()
{
    if (m_launchBootRunning || m_launchBootUnclaimed)
        return;
    m_launchBootRunning = true;
    m_launchBootUnclaimed = true;
    [](QPointer<Account> self) -> QCoro::Task<> {
        co_await self->boot();
        if (!self)
            co_return;
        self->m_launchBootRunning = false;
        emit self->launchBootFinished();
    }(this);
}

bool Account::takeLaunchBoot()
{
    return std::exchange(m_launchBootUnclaimed, false);
}

QCoro::Task<std::optional<Error>> Account::signIn(QString email, QString password)
{
    QPointer<Account> self(this);
    auto reply = co_await api::signInWithPassword(*m_session->api(), std::move(email), std::move(password));
    if (!reply)
        co_return reply.error();
    if (self)
        co_await boot();
    co_return std::nullopt;
}

QCoro::Task<std::optional<Error>> Account::sendCode(QString email)
{
    auto reply = co_await api::requestCode(*m_session->api(), std::move(email));
    // The service may acknowledge with an empty body; that is a success here.
    if (!reply && reply.error().kind() != Error::Kind::Decode)
        co_return reply.error();
    co_return std::nullopt;
}

QCoro::Task<std::optional<Error>> Account::verify(QString email, QString code)
{
    QPointer<Account> self(this);
    auto reply = co_await api::verifyCode(*m_session->api(), std::move(email), std::move(code));
    if (!reply)
        co_return reply.error();
    if (self)
        co_await boot();
    co_return std::nullopt;
}

QCoro::Task<> Account::signOut()
{
    QPointer<Account> self(this);
    // The requests below may take a minute each; nothing of this sign-in runs meanwhile.
    emit signingOut();
    if (!self)
        co_return;
    if (const std::optional<QString> token = m_session->deviceToken()) {
        co_await m_session->api()->request<std::optional<OK>>(QStringLiteral("/api/devices/") + pathSegment(*token),
                                                              "DELETE");
        if (!self)
            co_return;
    }
    co_await api::logout(*m_session->api());
    if (!self)
        co_return;
    m_session->cookieJar()->deleteCookiesFor(serviceOrigin());
    resetLocal();
}

Account::Owner Account::owner() const
{
    return {m_signIn, m_me && m_me->user ? std::optional<QString>(m_me->user->id) : std::nullopt};
}

void Account::resetLocal()
{
    // Whatever was asked before now is about the sign-in that ends here.
    m_knownAt = SentAt::clock::now();
    clearLocal();
}

void Account::refused(SentAt sentAt)
{
    // A 401 to a request older than the newest word (a request that went out signed out, or
    // under an earlier sign-in) says nothing about the sign-in of now.
    if (sentAt < m_knownAt)
        return;
    m_knownAt = sentAt;
    clearLocal();
}

void Account::clearLocal()
{
    ++m_signIn;
    setMe(std::nullopt);
    m_session->setNeeds(Session::Needs{});
    m_session->setPushTarget(std::nullopt);
    Badge::instance()->setCount(0);
    m_session->setPhase(Session::Phase::signedOut);
    m_session->directory()->clear();
    if (m_pinnedBots)
        setPinnedBotsField(std::nullopt);
    emit localReset();
}

// ---- Preferences and pins --------------------------------------------------------------------

QCoro::Task<std::optional<Account::Prefs>> Account::loadPrefs()
{
    QPointer<Account> self(this);
    const Owner asker = owner();
    const quint64 ticket = ++m_prefsStarted;
    auto reply = co_await api::loadPrefs(*m_session->api());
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

QCoro::Task<> Account::setPinnedBots(QStringList ids)
{
    QPointer<Account> self(this);
    const Owner asker = owner();
    const quint64 ticket = ++m_prefsStarted;
    m_prefsStored = ticket; // the local list counts as stored: older replies no longer apply
    setPinnedBotsField(ids);
    auto reply = co_await api::savePinnedBots(*m_session->api(), ids);
    if (!self || !reply || owner() != asker)
        co_return;
    const std::optional<Prefs> &prefs = reply->value;
    if (prefs && prefs->pinnedBots && ticket >= m_prefsStored) {
        m_prefsStored = ticket;
        setPinnedBotsField(prefs->pinnedBots);
    }
}

std::optional<QStringList> Account::localPins() const
{
    // The local list counts only for the user who made it: another account signing in on this
    // machine must neither see it nor send it to the service as its own.
    Preferences *prefs = Preferences::instance();
    const std::optional<QString> list = prefs->stringValue(pinnedBotsKey);
    const std::optional<QString> owner = prefs->stringValue(pinnedBotsUserKey);
    const QString user = m_me && m_me->user ? m_me->user->id : QString();
    if (!list || !owner || user.isEmpty() || *owner != user)
        return std::nullopt;
    return list->split(QLatin1Char(','), Qt::SkipEmptyParts);
}

QStringList Account::pinnedIDs(const QList<Bot> &bots) const
{
    if (m_pinnedBots)
        return *m_pinnedBots;
    if (std::optional<QStringList> local = localPins())
        return *local;
    return defaultPins(bots);
}

QStringList Account::defaultPins(const QList<Bot> &bots)
{
    QStringList ids;
    for (const Bot &b : bots) {
        if (b.isPrimary.value_or(false)) {
            ids << b.id;
            break;
        }
    }
    int others = 0;
    for (const Bot &b : bots) {
        if (others == 5)
            break;
        if (!b.isPrimary.value_or(false)) {
            ids << b.id;
            ++others;
        }
    }
    return ids;
}

void Account::togglePin(const QString &id, const QList<Bot> &bots)
{
    QStringList ids = pinnedIDs(bots);
    if (ids.contains(id))
        ids.removeAll(id);
    else
        ids.append(id);
    Preferences *prefs = Preferences::instance();
    prefs->setValue(pinnedBotsKey, ids.join(QLatin1Char(',')));
    prefs->setValue(pinnedBotsUserKey, m_me && m_me->user ? m_me->user->id : QString());
    setPinnedBotsField(ids);
    // Saved in the background; a failure leaves the local list as it is.
    setPinnedBots(ids);
}
