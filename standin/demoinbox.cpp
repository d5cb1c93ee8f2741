#include "standin/demoinbox.h"

#include "standin/demo.h"

#include <QDateTime>
#include <QJsonArray>

namespace standin {

namespace {

QString ago(qint64 minutes)
{
    return QDateTime::currentDateTimeUtc().addSecs(-minutes * 60).toString(Qt::ISODate);
}

} // namespace

QJsonObject DemoInbox::json(int pendingToolApprovals) const
{
    QJsonArray access;
    {
        std::lock_guard lock(m_mutex);
        if (!m_decided.count(demo::accessRequest))
            access.append(QJsonObject{{"request_id", demo::accessRequest},
                                      {"bot_id", "b-ledger"},
                                      {"bot_name", "Ledger"},
                                      {"connector_name", "Bank feed"},
                                      {"user_name", demo::person("u-sam").name},
                                      {"can_decide", true},
                                      {"created_at", ago(45)}});
    }
    const QJsonArray threadMentions{QJsonObject{{"id", "mention-1"},
                                                {"thread_id", "t-atlas-launch"},
                                                {"bot_id", "b-atlas"},
                                                {"bot_name", "Atlas"},
                                                {"content", "@Dana can you sign off the press list?"},
                                                {"created_at", ago(9)}}};
    return QJsonObject{
        {"counts", QJsonObject{{"total", pendingToolApprovals + int(access.size())},
                               {"tool_approvals", pendingToolApprovals},
                               {"thread_mentions", int(threadMentions.size())}}},
        {"thread_mentions", threadMentions},
        {"mentions", QJsonArray{}},
        {"approvals", access},
    };
}

std::optional<Reply> DemoInbox::route(Server &server, const Request &r)
{
    static const std::string prefix = "/api/access-requests/";
    if (r.method != "POST" || r.path.rfind(prefix, 0) != 0)
        return std::nullopt;
    const std::string rest = r.path.substr(prefix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return Reply::error(404, "not found");
    const std::string id = rest.substr(0, slash);
    const std::string decision = rest.substr(slash + 1);
    if (decision != "approve" && decision != "deny")
        return Reply::error(404, "not found");
    {
        std::lock_guard lock(m_mutex);
        if (id != demo::accessRequest || !m_decided.insert(id).second)
            return Reply::error(404, "No such access request.");
    }
    server.pushEvent("board", "inbox", "{}");
    return Reply::json(R"({"ok":true})");
}

} // namespace standin
