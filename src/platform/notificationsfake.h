#pragma once
// A stand-in for the desktop's notifications: records what the code under test posts and
// withdraws, lets a test answer a notification as the user would, and says whether the app is
// active as the test sets it.

#include "platform/notifications.h"

#include <QList>
#include <QStringList>

class FakeNotifications : public Notifications {
    Q_OBJECT
public:
    using Notifications::Notifications;

    void post(const NotificationRequest &request) override;
    void withdraw(const QString &identifier) override;
    bool isAppActive() const override { return m_active; }

    void setAppActive(bool active) { m_active = active; }

    // Every post, in order, and every withdrawal of a shown notification.
    const QList<NotificationRequest> &posts() const { return m_posts; }
    const QStringList &withdrawals() const { return m_withdrawals; }
    // What is shown now, by identifier.
    std::optional<NotificationRequest> shown(const QString &identifier) const;
    QStringList shownIdentifiers() const;
    void clear();

    // The user presses an action (or the body: "default") of a notification that is shown; false
    // when it is not.
    bool answer(const QString &identifier, const QString &action);

private:
    bool m_active = false;
    QList<NotificationRequest> m_posts;
    QStringList m_withdrawals;
    QList<NotificationRequest> m_shown;
};
