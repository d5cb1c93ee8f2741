#pragma once
// What the demo serves for Quick Ask: a new thread with any bot, and a question posted to it
// answered with a short reply streamed on the thread's channel ("run.start", a few growing
// "text.delta" events, "run.end"), kept so the thread's page shows it.

#include "standin/standin.h"

#include <atomic>
#include <memory>
#include <optional>

namespace standin {

struct QuickAskDemo;
std::shared_ptr<QuickAskDemo> makeQuickAskDemo();
// The reply when the request is one of these routes; none otherwise. Only for signed-in requests.
std::optional<Reply> routeQuickAsk(const std::shared_ptr<QuickAskDemo> &demo, Server &server, const Request &r);

namespace demo {
// The pause between two steps of a streamed Quick Ask reply.
inline std::atomic<int> quickAskStepMs{150};
inline constexpr const char quickAskThreadPrefix[] = "t-ask-";
} // namespace demo

} // namespace standin
