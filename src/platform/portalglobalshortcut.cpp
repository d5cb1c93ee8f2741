#include "platform/portalglobalshortcut.h"

#include "platform/sessionbus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <algorithm>
#include <utility>

namespace {

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString sessionRoot = QStringLiteral("/org/freedesktop/portal/desktop/session/");

// The portal answers each method at once (the answer proper comes as Response); the probe may
// wait for the portal to be started by the bus.
constexpr int callTimeoutMs = 10000;
constexpr int probeTimeoutMs = 25000;
// Requests whose answer is still awaited; each new choice adds at most one, and the portal may
// never answer one that a newer choice overtook.
constexpr std::size_t maxRequests = 8;

// One entry of BindShortcuts' a(sa{sv}).
struct ShortcutEntry {
    QString id;
    QVariantMap options;
};

QDBusArgument &operator<<(QDBusArgument &arg, const ShortcutEntry &entry)
{
    arg.beginStructure();
    arg << entry.id << entry.options;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, ShortcutEntry &entry)
{
    arg.beginStructure();
    arg >> entry.id >> entry.options;
    arg.endStructure();
    return arg;
}

// Unique within the process, so two backends on one connection never share a request path.
QString nextToken()
{
    static quint64 counter = 0;
    return QStringLiteral("vantrel_%1").arg(++counter);
}

QString senderPart(const QString &uniqueName)
{
    QString out = uniqueName;
    if (out.startsWith(QLatin1Char(':')))
        out.remove(0, 1);
    out.replace(QLatin1Char('.'), QLatin1Char('_'));
    return out;
}

bool isObjectPath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('/')) || path.contains(QLatin1String("//")))
        return false;
    return std::all_of(path.cbegin(), path.cend(), [](QChar c) {
        return c == QLatin1Char('/') || c == QLatin1Char('_') || (c.unicode() < 128 && c.isLetterOrNumber());
    });
}

// The session a CreateSession answer names: documented as a string, sent by some portals as an
// object path; anything but a session object of the portal's counts as none.
QString sessionHandle(const QVariantMap &results)
{
    const QVariant value = results.value(QStringLiteral("session_handle"));
    QString handle;
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        handle = value.value<QDBusObjectPath>().path();
    else if (value.metaType() == QMetaType::fromType<QString>())
        handle = value.toString();
    if (!handle.startsWith(sessionRoot) || !isObjectPath(handle))
        return {};
    return handle;
}

void registerTypes()
{
    static const bool once = [] {
        qDBusRegisterMetaType<ShortcutEntry>();
        qDBusRegisterMetaType<QList<ShortcutEntry>>();
        return true;
    }();
    Q_UNUSED(once);
}

void sendClose(QDBusConnection bus, const QString &session)
{
    // Nobody waits for the reply: a session that is gone already is as good as closed.
    QDBusMessage close = QDBusMessage::createMethodCall(QString::fromLatin1(PortalGlobalShortcut::service), session,
                                                        sessionInterface, QStringLiteral("Close"));
    close.setAutoStartService(false);
    bus.send(close);
}

} // namespace

// ---- PortalGlobalShortcut ----------------------------------------------------------------------------

PortalGlobalShortcut::PortalGlobalShortcut(const QDBusConnection &bus, const QString &owner, QObject *parent)
    : GlobalShortcut(parent), m_bus(bus), m_owner(bus.isConnected() ? owner : QString()), m_unique(bus.baseService())
{
    registerTypes();
    if (!m_bus.isConnected())
        return;
    // Any sender's activations reach us; onActivated decides whose count.
    m_bus.connect(QString(), QString::fromLatin1(path), QString::fromLatin1(interface), QStringLiteral("Activated"),
                  this, SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap, QDBusMessage)));
    auto *watcher = new QDBusServiceWatcher(QString::fromLatin1(service), m_bus,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) { onOwnerChanged(newOwner); });
}

PortalGlobalShortcut::~PortalGlobalShortcut()
{
    closeSession();
    forgetAll();
}

