#include "client/models.h"

Attachment Decoder<Attachment>::decode(const QJsonValue &v, KeyStyle)
{
    if (!v.isObject())
        throw DecodeFailure{QStringLiteral("Attachment: expected an object")};
    const QJsonObject o = v.toObject();
    const auto text = [&](const char *key) -> std::optional<QString> {
        const QJsonValue f = o.value(QLatin1String(key));
        return f.isString() ? std::optional<QString>(f.toString()) : std::nullopt;
    };
    const auto number = [&](const char *key) -> std::optional<double> {
        const QJsonValue f = o.value(QLatin1String(key));
        return f.isDouble() ? std::optional<double>(f.toDouble()) : std::nullopt;
    };
    return {text("id"), text("filename"), text("mime"), number("width"), number("height"), text("url")};
}

namespace {
size_t hashNumber(const std::optional<double> &d, size_t seed)
{
    if (!d)
        return qHash(false, seed);
    return *d == 0.0 ? qHash(true, seed) : qHashMulti(seed, true, *d); // 0 and -0 alike
}
} // namespace

size_t qHash(const Attachment &a, size_t seed)
{
    return modelhash::fields(seed, a.id, a.filename, a.mime, hashNumber(a.width, seed), hashNumber(a.height, seed),
                             a.url);
}

size_t qHash(const Bot::LastMessage &m, size_t seed)
{
    return modelhash::record(m, seed);
}

size_t qHash(const Bot &b, size_t seed)
{
    return modelhash::record(b, seed);
}

size_t qHash(const Room::Member &m, size_t seed)
{
    return modelhash::record(m, seed);
}

size_t qHash(const Room &r, size_t seed)
{
    return modelhash::record(r, seed);
}

size_t qHash(const ChatThread &t, size_t seed)
{
    return modelhash::record(t, seed);
}

std::optional<DeviceJob> DeviceJob::decodeEvent(const QString &data)
{
    const auto frame = decodeJsonText<Frame<DeviceJob>>(data.toUtf8(), KeyStyle::SnakeCase);
    if (!frame)
        return std::nullopt;
    return frame->data;
}
