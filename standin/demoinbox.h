#pragma once
// The demo's inbox reply and its access requests. The reply's counters agree with what it and
// the pending lists hold, so the badge counts exactly the needs the inbox lists: "total" is the
// pending tool approvals plus the access requests, "tool_approvals" the former, and the one
// thread mention counts on its own. Access requests are decided with
// POST /api/access-requests/<id>/approve (or /deny), which removes them and announces the change
// on the board.

#include "standin/standin.h"

#include <QJsonObject>

#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace standin {

namespace demo {
inline constexpr const char accessRequest[] = "access-1";
}

class DemoInbox {
public:
    // GET /api/inbox, with this many tool approvals pending.
    QJsonObject json(int pendingToolApprovals) const;
    // A decision on an access request; none for any other request.
    std::optional<Reply> route(Server &server, const Request &r);

private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_decided;
};

} // namespace standin
