#include "client/decode.h"

#include <QTimeZone>

#include <cmath>

QString convertFromSnakeCase(const QString &key)
{
    if (!key.contains(u'_'))
        return key;
    qsizetype first = 0;
    while (first < key.size() && key.at(first) == u'_')
        ++first;
    if (first == key.size())
        return key;
    qsizetype last = key.size() - 1;
    while (last > first && key.at(last) == u'_')
        --last;
    const QString middle = key.mid(first, last - first + 1);
    if (!middle.contains(u'_'))
        return key;
    const QStringList words = middle.split(u'_', Qt::SkipEmptyParts);
    QString out = key.left(first);
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &w = words.at(i);
        if (i == 0)
            out += w.toLower();
        else
            out += w.left(1).toUpper() + w.mid(1).toLower();
    }
    out += key.mid(last + 1);
    return out;
}

ObjectReader::ObjectReader(const QJsonValue &value, KeyStyle style, const char *typeName)
    : m_style(style), m_type(typeName)
{
    if (!value.isObject())
        throw DecodeFailure{QStringLiteral("%1: expected an object").arg(QLatin1String(typeName))};
    const QJsonObject object = value.toObject();
    m_fields.reserve(object.size());
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString name = style == KeyStyle::SnakeCase ? convertFromSnakeCase(it.key()) : it.key();
        // Two wire keys that convert to one name: the first one wins.
        if (!m_fields.contains(name))
            m_fields.insert(name, it.value());
    }
}

QJsonValue ObjectReader::raw(const char *field) const
{
    return m_fields.value(QLatin1String(field), QJsonValue(QJsonValue::Undefined));
}

void ObjectReader::fail(const char *field, const char *what) const
{
    throw DecodeFailure{
        QStringLiteral("%1.%2 %3").arg(QLatin1String(m_type), QLatin1String(field), QLatin1String(what))};
}

QString Decoder<QString>::decode(const QJsonValue &v, KeyStyle)
{
    if (!v.isString())
        throw DecodeFailure{QStringLiteral("expected a string")};
    return v.toString();
}

double Decoder<double>::decode(const QJsonValue &v, KeyStyle)
{
    if (!v.isDouble())
        throw DecodeFailure{QStringLiteral("expected a number")};
    return v.toDouble();
}

qint64 Decoder<qint64>::decode(const QJsonValue &v, KeyStyle)
{
    if (!v.isDouble())
        throw DecodeFailure{QStringLiteral("expected a whole number")};
    const double d = v.toDouble();
    // Only whole numbers that a double holds exactly.
    constexpr double limit = 9007199254740992.0; // 2^53
    if (!std::isfinite(d) || std::trunc(d) != d || d > limit || d < -limit)
        throw DecodeFailure{QStringLiteral("expected a whole number")};
    return qint64(d);
}

bool Decoder<bool>::decode(const QJsonValue &v, KeyStyle)
{
    if (!v.isBool())
        throw DecodeFailure{QStringLiteral("expected true or false")};
    return v.toBool();
}

QDateTime Decoder<QDateTime>::decode(const QJsonValue &v, KeyStyle)
{
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        throw DecodeFailure{QStringLiteral("expected seconds since 2001")};
    const double seconds = v.toDouble();
    // Beyond a few thousand years either way is not a time stamp.
    if (std::fabs(seconds) > 1e11)
        throw DecodeFailure{QStringLiteral("time stamp out of range")};
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return reference.addMSecs(qint64(std::llround(seconds * 1000.0)));
}
