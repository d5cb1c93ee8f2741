// Every decoder of outside JSON: the value type and its helpers, each model record under both
// key styles, the event payloads and the preview text.

#include "client/decode.h"
#include "client/json.h"
#include "client/models.h"
#include "client/plainpreview.h"

#include <cstddef>
#include <cstdint>

namespace {
template <class T>
void both(const QJsonValue &v)
{
    (void)decodeValue<T>(v, KeyStyle::SnakeCase);
    (void)decodeValue<T>(v, KeyStyle::Literal);
    (void)decodeValue<QList<T>>(v, KeyStyle::SnakeCase);
    (void)decodeValue<std::optional<T>>(v, KeyStyle::SnakeCase);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto json = JSON::parse(bytes)) {
        (void)json->itemID();
        (void)json->text();
        (void)json->toJsonText();
        (void)qHash(*json);
        (void)(*json == *json);
        (void)json->subscript(QStringLiteral("data"));
        const QJsonValue v = json->value();
        both<Me>(v);
        both<Bot>(v);
        both<Room>(v);
        both<ChatThread>(v);
        both<Message>(v);
        both<Attachment>(v);
        both<Usage>(v);
        both<DeviceJob>(v);
        both<Frame<Changed>>(v);
        both<Frame<Presence>>(v);
        both<Frame<SessionPrefs>>(v);
        both<OK>(v);
        both<JSON>(v);
        both<QMap<QString, QStringList>>(v);
    }
    (void)DeviceJob::decodeEvent(QString::fromUtf8(bytes));
    if (size < 4096)
        (void)plainPreview(QString::fromUtf8(bytes));
    return 0;
}
