#include "devicejobs/processgroup.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace processgroup {

void setUpChild()
{
    ::setpgid(0, 0);
    // Ignored signals and the mask survive exec; a shell that inherits an ignored SIGPIPE or a
    // blocked SIGTERM would not end as it should.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (const int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD})
        ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

bool alive(qint64 pgid)
{
    if (pgid <= 1)
        return false;
    return ::kill(-pid_t(pgid), 0) == 0 || errno == EPERM;
}

void signal(qint64 pgid, int sig)
{
    if (pgid <= 1 || pgid == qint64(::getpgrp()))
        return;
    ::kill(-pid_t(pgid), sig);
}

} // namespace processgroup
