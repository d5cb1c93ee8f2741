#pragma once
// Everything a device job starts, wherever it goes. A process group is left by setsid, a daemon
// or a double fork; the environment is not. So each child of a job carries a marker variable of
// its own, and ending a job ends its group and every process that carries its marker. The client
// is a child subreaper: what a job orphans comes back to it, and is reaped here once it ends.
// A watchdog process, forked before the client has threads, ends every marked process of the
// client once the client is gone, however it went (a crash, SIGKILL), and with them the groups,
// adopted processes and scopes the client told it of. It keeps a record of them in the runtime
// folder (without one, in the user's state folder), so that when both went, the next launch ends
// what they left: of a group whose leader is gone, only while a member ties it to the job, since its
// number may be another group's by then. The watchdog holds none of the client's descriptors.
//
// Where no scope holds a job, processes that hide their environment (non-dumpable ones) and leave
// the group are out of reach.

#include <QByteArray>
#include <QList>
#include <QtGlobal>

class QObject;
class QProcess;

namespace jobtree {

// The variable that carries a job's marker.
inline constexpr char markerVariable[] = "VANTREL_JOB";

// Once, first thing in main, while the process has a single thread: makes it a child subreaper
// and, with `watchdog`, forks the watchdog, which first ends what clients that are gone left
// running. `argv` is main's: the watchdog writes its own name over it, so that what finds the
// client by name (pkill) does not find the watchdog too. Later calls do nothing.
void setUpProcess(char **argv, bool watchdog = true);

// The watchdog's pid (0 without one), and the file in which it keeps what it would end.
qint64 watchdogPid();
QByteArray recordPath();

// Tells the watchdog of a job's group (its leader's pid, while the leader has not been reaped)
// from its start until nothing of it is left. Any thread.
void watchGroup(qint64 pgid);
void unwatchGroup(qint64 pgid);
// Tells the watchdog of a job's cgroup (its path under /sys/fs/cgroup) while it holds the job.
void watchCgroup(const QByteArray &path);
void unwatchCgroup(const QByteArray &path);
// Sends sig to every live process in a job's cgroup (sig 0 only counts them); returns how many.
int signalCgroup(const QByteArray &path, int sig);

// A marker value no other job of any client has: this process's random token and a serial number.
QByteArray newMarker();

// The live processes (zombies left out) that carry the marker, this process excepted.
QList<qint64> marked(const QByteArray &marker);
// Sends sig to every live process that carries the marker; returns how many there were.
int signalMarked(const QByteArray &marker, int sig);

// Starts a QProcess whose child goes into a group of its own, and keeps its pid as this process's
// own child from the fork on, so that reapAdopted() leaves its exit to Qt. Any thread.
void startOwn(QProcess &process);
// After Qt has seen the child's end (or when the start failed).
void forgetOwn(qint64 pid);

// Reaps what the subreaper adopted and has ended: zombie children of this process that are not its
// own QProcess children and not in its process group. Never waits; never touches Qt's children.
// What it adopted from a watched group and still runs is told to the watchdog, so that it ends
// even after leaving the group.
void reapAdopted();

// From now on, every SIGCHLD reaps what was adopted (reapAdopted), on the thread of `context`:
// the subreaper also adopts what other children leave (a link opener's double fork), which would
// otherwise stay zombies until the next job ends. The handler that was there before still runs.
// Once per process, after the application object exists.
void reapAdoptedOnChildExit(QObject *context);

// Synchronously: SIGKILL to the group and every marked process, again until nothing of either is
// left or maxMs have passed, reaping what was adopted. For destructors and quitting.
void killNow(qint64 pgid, const QByteArray &marker, int maxMs);

// Whether anything of the job is left: the group (zombies count until reaped) or a live marked
// process.
bool alive(qint64 pgid, const QByteArray &marker);

} // namespace jobtree
