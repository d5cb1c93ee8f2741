#include "app/updatechannel.h"

#include "platform/preferences.h"

namespace UpdateChannel {

namespace {
std::function<void()> &checker()
{
    static std::function<void()> check;
    return check;
}
} // namespace

QSet<QString> allowedChannels(const Preferences &prefs)
{
    // Exact text only: "Beta" or " beta" fall back to the default channel.
    if (prefs.stringValue(QStringLiteral("updateChannel")) == QStringLiteral("beta"))
        return {QStringLiteral("beta")};
    return {};
}

QSet<QString> allowedChannels() { return allowedChannels(*Preferences::instance()); }

void setCheckForUpdates(std::function<void()> check) { checker() = std::move(check); }

void checkForUpdates()
{
    if (checker())
        checker()();
}

} // namespace UpdateChannel
