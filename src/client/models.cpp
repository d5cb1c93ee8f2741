#include "client/models.h"

Me::User Me::User::decode(const ObjectReader &r)
{
    return {r.req<QString>("id"), r.req<QString>("email"), r.opt<QString>("name")};
}

Me::Org Me::Org::decode(const ObjectReader &r)
{
    return {r.req<QString>("id"), r.req<QString>("name"), r.opt<QString>("role")};
}

Me Me::decode(const ObjectReader &r)
{
    return {r.opt<User>("user"), r.opt<Org>("org"), r.opt<QMap<QString, bool>>("permissions")};
}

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
    return modelhash::fields(seed, a.id, a.filename, a.mime, hashNumber(a.width, seed), hashNumber(a.height, seed), a.url);
}

Bot::LastMessage Bot::LastMessage::decode(const ObjectReader &r)
{
    return {r.req<QString>("content"), r.opt<QString>("createdAt")};
}

Bot Bot::decode(const ObjectReader &r)
{
    Bot b;
    b.id = r.req<QString>("id");
    b.name = r.req<QString>("name");
    b.role = r.req<QString>("role");
    b.pinned = r.req<bool>("pinned");
    b.color = r.req<QString>("color");
    b.shape = r.req<QString>("shape");
    b.createdBy = r.opt<QString>("createdBy");
    b.conversations = r.opt<QString>("conversations");
    b.visibility = r.opt<QString>("visibility");
    b.isPrimary = r.opt<bool>("isPrimary");
    b.lastMessage = r.opt<LastMessage>("lastMessage");
    return b;
}

size_t qHash(const Bot::LastMessage &m, size_t seed) { return modelhash::fields(seed, m.content, m.createdAt); }

size_t qHash(const Bot &b, size_t seed)
{
    return modelhash::fields(seed, b.id, b.name, b.role, b.pinned, b.color, b.shape, b.createdBy, b.conversations,
                      b.visibility, b.isPrimary, b.lastMessage);
}

Room::Member Room::Member::decode(const ObjectReader &r) { return {r.req<QString>("id"), r.req<QString>("name")}; }

Room Room::decode(const ObjectReader &r)
{
    Room room;
    room.id = r.req<QString>("id");
    room.name = r.req<QString>("name");
    room.description = r.opt<QString>("description");
    room.createdBy = r.opt<QString>("createdBy");
    room.bots = r.req<QList<Member>>("bots");
    room.lastActivityAt = r.opt<QString>("lastActivityAt");
    room.lastMessage = r.opt<Bot::LastMessage>("lastMessage");
    room.unread = r.opt<bool>("unread");
    return room;
}

size_t qHash(const Room::Member &m, size_t seed) { return qHashMulti(seed, m.id, m.name); }

size_t qHash(const Room &r, size_t seed)
{
    return modelhash::fields(seed, r.id, r.name, r.description, r.createdBy, qHashRange(r.bots.begin(), r.bots.end(), seed),
                      r.lastActivityAt, r.lastMessage, r.unread);
}

ChatThread ChatThread::decode(const ObjectReader &r)
{
    ChatThread t;
    t.id = r.req<QString>("id");
    t.title = r.req<QString>("title");
    t.createdAt = r.req<QString>("createdAt");
    t.createdBy = r.opt<QString>("createdBy");
    t.open = r.opt<bool>("open");
    t.ownerName = r.opt<QString>("ownerName");
    t.canOpen = r.opt<bool>("canOpen");
    t.modelOverride = r.opt<QString>("modelOverride");
    t.providerOverride = r.opt<QString>("providerOverride");
    t.lastActivityAt = r.opt<QString>("lastActivityAt");
    return t;
}

size_t qHash(const ChatThread &t, size_t seed)
{
    return modelhash::fields(seed, t.id, t.title, t.createdAt, t.createdBy, t.open, t.ownerName, t.canOpen, t.modelOverride,
                      t.providerOverride, t.lastActivityAt);
}

