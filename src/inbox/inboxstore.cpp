#include "inbox/inboxstore.h"

#include "inbox/needdecision.h"
#include "platform/badge.h"
#include "platform/notifysettings.h"
#include "platform/preferences.h"
#include "session/directory.h"

#include <QUrl>

#include <algorithm>
#include <climits>

namespace {

std::optional<QString> stringOf(const JSON &item, const QString &key)
{
    const std::optional<JSON> v = item.subscript(key);
    if (v && v->isString())
        return v->toString();
    return std::nullopt;
}

} // namespace

InboxStore::InboxStore(Session *session, QObject *parent) : QObject(parent), m_session(session)
{
    if (!session)
        return;
    // An approval on screen is answered for the signed-in user: it goes with the sign-in.
    connect(session, &Session::phaseChanged, this, [this](Session::Phase phase) {
        m_signingOut = false;
        if (phase != Session::Phase::ready)
            withdrawGone({});
    });
    // Sign-out talks to the service for a while before the phase changes.
    connect(session->account(), &Account::signingOut, this, [this] {
        m_signingOut = true;
        withdrawGone({});
    });
}

void InboxStore::setNotifications(Notifications *notifications)
{
    m_notifications = notifications;
    registerCategories();
}

QCoro::Task<> InboxStore::start()
{
    // A new start replaces the run of the last one.
    delete m_run.data();
    QPointer<Session> session = m_session;
    if (!session || session->phase() != Session::Phase::ready) {
        Badge::instance()->setCount(0);
        co_return;
    }
    if (!m_observing) {
        m_observing = true;
        // Queued: every stored value of the needs runs one scan, after it is stored.
        connect(session, &Session::needsChanged, this, &InboxStore::scan, Qt::QueuedConnection);
    }

    // The run belongs to the phase that started it: the next phase ends its stream. Deleted on
    // the next turn, since the change may come from inside the stream itself (a 401).
    QPointer<QObject> run = new QObject(this);
    m_run = run;
    connect(session, &Session::phaseChanged, run, [run] {
        if (run)
            run->deleteLater();
    });

    co_await session->loadNeeds();
    if (!session || !run)
        co_return;
    co_await session->board()->connectBoard(run);
}

void InboxStore::stop()
{
    delete m_run.data();
}

// ---- Scan ---------------------------------------------------------------------------------------

std::optional<QString> InboxStore::botID(const JSON &item)
{
    if (std::optional<QString> id = stringOf(item, QStringLiteral("bot_id")))
        return id;
    if (const std::optional<JSON> bot = item.subscript(QStringLiteral("bot")); bot && bot->isObject())
        return stringOf(*bot, QStringLiteral("id"));
    return std::nullopt;
}

QString InboxStore::botName(const JSON &item) const
{
    if (std::optional<QString> name = stringOf(item, QStringLiteral("bot_name")))
        return *name;
    if (const std::optional<JSON> bot = item.subscript(QStringLiteral("bot")); bot && bot->isObject())
        if (std::optional<QString> name = stringOf(*bot, QStringLiteral("name")))
            return *name;
    if (const std::optional<QString> id = botID(item); id && m_session)
        for (const Bot &bot : m_session->directory()->bots())
            if (bot.id == *id)
                return bot.name;
    return QStringLiteral("A bot");
}

QList<InboxStore::Banner> InboxStore::banners() const
{
    return decidableBanners() + mentionBanners();
}

QList<InboxStore::Banner> InboxStore::decidableBanners() const
{
    QList<Banner> out;
    if (!m_session)
        return out;
    const Session::Needs &needs = m_session->needs();
    std::optional<QString> userId;
    if (const std::optional<Me> &me = m_session->account()->me(); me && me->user)
        userId = me->user->id;
    const bool canApprove = m_session->canApprove();
    const QString wantsToUse = QStringLiteral("Wants to use ");

    for (const JSON &item : needs.approvals) {
        Banner b{item.itemID(), botName(item), {}, {}, botID(item), true};
        b.body = wantsToUse + stringOf(item, QStringLiteral("tool")).value_or(QStringLiteral("a tool"));
        bool decides = canApprove;
        if (const std::optional<QString> requestedFor = stringOf(item, QStringLiteral("requested_for")))
            decides = userId && *userId == *requestedFor;
        if (decides)
            b.category = QString::fromLatin1(toolCategory);
        out.append(b);
    }

    if (const std::optional<JSON> access = needs.inbox.subscript(QStringLiteral("approvals"));
        access && access->isArray()) {
        for (const QJsonValue &value : access->toArray()) {
            const JSON item(value);
            Banner b{item.itemID(), botName(item), {}, {}, botID(item), true};
            std::optional<QString> connector = stringOf(item, QStringLiteral("connector_name"));
            if (!connector)
                connector = stringOf(item, QStringLiteral("connector"));
            if (!connector)
                if (const std::optional<JSON> c = item.subscript(QStringLiteral("connector")); c && c->isObject())
                    connector = stringOf(*c, QStringLiteral("name"));
            b.body = wantsToUse + connector.value_or(QStringLiteral("a connector"));
            bool decides = canApprove;
            if (const std::optional<JSON> canDecide = item.subscript(QStringLiteral("can_decide"));
                canDecide && canDecide->isBool())
                decides = canDecide->toBool();
            if (decides)
                b.category = QString::fromLatin1(accessCategory);
            out.append(b);
        }
    }

    return out;
}

