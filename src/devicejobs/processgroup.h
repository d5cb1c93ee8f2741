#pragma once
// Children of device jobs run in process groups of their own, so a stop, a time limit or sign-out
// reaches everything a command started in the group at once (jobtree.h reaches what left it).

#include <QtGlobal>

#include <functional>

namespace processgroup {

// For QProcess::setChildProcessModifier: runs in the child between fork and exec (async-signal-safe
// calls only). Makes the child the leader of a new group, gives it the default signal dispositions
// and an empty signal mask, whatever the app had, and SIGKILL when its parent (the thread that
// started it) goes. A child whose parent went before that was set is ended at once.
std::function<void()> childSetUp();

// Whether any process is left in the group (zombies waiting for their reaper count as left).
bool alive(qint64 pgid);

// Sends sig to every process of the group. Refuses the groups that are not a job's: 0 (our own),
// 1 and below (which kill() reads as "every process we may signal").
void signal(qint64 pgid, int sig);

} // namespace processgroup