QString PortalGlobalShortcut::trigger(const QuickAskHotkey::Choice &choice)
{
    QStringList parts;
    if (choice.mods & Qt::ControlModifier)
        parts << QStringLiteral("CTRL");
    if (choice.mods & Qt::AltModifier)
        parts << QStringLiteral("ALT");
    if (choice.mods & Qt::ShiftModifier)
        parts << QStringLiteral("SHIFT");
    if (choice.mods & Qt::MetaModifier)
        parts << QStringLiteral("LOGO");
    parts << QStringLiteral("space");
    return parts.join(QLatin1Char('+'));
}

QString PortalGlobalShortcut::requestPath(const QString &uniqueName, const QString &token)
{
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(senderPart(uniqueName), token);
}

QString PortalGlobalShortcut::sessionPath(const QString &uniqueName, const QString &token)
{
    return sessionRoot + senderPart(uniqueName) + QLatin1Char('/') + token;
}

bool PortalGlobalShortcut::bind(const QString &choice)
{
    // Whatever is in flight now answers for an old choice.
    ++m_generation;
    closeSession();
    m_declined = false;
    setReleased();
    m_choice = QuickAskHotkey::choiceFor(choice) ? choice : QString();
    if (m_choice.isEmpty())
        return true;
    if (m_owner.isEmpty())
        return false;
    createSession();
    return true;
}

void PortalGlobalShortcut::createSession()
{
    const QString token = nextToken();
    // Listening before calling: the portal may answer before its reply names the request.
    track({requestPath(m_unique, token), Kind::CreateSession, m_generation, m_choice});
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       QString::fromLatin1(interface), QStringLiteral("CreateSession"));
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("session_handle_token"), nextToken()}};
    call << options;
    const QString request = requestPath(m_unique, token);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, request](QDBusPendingCallWatcher *w) { onCallFinished(request, w); });
}

void PortalGlobalShortcut::bindShortcuts()
{
    const std::optional<QuickAskHotkey::Choice> row = QuickAskHotkey::choiceFor(m_choice);
    if (!row || m_session.isEmpty())
        return;
    const QString token = nextToken();
    track({requestPath(m_unique, token), Kind::BindShortcuts, m_generation, m_choice});
    const QVariantMap shortcut{{QStringLiteral("description"), QStringLiteral("Show or hide Quick Ask")},
                               {QStringLiteral("preferred_trigger"), trigger(*row)}};
    const QList<ShortcutEntry> shortcuts{{QString::fromLatin1(shortcutId), shortcut}};
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       QString::fromLatin1(interface), QStringLiteral("BindShortcuts"));
    call << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariant::fromValue(shortcuts)
         << QString() // no parent window: the shortcut belongs to no window of ours
         << QVariantMap{{QStringLiteral("handle_token"), token}};
    const QString request = requestPath(m_unique, token);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, request](QDBusPendingCallWatcher *w) { onCallFinished(request, w); });
}

void PortalGlobalShortcut::closeSession()
{
    if (!boundChoice().isEmpty())
        setReleased();
    if (m_session.isEmpty())
        return;
    const QString session = std::exchange(m_session, QString());
    m_bus.disconnect(QString(), session, sessionInterface, QStringLiteral("Closed"), this,
                     SLOT(onSessionClosed(QDBusMessage)));
    sendClose(m_bus, session);
}

void PortalGlobalShortcut::track(Request request)
{
    m_bus.connect(QString(), request.path, requestInterface, QStringLiteral("Response"), this,
                  SLOT(onResponse(uint, QVariantMap, QDBusMessage)));
    m_requests.push_back(std::move(request));
    if (m_requests.size() > maxRequests)
        forget(m_requests.begin());
}

void PortalGlobalShortcut::forget(std::vector<Request>::iterator it)
{
    m_bus.disconnect(QString(), it->path, requestInterface, QStringLiteral("Response"), this,
                     SLOT(onResponse(uint, QVariantMap, QDBusMessage)));
    m_requests.erase(it);
}

