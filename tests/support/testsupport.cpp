#include "support/testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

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

namespace {

// What the machine the tests run on says of itself, not of the client.
const QRegularExpression &harmless()
{
    static const QRegularExpression pattern(QStringList{
        // The offscreen platform has no window manager: no size hints to hand on, nothing to raise.
        QStringLiteral("^This plugin does not support "),
        // A tray icon asks the platform for a tray window signal the offscreen platform lacks.
        QStringLiteral("^QObject::connect: No such signal QPlatformNativeInterface::systemTrayWindowChanged"),
    }
                                                .join(u'|'));
    return pattern;
}

QtMessageHandler previousHandler = nullptr;

void failOnUnexpected(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // QTest's own handler, next in line, swallows a message the test declared with ignoreMessage
    // before it looks at the patterns that fail: this exact message is added to those.
    const bool mainThread = QCoreApplication::instance()
                            && QThread::currentThread() == QCoreApplication::instance()->thread();
    if (type == QtWarningMsg && mainThread && QTest::currentTestFunction() && !harmless().match(message).hasMatch())
        QTest::failOnWarning(
            QRegularExpression(QStringLiteral("\\A") + QRegularExpression::escape(message) + QStringLiteral("\\z")));
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

void failOnUnexpectedWarnings()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    previousHandler = qInstallMessageHandler(failOnUnexpected);
}

} // namespace testsupport
