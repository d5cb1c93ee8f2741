#pragma once
// Desktop notifications with categories and actions. The app keeps one table of categories, each
// with its actions and the handler that takes the user's answers to its notifications; the
// device jobs and the inbox add theirs. A notification is addressed by a string identifier of
// ours: posting an identifier again replaces what it showed, withdrawing it removes it.
//
// The Linux backend speaks org.freedesktop.Notifications over the session bus. Every call is
// asynchronous with a short time-out, so a missing or hung daemon never holds anything up; without
// a bus nothing is shown and nothing fails. An answer counts only when it comes from the current
// owner of the daemon's name, for a notification this process posted and that is still open; its
// category and item come from our own table, never from the signal. When the application quits,
// the persistent notifications it shows are closed, since nobody is left to take their answers.

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <optional>

class QDBusMessage;
class QDBusPendingCallWatcher;

struct NotificationAction {
    QString id;
    QString title;
    bool destructive = false;
};

struct NotificationCategory {
    QString id;
    QList<NotificationAction> actions;
};

struct NotificationRequest {
    QString identifier; // ours; a repeated one replaces
    QString title;
    QString body; // plain text
    QString category;
    std::optional<QString> itemId; // what the answer is about (the user info's "id")
    bool sound = true;
    // Shown until the user answers, it is withdrawn or the application quits, for a question that
    // waits on the user; otherwise the desktop's own time-out applies.
    bool persistent = false;
    // The ids of its category's actions this notification offers, in the category's order; none:
    // all of them. An answer with an action outside the ids given is dropped.
    std::optional<QStringList> actions;

    friend bool operator==(const NotificationRequest &, const NotificationRequest &) = default;
};

struct NotificationResponse {
    QString category;
    QString identifier;
    std::optional<QString> itemId;
    QString action; // one of the category's action ids, or "default" for a click on the body
};

// Longest title and body a notification carries, in user-perceived characters.
inline constexpr int notificationTextLimit = 240;
// At most `limit` user-perceived characters of `text`, never cut inside one. Reads only as much
// of a long text as the cut needs.
QString notificationText(const QString &text, int limit = notificationTextLimit);

class Notifications : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const NotificationResponse &)>;

    using QObject::QObject;

    // Adds the category, or replaces the one with its id; the others stay. The handler takes the
    // answers to its notifications on the GUI thread while context lives.
    void setCategory(const NotificationCategory &category, QObject *context, Handler handler);
    std::optional<NotificationCategory> category(const QString &id) const;
    QStringList categoryIds() const;
    // The actions a posted notification shows: those of its category it offers.
    QList<NotificationAction> offeredActions(const NotificationRequest &request) const;

    // Shows the notification now, replacing one with the same identifier. Returns at once.
    virtual void post(const NotificationRequest &request) = 0;
    // Removes the notification of that identifier, if it is still shown. Returns at once.
    virtual void withdraw(const QString &identifier) = 0;
    // Whether the app is the one the user works in (its window is active).
    virtual bool isAppActive() const;

    // The backend for this desktop.
    static Notifications *create(QObject *parent = nullptr);

protected:
    // A backend hands over an answer to a notification it posted, as its own table recorded it;
    // an action outside those the notification offers is dropped.
    void respond(const NotificationRequest &posted, const QString &action);

private:
    struct Entry {
        NotificationCategory category;
        QPointer<QObject> context;
        Handler handler;
    };
    QHash<QString, Entry> m_categories;
    QStringList m_order;
};

class FreedesktopNotifications : public Notifications {
    Q_OBJECT
public:
    // On the session bus, joined when the first notification is posted (and never where there is
    // no bus): until then the app has no bus connection of its own to make.
    explicit FreedesktopNotifications(QObject *parent = nullptr);
    // On this connection from the start.
    FreedesktopNotifications(const QDBusConnection &bus, QObject *parent = nullptr);

    void post(const NotificationRequest &request) override;
    void withdraw(const QString &identifier) override;

    static constexpr const char *service = "org.freedesktop.Notifications";
    static constexpr const char *path = "/org/freedesktop/Notifications";
    static constexpr const char *interface = "org.freedesktop.Notifications";
    // No call to the daemon waits longer than this.
    static constexpr int callTimeoutMs = 3000;

    // The identifiers shown now (posted, not closed or withdrawn).
    QStringList openIdentifiers() const;
    // The unique bus name of the daemon we take answers from; empty while unknown.
    QString owner() const { return m_owner; }
    // The daemon's id for a notification shown now; 0 until the daemon has answered.
    uint daemonId(const QString &identifier) const { return m_open.value(identifier).daemonId; }

    // An ActionInvoked signal as the bus delivered it: obeyed only from the owner, for an id we
    // posted that is still open.
    void handleAction(uint id, const QString &action, const QString &sender);
    void handleClosed(uint id, const QString &sender);

    // Text for a daemon that renders body markup.
    static QString escapedBody(const QString &text);

private slots:
    void onActionInvoked(uint id, const QString &action, const QDBusMessage &message);
    void onNotificationClosed(uint id, uint reason, const QDBusMessage &message);
    void onOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    struct Open {
        NotificationRequest request;
        quint64 generation = 0;
        uint daemonId = 0;      // 0 until the daemon has named it
        QString owner;          // the daemon that showed it
        bool inFlight = false;  // a Notify call has not answered yet
        bool dirty = false;     // posted again meanwhile
        bool withdrawn = false; // withdrawn meanwhile
    };

    // The application quits (aboutToQuit): closes every persistent notification shown now and
    // posts nothing more. Each close is handed to the bus before this returns, and so is any
    // withdrawal after it, since a call still queued when the process ends never leaves.
    void closeForQuit();
    void join();
    void attach();
    void send(const QString &identifier);
    void askCapabilities();
    void close(uint daemonId);
    // Returns once the calls made so far have gone from this thread to the bus; at once where
    // that cannot be known.
    void flush();

    QDBusConnection m_bus;
    bool m_connected = false;
    bool m_lazy = false;    // the bus is joined on the first post
    bool m_joining = false; // asked for the bus, not answered yet
    QHash<QString, Open> m_open;
    quint64 m_generation = 0;
    QString m_owner;
    std::optional<bool> m_markup; // whether the daemon renders body markup
    bool m_askingCapabilities = false;
    QStringList m_waiting; // identifiers posted before the capabilities were known
    bool m_quitting = false;
};
