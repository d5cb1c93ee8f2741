#include "devicejobs/processgroup.h"

#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace processgroup {

std::function<void()> childSetUp()
{
    return [parent = ::getpid()] {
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
        // A client that dies takes its children along; one that died before this line was reached
        // has left the child to another parent already.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (::getppid() != parent)
            ::_exit(127);
    };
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
