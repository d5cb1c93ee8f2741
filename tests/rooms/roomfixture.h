#pragma once
// What the room tests share: the signed-in stand-in (support/signedinfixture.h) with a small
// scripted organisation (bots Atlas, a member of both rooms, and Nova, which may be added; rooms r1
// and r2) and shrunk delays; a gate (support/answergate.h) holds a reply back until the test lets
// it go.

#include "client/origin.h"
#include "platform/timescale.h"
#include "session/directory.h"
#include "session/session.h"
#include "standin/standin.h"
#include "support/answergate.h"
#include "support/signedinfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <string>

namespace roomfixture {

using SReply = standin::Reply;
using namespace testsupport;

class Service : public testsupport::SignedInFixture {
public:
    bool start()
    {
        if (!SignedInFixture::start())
            return false;
        timescale::setFactor(0.001);
        return true;
    }

    void script()
    {
        clear();
        server.on("GET", "/api/bots",
                  SReply::json(dump(QJsonArray{botJson("b1", "Atlas"), botJson("b2", "Nova", "rose")})));
        server.on("GET", "/api/rooms/r1", SReply::json(dump(roomJson("r1", "Launch", {"b1"}))));
        server.on("GET", "/api/rooms/r2", SReply::json(dump(roomJson("r2", "Ops", {"b1"}))));
        server.on("GET", "/api/rooms/r1/messages", pageReply(page({"u1", "a1"})));
        server.on("GET", "/api/rooms/r2/messages", pageReply(page({"u20", "a20"})));
    }

    // A fresh store, signed in as u1 (Ada), knowing Atlas only.
    Session *newSession() { return newSignedIn({botJson("b1", "Atlas")}); }
};

} // namespace roomfixture
