#include "platform/notifications.h"

#include "platform/sessionbus.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QVariantMap>

#include <algorithm>

QString notificationText(const QString &text, int limit)
{
    if (limit <= 0)
        return QString();
    // A user-perceived character rarely spans more than a few code units; the finder only ever
    // sees a window this wide, so a megabyte of text costs no more than a short one.
    const qsizetype window = qsizetype(limit) * 32;
    qsizetype size = text.size();
    if (size > window) {
        size = window;
        if (text.at(size - 1).isHighSurrogate())
            --size;
    }
    const QString head = text.left(size);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, head);
    int count = 0;
    qsizetype last = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype at = finder.position();
        // The window's own end is no boundary of the text: what follows may continue it.
        if (at == size && size < text.size())
            break;
        last = at;
        if (++count == limit)
            break;
    }
    return last == text.size() ? text : text.left(last);
}

// ---- Notifications ----------------------------------------------------------------------------------

void Notifications::setCategory(const NotificationCategory &category, QObject *context, Handler handler)
{
    if (!m_categories.contains(category.id))
        m_order.append(category.id);
    m_categories.insert(category.id, Entry{category, context, std::move(handler)});
}

std::optional<NotificationCategory> Notifications::category(const QString &id) const
{
    const auto it = m_categories.constFind(id);
    if (it == m_categories.cend())
        return std::nullopt;
    return it->category;
}

QStringList Notifications::categoryIds() const
{
    return m_order;
}

QList<NotificationAction> Notifications::offeredActions(const NotificationRequest &request) const
{
    const auto it = m_categories.constFind(request.category);
    if (it == m_categories.cend())
        return {};
    QList<NotificationAction> out;
    for (const NotificationAction &action : it->category.actions)
        if (!request.actions || request.actions->contains(action.id))
            out.append(action);
    return out;
}

bool Notifications::isAppActive() const
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

Notifications *Notifications::create(QObject *parent)
{
    return new FreedesktopNotifications(parent);
}

void Notifications::respond(const NotificationRequest &posted, const QString &action)
{
    const auto it = m_categories.constFind(posted.category);
    if (it == m_categories.cend() || !it->context || !it->handler)
        return;
    // A daemon may report any action id: where a notification offers only some of its category's
    // actions, only those count.
    if (posted.actions && action != u"default") {
        const QList<NotificationAction> offered = offeredActions(posted);
        if (std::none_of(offered.cbegin(), offered.cend(), [&](const NotificationAction &a) { return a.id == action; }))
            return;
    }
    // The handler may replace the table; it runs with its own copy.
    const Handler handler = it->handler;
    handler(NotificationResponse{posted.category, posted.identifier, posted.itemId, action});
}

// ---- FreedesktopNotifications -------------------------------------------------------------------------

FreedesktopNotifications::FreedesktopNotifications(QObject *parent)
    : Notifications(parent), m_bus(QString()), m_lazy(true)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &FreedesktopNotifications::closeForQuit);
}

FreedesktopNotifications::FreedesktopNotifications(const QDBusConnection &bus, QObject *parent)
    : Notifications(parent), m_bus(bus)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &FreedesktopNotifications::closeForQuit);
    attach();
}

void FreedesktopNotifications::join()
{
    m_lazy = false;
    m_joining = true;
    sessionbus::whenReady(this, [this](const QDBusConnection &bus) {
        m_joining = false;
        m_bus = bus;
        attach();
        if (!m_connected) {
            m_open.clear();
            m_waiting.clear();
            return;
        }
        // What was posted meanwhile goes out once the daemon's capabilities are known.
        if (!m_waiting.isEmpty())
            askCapabilities();
    });
}

void FreedesktopNotifications::attach()
{
    m_connected = m_bus.isConnected();
    if (!m_connected)
        return; // no desktop session: nothing is shown, nothing waits
    const QString name = QString::fromLatin1(service);
    // Any sender's signals reach us; handleAction decides whose count.
    m_bus.connect(QString(), QString::fromLatin1(path), QString::fromLatin1(interface), QStringLiteral("ActionInvoked"),
                  this, SLOT(onActionInvoked(uint, QString, QDBusMessage)));
    m_bus.connect(QString(), QString::fromLatin1(path), QString::fromLatin1(interface),
                  QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
    auto *watcher = new QDBusServiceWatcher(name, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &FreedesktopNotifications::onOwnerChanged);

    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("GetNameOwner"));
    ask << name;
    auto *call = new QDBusPendingCallWatcher(m_bus.asyncCall(ask, callTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QString> reply = *w;
        if (!reply.isError() && m_owner.isEmpty())
            m_owner = reply.value();
    });
}

QStringList FreedesktopNotifications::openIdentifiers() const
{
    QStringList out;
    for (auto it = m_open.cbegin(); it != m_open.cend(); ++it)
        if (!it->withdrawn)
            out.append(it.key());
    out.sort();
    return out;
}

QString FreedesktopNotifications::escapedBody(const QString &text)
{
    return text.toHtmlEscaped();
}

void FreedesktopNotifications::post(const NotificationRequest &request)
{
    if (m_quitting)
        return;
    if (m_lazy)
        join();
    if (!m_connected && !m_joining)
        return;
    Open &open = m_open[request.identifier];
    open.request = request;
    open.withdrawn = false;
    if (open.inFlight) {
        // Sent again, replacing, once the daemon has named the one in flight.
        open.dirty = true;
        return;
    }
    if (!m_markup || m_joining) {
        if (!m_waiting.contains(request.identifier))
            m_waiting.append(request.identifier);
        if (!m_joining)
            askCapabilities();
        return;
    }
    send(request.identifier);
}

