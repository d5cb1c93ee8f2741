#pragma once
// The session bus for the desktop backends. Connecting to it waits on the bus daemon (and,
// where there is none, on the attempt failing) on the calling thread, so the connection is
// made once on a worker thread and handed to whoever asked for it on the GUI thread.

#include <QDBusConnection>

#include <functional>

class QObject;

namespace sessionbus {

// Call on the GUI thread. Calls `ready` on the GUI thread with the session bus (not connected
// where there is none): at once when it has been connected before, otherwise once the worker
// has connected; not at all when `context` is gone by then. Where the process has no bus to
// reach (see available()), no connection is tried: the answer, not connected, comes from the
// event loop.
void whenReady(QObject *context, std::function<void(const QDBusConnection &bus)> ready);

// Whether there is a session bus to try: its address is in the environment
// (DBUS_SESSION_BUS_ADDRESS), or one listens in the user's runtime folder, where the D-Bus library
// looks without an address.
bool available();

} // namespace sessionbus