void PortalGlobalShortcut::forgetAll()
{
    while (!m_requests.empty())
        forget(m_requests.begin());
}

void PortalGlobalShortcut::onCallFinished(const QString &requestPath, QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    auto it = std::find_if(m_requests.begin(), m_requests.end(),
                           [&](const Request &r) { return r.path == requestPath; });
    if (it == m_requests.end())
        return; // answered already, or given up
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
        const Request request = *it;
        forget(it);
        if (request.generation != m_generation)
            return;
        if (request.kind == Kind::BindShortcuts)
            closeSession(); // nothing will be bound in it
        setRefused(Refusal::notAllowed);
        return;
    }
    const QString handle = reply.value().path();
    if (handle != requestPath && isObjectPath(handle)) {
        // A portal older than request tokens put the request elsewhere: listen there instead.
        Request request = *it;
        forget(it);
        request.path = handle;
        track(std::move(request));
    }
}

void PortalGlobalShortcut::onResponse(uint response, const QVariantMap &results, const QDBusMessage &message)
{
    if (m_owner.isEmpty() || message.service() != m_owner)
        return;
    auto it = std::find_if(m_requests.begin(), m_requests.end(),
                           [&](const Request &r) { return r.path == message.path(); });
    if (it == m_requests.end())
        return;
    const Request request = *it;
    forget(it);
    const bool current = request.generation == m_generation;
    if (request.kind == Kind::CreateSession) {
        const QString handle = response == 0 ? sessionHandle(results) : QString();
        if (handle.isEmpty()) {
            if (current && m_session.isEmpty()) {
                m_declined = response == 1;
                setRefused(Refusal::notAllowed);
            }
            return;
        }
        if (!current || !m_session.isEmpty()) {
            // Made for a choice that has changed since: it holds nothing of ours and goes again.
            sendClose(m_bus, handle);
            return;
        }
        m_session = handle;
        m_bus.connect(QString(), m_session, sessionInterface, QStringLiteral("Closed"), this,
                      SLOT(onSessionClosed(QDBusMessage)));
        bindShortcuts();
        return;
    }
    if (!current || m_session.isEmpty())
        return; // overtaken, or the portal closed the session meanwhile
    if (response != 0) {
        // Declined or failed: an empty session is of no use.
        closeSession();
        m_declined = response == 1;
        setRefused(Refusal::notAllowed);
        return;
    }
    setHeld(request.choice);
}

void PortalGlobalShortcut::onActivated(const QDBusObjectPath &session, const QString &id, qulonglong,
                                       const QVariantMap &, const QDBusMessage &message)
{
    if (m_owner.isEmpty() || message.service() != m_owner)
        return;
    if (m_session.isEmpty() || session.path() != m_session || id != QLatin1String(shortcutId))
        return;
    // The trigger is the desktop's business (the user may have changed it there): no keys to check.
    emit activated();
}

void PortalGlobalShortcut::onSessionClosed(const QDBusMessage &message)
{
    if (m_owner.isEmpty() || message.service() != m_owner || message.path() != m_session)
        return;
    m_bus.disconnect(QString(), m_session, sessionInterface, QStringLiteral("Closed"), this,
                     SLOT(onSessionClosed(QDBusMessage)));
    m_session.clear();
    setReleased();
}

void PortalGlobalShortcut::onOwnerChanged(const QString &newOwner)
{
    if (newOwner == m_owner)
        return;
    // Sessions and requests went with the old owner; a new one knows none of them.
    forgetAll();
    if (!m_session.isEmpty())
        m_bus.disconnect(QString(), m_session, sessionInterface, QStringLiteral("Closed"), this,
                         SLOT(onSessionClosed(QDBusMessage)));
    m_session.clear();
    setReleased();
    ++m_generation;
    m_owner = newOwner;
    if (!m_owner.isEmpty() && !m_choice.isEmpty())
        createSession();
}

// ---- DesktopGlobalShortcut ---------------------------------------------------------------------------

