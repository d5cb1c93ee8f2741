#pragma once
// What the chat window's tests share: the signed-in stand-in (support/signedinfixture.h) with a
// small scripted organisation (two bots, a thread each) and shrunk delays; a gate
// (support/answergate.h) holds a reply back until the test lets it go.

#include "chat/chatconversation.h"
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

#include <memory>
#include <string>

namespace chatfixture {

using SReply = standin::Reply;
using namespace testsupport;

class Service : public testsupport::SignedInFixture {
public:
    // Call from initTestCase, before anything reads the origin.
    bool start()
    {
        if (!SignedInFixture::start())
            return false;
        timescale::setFactor(0.001);
        return true;
    }

    // Two bots, b1 with thread t1 holding u1, a1; b2 with thread t2; a team of two; no models.
    void script()
    {
        clear();
        server.on(
            "GET", "/api/team",
            SReply::json(
                R"([{"id":"u1","name":"Ada","email":"ada@x.test"},{"id":"u2","name":"Sam","email":"sam@x.test"}])"));
        server.on("GET", "/api/bots/b1/threads", SReply::json(dump(QJsonArray{threadJson("t1", "First", "u1")})));
        server.on("GET", "/api/bots/b2/threads", SReply::json(dump(QJsonArray{threadJson("t2", "Second", "u1")})));
        server.on("GET", "/api/threads/t1", SReply::json(dump(threadJson("t1", "First", "u1"))));
        server.on("GET", "/api/threads/t2", SReply::json(dump(threadJson("t2", "Second", "u1"))));
        server.on("GET", "/api/threads/t1/messages", pageReply(page({"u1", "a1"})));
        server.on("GET", "/api/threads/t2/messages", pageReply(page({"u20", "a20"})));
        server.on("GET", "/api/models", SReply::json("[]"));
    }

    // A fresh store, signed in as u1 (Ada), knowing both bots.
    Session *newSession() { return newSignedIn({botJson("b1", "Atlas"), botJson("b2", "Quill", "rose", "wink")}); }
};

} // namespace chatfixture
