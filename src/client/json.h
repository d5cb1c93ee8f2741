#pragma once
// JSON: the one value type for everything the service sends without a fixed shape (inbox items,
// profiles, metadata, event payloads) and for loosely built request bodies.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

class JSON {
public:
    enum class Kind { String, Number, Bool, Array, Object, Null };

    JSON() = default;
    JSON(const QJsonValue &value); // NOLINT: implicit by design, an undefined value becomes null
    JSON(const QString &s) : m_value(s) {}
    JSON(const char *s) : m_value(QString::fromUtf8(s)) {}
    JSON(double n) : m_value(n) {}
    JSON(int n) : m_value(n) {}
    JSON(bool b) : m_value(b) {}
    JSON(const QJsonArray &a) : m_value(a) {}
    JSON(const QJsonObject &o) : m_value(o) {}
    JSON(std::nullptr_t) {}

    Kind kind() const;
    bool isString() const { return m_value.isString(); }
    bool isNumber() const { return m_value.isDouble(); }
    bool isBool() const { return m_value.isBool(); }
    bool isArray() const { return m_value.isArray(); }
    bool isObject() const { return m_value.isObject(); }
    bool isNull() const { return m_value.isNull(); }

    QString toString() const { return m_value.toString(); }
    double toNumber() const { return m_value.toDouble(); }
    bool toBool() const { return m_value.toBool(); }
    QJsonArray toArray() const { return m_value.toArray(); }
    QJsonObject toObject() const { return m_value.toObject(); }
    const QJsonValue &value() const { return m_value; }

    // The value of a key of an object; absent for any other case or a missing key.
    std::optional<JSON> subscript(const QString &key) const;
    // The id of a need or inbox item, the empty string when there is none.
    QString itemID() const;
    // The value as display text.
    QString text() const;

    // Compact JSON text with sorted keys and "/" unescaped; empty when the value holds a
    // non-finite number, which JSON cannot write.
    QByteArray toJsonText() const;

    // Parses one JSON text of any kind, bare scalars included (the Qt parser accepts only
    // arrays and objects at the top). Trailing garbage or an empty text fail.
    static std::optional<JSON> parse(const QByteArray &text, QString *error = nullptr);
    static std::optional<QJsonValue> parseValue(const QByteArray &text, QString *error = nullptr);

    friend bool operator==(const JSON &a, const JSON &b);
    friend bool operator!=(const JSON &a, const JSON &b) { return !(a == b); }

private:
    QJsonValue m_value;
};

size_t qHash(const JSON &value, size_t seed = 0);

// Equality and hashing of raw values by the same rules as JSON.
bool jsonEquals(const QJsonValue &a, const QJsonValue &b);
size_t jsonHash(const QJsonValue &v, size_t seed = 0);
// Compact text of any value, scalars included; empty on a non-finite number.
QByteArray jsonText(const QJsonValue &v);
