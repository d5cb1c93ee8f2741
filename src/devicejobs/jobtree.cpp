#include "devicejobs/jobtree.h"

#include "devicejobs/processgroup.h"

#include <QMutex>
#include <QRecursiveMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace jobtree {

namespace {

// Written once, before anything reads it from another thread (setUpProcess, or the first marker).
char g_token[17] = {};
std::atomic<quint64> g_serial{0};

// Straight to the kernel: the C library's declarations of these are not usable from C++ here.
int openPidfd(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

void signalPidfd(int pidfd, int sig)
{
    ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0);
}

const char *token()
{
    static const bool made = [] {
        const quint64 value = QRandomGenerator::system()->generate64();
        static const char hex[] = "0123456789abcdef";
        for (int i = 0; i < 16; ++i)
            g_token[i] = hex[(value >> (4 * i)) & 0xF];
        return true;
    }();
    (void)made;
    return g_token;
}

// Recursive: a start that fails at once reports it from inside QProcess::start.
QRecursiveMutex &ownLock()
{
    static QRecursiveMutex lock;
    return lock;
}

QSet<qint64> &ownChildren()
{
    static QSet<qint64> pids;
    return pids;
}

// What /proc/<pid>/stat says of a process.
struct Stat {
    char state = 0;
    pid_t ppid = 0;
    pid_t pgid = 0;
};

// Reads at most cap bytes of a /proc file into out; false when it cannot be opened.
bool readProcFile(int procDir, const char *pidName, const char *file, std::string &out, size_t cap)
{
    std::string path = std::string(pidName) + '/' + file;
    const int fd = ::openat(procDir, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buffer[4096];
    while (out.size() < cap) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buffer, size_t(n));
    }
    ::close(fd);
    return true;
}

bool readStat(int procDir, const char *pidName, Stat &stat)
{
    std::string text;
    if (!readProcFile(procDir, pidName, "stat", text, 4096))
        return false;
    // "pid (comm) state ppid pgrp ...": comm may hold anything, so read after its last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return false;
    char state = 0;
    int ppid = 0;
    int pgid = 0;
    if (std::sscanf(text.c_str() + close + 2, "%c %d %d", &state, &ppid, &pgid) != 3)
        return false;
    stat = {state, pid_t(ppid), pid_t(pgid)};
    return true;
}

// Whether one of the NUL-separated entries of an environment is `entry` (or begins with it).
bool hasEntry(const std::string &environment, const std::string &entry, bool prefix)
{
    size_t at = 0;
    while (at < environment.size()) {
        size_t end = environment.find('\0', at);
        if (end == std::string::npos)
            end = environment.size();
        const size_t length = end - at;
        if ((prefix ? length >= entry.size() : length == entry.size())
            && environment.compare(at, entry.size(), entry) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

// Calls visit(pid, pidfd) for every live process of this user but this one that is in the group
// (when pgid > 1) or carries the entry. The pidfd (-1 where the kernel has none) was opened before
// the process was looked at, and the process had not ended when visit is called, so a signal sent
// through it never reaches a later process that got the same pid.
template <typename Visit>
void forEachMember(pid_t pgid, const std::string &entry, bool prefix, Visit visit)
{
    DIR *dir = ::opendir("/proc");
    if (!dir)
        return;
    const int procDir = ::dirfd(dir);
    const pid_t self = ::getpid();
    const uid_t uid = ::getuid();
    std::string environment;
    while (const dirent *e = ::readdir(dir)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 1 || *end != '\0' || pid == self)
            continue;
        struct stat info = {};
        if (::fstatat(procDir, e->d_name, &info, 0) != 0 || info.st_uid != uid)
            continue;
        const int pidfd = openPidfd(pid_t(pid));
        if (pidfd < 0 && errno == ESRCH)
            continue;
        Stat stat;
        bool member = false;
        if (readStat(procDir, e->d_name, stat) && stat.state != 'Z') {
            member = pgid > 1 && stat.pgid == pgid;
            if (!member && !entry.empty()
                && readProcFile(procDir, e->d_name, "environ", environment, 16 * 1024 * 1024))
                member = hasEntry(environment, entry, prefix);
        }
        if (member && pidfd >= 0) {
            pollfd ended = {pidfd, POLLIN, 0};
            member = ::poll(&ended, 1, 0) == 0;
        }
        if (member)
            visit(pid_t(pid), pidfd);
        if (pidfd >= 0)
            ::close(pidfd);
    }
    ::closedir(dir);
}

void sendTo(pid_t pid, int pidfd, int sig)
{
    if (pidfd >= 0)
        signalPidfd(pidfd, sig);
    else
        ::kill(pid, sig);
}

std::string entryOf(const QByteArray &marker)
{
    if (marker.isEmpty())
        return {};
    return std::string(markerVariable) + '=' + marker.toStdString();
}

// The watchdog: waits for the client's end (the pipe's last writer goes with it), then kills every
// process that carries one of the client's markers, round after round until none is found.
[[noreturn]] void watch(int pipeEnd, const std::string &prefix)
{
    ::prctl(PR_SET_NAME, "vantrel-watch", 0, 0, 0);
    ::setpgid(0, 0);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE})
        ::signal(sig, SIG_IGN);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2)
            ::close(null);
    }
    char byte = 0;
    while (true) {
        const ssize_t n = ::read(pipeEnd, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    for (int round = 0; round < 200; ++round) {
        int found = 0;
        forEachMember(0, prefix, true, [&](pid_t pid, int pidfd) {
            ++found;
            sendTo(pid, pidfd, SIGKILL);
        });
        if (found == 0)
            break;
        const timespec pause = {0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
    ::_exit(0);
}

int g_childPipe[2] = {-1, -1};
struct sigaction g_previousChild = {};

// Async-signal-safe: a byte into the pipe, then whatever handled SIGCHLD before (Qt's own, when it
// has one).
void onChildExit(int sig, siginfo_t *info, void *context)
{
    const int saved = errno;
    const char byte = 0;
    (void)!::write(g_childPipe[1], &byte, 1);
    errno = saved;
    if (g_previousChild.sa_flags & SA_SIGINFO) {
        if (g_previousChild.sa_sigaction)
            g_previousChild.sa_sigaction(sig, info, context);
    } else if (g_previousChild.sa_handler != SIG_DFL && g_previousChild.sa_handler != SIG_IGN) {
        g_previousChild.sa_handler(sig);
    }
}

} // namespace

void reapAdoptedOnChildExit(QObject *context)
{
    if (g_childPipe[0] >= 0 || !context)
        return;
    if (::pipe2(g_childPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_childPipe[0] = g_childPipe[1] = -1;
        return;
    }
    auto *notifier = new QSocketNotifier(g_childPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
        char bytes[64];
        while (::read(g_childPipe[0], bytes, sizeof bytes) > 0) {
        }
        reapAdopted();
    });
    struct sigaction action = {};
    action.sa_sigaction = &onChildExit;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &action, &g_previousChild);
}

void setUpProcess(bool watchdog)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Orphans of the jobs come back here rather than to init, so they are found and reaped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    const std::string prefix = std::string(markerVariable) + '=' + token() + '.';
    if (!watchdog)
        return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[1]);
        watch(fds[0], prefix);
    }
    ::close(fds[0]);
    // The write end stays open, unseen by children (close-on-exec), until this process ends.
    if (pid < 0)
        ::close(fds[1]);
}