DesktopGlobalShortcut::DesktopGlobalShortcut(Factory local, QObject *parent)
    : GlobalShortcut(parent), m_local(std::move(local))
{
    adopt(m_local ? m_local(this) : nullptr);
    sessionbus::whenReady(this, [this](const QDBusConnection &bus) { probe(bus); });
}

DesktopGlobalShortcut::DesktopGlobalShortcut(const QDBusConnection &bus, Factory local, QObject *parent)
    : GlobalShortcut(parent), m_local(std::move(local))
{
    adopt(m_local ? m_local(this) : nullptr);
    probe(bus);
}

bool DesktopGlobalShortcut::bind(const QString &choice)
{
    m_wanted = choice;
    return m_current ? m_current->bind(choice) : false;
}

QString DesktopGlobalShortcut::backend() const
{
    return m_current ? m_current->backend() : QStringLiteral("none");
}

bool DesktopGlobalShortcut::mayRetry() const
{
    return m_current && m_current->mayRetry();
}

void DesktopGlobalShortcut::adopt(GlobalShortcut *shortcut)
{
    // The one before lets its chord go as it goes; what it says meanwhile is no longer ours.
    if (m_current)
        m_current->disconnect(this);
    delete m_current.data();
    m_current = shortcut;
    if (shortcut) {
        shortcut->setParent(this);
        connect(shortcut, &GlobalShortcut::pressed, this, &GlobalShortcut::pressed);
        connect(shortcut, &GlobalShortcut::activated, this, &GlobalShortcut::activated);
        connect(shortcut, &GlobalShortcut::stateChanged, this, &DesktopGlobalShortcut::follow);
    }
    follow();
}

void DesktopGlobalShortcut::follow()
{
    if (!m_current) {
        setReleased();
        return;
    }
    setState(m_current->boundChoice(), m_current->refusal());
    // Not from inside the portal's own signal: falling back deletes it.
    if (m_current->refused() && qobject_cast<PortalGlobalShortcut *>(m_current.data()))
        QMetaObject::invokeMethod(this, &DesktopGlobalShortcut::fallBack, Qt::QueuedConnection);
}

void DesktopGlobalShortcut::fallBack()
{
    if (!m_current || !m_current->refused() || !qobject_cast<PortalGlobalShortcut *>(m_current.data()) || !m_local)
        return;
    GlobalShortcut *local = m_local(this);
    if (!local || local->backend() == QLatin1String("none")) {
        // Nothing else can hold a chord here: the portal's refusal stands.
        delete local;
        return;
    }
    adopt(local);
    if (m_wanted)
        local->bind(*m_wanted);
}

void DesktopGlobalShortcut::probe(const QDBusConnection &bus)
{
    if (!bus.isConnected()) {
        m_probed = true;
        emit probeFinished();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(PortalGlobalShortcut::service),
                                                       QString::fromLatin1(PortalGlobalShortcut::path),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << QString::fromLatin1(PortalGlobalShortcut::interface) << QStringLiteral("version");
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, probeTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, bus](QDBusPendingCallWatcher *w) { onProbed(bus, w); });
}

void DesktopGlobalShortcut::onProbed(const QDBusConnection &bus, QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    const QDBusMessage reply = watcher->reply();
    uint version = 0;
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1) {
        const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
        if (value.metaType() == QMetaType::fromType<uint>())
            version = value.toUInt();
    }
    // The unique name that answered is the portal's owner now: only its signals will count.
    const QString owner = reply.service();
    if (version >= 1 && owner.startsWith(QLatin1Char(':'))) {
        auto *portal = new PortalGlobalShortcut(bus, owner, this);
        adopt(portal);
        if (m_wanted)
            portal->bind(*m_wanted);
    }
    m_probed = true;
    emit probeFinished();
}

// ---- GlobalShortcut::create --------------------------------------------------------------------------

GlobalShortcut *GlobalShortcut::create(QObject *parent)
{
    return new DesktopGlobalShortcut(&createLocalGlobalShortcut, parent);
}
