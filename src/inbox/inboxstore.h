#pragma once
// The application-lifetime store of the inbox. Its start opens the board stream of the signed-in
// phase, after loading the needs; every change of the needs runs one scan, which announces the
// needs that are new since the last look as desktop notifications the user can act on. The
// approvals among them are taken back as the signed-in phase ends: when sign-out begins, or the
// phase leaves `ready`. It also keeps the launcher badge showing the needs count.

#include "platform/boundtask.h"
#include "platform/notifications.h"
#include "session/session.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

#include <QCoroTask>

class InboxStore : public QObject {
    Q_OBJECT
public:
    // One notification to post, as a scan builds it.
    struct Banner {
        QString id; // the need's id; empty when the item has none (never posted)
        QString title;
        QString body;
        std::optional<QString> category; // "INBOX_TOOL", "INBOX_ACCESS" or none (no buttons)
        std::optional<QString> bot;      // the key for muting
        bool approval = false;           // a tool approval or an access request: stays until answered

        friend bool operator==(const Banner &, const Banner &) = default;
    };

    static constexpr const char *toolCategory = "INBOX_TOOL";
    static constexpr const char *accessCategory = "INBOX_ACCESS";
    static constexpr const char *approveAction = "INBOX_APPROVE";
    static constexpr const char *denyAction = "INBOX_DENY";
    // Longest title and body posted, in user-perceived characters.
    static constexpr int textLimit = 240;

    explicit InboxStore(Session *session, QObject *parent = nullptr);

    // Where the notifications go; none posts nothing. Registers the inbox's categories.
    void setNotifications(Notifications *notifications);
    // The clock the quiet hours are read against (tests); the local time by default.
    void setClock(std::function<QTime()> clock) { m_clock = std::move(clock); }

    // Run on every change of the session's phase. Outside `ready` it clears the badge and returns
    // at once. In `ready` it loads the needs, then runs the board stream and returns when that
    // ends: when the phase changes, when start() runs again, or when the store goes.
    QCoro::Task<> start();
    // Ends the run of the last start (its board stream) and leaves the badge as it is: the app
    // calls it when no window is left to follow the board for.
    void stop();

    // Builds the banners of the needs and posts those that are new since the last scan, allowed
    // by the switches and the muted bots, outside quiet hours, while the app is not the one in
    // use (its window shows them already) and not signing out. The first look posts nothing.
    void scan();
    // The ids of the last scan's banners; none before the first look.
    const std::optional<QSet<QString>> &seen() const { return m_seen; }

    // The banners of the current needs: tool approvals, access requests, mentions.
    QList<Banner> banners() const;
    static std::optional<QString> botID(const JSON &item);
    QString botName(const JSON &item) const;

    // The two categories, "INBOX_TOOL" first.
    static QList<NotificationCategory> categories();
    // An answer to one of our notifications: false when the category is not the inbox's; else
    // true, deciding the need for "INBOX_APPROVE" or "INBOX_DENY".
    bool handleResponse(const QString &category, const std::optional<QString> &needId, const QString &action);
    // Posts the decision, then reloads the needs once. Failures change nothing here: the reload
    // shows what the service holds.
    BoundTask decide(bool toolApproval, QString needId, bool approve);
    // The request of a banner as posted.
    NotificationRequest request(const Banner &banner) const;

    // Shows the needs count on the badge while the "notify.badge" switch is on; else removes it.
    void updateDockBadge();

    // The notification preferences (one implementation with the device jobs').
    static bool defaultsBool(const QString &key);
    bool isQuietHours() const;
    static bool isMuted(const std::optional<QString> &botId);

    // At most `limit` user-perceived characters of `text`, never cut inside one.
    static QString cut(const QString &text, int limit = textLimit);

private:
    void post(const QList<Banner> &banners);
    void registerCategories();
    QList<Banner> decidableBanners() const; // tool approvals, then access requests
    QList<Banner> mentionBanners() const;
    void withdrawGone(const QSet<QString> &ids);

    QPointer<Session> m_session;
    QPointer<Notifications> m_notifications;
    QPointer<QObject> m_run; // owns the board stream of the current start
    std::optional<QSet<QString>> m_seen;
    // Approvals posted and still on screen: they stay until answered, so one whose need went
    // elsewhere (decided in the app, by a teammate) is taken back.
    QSet<QString> m_lasting;
    // Sign-out has begun; cleared by the phase change that ends it.
    bool m_signingOut = false;
    bool m_observing = false;
    std::function<QTime()> m_clock;
};
