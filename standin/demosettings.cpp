#include "standin/demosettings.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

namespace standin {

struct SettingsDemo {
    std::mutex mutex;
    bool email = true;
    std::optional<bool> checkins;
};

std::shared_ptr<SettingsDemo> makeSettingsDemo()
{
    return std::make_shared<SettingsDemo>();
}

namespace {

std::string mailJson(const SettingsDemo &d)
{
    QJsonObject o{{"email", d.email}, {"configured", true}, {"address", "demo@vantrel.test"}};
    if (d.checkins)
        o.insert("checkins", *d.checkins);
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

std::optional<Reply> routeSettings(SettingsDemo &demo, const Request &r, bool signedIn)
{
    if (r.method == "GET" && r.path == demo::updateFeedPath) {
        // The production channel offers this very build; the beta channel something newer.
        const QJsonObject production{{"version", VANTREL_STANDIN_VERSION},
                                     {"build", "1"},
                                     {"url", "https://vantrel.com/releases/" VANTREL_STANDIN_VERSION}};
        const QJsonObject beta{{"version", demo::betaVersion},
                               {"build", "9900"},
                               {"url", QStringLiteral("https://vantrel.com/releases/") + demo::betaVersion}};
        const QJsonObject feed{{"channels", QJsonObject{{"production", production}, {"beta", beta}}}};
        return Reply::json(QJsonDocument(feed).toJson(QJsonDocument::Compact).toStdString());
    }
    if (r.path != "/api/notifications/settings" && r.path != "/api/notifications/test")
        return std::nullopt;
    if (!signedIn)
        return Reply::error(401, "unauthorized");
    std::lock_guard lock(demo.mutex);
    if (r.path == "/api/notifications/test") {
        if (r.method != "POST")
            return Reply::error(404, "not found");
        return Reply::json(R"({"to":"demo@vantrel.test"})");
    }
    if (r.method == "GET")
        return Reply::json(mailJson(demo));
    if (r.method == "PUT") {
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
        if (body.size() != 1)
            return Reply::error(400, "change one setting at a time");
        if (body.value("email").isBool())
            demo.email = body.value("email").toBool();
        else if (body.value("checkins").isBool())
            demo.checkins = body.value("checkins").toBool();
        else
            return Reply::error(400, "email or checkins must be true or false");
        return Reply::json(mailJson(demo));
    }
    return Reply::error(404, "not found");
}

} // namespace standin
