#pragma once
// Everything that waits on the user, as loaded in one go, and the two views of it the app uses.

#include "client/json.h"

#include <QList>

struct SessionNeeds {
    JSON inbox;            // the reply of the inbox, null before the first load
    QList<JSON> approvals; // pending tool approvals
    QList<JSON> questions; // pending questions
    QList<JSON> secrets;   // pending key requests
    bool loaded = false;   // true after the first complete load
};

// The number on the badges.
qint64 needsCount(const SessionNeeds &needs);
// The inbox's mention items, newest "created_at" first.
QList<JSON> mentionsIn(const JSON &inbox);
