#include "platform/sessionbus.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <utility>
#include <vector>

namespace {

struct Waiting {
    QPointer<QObject> context;
    std::function<void(const QDBusConnection &)> ready;
};

// Touched on the GUI thread only. The connection itself is not kept here: once made, Qt hands
// it out again at once, and a static copy would outlive Qt's D-Bus machinery at exit.
struct State {
    bool connected = false;
    bool connecting = false;
    std::vector<Waiting> waiting;
};

State &state()
{
    static State s;
    return s;
}

void deliver(const QDBusConnection &bus)
{
    State &s = state();
    s.connected = true;
    s.connecting = false;
    for (Waiting &w : std::exchange(s.waiting, {})) {
        if (w.context)
            w.ready(bus);
    }
}

} // namespace

void sessionbus::whenReady(QObject *context, std::function<void(const QDBusConnection &bus)> ready)
{
    State &s = state();
    if (s.connected) {
        ready(QDBusConnection::sessionBus());
        return;
    }
    s.waiting.push_back({context, std::move(ready)});
    if (std::exchange(s.connecting, true))
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        deliver(QDBusConnection::sessionBus());
        return;
    }
    // The application waits for the global pool before it goes, so it is still there when the
    // worker posts back; a result posted to it after that is dropped with it.
    QThreadPool::globalInstance()->start([app] {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        QMetaObject::invokeMethod(app, [bus] { deliver(bus); }, Qt::QueuedConnection);
    });
}
