#include "devicejobs/jobtree.h"

#include "devicejobs/processgroup.h"

#include <QMutex>
#include <QRecursiveMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QHash>
#include <QSet>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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

// Closes every descriptor from `from` to `to`, both included.
void closeRange(int from, int to)
{
    if (from > to)
        return;
    if (::syscall(SYS_close_range, unsigned(from), unsigned(to), 0U) == 0)
        return;
    // A kernel without close_range: the descriptors this process may have.
    const long open = ::sysconf(_SC_OPEN_MAX);
    const int last = std::min(to, open > 0 ? int(std::min<long>(open, 1 << 20)) - 1 : 1023);
    for (int fd = from; fd <= last; ++fd)
        ::close(fd);
}

// Every descriptor but `a` and `b` (-1: none).
void closeAllBut(int a, int b)
{
    const int low = b < 0 ? a : std::min(a, b);
    const int high = std::max(a, b);
    closeRange(0, low - 1);
    closeRange(low + 1, high - 1);
    closeRange(high + 1, INT_MAX);
}

// The descriptor itself, or a copy of it above the standard three, which the watchdog points at
// /dev/null (a client started without them got one of their numbers for its own).
int aboveStandard(int fd)
{
    return fd > 2 ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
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
    unsigned long long start = 0; // clock ticks after boot: with the pid, names one process
};

// Reads what is left of fd, up to about cap bytes, into out.
void readUpTo(int fd, std::string &out, size_t cap)
{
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
}

