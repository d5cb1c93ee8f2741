#pragma once
// Strict decoding of the service's replies into fixed records: a missing, null or wrongly typed
// required field, or a wrongly typed optional one, fails the record and every reply that holds it.

#include "client/json.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <concepts>
#include <optional>
#include <tuple>
#include <type_traits>

// How the keys of a record are matched against its field names.
enum class KeyStyle {
    SnakeCase, // wire keys converted from snake_case ("created_by" matches createdBy)
    Literal,   // wire keys used as written
};

// snake_case to lowerCamelCase, keeping leading and trailing underscores.
QString convertFromSnakeCase(const QString &key);

// Thrown inside decoding only; decodeValue() turns it into an error text.
struct DecodeFailure {
    QString message;
};

class ObjectReader;

template <class T>
concept DecodableRecord = requires(const ObjectReader &r)
{
    {
        T::decode(r)
        } -> std::same_as<T>;
};

// One field of a record: its name (after key conversion) and its member. A std::optional member
// is optional on the wire; any other is required.
template <class R, class M>
struct RecordField {
    const char *key;
    M R::*member;
};
template <class R, class M>
constexpr RecordField<R, M> field(const char *key, M R::*member)
{
    return {key, member};
}

// A record that lists its fields once, as `static constexpr auto fields()` returning a tuple of
// field(...) in wire order: decoding reads them in that order, and the models' hashes walk the
// same list.
template <class T>
concept FieldRecord = requires
{
    T::fields();
};

template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;

template <class T>
struct Decoder;

// Reads the fields of one JSON object.
class ObjectReader {
public:
    ObjectReader(const QJsonValue &value, KeyStyle style, const char *typeName);

    KeyStyle style() const { return m_style; }
    // The raw value of a field, undefined when missing.
    QJsonValue raw(const char *field) const;

    template <class T>
    T req(const char *field) const
    {
        const QJsonValue v = raw(field);
        if (v.isUndefined() || v.isNull())
            fail(field, "is missing");
        return decodeField<T>(v, field);
    }

    template <class T>
    std::optional<T> opt(const char *field) const
    {
        const QJsonValue v = raw(field);
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        return decodeField<T>(v, field);
    }

    // req or opt, as the member's type says.
    template <class M>
    void read(M &into, const char *field) const
    {
        if constexpr (isOptional<M>)
            into = opt<typename M::value_type>(field);
        else
            into = req<M>(field);
    }

    [[noreturn]] void fail(const char *field, const char *what) const;

private:
    template <class T>
    T decodeField(const QJsonValue &v, const char *field) const
    {
        try {
            return Decoder<T>::decode(v, m_style);
        } catch (const DecodeFailure &f) {
            throw DecodeFailure{
                QStringLiteral("%1.%2: %3").arg(QLatin1String(m_type), QLatin1String(field), f.message)};
        }
    }

    QHash<QString, QJsonValue> m_fields;
    KeyStyle m_style;
    const char *m_type;
};

template <DecodableRecord T>
struct Decoder<T> {
    static T decode(const QJsonValue &v, KeyStyle style) { return T::decode(ObjectReader(v, style, T::typeName)); }
};

template <FieldRecord T>
struct Decoder<T> {
    static T decode(const QJsonValue &v, KeyStyle style)
    {
        const ObjectReader r(v, style, T::typeName);
        T out;
        std::apply([&](const auto &...f) { (r.read(out.*(f.member), f.key), ...); }, T::fields());
        return out;
    }
};

template <>
struct Decoder<QString> {
    static QString decode(const QJsonValue &v, KeyStyle);
};
template <>
struct Decoder<double> {
    static double decode(const QJsonValue &v, KeyStyle);
};
template <>
struct Decoder<qint64> {
    static qint64 decode(const QJsonValue &v, KeyStyle);
};
template <>
struct Decoder<bool> {
    static bool decode(const QJsonValue &v, KeyStyle);
};
template <>
struct Decoder<JSON> {
    static JSON decode(const QJsonValue &v, KeyStyle) { return JSON(v); }
};
// Seconds since 2001-01-01 00:00:00 UTC, the only date the service sends as a number.
template <>
struct Decoder<QDateTime> {
    static QDateTime decode(const QJsonValue &v, KeyStyle);
};

template <class T>
struct Decoder<QList<T>> {
    static QList<T> decode(const QJsonValue &v, KeyStyle style)
    {
        if (!v.isArray())
            throw DecodeFailure{QStringLiteral("expected an array")};
        const QJsonArray array = v.toArray();
        QList<T> out;
        out.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            try {
                out.append(Decoder<T>::decode(array.at(i), style));
            } catch (const DecodeFailure &f) {
                throw DecodeFailure{QStringLiteral("[%1]: %2").arg(i).arg(f.message)};
            }
        }
        return out;
    }
};

// Maps keep their keys as sent: no conversion, whatever the record's key style.
template <class T>
struct Decoder<QMap<QString, T>> {
    static QMap<QString, T> decode(const QJsonValue &v, KeyStyle style)
    {
        if (!v.isObject())
            throw DecodeFailure{QStringLiteral("expected an object")};
        const QJsonObject object = v.toObject();
        QMap<QString, T> out;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (it.value().isNull())
                throw DecodeFailure{QStringLiteral("%1: is null").arg(it.key())};
            out.insert(it.key(), Decoder<T>::decode(it.value(), style));
        }
        return out;
    }
};

// An optional reply: JSON null gives absent.
template <class T>
struct Decoder<std::optional<T>> {
    static std::optional<T> decode(const QJsonValue &v, KeyStyle style)
    {
        if (v.isNull() || v.isUndefined())
            return std::nullopt;
        return Decoder<T>::decode(v, style);
    }
};

// Decodes a whole reply body. On failure returns absent and sets *error.
template <class T>
std::optional<T> decodeValue(const QJsonValue &value, KeyStyle style, QString *error = nullptr)
{
    try {
        return Decoder<T>::decode(value, style);
    } catch (const DecodeFailure &f) {
        if (error)
            *error = f.message;
        return std::nullopt;
    }
}

template <class T>
std::optional<T> decodeJsonText(const QByteArray &body, KeyStyle style, QString *error = nullptr)
{
    QString parseError;
    const auto value = JSON::parseValue(body, &parseError);
    if (!value) {
        if (error)
            *error = QStringLiteral("not JSON: %1").arg(parseError);
        return std::nullopt;
    }
    return decodeValue<T>(*value, style, error);
}
