#include "platform/appgroup.h"

#include "platform/privatefile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace appgroup {

namespace {
const QString settingsName = QStringLiteral("shared-defaults.json");

QJsonObject readSettings(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024)
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}
} // namespace

QString folder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return {};
    const QString path = QDir(base).filePath(QLatin1String(identifier));
    return privatefile::ensureFolder(path) ? path : QString();
}

QString filePath(const QString &name)
{
    const QString dir = folder();
    return dir.isEmpty() ? QString() : QDir(dir).filePath(name);
}

QJsonValue value(const QString &key)
{
    const QString path = filePath(settingsName);
    if (path.isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    return readSettings(path).value(key);
}

bool setValue(const QString &key, const QJsonValue &value)
{
    const QString path = filePath(settingsName);
    if (path.isEmpty())
        return false;
    QJsonObject settings = readSettings(path);
    settings.insert(key, value);
    return privatefile::writeIfChanged(path, QJsonDocument(settings).toJson(QJsonDocument::Compact));
}

bool remove(const QString &key)
{
    const QString path = filePath(settingsName);
    if (path.isEmpty())
        return false;
    QJsonObject settings = readSettings(path);
    if (!settings.contains(key))
        return true;
    settings.remove(key);
    return privatefile::write(path, QJsonDocument(settings).toJson(QJsonDocument::Compact));
}

} // namespace appgroup
