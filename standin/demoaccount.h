#pragma once
// What the demo serves for the account panes: the user's sign-in sessions (this computer's with
// its run policy, a phone, a browser and an old laptop), the memories the bots keep about the
// user, the organisation's members (the demo user is an admin: changing an owner, or one's own
// role, is refused with 403), the connectors, and a history of commands run on this computer.

#include "standin/standin.h"

#include <QJsonArray>

#include <memory>
#include <optional>

namespace standin {

struct AccountDemo;
std::shared_ptr<AccountDemo> makeAccountDemo();
// The reply when the request is one of these routes (signed in); none otherwise.
std::optional<Reply> routeAccount(AccountDemo &demo, const Request &r);
// Ended commands of this computer, listed after the open jobs of GET /api/device-jobs.
void appendRunHistory(QJsonArray &jobs);

} // namespace standin
