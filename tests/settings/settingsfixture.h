#pragma once
// What the settings tests share: a private home, the stand-in serving the demo organisation, a
// signed-in session on it, and preferences of their own.

#include "client/origin.h"
#include "platform/cookiejar.h"
#include "platform/preferences.h"
#include "session/session.h"
#include "settings/settingsenv.h"
#include "standin/demo.h"
#include "standin/standin.h"
#include "support/testsupport.h"

#include <QCoroTask>
#include <QNetworkCookie>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace settingsfixture {

// Until a pane's next load ends.
template <class Pane>
bool waitLoaded(Pane &pane)
{
    QSignalSpy loaded(&pane, &Pane::loaded);
    return loaded.wait(20000);
}

class Service {
public:
    standin::Server server;
    QTemporaryDir home;
    std::unique_ptr<Session> owned;
    Session *session = nullptr;
    std::unique_ptr<Preferences> prefs;

    // Call from initTestCase, before anything reads the origin. From here on an unexpected Qt
    // warning fails the test it comes in.
    bool start()
    {
        testsupport::failOnUnexpectedWarnings();
        if (!home.isValid())
            return false;
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        if (!server.start(0))
            return false;
        qputenv("VANTREL_ORIGIN", QByteArray::fromStdString(server.origin()));
        standin::demo::laterApprovalMs = 600000;
        standin::installDemo(server);
        owned = std::make_unique<Session>(home.filePath(QStringLiteral("cookies")));
        session = owned.get();
        QNetworkCookie cookie(standin::demo::cookieName, "demo-test");
        session->cookieJar()->setCookiesFromUrl({cookie}, serviceOrigin());
        QCoro::waitFor(session->boot());
        // The bots load a ready session starts on its own would otherwise land in a test's requests.
        return session->phase() == Session::Phase::ready && settle();
    }
    // Until the session has no request in flight.
    bool settle()
    {
        return QTest::qWaitFor([this] { return session->api()->inFlight() == 0; }, 20000);
    }
    // The demo again, nothing scripted, no requests seen, fresh preferences. What the last test's
    // panes still had on its way lands first, so it never counts among this test's requests.
    void reset(const QString &name)
    {
        QVERIFY2(settle(), "the last test's requests never ended");
        server.clearScripts();
        standin::installDemo(server);
        server.clearRequests();
        prefs = std::make_unique<Preferences>(home.filePath(QStringLiteral("prefs-") + name + QStringLiteral(".json")));
    }
    SettingsEnv env() const
    {
        SettingsEnv e;
        e.session = session;
        e.preferences = prefs.get();
        e.autostart = Autostart(home.filePath(QStringLiteral("autostart")), QStringLiteral("/usr/bin/vantrel"));
        return e;
    }
    std::vector<std::string> paths() const
    {
        std::vector<std::string> out;
        for (const standin::Request &r : server.requests())
            out.push_back(r.method + " " + r.path);
        return out;
    }
};

} // namespace settingsfixture
