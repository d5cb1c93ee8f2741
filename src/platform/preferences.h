#pragma once
// The user's local preferences: one JSON object in the app's config folder. Values keep their
// type (bool, number, string, list), since several settings treat a value of another type
// differently from a missing one.

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class Preferences : public QObject {
    Q_OBJECT
public:
    // The app's preferences file, "<config>/vantrel/preferences.json".
    static Preferences *instance();
    explicit Preferences(const QString &path, QObject *parent = nullptr);

    QString path() const { return m_path; }

    bool contains(const QString &key) const { return m_values.contains(key); }
    QJsonValue value(const QString &key) const { return m_values.value(key); }
    // Typed reads: absent when the key is missing or holds another type.
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<double> numberValue(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;
    std::optional<QStringList> stringListValue(const QString &key) const;

    void setValue(const QString &key, const QJsonValue &value);
    void remove(const QString &key);

    // Reads the file again (tests, or another process wrote it).
    void reload();

signals:
    void changed(const QString &key);

private:
    void save();

    QString m_path;
    QJsonObject m_values;
};
