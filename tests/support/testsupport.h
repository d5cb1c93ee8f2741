#pragma once
// Small helpers shared by the tests.

#include <QString>

class QTemporaryDir;
namespace standin {
class Server;
}

namespace testsupport {

// Folder for files a test keeps for people to look at (renders, screenshots); created on demand.
QString artifactsDir();
// Path of a file under tests/data.
QString dataPath(const QString &relative);

// Points the data and config folders into `home` and the client at a freshly started stand-in;
// false when the stand-in cannot listen. Call before anything reads the origin.
bool isolateWithStandIn(const QTemporaryDir &home, standin::Server &server);

// From here on, a Qt warning fails the test function it comes in, unless the test declared it
// with QTest::ignoreMessage or it is one of the few messages of the test machine itself (the
// offscreen platform, no session services) listed in testsupport.cpp. Call from initTestCase.
// Warnings from other threads than the main one are shown but fail nothing.
void failOnUnexpectedWarnings();

} // namespace testsupport
