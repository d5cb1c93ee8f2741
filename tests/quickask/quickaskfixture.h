#pragma once
// What the Quick Ask tests share: the signed-in stand-in (support/signedinfixture.h) serving the
// demo organisation with quick reply steps, a session signed in to it and fresh preferences; a
// gate (support/answergate.h) holds a reply back until the test lets it go.

#include "client/origin.h"
#include "platform/cookiejar.h"
#include "platform/preferences.h"
#include "platform/timescale.h"
#include "session/session.h"
#include "standin/demo.h"
#include "standin/demoquickask.h"
#include "standin/standin.h"
#include "support/answergate.h"
#include "support/signedinfixture.h"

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

using testsupport::AnswerGate;
using testsupport::bodyOf;
using testsupport::closedGate;
using testsupport::dump;
using testsupport::heldBy;

class Service : public testsupport::SignedInFixture {
public:
    std::unique_ptr<Preferences> prefs;
    int resets = 0;

    // Call from initTestCase, before anything reads the origin.
    bool start()
    {
        if (!SignedInFixture::start())
            return false;
        timescale::setFactor(0.001);
        standin::demo::laterApprovalMs = 600000;
        standin::demo::quickAskStepMs = 15;
        standin::installDemo(server);
        return signInToDemo();
    }
    // The demo again, nothing scripted, no requests seen, fresh preferences.
    void reset()
    {
        resetToDemo();
        prefs = std::make_unique<Preferences>(home.filePath(QStringLiteral("prefs-%1.json").arg(++resets)));
    }
};

} // namespace quickaskfixture
