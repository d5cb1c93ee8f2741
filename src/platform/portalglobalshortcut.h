#pragma once
// The global shortcut held by the desktop portal (org.freedesktop.portal.GlobalShortcuts), and the
// front that picks it or the X11 grab at run time.
//
// The portal keeps shortcuts in sessions: one session holds our one shortcut, "quick-ask", with the
// chosen chord as its preferred trigger. A new choice closes that session and opens another; "off"
// only closes it. The portal answers each call later, through a Request object whose path we work
// out and listen on before calling, so no answer can come before we listen. Every signal counts only
// from the unique name that owns the portal's name now, and an activation only for the session that
// is live now and for our shortcut's id; an answer to a request that a newer choice has overtaken is
// dropped, and a session it made is closed again. Nothing here waits on the bus.

#include "platform/globalshortcut.h"
#include "platform/quickaskhotkey.h"

#include <QDBusConnection>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

class QDBusMessage;
class QDBusObjectPath;
class QDBusPendingCallWatcher;

class PortalGlobalShortcut : public GlobalShortcut {
    Q_OBJECT
public:
    // On `bus`, talking to the portal whose unique name is `owner` (the one that answered the probe).
    PortalGlobalShortcut(const QDBusConnection &bus, const QString &owner, QObject *parent = nullptr);
    ~PortalGlobalShortcut() override;

    // Asks for a session holding the choice's chord, after closing the one held before; returns at
    // once, true unless the portal has gone. "off" and unknown ids only close.
    bool bind(const QString &choice) override;
    QString backend() const override { return QStringLiteral("portal"); }
    // Not after the user declined: asking again would only ask them again.
    bool mayRetry() const override { return refused() && !m_declined; }

    // The live session's handle; empty while there is none.
    QString session() const { return m_session; }
    QString owner() const { return m_owner; }

    static constexpr const char *service = "org.freedesktop.portal.Desktop";
    static constexpr const char *path = "/org/freedesktop/portal/desktop";
    static constexpr const char *interface = "org.freedesktop.portal.GlobalShortcuts";
    static constexpr const char *shortcutId = "quick-ask";

    // A choice's chord in the desktop's shortcut notation ("ALT+SHIFT+space").
    static QString trigger(const QuickAskHotkey::Choice &choice);
    // Where the portal puts the Request (or Session) object of a call: the caller's unique name
    // without its ':' and with '.' as '_', then the token.
    static QString requestPath(const QString &uniqueName, const QString &token);
    static QString sessionPath(const QString &uniqueName, const QString &token);

private slots:
    void onResponse(uint response, const QVariantMap &results, const QDBusMessage &message);
    void onActivated(const QDBusObjectPath &session, const QString &id, qulonglong timestamp,
                     const QVariantMap &options, const QDBusMessage &message);
    void onSessionClosed(const QDBusMessage &message);

private:
    enum class Kind { CreateSession, BindShortcuts };
    struct Request {
        QString path;
        Kind kind;
        quint64 generation;
        QString choice;
    };

    void createSession();
    void bindShortcuts();
    void closeSession();
    void onOwnerChanged(const QString &newOwner);
    void onCallFinished(const QString &requestPath, QDBusPendingCallWatcher *watcher);
    void track(Request request);
    void forget(std::vector<Request>::iterator it);
    void forgetAll();

    QDBusConnection m_bus;
    QString m_owner;
    QString m_unique;        // our own unique name, which request paths are made of
    QString m_choice;        // the row's id we want bound; empty for none
    QString m_session;       // live session handle
    bool m_declined = false; // the user said no to the current choice
    quint64 m_generation = 0;
    std::vector<Request> m_requests; // in flight, oldest first
};

// What GlobalShortcut::create() gives: the local shortcut (the X11 grab, or nothing) at once, and
// the portal in its place once the session bus says the portal offers GlobalShortcuts. The choice
// given meanwhile carries over. Without a bus or without the portal the local one stays. Where the
// portal refuses the chord and a local one can hold chords (an X11 session), the local one takes
// over for good.
class DesktopGlobalShortcut : public GlobalShortcut {
    Q_OBJECT
public:
    using Factory = std::function<GlobalShortcut *(QObject *parent)>;

    // On the session bus, asked for without waiting.
    explicit DesktopGlobalShortcut(Factory local, QObject *parent = nullptr);
    DesktopGlobalShortcut(const QDBusConnection &bus, Factory local, QObject *parent = nullptr);

    bool bind(const QString &choice) override;
    QString backend() const override;
    bool mayRetry() const override;

    bool probed() const { return m_probed; }
    GlobalShortcut *current() const { return m_current; }

signals:
    // The probe has ended; backend() says what it chose.
    void probeFinished();

private:
    void adopt(GlobalShortcut *shortcut);
    void follow();
    void fallBack();
    void probe(const QDBusConnection &bus);
    void onProbed(const QDBusConnection &bus, QDBusPendingCallWatcher *watcher);

    Factory m_local;
    QPointer<GlobalShortcut> m_current;
    std::optional<QString> m_wanted;
    bool m_probed = false;
};
