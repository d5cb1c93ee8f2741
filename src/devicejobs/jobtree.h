#pragma once
// Everything a device job starts, wherever it goes. A process group is left by setsid, a daemon
// or a double fork; the environment is not. So each child of a job carries a marker variable of
// its own, and ending a job ends its group and every process that carries its marker. The client
// is a child subreaper: what a job orphans comes back to it, and is reaped here once it ends.
// A watchdog process, forked before the client has threads, ends every marked process of the
// client once the client is gone, however it went (a crash, SIGKILL).
//
// Processes that hide their environment (non-dumpable ones) and leave the group are out of reach.

#include <QByteArray>
#include <QList>
#include <QtGlobal>

class QObject;
class QProcess;

namespace jobtree {

// The variable that carries a job's marker.
inline constexpr char markerVariable[] = "VANTREL_JOB";

// Once, first thing in main, while the process has a single thread: makes it a child subreaper
// and, with `watchdog`, forks the watchdog. Later calls do nothing.
void setUpProcess(bool watchdog = true);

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
