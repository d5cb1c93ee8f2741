#pragma once
// What the tests of the folders above the session share: a private home, the stand-in started and
// the client pointed at it, sessions signed in against it, the requests it saw, and builders of the
// bots, rooms, threads and messages it serves. A folder's own fixture adds what is its own.

#include "client/models.h"
#include "session/session.h"
#include "standin/standin.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace testsupport {

// The compact JSON text of an object or an array.
std::string dump(const QJsonValue &value);
// The body of a request, read as a JSON object.
QJsonObject bodyOf(const standin::Request &request);

QJsonObject botJson(const QString &id, const QString &name, const QString &color = QStringLiteral("vert"),
                    const QString &shape = QStringLiteral("egg"), const QString &visibility = QStringLiteral("org"));
// A room whose bots are `members` (each named by its id).
QJsonObject roomJson(const QString &id, const QString &name, const QStringList &members,
                     const QString &createdBy = QStringLiteral("u1"));
QJsonObject threadJson(const QString &id, const QString &title = QStringLiteral("A thread"),
                       const QJsonValue &createdBy = QJsonValue(), bool open = false);
// A message of u1's and one of the bot b1's.
QJsonObject userMsg(const QString &id, const QString &content, const QString &clientId = {});
QJsonObject botMsg(const QString &id, const QString &content, const QString &status = QStringLiteral("completed"));
// Messages by id: "u…" are u1's, the others b1's, each saying "text of <id>".
QJsonArray page(const QStringList &ids);
// A page of messages as the service sends it, with its "x-has-more" header unless that is null.
standin::Reply pageReply(const QJsonArray &messages, const char *hasMore = "false");
QStringList ids(const QList<Message> &messages);

class SignedInFixture {
public:
    standin::Server server;
    QTemporaryDir home;
    // The store signInToDemo() signed in.
    std::unique_ptr<Session> owned;
    Session *session = nullptr;

    SignedInFixture() = default;
    SignedInFixture(const SignedInFixture &) = delete;
    SignedInFixture &operator=(const SignedInFixture &) = delete;

    // From initTestCase, before anything reads the origin: the data and config folders in the
    // private home, the stand-in started and the client pointed at it.
    bool start();
    // The demo organisation again, nothing scripted over it and no requests seen.
    void resetToDemo();
    // Nothing scripted, no requests or history seen.
    void clear();

    // A fresh store with a cookie file of its own: "cookies-<name>", numbered when unnamed.
    Session *newSession(const QString &name = {});
    // A fresh store that takes itself as signed in as u1 (Ada), knowing `bots`, without asking the
    // service.
    Session *newSignedIn(const QList<QJsonObject> &bots);
    // A fresh store signed in as `me` (the JSON of "/auth/me"), booted against the stand-in with no
    // bots and no preferences; the bots load of the ready phase is over.
    Session *newBootedAs(const char *me, const QString &name = {});
    // Signed in to the demo as far as the stand-in can tell (it takes any well-formed token).
    static void giveDemoCookie(Session *session);
    // `session`, then `owned`, signed in to the demo (installed on the stand-in) and ready, with
    // the loads a ready session starts on its own over, so they never land among a test's requests.
    bool signInToDemo();
    // Until the session has no request in flight.
    bool settle() const;

    int count(const std::string &method, const std::string &pathOrTarget) const;
    // The body of the last such request (empty when none came).
    QJsonObject lastBody(const std::string &method, const std::string &path) const;
    // The requests seen, in order, as "METHOD target" and as "METHOD path".
    QStringList targets() const;
    QStringList paths() const;

private:
    int m_sessions = 0;
};

} // namespace testsupport
