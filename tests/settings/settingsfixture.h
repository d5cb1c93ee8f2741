#pragma once
// What the settings tests share: the signed-in stand-in (support/signedinfixture.h) serving the
// demo organisation, a session signed in to it, and preferences of their own.

#include "client/origin.h"
#include "platform/cookiejar.h"
#include "platform/preferences.h"
#include "session/session.h"
#include "settings/settingsenv.h"
#include "standin/demo.h"
#include "standin/standin.h"
#include "support/signedinfixture.h"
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

class Service : public testsupport::SignedInFixture {
public:
    std::unique_ptr<Preferences> prefs;

    // Call from initTestCase, before anything reads the origin. From here on an unexpected Qt
    // warning fails the test it comes in.
    bool start()
    {
        testsupport::failOnUnexpectedWarnings();
        if (!SignedInFixture::start())
            return false;
        standin::demo::laterApprovalMs = 600000;
        standin::installDemo(server);
        return signInToDemo();
    }
    // The demo again, nothing scripted, no requests seen, fresh preferences. What the last test's
    // panes still had on its way lands first, so it never counts among this test's requests.
    void reset(const QString &name)
    {
        QVERIFY2(settle(), "the last test's requests never ended");
        resetToDemo();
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
};

} // namespace settingsfixture
