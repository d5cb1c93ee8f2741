#pragma once
// What the Quick Ask tests share: a private home, the stand-in serving the demo organisation with
// quick reply steps, a signed-in session on it and fresh preferences; a gate (support/answergate.h)
// holds a reply back until the test lets it go.

#include "client/origin.h"
#include "platform/cookiejar.h"
#include "platform/preferences.h"
#include "platform/timescale.h"
#include "session/session.h"
#include "standin/demo.h"
#include "standin/demoquickask.h"
#include "standin/standin.h"
#include "support/answergate.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookie>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <string>

namespace quickaskfixture {

inline std::string dump(const QJsonValue &v)
{
    return (v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject()))
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

using testsupport::AnswerGate;
using testsupport::closedGate;
using testsupport::heldBy;

class Service {
public:
    standin::Server server;
    QTemporaryDir home;
    std::unique_ptr<Session> owned;
    Session *session = nullptr;
    std::unique_ptr<Preferences> prefs;
    int resets = 0;

    // Call from initTestCase, before anything reads the origin.
    bool start()
    {
        if (!home.isValid())
            return false;
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        if (!server.start(0))
            return false;
        qputenv("VANTREL_ORIGIN", QByteArray::fromStdString(server.origin()));
        timescale::setFactor(0.001);
        standin::demo::laterApprovalMs = 600000;
        standin::demo::quickAskStepMs = 15;
        standin::installDemo(server);
        owned = std::make_unique<Session>(home.filePath(QStringLiteral("cookies")));
        session = owned.get();
        QNetworkCookie cookie(standin::demo::cookieName, "demo-test");
        session->cookieJar()->setCookiesFromUrl({cookie}, serviceOrigin());
        QCoro::waitFor(session->boot());
        // The bots load a ready session starts on its own would otherwise land in a test's requests.
        return session->phase() == Session::Phase::ready
               && QTest::qWaitFor([this] { return session->api()->inFlight() == 0; }, 20000);
    }
    // The demo again, nothing scripted, no requests seen, fresh preferences.
    void reset()
    {
        server.clearScripts();
        standin::installDemo(server);
        server.clearRequests();
        prefs = std::make_unique<Preferences>(home.filePath(QStringLiteral("prefs-%1.json").arg(++resets)));
    }
    std::vector<std::string> seen() const
    {
        std::vector<std::string> out;
        for (const standin::Request &r : server.requests())
            out.push_back(r.method + " " + r.target);
        return out;
    }
    int count(const std::string &method, const std::string &pathOrTarget) const
    {
        return int(server.requests(method, pathOrTarget).size());
    }
    QJsonObject body(const standin::Request &r) const
    {
        return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
    }
};

} // namespace quickaskfixture
