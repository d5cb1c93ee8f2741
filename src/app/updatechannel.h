#pragma once
// Which update channels the updater may offer besides the default one: "beta" when the
// "updateChannel" preference is exactly "beta", none otherwise. Read at every check, so a change
// applies at the next check.

#include <QSet>
#include <QString>

#include <functional>

class Preferences;

namespace UpdateChannel {

QSet<QString> allowedChannels(const Preferences &prefs);
QSet<QString> allowedChannels();

// "Check for Updates…": hands the request to `check`, the updater; with none (no feed in this
// build) it says there is nothing to check.
void checkForUpdates(const std::function<void()> &check);

} // namespace UpdateChannel