QList<InboxStore::Banner> InboxStore::mentionBanners() const
{
    QList<Banner> out;
    if (!m_session)
        return out;
    for (const JSON &item : Session::mentions(m_session->needs().inbox)) {
        Banner b{item.itemID(), {}, {}, {}, botID(item), false};
        const std::optional<JSON> speaker = item.subscript(QStringLiteral("speaker"));
        b.title = speaker ? speaker->text() : QStringLiteral("Mentioned you");
        const std::optional<JSON> content = item.subscript(QStringLiteral("content"));
        b.body = content ? content->text().simplified() : QString();
        out.append(b);
    }
    return out;
}

void InboxStore::scan()
{
    if (!m_session || !m_session->needs().loaded || m_session->phase() != Session::Phase::ready) {
        m_seen.reset();
        withdrawGone({});
        return;
    }
    const QList<Banner> decidable = decidableBanners();
    const QList<Banner> mentions = mentionBanners();
    const QList<Banner> all = decidable + mentions;
    QSet<QString> ids;
    for (const Banner &b : all)
        ids.insert(b.id);
    // The first look only learns what is there.
    const std::optional<QSet<QString>> seen = std::exchange(m_seen, ids);
    withdrawGone(ids);
    if (!seen)
        return;

    QList<Banner> candidates;
    if (defaultsBool(QStringLiteral("notify.approvals")))
        candidates += decidable;
    if (defaultsBool(QStringLiteral("notify.mentions")))
        candidates += mentions;
    QList<Banner> kept;
    for (const Banner &b : std::as_const(candidates))
        if (!b.id.isEmpty() && !seen->contains(b.id) && !isMuted(b.bot))
            kept.append(b);
    // Held back, filtered or muted, a need counts as seen all the same.
    if (!kept.isEmpty() && !isQuietHours() && !m_signingOut)
        post(kept);
}

// ---- Notifications ------------------------------------------------------------------------------

QList<NotificationCategory> InboxStore::categories()
{
    const QList<NotificationAction> actions{{QString::fromLatin1(approveAction), QStringLiteral("Approve"), false},
                                            {QString::fromLatin1(denyAction), QStringLiteral("Deny"), true}};
    return {{QString::fromLatin1(toolCategory), actions}, {QString::fromLatin1(accessCategory), actions}};
}

void InboxStore::registerCategories()
{
    if (!m_notifications)
        return;
    // Each category of ours routes its own answers here; the device jobs keep theirs.
    for (const NotificationCategory &category : categories())
        m_notifications->setCategory(category, this, [this](const NotificationResponse &response) {
            handleResponse(response.category, response.itemId, response.action);
        });
}

QString InboxStore::cut(const QString &text, int limit)
{
    return notificationText(text, limit);
}

NotificationRequest InboxStore::request(const Banner &banner) const
{
    NotificationRequest r;
    r.identifier = QStringLiteral("inbox-") + banner.id;
    r.title = cut(banner.title);
    r.body = cut(banner.body);
    r.category = banner.category.value_or(QString());
    r.itemId = banner.id;
    r.sound = defaultsBool(QStringLiteral("notify.sound"));
    r.persistent = banner.approval;
    return r;
}

void InboxStore::withdrawGone(const QSet<QString> &ids)
{
    if (m_lasting.isEmpty())
        return;
    const QSet<QString> gone = m_lasting - ids;
    for (const QString &id : gone) {
        m_lasting.remove(id);
        if (m_notifications)
            m_notifications->withdraw(QStringLiteral("inbox-") + id);
    }
}

void InboxStore::post(const QList<Banner> &banners)
{
    // The window in use shows the needs itself, as the device jobs' notifications already assume.
    if (!m_notifications || m_notifications->isAppActive())
        return;
    // Another owner may have replaced ours since the last batch.
    registerCategories();
    // The layer never blocks: a missing daemon loses nothing, the needs stay in the inbox.
    for (const Banner &b : banners) {
        if (b.approval)
            m_lasting.insert(b.id);
        m_notifications->post(request(b));
    }
}

bool InboxStore::handleResponse(const QString &category, const std::optional<QString> &needId, const QString &action)
{
    const bool tool = category == QLatin1String(toolCategory);
    if (!tool && category != QLatin1String(accessCategory))
        return false;
    if (!needId)
        return true;
    const bool approve = action == QLatin1String(approveAction);
    if (!approve && action != QLatin1String(denyAction))
        return true;
    // Answered: a daemon that keeps notifications on screen should not offer the buttons again.
    m_lasting.remove(*needId);
    if (m_notifications)
        m_notifications->withdraw(QStringLiteral("inbox-") + *needId);
    decide(tool, *needId, approve);
    return true;
}

BoundTask InboxStore::decide(bool toolApproval, QString needId, bool approve)
{
    if (!m_session)
        co_return;
    // The same request a card sends; a failure is dropped, the reload shows what the service holds.
    const NeedDecision decision = toolApproval ? NeedDecision::tool(needId, approve ? QStringLiteral("allow")
                                                                                    : QStringLiteral("deny"))
                                               : NeedDecision::access(needId, approve);
    co_await decideNeed(m_session, decision);
}

// ---- Preferences and badge ---------------------------------------------------------------------

void InboxStore::updateDockBadge()
{
    const qint64 count = m_session ? m_session->needsCount() : 0;
    const bool show = count > 0 && defaultsBool(QStringLiteral("notify.badge"));
    Badge::instance()->setCount(show ? int(std::min<qint64>(count, INT_MAX)) : 0);
}

bool InboxStore::defaultsBool(const QString &key)
{
    return notifysettings::isOn(key);
}

bool InboxStore::isQuietHours() const
{
    return notifysettings::isQuietHours(m_clock ? m_clock() : QTime::currentTime());
}

bool InboxStore::isMuted(const std::optional<QString> &botId)
{
    return notifysettings::isMuted(botId);
}
