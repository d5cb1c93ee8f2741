#pragma once
// Small helpers shared by the tests.

#include <QString>

namespace testsupport {

// Folder for files a test keeps for people to look at (renders, screenshots); created on demand.
QString artifactsDir();
// Path of a file under tests/data.
QString dataPath(const QString &relative);

} // namespace testsupport
