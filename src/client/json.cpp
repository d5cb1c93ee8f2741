#include "client/json.h"

#include <QHashFunctions>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

JSON::JSON(const QJsonValue &value) : m_value(value.isUndefined() ? QJsonValue() : value) {}

JSON::Kind JSON::kind() const
{
    switch (m_value.type()) {
    case QJsonValue::String:
        return Kind::String;
    case QJsonValue::Double:
        return Kind::Number;
    case QJsonValue::Bool:
        return Kind::Bool;
    case QJsonValue::Array:
        return Kind::Array;
    case QJsonValue::Object:
        return Kind::Object;
    default:
        return Kind::Null;
    }
}

std::optional<JSON> JSON::subscript(const QString &key) const
{
    if (!m_value.isObject())
        return std::nullopt;
    const QJsonObject object = m_value.toObject();
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        return std::nullopt;
    return JSON(it.value());
}

QString JSON::itemID() const
{
    if (!m_value.isObject())
        return {};
    const QJsonObject object = m_value.toObject();
    static const char *const keys[] = {"approval_id", "question_id", "request_id",
                                       "id",          "message_id",  "room_message_id"};
    for (const char *key : keys) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isString())
            return v.toString();
    }
    return {};
}

QString JSON::text() const
{
    if (m_value.isString())
        return m_value.toString();
    if (m_value.isArray()) {
        const QJsonArray array = m_value.toArray();
        bool allStrings = !array.isEmpty();
        for (const QJsonValue &v : array) {
            if (!v.isString()) {
                allStrings = false;
                break;
            }
        }
        if (allStrings) {
            QStringList parts;
            parts.reserve(array.size());
            for (const QJsonValue &v : array)
                parts << v.toString();
            return parts.join(QStringLiteral(", "));
        }
    }
    return QString::fromUtf8(jsonText(m_value));
}

QByteArray JSON::toJsonText() const
{
    return jsonText(m_value);
}

namespace {

bool hasNonFinite(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Double:
        return !std::isfinite(v.toDouble());
    case QJsonValue::Array:
        for (const QJsonValue &e : v.toArray())
            if (hasNonFinite(e))
                return true;
        return false;
    case QJsonValue::Object: {
        const QJsonObject o = v.toObject();
        for (auto it = o.constBegin(); it != o.constEnd(); ++it)
            if (hasNonFinite(it.value()))
                return true;
        return false;
    }
    default:
        return false;
    }
}

} // namespace

QByteArray jsonText(const QJsonValue &v)
{
    if (hasNonFinite(v))
        return {};
    // QJsonObject keeps its keys sorted and the writer leaves "/" and non-ASCII alone, which is
    // the form we want. Scalars go through a one-element array because the writer only takes
    // documents.
    if (v.isObject())
        return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    QByteArray wrapped = QJsonDocument(QJsonArray{v.isUndefined() ? QJsonValue() : v}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

std::optional<QJsonValue> JSON::parseValue(const QByteArray &text, QString *error)
{
    // Wrapping in brackets lets the Qt parser read bare scalars; exactly one element must come
    // out, so "1,2" or an empty text still fail.
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped.append('[').append(text).append(']');
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray()) {
        if (error)
            *error = parseError.errorString();
        return std::nullopt;
    }
    const QJsonArray array = doc.array();
    if (array.size() != 1) {
        if (error)
            *error = array.isEmpty() ? QStringLiteral("empty document") : QStringLiteral("more than one value");
        return std::nullopt;
    }
    return array.first();
}

std::optional<JSON> JSON::parse(const QByteArray &text, QString *error)
{
    auto v = parseValue(text, error);
    if (!v)
        return std::nullopt;
    return JSON(*v);
}

bool jsonEquals(const QJsonValue &a, const QJsonValue &b)
{
    const auto ta = a.isUndefined() ? QJsonValue::Null : a.type();
    const auto tb = b.isUndefined() ? QJsonValue::Null : b.type();
    if (ta != tb)
        return false;
    switch (ta) {
    case QJsonValue::Double:
        return a.toDouble() == b.toDouble();
    case QJsonValue::String:
        return a.toString() == b.toString();
    case QJsonValue::Bool:
        return a.toBool() == b.toBool();
    case QJsonValue::Array: {
        const QJsonArray x = a.toArray(), y = b.toArray();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!jsonEquals(x.at(i), y.at(i)))
                return false;
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject x = a.toObject(), y = b.toObject();
        if (x.size() != y.size())
            return false;
        for (auto it = x.constBegin(); it != x.constEnd(); ++it) {
            const auto other = y.constFind(it.key());
            if (other == y.constEnd() || !jsonEquals(it.value(), other.value()))
                return false;
        }
        return true;
    }
    default:
        return true;
    }
}

size_t jsonHash(const QJsonValue &v, size_t seed)
{
    const auto type = v.isUndefined() ? QJsonValue::Null : v.type();
    size_t h = qHash(int(type), seed);
    switch (type) {
    case QJsonValue::Double: {
        const double d = v.toDouble();
        return d == 0.0 ? h : qHashMulti(seed, int(type), d); // 0 and -0 alike
    }
    case QJsonValue::String:
        return qHashMulti(seed, int(type), v.toString());
    case QJsonValue::Bool:
        return qHashMulti(seed, int(type), v.toBool());
    case QJsonValue::Array:
        for (const QJsonValue &e : v.toArray())
            h = qHashMulti(seed, h, jsonHash(e, seed));
        return h;
    case QJsonValue::Object: {
        // A sum does not depend on the order of the keys.
        size_t sum = 0;
        const QJsonObject o = v.toObject();
        for (auto it = o.constBegin(); it != o.constEnd(); ++it)
            sum += qHashMulti(seed, it.key(), jsonHash(it.value(), seed));
        return qHashMulti(seed, h, sum);
    }
    default:
        return h;
    }
}

bool operator==(const JSON &a, const JSON &b)
{
    return jsonEquals(a.m_value, b.m_value);
}

size_t qHash(const JSON &value, size_t seed)
{
    return jsonHash(value.value(), seed);
}
