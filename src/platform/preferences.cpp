#include "platform/preferences.h"

#include "platform/privatefile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

Preferences *Preferences::instance()
{
    static Preferences *prefs = [] {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        return new Preferences(QDir(dir).filePath(QStringLiteral("vantrel/preferences.json")));
    }();
    return prefs;
}

Preferences::Preferences(const QString &path, QObject *parent) : QObject(parent), m_path(path)
{
    reload();
}

void Preferences::reload()
{
    QFile file(m_path);
    m_values = {};
    // A file too large to be ours is ignored rather than read into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 16 * 1024 * 1024)
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (doc.isObject())
        m_values = doc.object();
}

std::optional<bool> Preferences::boolValue(const QString &key) const
{
    const QJsonValue v = m_values.value(key);
    return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt;
}

std::optional<double> Preferences::numberValue(const QString &key) const
{
    const QJsonValue v = m_values.value(key);
    return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

std::optional<QString> Preferences::stringValue(const QString &key) const
{
    const QJsonValue v = m_values.value(key);
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

std::optional<QStringList> Preferences::stringListValue(const QString &key) const
{
    const QJsonValue v = m_values.value(key);
    if (!v.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue &e : v.toArray()) {
        if (!e.isString())
            return std::nullopt;
        out << e.toString();
    }
    return out;
}

void Preferences::setValue(const QString &key, const QJsonValue &value)
{
    if (value.isUndefined()) {
        remove(key);
        return;
    }
    if (m_values.value(key) == value && m_values.contains(key))
        return;
    m_values.insert(key, value);
    save();
    emit changed(key);
}

void Preferences::remove(const QString &key)
{
    if (!m_values.contains(key))
        return;
    m_values.remove(key);
    save();
    emit changed(key);
}

void Preferences::save()
{
    privatefile::write(m_path, QJsonDocument(m_values).toJson(QJsonDocument::Compact));
}
