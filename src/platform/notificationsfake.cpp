#include "platform/notificationsfake.h"

void FakeNotifications::post(const NotificationRequest &request)
{
    m_posts.append(request);
    m_shown.removeIf([&](const NotificationRequest &r) { return r.identifier == request.identifier; });
    m_shown.append(request);
}

void FakeNotifications::withdraw(const QString &identifier)
{
    if (m_shown.removeIf([&](const NotificationRequest &r) { return r.identifier == identifier; }) > 0)
        m_withdrawals.append(identifier);
}

std::optional<NotificationRequest> FakeNotifications::shown(const QString &identifier) const
{
    for (const NotificationRequest &r : m_shown)
        if (r.identifier == identifier)
            return r;
    return std::nullopt;
}

QStringList FakeNotifications::shownIdentifiers() const
{
    QStringList out;
    for (const NotificationRequest &r : m_shown)
        out.append(r.identifier);
    return out;
}

void FakeNotifications::clear()
{
    m_posts.clear();
    m_withdrawals.clear();
}

bool FakeNotifications::answer(const QString &identifier, const QString &action)
{
    const std::optional<NotificationRequest> request = shown(identifier);
    if (!request)
        return false;
    respond(*request, action);
    return true;
}
