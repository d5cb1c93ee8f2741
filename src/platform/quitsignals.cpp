#include "platform/quitsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace quitsignals {

namespace {

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_asked = 0;

// Async-signal-safe only: a byte into the pipe, or the signal's own default on a repeat.
void onSignal(int sig)
{
    if (g_asked) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    g_asked = 1;
    const int saved = errno;
    const char byte = char(sig);
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void install()
{
    if (g_pipe[0] >= 0 || !QCoreApplication::instance())
        return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [] {
        char bytes[16];
        while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
        }
        // exit(), not quit(): no window gets a say, every event loop returns.
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

} // namespace quitsignals