// Reads at most cap bytes of a /proc file into out; false when it cannot be opened.
bool readProcFile(int procDir, const char *pidName, const char *file, std::string &out, size_t cap)
{
    std::string path = std::string(pidName) + '/' + file;
    const int fd = ::openat(procDir, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    readUpTo(fd, out, cap);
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
    unsigned long long start = 0;
    if (std::sscanf(text.c_str() + close + 2,
                    "%c %d %d %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu", &state, &ppid,
                    &pgid, &start)
        != 4)
        return false;
    stat = {state, pid_t(ppid), pid_t(pgid), start};
    return true;
}

// The start of a process, 0 when there is none with that pid.
unsigned long long startOf(int procDir, pid_t pid)
{
    const std::string name = std::to_string(pid);
    Stat stat;
    return readStat(procDir, name.c_str(), stat) ? stat.start : 0;
}

unsigned long long startOf(pid_t pid)
{
    const int procDir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procDir < 0)
        return 0;
    const unsigned long long start = startOf(procDir, pid);
    ::close(procDir);
    return start;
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

// Calls visit(pid, pidfd) for every live process of this user but this one for which
// isMember(procDir, name, stat) holds. The pidfd (-1 where the kernel has none) was opened before
// the process was looked at, and the process had not ended when visit is called, so a signal sent
// through it never reaches a later process that got the same pid.
template <typename IsMember, typename Visit>
void forEachProcess(IsMember isMember, Visit visit)
{
    DIR *dir = ::opendir("/proc");
    if (!dir)
        return;
    const int procDir = ::dirfd(dir);
    const pid_t self = ::getpid();
    const uid_t uid = ::getuid();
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
        bool member = readStat(procDir, e->d_name, stat) && stat.state != 'Z' && isMember(procDir, e->d_name, stat);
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

// Whether the environment of the process holds one of the entries (as a prefix, with `prefix`).
bool carriesOneOf(int procDir, const char *pidName, const std::vector<std::string> &entries, bool prefix)
{
    if (entries.empty())
        return false;
    std::string environment;
    if (!readProcFile(procDir, pidName, "environ", environment, 16 * 1024 * 1024))
        return false;
    for (const std::string &entry : entries)
        if (hasEntry(environment, entry, prefix))
            return true;
    return false;
}

// The processes in the group (when pgid > 1) or carrying the entry.
template <typename Visit>
void forEachMember(pid_t pgid, const std::string &entry, bool prefix, Visit visit)
{
    std::vector<std::string> entries;
    if (!entry.empty())
        entries.push_back(entry);
    forEachProcess(
        [&](int procDir, const char *name, const Stat &stat) {
        return (pgid > 1 && stat.pgid == pgid) || carriesOneOf(procDir, name, entries, prefix);
        },
        visit);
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

// ---- The watchdog -------------------------------------------------------------------------------

// The watchdog's name, in place of the client's: what looks for the client by name must not find
// the process that cleans up after it.
constexpr char watchdogName[] = "job-watchdog";

// One note from the client to the watchdog: a single write smaller than PIPE_BUF, so notes written
// by several threads never interleave.
struct Note {
    char kind = 0; // 'G'/'g' a group watched/no longer, 'P'/'p' an adopted pid, 'C'/'c' a cgroup
    qint32 id = 0;
    quint64 start = 0;
    char path[240] = {};
};
static_assert(sizeof(Note) <= PIPE_BUF);

// A job's process group, by its leader. Once the leader is gone the group's number may be another
// group's: a member that began before `until` (while the group was on record as the job's) ties it
// to the job, since a group's number goes to another only once the group is empty.
struct Group {
    pid_t leader = 0;
    unsigned long long start = 0; // the leader's; 0 when it was gone when told of
    unsigned long long until = 0; // boot-clock ticks; 0: no member's start ties the group
    bool operator==(const Group &other) const { return leader == other.leader && start == other.start; }
};

// What one client's watchdog would end. Bounded: a client runs a handful of jobs at a time.
struct Watched {
    static constexpr size_t cap = 1024;
    unsigned long long clientStart = 0;
    pid_t client = 0;
    std::string boot;                  // the boot the record was written in; empty when it does not say
    unsigned long long written = 0;    // when, in boot-clock ticks; 0 when it does not say
    std::vector<std::string> prefixes; // "VANTREL_JOB=<token>."
    std::vector<Group> groups;
    std::vector<std::pair<pid_t, unsigned long long>> pids;
    std::vector<std::string> cgroups;
};

// Now, in the clock ticks after boot in which /proc/<pid>/stat gives a process's start.
unsigned long long bootTicks()
{
    timespec now = {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (hz <= 0)
        return 0;
    return (unsigned long long)now.tv_sec * (unsigned long long)hz
           + (unsigned long long)now.tv_nsec / (1'000'000'000ULL / (unsigned long long)hz);
}

bool isBootId(const std::string &text)
{
    if (text.empty() || text.size() > 64)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'))
            return false;
    return true;
}

// This boot's id: the pids and starts of a record from before a reboot name other processes now.
const std::string &bootId()
{
    static const std::string id = [] {
        std::string text;
        const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            readUpTo(fd, text, 128);
            ::close(fd);
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return isBootId(text) ? text : std::string();
    }();
    return id;
}

template <typename T>
void addOnce(std::vector<T> &list, const T &item)
{
    for (const T &each : list)
        if (each == item)
            return;
    if (list.size() < Watched::cap)
        list.push_back(item);
}

template <typename T>
void removeFrom(std::vector<T> &list, const T &item)
{
    std::erase(list, item);
}

bool isToken(const std::string &text)
{
    if (text.size() != 16)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// A cgroup path as the client sends it: absolute, a job's scope, nothing that climbs out.
bool isJobCgroup(const std::string &path)
{
    if (path.empty() || path.front() != '/' || path.size() > 200 || path.find("/..") != std::string::npos
        || path.find("//") != std::string::npos)
        return false;
    const std::string leaf = path.substr(path.rfind('/') + 1);
    return leaf.rfind("vantrel-job-", 0) == 0 && leaf.size() > 6 && leaf.compare(leaf.size() - 6, 6, ".scope") == 0;
}

void apply(Watched &watched, const Note &note)
{
    const std::pair<pid_t, unsigned long long> process{pid_t(note.id), note.start};
    switch (note.kind) {
    case 'G':
        if (note.id > 1)
            addOnce(watched.groups, Group{pid_t(note.id), note.start, 0});
        break;
    case 'g':
        std::erase_if(watched.groups, [&](const Group &group) { return group.leader == pid_t(note.id); });
        break;
    case 'P':
        if (note.id > 1)
            addOnce(watched.pids, process);
        break;
    case 'p':
        removeFrom(watched.pids, process);
        break;
    case 'C':
    case 'c': {
        const std::string path(note.path, strnlen(note.path, sizeof note.path));
        if (!isJobCgroup(path))
            break;
        if (note.kind == 'C')
            addOnce(watched.cgroups, path);
        else
            removeFrom(watched.cgroups, path);
        break;
    }
    default:
        break;
    }
}

std::string recordText(const Watched &watched)
{
    std::string text = "client " + std::to_string(watched.client) + ' ' + std::to_string(watched.clientStart) + '\n';
    if (!watched.boot.empty())
        text += "boot " + watched.boot + '\n';
    text += "time " + std::to_string(watched.written) + '\n';
    for (const std::string &prefix : watched.prefixes)
        text += "token " + prefix.substr(sizeof markerVariable, 16) + '\n';
    for (const Group &group : watched.groups)
        text += "group " + std::to_string(group.leader) + ' ' + std::to_string(group.start) + '\n';
    for (const auto &[pid, start] : watched.pids)
        text += "pid " + std::to_string(pid) + ' ' + std::to_string(start) + '\n';
    for (const std::string &path : watched.cgroups)
        text += "cgroup " + path + '\n';
    return text;
}

// The record's lines; what is not understood is left out.
Watched parseRecord(const std::string &text)
{
    Watched watched;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        char word[16] = {};
        char value[241] = {};
        long long id = 0;
        unsigned long long start = 0;
        if (std::sscanf(line.c_str(), "%15s %lld %llu", word, &id, &start) == 3 && id > 1 && id <= INT_MAX) {
            const std::pair<pid_t, unsigned long long> process{pid_t(id), start};
            if (std::strcmp(word, "client") == 0) {
                watched.client = pid_t(id);
                watched.clientStart = start;
            } else if (std::strcmp(word, "group") == 0) {
                addOnce(watched.groups, Group{pid_t(id), start, 0});
            } else if (std::strcmp(word, "pid") == 0) {
                addOnce(watched.pids, process);
            }
        } else if (std::sscanf(line.c_str(), "%15s %240s", word, value) == 2) {
            if (std::strcmp(word, "token") == 0 && isToken(value))
                addOnce(watched.prefixes, std::string(markerVariable) + '=' + value + '.');
            else if (std::strcmp(word, "cgroup") == 0 && isJobCgroup(value))
                addOnce(watched.cgroups, std::string(value));
            else if (std::strcmp(word, "boot") == 0 && isBootId(value))
                watched.boot = value;
            else if (std::strcmp(word, "time") == 0 && value[0] >= '0' && value[0] <= '9')
                watched.written = std::strtoull(value, nullptr, 10);
        }
    }
    // A record that does not say when it was written ties no leaderless group to its job.
    for (Group &group : watched.groups)
        group.until = watched.written;
    return watched;
}

std::string absoluteVariable(const char *name)
{
    const char *value = ::getenv(name);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

// The folder of the records: "vantrel" in the runtime folder, or where there is none, in the
// user's state folder; empty without either. With the folders below the state folder that are
// to be made, from the outermost.
std::string recordFolderPath(std::vector<std::string> *toMake = nullptr)
{
    if (const std::string runtime = absoluteVariable("XDG_RUNTIME_DIR"); !runtime.empty())
        return runtime + "/vantrel";
    std::string state = absoluteVariable("XDG_STATE_HOME");
    if (state.empty()) {
        const std::string home = absoluteVariable("HOME");
        if (home.empty())
            return {};
        if (toMake)
            toMake->push_back(home + "/.local");
        state = home + "/.local/state";
    }
    if (toMake)
        toMake->push_back(state);
    return state + "/vantrel";
}

// The records' folder, made when missing: -1 unless it is a folder of this user's, no link, that
// nobody else may enter.
int openRecordFolder()
{
    std::vector<std::string> folders;
    const std::string path = recordFolderPath(&folders);
    if (path.empty())
        return -1;
    for (const std::string &folder : folders)
        ::mkdir(folder.c_str(), 0700);
    ::mkdir(path.c_str(), 0700);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info = {};
    // One that others may enter is not made private and trusted: what they may have put in it
    // would name what to kill.
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string recordName(pid_t client, unsigned long long start)
{
    return "client-" + std::to_string(client) + '-' + std::to_string(start);
}

// Written whole, then renamed over the last one, so a reader never sees half of it.
void writeRecord(int folder, const std::string &name, const std::string &text)
{
    const std::string temporary = name + ".tmp";
    int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        ::unlinkat(folder, temporary.c_str(), 0);
        fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0)
        return;
    ::fchmod(fd, 0600);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    ::close(fd);
    if (done == text.size())
        ::renameat(folder, temporary.c_str(), folder, name.c_str());
    else
        ::unlinkat(folder, temporary.c_str(), 0);
}

// Reads a record of at most 64 KiB: this user's own regular file, no link.
bool readRecord(int folder, const char *name, std::string &text)
{
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info = {};
    const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid();
    if (ok)
        readUpTo(fd, text, 64 * 1024);
    ::close(fd);
    return ok;
}

// Sends sig to every live process of a job's cgroup (sig 0: none); returns how many there were.
// Each through a pidfd opened before the process is checked to be in there still.
int signalCgroupMembers(const std::string &path, int sig)
{
    if (!isJobCgroup(path))
        return 0;
    std::string procs;
    // The unified hierarchy, or where a hybrid setup mounts it.
    int dir = ::open(("/sys/fs/cgroup" + path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        dir = ::open(("/sys/fs/cgroup/unified" + path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return 0;
    const bool listed = readProcFile(dir, ".", "cgroup.procs", procs, 1024 * 1024);
    ::close(dir);
    const int procDir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!listed || procDir < 0) {
        if (procDir >= 0)
            ::close(procDir);
        return 0;
    }
    int found = 0;
    std::string cgroup;
    const std::string line = "0::" + path + '\n';
    for (size_t at = 0; at < procs.size();) {
        const long pid = std::strtol(procs.c_str() + at, nullptr, 10);
        const size_t end = procs.find('\n', at);
        at = end == std::string::npos ? procs.size() : end + 1;
        if (pid <= 1 || pid == ::getpid())
            continue;
        const int pidfd = openPidfd(pid_t(pid));
        if (pidfd < 0)
            continue;
        const std::string name = std::to_string(pid);
        Stat stat;
        pollfd ended = {pidfd, POLLIN, 0};
        if (readStat(procDir, name.c_str(), stat) && stat.state != 'Z'
            && readProcFile(procDir, name.c_str(), "cgroup", cgroup, 64 * 1024)
            && cgroup.find(line) != std::string::npos && ::poll(&ended, 1, 0) == 0) {
            ++found;
            if (sig != 0)
                signalPidfd(pidfd, sig);
        }
        ::close(pidfd);
    }
    ::close(procDir);
    return found;
}

// Whether a process is the job's by itself: it carries one of the markers, or it is one of the pids
// (the same process, by its start).
bool isOwn(const Watched &watched, int procDir, const char *name, const Stat &stat)
{
    const long pid = std::strtol(name, nullptr, 10);
    for (const auto &[each, start] : watched.pids)
        if (each == pid && start == stat.start)
            return true;
    return carriesOneOf(procDir, name, watched.prefixes, true);
}

// The groups that are the job's now: those whose leader is there still (the same process, by its
// start), and those whose leader is gone that a member ties to the job (one of the job's own, or one
// that began after the leader and before the group's `until`). A group whose leader's pid is
// another process's, or that nothing ties, is left alone: its number may be another's now.
std::vector<pid_t> jobGroups(const Watched &watched)
{
    std::vector<pid_t> groups;
    std::vector<const Group *> leaderless;
    const int procDir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procDir < 0)
        return groups;
    for (const Group &group : watched.groups) {
        const unsigned long long now = startOf(procDir, group.leader);
        if (now != 0 && now == group.start)
            groups.push_back(group.leader);
        else if (now == 0)
            leaderless.push_back(&group);
    }
    ::close(procDir);
    if (leaderless.empty())
        return groups;
    forEachProcess(
        [&](int dir, const char *name, const Stat &stat) {
        for (const Group *group : leaderless) {
            if (stat.pgid != group->leader || std::find(groups.begin(), groups.end(), group->leader) != groups.end())
                continue;
            if ((stat.start >= group->start && stat.start < group->until) || isOwn(watched, dir, name, stat))
                groups.push_back(group->leader);
        }
        return false;
        },
        [](pid_t, int) {});
    return groups;
}

// SIGKILL, round after round until nothing is found, to every process that carries one of the
// prefixes, is in one of the job's groups, is one of the pids (the same process, by its start) or
// is in one of the cgroups. Bounded: a process that cannot die (stuck in the kernel) does not hold
// it.
void endAll(const Watched &watched)
{
    for (int round = 0; round < 200; ++round) {
        int found = 0;
        const std::vector<pid_t> groups = jobGroups(watched);
        forEachProcess(
            [&](int dir, const char *name, const Stat &stat) {
            for (const pid_t group : groups)
                if (stat.pgid == group)
                    return true;
            return isOwn(watched, dir, name, stat);
            },
            [&](pid_t pid, int pidfd) {
            ++found;
            sendTo(pid, pidfd, SIGKILL);
        });
        for (const std::string &path : watched.cgroups)
            found += signalCgroupMembers(path, SIGKILL);
        if (found == 0)
            break;
        const timespec pause = {0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

// Ends what the clients that are gone (no process with their pid and start) left, then removes
// their records. At most 64 records at once; the rest wait for the next launch. When there is
// something to end, a process of its own does it at a low priority, so that the client starting
// meanwhile has the processors first; `pipeEnd` is none of its business.
void endWhatGoneClientsLeft(int folder, int pipeEnd)
{
    const int dupFolder = ::dup(folder);
    DIR *dir = dupFolder >= 0 ? ::fdopendir(dupFolder) : nullptr;
    if (!dir) {
        if (dupFolder >= 0)
            ::close(dupFolder);
        return;
    }
    Watched all;
    std::vector<std::string> gone;
    std::string text;
    while (const dirent *e = ::readdir(dir)) {
        if (gone.size() >= 64)
            break;
        long long pid = 0;
        unsigned long long start = 0;
        int length = 0;
        if (std::sscanf(e->d_name, "client-%lld-%llu%n", &pid, &start, &length) != 2 || pid <= 1 || pid > INT_MAX)
            continue;
        const std::string rest = e->d_name + length;
        if (rest != "" && rest != ".tmp")
            continue;
        if (startOf(pid_t(pid)) == start)
            continue;
        gone.push_back(e->d_name);
        if (rest != "" || !readRecord(folder, e->d_name, text))
            continue;
        const Watched watched = parseRecord(text);
        // Written before a reboot: nothing it names is there now, whatever has its numbers.
        if (!watched.boot.empty() && watched.boot != bootId())
            continue;
        for (const std::string &prefix : watched.prefixes)
            addOnce(all.prefixes, prefix);
        for (const auto &group : watched.groups)
            addOnce(all.groups, group);
        for (const auto &adopted : watched.pids)
            addOnce(all.pids, adopted);
        for (const std::string &path : watched.cgroups)
            addOnce(all.cgroups, path);
    }
    ::closedir(dir);
    if (gone.empty())
        return;
    const bool anything = !all.prefixes.empty() || !all.groups.empty() || !all.pids.empty() || !all.cgroups.empty();
    const pid_t sweeper = anything ? ::fork() : -1;
    if (sweeper > 0)
        return;
    if (sweeper == 0) {
        ::close(pipeEnd);
        ::setpriority(PRIO_PROCESS, 0, 10);
    }
    // Nothing on record, nothing to look for: no walk through every process.
    if (anything)
        endAll(all);
    for (const std::string &name : gone)
        ::unlinkat(folder, name.c_str(), 0);
    if (sweeper == 0)
        ::_exit(0);
}

// Writes the watchdog's name over main's arguments, which are what /proc/<pid>/cmdline shows.
void takeOwnName(char **argv)
{
    ::prctl(PR_SET_NAME, watchdogName, 0, 0, 0);
    if (!argv || !argv[0])
        return;
    char *begin = argv[0];
    char *end = begin + std::strlen(begin) + 1;
    for (int i = 1; argv[i] && argv[i] == end; ++i)
        end = argv[i] + std::strlen(argv[i]) + 1;
    std::memset(begin, 0, size_t(end - begin));
    std::memcpy(begin, watchdogName, std::min(sizeof watchdogName, size_t(end - begin)) - 1);
}

// The watchdog: ends what gone clients left, keeps this client's record from its notes, and once
// the client is gone (the pipe's last writer goes with it) ends every process that carries one of
// its markers, is in a group or cgroup it told of, or is a pid it told of; then removes the record.
[[noreturn]] void watch(int pipeEnd, int folder, Watched watched, char **argv)
{
    takeOwnName(argv);
    ::setpgid(0, 0);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE})
        ::signal(sig, SIG_IGN);
    // Its one child, the sweeper, is reaped as it ends.
    ::signal(SIGCHLD, SIG_IGN);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2)
            ::close(null);
    }
    const std::string name = recordName(watched.client, watched.clientStart);
    watched.boot = bootId();
    const auto save = [&] {
        watched.written = bootTicks();
        if (folder >= 0)
            writeRecord(folder, name, recordText(watched));
    };
    save();
    if (folder >= 0)
        endWhatGoneClientsLeft(folder, pipeEnd);
    char buffer[sizeof(Note) * 16];
    size_t held = 0;
    while (true) {
        const ssize_t n = ::read(pipeEnd, buffer + held, sizeof buffer - held);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        held += size_t(n);
        size_t at = 0;
        for (; held - at >= sizeof(Note); at += sizeof(Note)) {
            Note note;
            std::memcpy(&note, buffer + at, sizeof note);
            apply(watched, note);
        }
        std::memmove(buffer, buffer + at, held - at);
        held -= at;
        save();
    }
    // The client is gone, and with it the leaders of its groups: what is in them now began while
    // they were its jobs'. On record first, should this process not live to the end of it.
    save();
    for (Group &group : watched.groups)
        group.until = watched.written;
    endAll(watched);
    if (folder >= 0)
        ::unlinkat(folder, name.c_str(), 0);
    ::_exit(0);
}

// The client's side of the watchdog: the pipe's write end (non-blocking: a note the pipe has no
// room for is dropped rather than holding the client up), the watchdog, the record.
int g_watchFd = -1;
pid_t g_watchdog = 0;
int g_recordFolder = -1;
std::string g_recordName;
std::string g_recordPath;

// The groups told to the watchdog, and the adopted processes from them that were (pid, start).
// Under ownLock().
QSet<qint64> &watchedGroups()
{
    static QSet<qint64> groups;
    return groups;
}

QHash<qint64, quint64> &reportedAdopted()
{
    static QHash<qint64, quint64> pids;
    return pids;
}

void tell(char kind, qint64 id, quint64 start, const QByteArray &path = {})
{
    if (g_watchFd < 0)
        return;
    Note note;
    note.kind = kind;
    note.id = qint32(id);
    note.start = start;
    std::memcpy(note.path, path.constData(), size_t(std::min<qsizetype>(path.size(), sizeof note.path - 1)));
    ssize_t n = 0;
    do
        n = ::write(g_watchFd, &note, sizeof note);
    while (n < 0 && errno == EINTR);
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

void setUpProcess(char **argv, bool watchdog)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Orphans of the jobs come back here rather than to init, so they are found and reaped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    Watched watched;
    watched.prefixes.push_back(std::string(markerVariable) + '=' + token() + '.');
    watched.client = ::getpid();
    watched.clientStart = startOf(watched.client);
    if (!watchdog)
        return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    const int folder = openRecordFolder();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Nothing of the client's but the pipe and the records' folder: its single-instance lock
        // and listening socket (and whatever else it holds) would otherwise outlive it here, and
        // keep the next launch out for as long as the clean-up takes.
        const int pipeEnd = aboveStandard(fds[0]);
        const int keptFolder = folder >= 0 ? aboveStandard(folder) : -1;
        closeAllBut(pipeEnd, keptFolder);
        watch(pipeEnd, keptFolder, std::move(watched), argv);
    }
    ::close(fds[0]);
    // The write end stays open, unseen by children (close-on-exec), until this process ends.
    if (pid < 0) {
        ::close(fds[1]);
        if (folder >= 0)
            ::close(folder);
        return;
    }
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    g_watchFd = fds[1];
    g_watchdog = pid;
    if (folder < 0)
        return;
    g_recordFolder = folder;
    g_recordName = recordName(watched.client, watched.clientStart);
    g_recordPath = recordFolderPath() + '/' + g_recordName;
    // Should the watchdog go first, nobody else removes the record of a client that quit. Through
    // the folder it was written in, whatever its path leads to by then.
    std::atexit([] { ::unlinkat(g_recordFolder, g_recordName.c_str(), 0); });
}

qint64 watchdogPid()
{
    return g_watchdog;
}

QByteArray recordPath()
{
    return QByteArray::fromStdString(g_recordPath);
}

void watchGroup(qint64 pgid)
{
    if (pgid <= 1 || pgid > INT_MAX)
        return;
    QMutexLocker locker(&ownLock());
    watchedGroups().insert(pgid);
    tell('G', pgid, startOf(pid_t(pgid)));
}

void unwatchGroup(qint64 pgid)
{
    if (pgid <= 1 || pgid > INT_MAX)
        return;
    QMutexLocker locker(&ownLock());
    if (watchedGroups().remove(pgid))
        tell('g', pgid, 0);
}

int signalCgroup(const QByteArray &path, int sig)
{
    return signalCgroupMembers(path.toStdString(), sig);
}

void watchCgroup(const QByteArray &path)
{
    tell('C', 0, 0, path);
}

void unwatchCgroup(const QByteArray &path)
{
    tell('c', 0, 0, path);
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
    QHash<qint64, quint64> adopted;
    while (const dirent *e = ::readdir(dir)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 1 || *end != '\0' || pid == self)
            continue;
        Stat stat;
        if (!readStat(procDir, e->d_name, stat) || stat.ppid != self || stat.pgid == group
            || ownChildren().contains(pid))
            continue;
        if (stat.state != 'Z') {
            // Adopted from a job's group: the watchdog ends it even once it has left the group.
            if (watchedGroups().contains(stat.pgid) || reportedAdopted().value(pid) == stat.start)
                adopted.insert(pid, stat.start);
            continue;
        }
        int status = 0;
        ::waitpid(pid_t(pid), &status, WNOHANG);
    }
    ::closedir(dir);
    if (g_watchFd < 0)
        return;
    QHash<qint64, quint64> &reported = reportedAdopted();
    for (auto it = reported.begin(); it != reported.end();) {
        if (adopted.value(it.key()) != it.value()) {
            tell('p', it.key(), it.value());
            it = reported.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = adopted.cbegin(); it != adopted.cend(); ++it) {
        if (!reported.contains(it.key())) {
            tell('P', it.key(), it.value());
            reported.insert(it.key(), it.value());
        }
    }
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
