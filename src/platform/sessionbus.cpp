#include "platform/sessionbus.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QThreadPool>

#include <utility>
#include <vector>

#include <sys/stat.h>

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
    // Whether a bus was there to connect to: else the answer is a connection that never was.
    bool present = false;
    std::vector<Waiting> waiting;
};

State &state()
{
    static State s;
    return s;
}

QDBusConnection none()
{
    return QDBusConnection(QString());
}

QDBusConnection answer()
{
    return state().present ? QDBusConnection::sessionBus() : none();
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
        ready(answer());
        return;
    }
    s.waiting.push_back({context, std::move(ready)});
    if (std::exchange(s.connecting, true))
        return;
    s.present = available();
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        deliver(answer());
        return;
    }
    if (!s.present) {
        // Nothing to wait on, but the answer keeps its turn, as it would after a worker.
        QMetaObject::invokeMethod(
            app, [] { deliver(none()); }, Qt::QueuedConnection);
        return;
    }
    // The application waits for the global pool before it goes, so it is still there when the
    // worker posts back; a result posted to it after that is dropped with it.
    QThreadPool::globalInstance()->start([app] {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        QMetaObject::invokeMethod(
            app, [bus] { deliver(bus); }, Qt::QueuedConnection);
    });
}

bool sessionbus::available()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return false;
    struct stat info {};
    return ::stat(QFile::encodeName(runtime + QStringLiteral("/bus")).constData(), &info) == 0
           && S_ISSOCK(info.st_mode);
}
