#pragma once
// What the app shell's tests share: the signed-in stand-in (support/signedinfixture.h) serving the
// demo organisation, shrunk delays, and small helpers to wait on tasks and to script the sign-in
// state.

#include "app/appname.h"
#include "app/apptiming.h"
#include "client/origin.h"
#include "platform/cookiejar.h"
#include "platform/timescale.h"
#include "session/session.h"
#include "standin/demo.h"
#include "standin/standin.h"
#include "support/signedinfixture.h"
#include "support/testsupport.h"

#include <QCoroTask>
#include <QNetworkCookie>
#include <QTemporaryDir>
#include <QtTest>

namespace appfixture {

template <class T>
T wait(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}
inline void wait(QCoro::Task<> &&task)
{
    QCoro::waitFor(std::move(task));
}

// A transport failure the client sees (Qt resends once, so every attempt drops).
inline standin::Reply dropped()
{
    standin::Reply r;
    r.drop = true;
    return r;
}

// Delivers what is queued: calls posted across a turn of the event loop (a coroutine's wake-up)
// and deferred deletes, and what those queue in turn. A test that deletes its windows or its
// session and returns runs no event loop after; a coroutine whose wake-up is still queued would
// otherwise never end, and its frame would never be freed.
inline void deliverQueued()
{
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

class Service : public testsupport::SignedInFixture {
public:
    // The test object goes after its last test: what its windows and sessions left queued ends
    // first, while the application still runs.
    ~Service() { deliverQueued(); }

    // Call from initTestCase, before anything reads the origin. From here on an unexpected Qt
    // warning fails the test it comes in.
    bool start()
    {
        testsupport::failOnUnexpectedWarnings();
        if (!SignedInFixture::start())
            return false;
        standin::installDemo(server);
        timescale::setFactor(0.01);
        setAppName(QStringLiteral("Vantrel"));
        return true;
    }

    // Back to the demo with nothing scripted over it and no requests seen.
    void reset() { resetToDemo(); }
};

} // namespace appfixture