QByteArray newMarker()
{
    return QByteArray(token()) + '.' + QByteArray::number(++g_serial);
}

QList<qint64> marked(const QByteArray &marker)
{
    QList<qint64> out;
    const std::string entry = entryOf(marker);
    if (entry.empty())
        return out;
    forEachMember(0, entry, false, [&](pid_t pid, int) { out.append(pid); });
    return out;
}

int signalMarked(const QByteArray &marker, int sig)
{
    int count = 0;
    const std::string entry = entryOf(marker);
    if (entry.empty())
        return 0;
    forEachMember(0, entry, false, [&](pid_t pid, int pidfd) {
        ++count;
        sendTo(pid, pidfd, sig);
    });
    return count;
}

void startOwn(QProcess &process)
{
    QMutexLocker locker(&ownLock());
    process.start();
    if (process.processId() > 0)
        ownChildren().insert(process.processId());
}

void forgetOwn(qint64 pid)
{
    if (pid <= 0)
        return;
    QMutexLocker locker(&ownLock());
    ownChildren().remove(pid);
}

void reapAdopted()
{
    QMutexLocker locker(&ownLock());
    DIR *dir = ::opendir("/proc");
    if (!dir)
        return;
    const int procDir = ::dirfd(dir);
    const pid_t self = ::getpid();
    const pid_t group = ::getpgrp();
    while (const dirent *e = ::readdir(dir)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 1 || *end != '\0' || pid == self)
            continue;
        Stat stat;
        if (!readStat(procDir, e->d_name, stat) || stat.state != 'Z' || stat.ppid != self || stat.pgid == group
            || ownChildren().contains(pid))
            continue;
        int status = 0;
        ::waitpid(pid_t(pid), &status, WNOHANG);
    }
    ::closedir(dir);
}

bool alive(qint64 pgid, const QByteArray &marker)
{
    bool any = false;
    const pid_t group = pgid > 1 && pgid != ::getpgrp() ? pid_t(pgid) : 0;
    if (group == 0 && marker.isEmpty())
        return false;
    forEachMember(group, entryOf(marker), false, [&](pid_t, int) { any = true; });
    return any;
}

void killNow(qint64 pgid, const QByteArray &marker, int maxMs)
{
    const pid_t group = pgid > 1 && pgid != ::getpgrp() ? pid_t(pgid) : 0;
    timespec start = {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    while (true) {
        int found = 0;
        processgroup::signal(group, SIGKILL);
        forEachMember(group, entryOf(marker), false, [&](pid_t pid, int pidfd) {
            ++found;
            sendTo(pid, pidfd, SIGKILL);
        });
        reapAdopted();
        if (found == 0)
            return;
        timespec now = {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000 >= maxMs)
            return;
        const timespec pause = {0, 2'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace jobtree
