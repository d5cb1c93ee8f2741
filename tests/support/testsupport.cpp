#include "support/testsupport.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "standin/standin.h"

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

bool isolateWithStandIn(const QTemporaryDir &home, standin::Server &server)
{
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    if (!server.start(0))
        return false;
    qputenv("VANTREL_ORIGIN", QByteArray::fromStdString(server.origin()));
    return true;
}

} // namespace testsupport