Message Message::decode(const ObjectReader &r)
{
    Message m;
    m.id = r.req<QString>("id");
    m.role = r.opt<QString>("role");
    m.botId = r.opt<QString>("botId");
    m.userId = r.opt<QString>("userId");
    m.speaker = r.opt<QString>("speaker");
    m.content = r.req<QString>("content");
    m.status = r.req<QString>("status");
    m.error = r.opt<QString>("error");
    m.kind = r.req<QString>("kind");
    m.meta = r.opt<JSON>("meta");
    m.reactions = r.opt<QMap<QString, QStringList>>("reactions");
    m.replyToPreview = r.opt<JSON>("replyToPreview");
    m.attachments = r.opt<QList<Attachment>>("attachments");
    m.clientId = r.opt<QString>("clientId");
    m.liveTool = r.opt<QString>("liveTool");
    return m;
}

Usage::Plan Usage::Plan::decode(const ObjectReader &r) { return {r.opt<QString>("name"), r.opt<double>("includedUsd")}; }

Usage::Day Usage::Day::decode(const ObjectReader &r)
{
    return {r.req<QString>("day"), r.opt<double>("platformUsd"), r.opt<double>("byoUsd")};
}

Usage::Line Usage::Line::decode(const ObjectReader &r)
{
    return {r.opt<QString>("provider"), r.opt<QString>("model"),     r.opt<QString>("botId"),
            r.opt<QString>("name"),     r.opt<QString>("creatorName"), r.opt<QString>("source"),
            r.opt<double>("calls"),     r.opt<double>("inputTokens"), r.opt<double>("outputTokens"),
            r.opt<double>("costUsd"),   r.opt<double>("avgMs")};
}

Usage::Top Usage::Top::decode(const ObjectReader &r)
{
    return {r.opt<QString>("title"), r.opt<QString>("botName"), r.opt<QString>("roomId"), r.opt<double>("calls"),
            r.opt<double>("costUsd")};
}

Usage Usage::decode(const ObjectReader &r)
{
    Usage u;
    u.monthToDateUsd = r.req<double>("monthToDateUsd");
    u.includedUsd = r.opt<double>("includedUsd");
    u.plan = r.opt<Plan>("plan");
    u.budgetUsd = r.opt<double>("budgetUsd");
    u.projectedMonthUsd = r.opt<double>("projectedMonthUsd");
    u.platformUsd = r.opt<double>("platformUsd");
    u.byoUsd = r.opt<double>("byoUsd");
    u.calls = r.opt<double>("calls");
    u.byDay = r.opt<QList<Day>>("byDay");
    u.byModel = r.opt<QList<Line>>("byModel");
    u.byBot = r.opt<QList<Line>>("byBot");
    u.byUser = r.opt<QList<Line>>("byUser");
    u.bySource = r.opt<QList<Line>>("bySource");
    u.topThreads = r.opt<QList<Top>>("topThreads");
    return u;
}

DeviceJob DeviceJob::decode(const ObjectReader &r)
{
    DeviceJob j;
    j.id = r.req<QString>("id");
    j.threadId = r.opt<QString>("threadId");
    j.botId = r.opt<QString>("botId");
    j.botName = r.opt<QString>("botName");
    j.command = r.req<QString>("command");
    j.cwd = r.opt<QString>("cwd");
    j.status = r.req<QString>("status");
    j.exitCode = r.opt<qint64>("exitCode");
    j.stdout = r.opt<QString>("stdout");
    j.stderr = r.opt<QString>("stderr");
    j.kind = r.opt<QString>("kind");
    j.userId = r.opt<QString>("userId");
    j.payload = r.opt<JSON>("payload");
    j.output = r.opt<QString>("output");
    j.started = r.opt<QDateTime>("started");
    j.seconds = r.opt<double>("seconds");
    j.folded = r.opt<bool>("folded");
    return j;
}

std::optional<DeviceJob> DeviceJob::decodeEvent(const QString &data)
{
    const auto frame = decodeJsonText<Frame<DeviceJob>>(data.toUtf8(), KeyStyle::SnakeCase);
    if (!frame)
        return std::nullopt;
    return frame->data;
}

Changed Changed::decode(const ObjectReader &r)
{
    return {r.req<QString>("what"), r.opt<QString>("id"), r.opt<QString>("op")};
}

Presence Presence::decode(const ObjectReader &r) { return {r.req<QString>("bot_id"), r.req<QString>("state")}; }

SessionPrefs SessionPrefs::decode(const ObjectReader &r) { return {r.opt<QStringList>("pinnedBots")}; }
