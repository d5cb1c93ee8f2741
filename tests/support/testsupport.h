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

} // namespace testsupport
