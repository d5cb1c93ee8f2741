#pragma once
// The one observer that keeps the home-screen widget's copies in the app group in step with the
// session, so the store's setters stay plain: the snapshot is rebuilt after every assignment of
// the needs or the bots (written only when it differs from the last one), the cookie is shared
// after every boot that ends ready, and both go at a local reset.

#include "session/widgetsnapshot.h"

#include <QObject>

#include <optional>

class Session;

class WidgetSync : public QObject {
    Q_OBJECT
public:
    // Follows `session`, which owns it.
    explicit WidgetSync(Session *session);

    const std::optional<WidgetSnapshot> &lastSnapshot() const { return m_last; }
    // Rebuilds the snapshot from the session and writes it when it changed.
    void publish();

private:
    void shareCookie();
    void clear();

    Session *m_session;
    std::optional<WidgetSnapshot> m_last;
};