void FreedesktopNotifications::withdraw(const QString &identifier)
{
    m_waiting.removeAll(identifier);
    const auto it = m_open.find(identifier);
    if (it == m_open.end())
        return;
    if (it->inFlight) {
        it->withdrawn = true; // closed when the daemon has named it
        return;
    }
    close(it->daemonId);
    m_open.erase(it);
}

void FreedesktopNotifications::askCapabilities()
{
    if (m_askingCapabilities)
        return;
    m_askingCapabilities = true;
    const QDBusMessage ask = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                            QString::fromLatin1(interface),
                                                            QStringLiteral("GetCapabilities"));
    auto *call = new QDBusPendingCallWatcher(m_bus.asyncCall(ask, callTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        m_askingCapabilities = false;
        const QDBusPendingReply<QStringList> reply = *w;
        // Unknown counts as markup: escaped text only looks odd, unescaped markup would be obeyed.
        m_markup = reply.isError() || reply.value().contains(QStringLiteral("body-markup"));
        const QStringList waiting = std::exchange(m_waiting, {});
        for (const QString &identifier : waiting)
            if (m_open.contains(identifier) && !m_open.value(identifier).inFlight)
                send(identifier);
    });
}

void FreedesktopNotifications::send(const QString &identifier)
{
    Open &open = m_open[identifier];
    open.inFlight = true;
    open.dirty = false;
    const quint64 generation = ++m_generation;
    open.generation = generation;
    const NotificationRequest &request = open.request;

    QStringList actions;
    for (const NotificationAction &action : offeredActions(request))
        actions << action.id << action.title;
    QVariantMap hints;
    // The desktop's own sound for a new message, or none at all.
    if (request.sound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);
    const QString desktop = QGuiApplication::desktopFileName();
    if (!desktop.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), desktop);
    const QString app = QCoreApplication::applicationName();

    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       QString::fromLatin1(interface), QStringLiteral("Notify"));
    call << app << open.daemonId << QString() << request.title
         << (m_markup.value_or(true) ? escapedBody(request.body) : request.body) << actions << hints
         << qint32(request.persistent ? 0 : -1); // 0: no expiry; -1: the daemon's own time
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, identifier, generation](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        const auto it = m_open.find(identifier);
        if (it == m_open.end() || it->generation != generation)
            return;
        it->inFlight = false;
        if (reply.isError()) {
            // Not shown; a later post tries again.
            m_open.erase(it);
            return;
        }
        it->daemonId = reply.value();
        it->owner = reply.reply().service();
        if (m_owner.isEmpty())
            m_owner = it->owner;
        if (it->withdrawn) {
            close(it->daemonId);
            m_open.erase(it);
        } else if (it->dirty) {
            send(identifier);
        }
    });
}

void FreedesktopNotifications::close(uint daemonId)
{
    if (daemonId == 0)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       QString::fromLatin1(interface),
                                                       QStringLiteral("CloseNotification"));
    call << daemonId;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
    if (m_quitting)
        flush();
}

void FreedesktopNotifications::closeForQuit()
{
    if (m_quitting)
        return;
    m_waiting.clear();
    // One the daemon has not named yet cannot be closed: its name would come after the end.
    m_open.removeIf([this](const QHash<QString, Open>::iterator &it) {
        if (!it->request.persistent)
            return false;
        if (!it->inFlight)
            close(it->daemonId);
        return true;
    });
    m_quitting = true;
    flush();
}

void FreedesktopNotifications::flush()
{
    if (!m_connected)
        return;
    // The bus's calls go out from the thread of its connection, in the order they were made, and
    // that thread runs queued work in order too: once it has run a call queued behind ours, ours
    // have left. Its interface object lives there; where it does not, nothing can be waited for.
    QDBusConnectionInterface *bus = m_bus.interface();
    QThread *thread = bus ? bus->thread() : nullptr;
    if (!thread || thread == QThread::currentThread() || !thread->isRunning())
        return;
    QMetaObject::invokeMethod(
        bus, [] {}, Qt::BlockingQueuedConnection);
}

void FreedesktopNotifications::onActionInvoked(uint id, const QString &action, const QDBusMessage &message)
{
    handleAction(id, action, message.service());
}

void FreedesktopNotifications::onNotificationClosed(uint id, uint, const QDBusMessage &message)
{
    handleClosed(id, message.service());
}

void FreedesktopNotifications::handleAction(uint id, const QString &action, const QString &sender)
{
    if (id == 0 || sender.isEmpty() || sender != m_owner)
        return;
    for (auto it = m_open.cbegin(); it != m_open.cend(); ++it) {
        if (it->daemonId != id || it->owner != sender || it->withdrawn)
            continue;
        const NotificationRequest posted = it->request; // the handler may withdraw it
        respond(posted, action);
        return;
    }
}

void FreedesktopNotifications::handleClosed(uint id, const QString &sender)
{
    if (id == 0 || sender.isEmpty() || sender != m_owner)
        return;
    for (auto it = m_open.begin(); it != m_open.end(); ++it) {
        if (it->daemonId != id || it->owner != sender || it->inFlight)
            continue;
        m_open.erase(it);
        return;
    }
}

void FreedesktopNotifications::onOwnerChanged(const QString &, const QString &oldOwner, const QString &newOwner)
{
    m_owner = newOwner;
    // A new daemon may render differently; what the old one showed went with it.
    m_markup.reset();
    if (oldOwner.isEmpty())
        return;
    m_open.removeIf([&](const QHash<QString, Open>::iterator &it) { return !it->inFlight && it->owner == oldOwner; });
}
