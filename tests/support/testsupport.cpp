#include "support/testsupport.h"

#include <QDir>
#include <QProcessEnvironment>

namespace testsupport {

QString artifactsDir()
{
    QString dir = qEnvironmentVariable("VANTREL_ARTIFACTS");
    if (dir.isEmpty())
        dir = QDir::temp().filePath(QStringLiteral("vantrel-artifacts"));
    QDir().mkpath(dir);
    return dir;
}

QString dataPath(const QString &relative)
{
    return QDir(qEnvironmentVariable("VANTREL_TEST_DATA")).filePath(relative);
}

} // namespace testsupport
