#pragma once
// Children of device jobs run in process groups of their own, so a stop, a time limit or sign-out
// reaches everything a command started, not only the shell.

#include <QtGlobal>

namespace processgroup {

// For QProcess::setChildProcessModifier: runs in the child between fork and exec (async-signal-safe
// calls only). Makes the child the leader of a new group and gives it the default signal
// dispositions and an empty signal mask, whatever the app had.
void setUpChild();

// Whether any process is left in the group (zombies waiting for their reaper count as left).
bool alive(qint64 pgid);

// Sends sig to every process of the group. Refuses the groups that are not a job's: 0 (our own),
// 1 and below (which kill() reads as "every process we may signal").
void signal(qint64 pgid, int sig);

} // namespace processgroup
