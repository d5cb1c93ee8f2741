#pragma once
// The views of device jobs: the card of one job (who asks, the exact command, its folder, and the
// controls of its state: Approve and Deny while it waits, Stop while it runs, the exit code and
// output once it has ended), the card list a chat shows for its thread, the chip a finished job
// folds into, and the stack that floats over the main window for jobs no chat on screen shows.
//
// Commands, folders, names and output come from bots and the service: they are shown as plain
// text only, never read as markup. The views hold no job state: each is rebuilt from the store's
// jobs and acts only through the store's approve, deny, stop and dismiss, looked up when a control
// is used, so a view that outlives its store does nothing.
//
// Each view has its header; this one names them all.

#include "devicejobs/floatingjobs.h"
#include "devicejobs/jobcard.h"
#include "devicejobs/jobcardlist.h"
#include "devicejobs/jobchip.h"
#include "devicejobs/jobviews.h"
#include "devicejobs/textpane.h"
