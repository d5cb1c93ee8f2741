#pragma once
// What the demo serves for the settings window's own panes: the user's e-mail alert switches and
// the test e-mail, and the update feed (a production release equal to this build and a newer
// beta), which needs no sign-in.

#include "standin/standin.h"

#include <memory>
#include <optional>

namespace standin {

struct SettingsDemo;
std::shared_ptr<SettingsDemo> makeSettingsDemo();
// The reply when the request is one of these routes; none otherwise.
std::optional<Reply> routeSettings(SettingsDemo &demo, const Request &r, bool signedIn);

namespace demo {
inline constexpr const char updateFeedPath[] = "/updates/feed.json";
inline constexpr const char betaVersion[] = "99.0.0";
} // namespace demo

} // namespace standin
