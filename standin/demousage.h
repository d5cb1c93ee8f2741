#pragma once
// What the demo serves for the Usage & Billing pane: the organisation's summary of a range (a
// cost for every day of it, the breakdowns by model, teammate, person and source, the most
// expensive conversations, the plan and the budget), the user's own figures, and the CSV export.

#include "standin/standin.h"

#include <optional>

namespace standin {

// The reply when the request is one of these routes; none otherwise.
std::optional<Reply> routeUsage(const Request &r);

} // namespace standin
