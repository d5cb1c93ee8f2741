#pragma once
// The service's fixed-shape records. Replies decode into them strictly (client/decode.h); none
// is ever sent back.

#include "client/decode.h"
#include "client/json.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Field-by-field hashing; for optional fields presence takes part, so absent and empty differ.
namespace modelhash {
template <class T>
size_t field(const T &v, size_t seed)
{
    return qHash(v, seed);
}
template <class T>
size_t field(const std::optional<T> &v, size_t seed)
{
    return v ? qHashMulti(seed, true, field(*v, seed)) : qHash(false, seed);
}
template <class... Ts>
size_t fields(size_t seed, const Ts &...values)
{
    QtPrivate::QHashCombine combine;
    size_t h = seed;
    ((h = combine(h, field(values, seed))), ...);
    return h;
}
// Every field a record lists, in its order.
template <FieldRecord T>
size_t record(const T &v, size_t seed)
{
    return std::apply([&](const auto &...f) { return fields(seed, v.*(f.member)...); }, T::fields());
}
} // namespace modelhash

struct Me {
    static constexpr const char *typeName = "Me";
    struct User {
        static constexpr const char *typeName = "Me.User";
        QString id;
        QString email;
        std::optional<QString> name;
        static constexpr auto fields()
        {
            return std::tuple{field("id", &User::id), field("email", &User::email), field("name", &User::name)};
        }
    };
    struct Org {
        static constexpr const char *typeName = "Me.Org";
        QString id;
        QString name;
        std::optional<QString> role;
        static constexpr auto fields()
        {
            return std::tuple{field("id", &Org::id), field("name", &Org::name), field("role", &Org::role)};
        }
    };
    std::optional<User> user;
    std::optional<Org> org;
    std::optional<QMap<QString, bool>> permissions;
    static constexpr auto fields()
    {
        return std::tuple{field("user", &Me::user), field("org", &Me::org), field("permissions", &Me::permissions)};
    }
};

struct Attachment {
    std::optional<QString> id;
    std::optional<QString> filename;
    std::optional<QString> mime;
    std::optional<double> width;
    std::optional<double> height;
    std::optional<QString> url;

    friend bool operator==(const Attachment &, const Attachment &) = default;
};
size_t qHash(const Attachment &a, size_t seed = 0);

// Attachments are read leniently: a field of the wrong type is absent, never a failure. Only an
// element that is not an object fails.
template <>
struct Decoder<Attachment> {
    static Attachment decode(const QJsonValue &v, KeyStyle style);
};

struct Bot {
    static constexpr const char *typeName = "Bot";
    struct LastMessage {
        static constexpr const char *typeName = "Bot.LastMessage";
        QString content;
        std::optional<QString> createdAt;
        static constexpr auto fields()
        {
            return std::tuple{field("content", &LastMessage::content), field("createdAt", &LastMessage::createdAt)};
        }
        friend bool operator==(const LastMessage &, const LastMessage &) = default;
    };
    QString id;
    QString name;
    QString role;
    bool pinned = false;
    QString color;
    QString shape;
    std::optional<QString> createdBy;
    std::optional<QString> conversations;
    std::optional<QString> visibility;
    std::optional<bool> isPrimary;
    std::optional<LastMessage> lastMessage;

    static constexpr auto fields()
    {
        return std::tuple{field("id", &Bot::id),
                          field("name", &Bot::name),
                          field("role", &Bot::role),
                          field("pinned", &Bot::pinned),
                          field("color", &Bot::color),
                          field("shape", &Bot::shape),
                          field("createdBy", &Bot::createdBy),
                          field("conversations", &Bot::conversations),
                          field("visibility", &Bot::visibility),
                          field("isPrimary", &Bot::isPrimary),
                          field("lastMessage", &Bot::lastMessage)};
    }
    friend bool operator==(const Bot &, const Bot &) = default;
};
size_t qHash(const Bot::LastMessage &m, size_t seed = 0);
size_t qHash(const Bot &b, size_t seed = 0);

struct Room {
    static constexpr const char *typeName = "Room";
    struct Member {
        static constexpr const char *typeName = "Room.Member";
        QString id;
        QString name;
        static constexpr auto fields() { return std::tuple{field("id", &Member::id), field("name", &Member::name)}; }
        friend bool operator==(const Member &, const Member &) = default;
    };
    QString id;
    QString name;
    std::optional<QString> description;
    std::optional<QString> createdBy;
    QList<Member> bots;
    std::optional<QString> lastActivityAt;
    std::optional<Bot::LastMessage> lastMessage;
    std::optional<bool> unread;

    static constexpr auto fields()
    {
        return std::tuple{field("id", &Room::id),
                          field("name", &Room::name),
                          field("description", &Room::description),
                          field("createdBy", &Room::createdBy),
                          field("bots", &Room::bots),
                          field("lastActivityAt", &Room::lastActivityAt),
                          field("lastMessage", &Room::lastMessage),
                          field("unread", &Room::unread)};
    }
    friend bool operator==(const Room &, const Room &) = default;
};
size_t qHash(const Room::Member &m, size_t seed = 0);
size_t qHash(const Room &r, size_t seed = 0);

struct ChatThread {
    static constexpr const char *typeName = "ChatThread";
    QString id;
    QString title;
    QString createdAt;
    std::optional<QString> createdBy;
    std::optional<bool> open;
    std::optional<QString> ownerName;
    std::optional<bool> canOpen;
    std::optional<QString> modelOverride;
    std::optional<QString> providerOverride;
    std::optional<QString> lastActivityAt;

    static constexpr auto fields()
    {
        return std::tuple{field("id", &ChatThread::id),
                          field("title", &ChatThread::title),
                          field("createdAt", &ChatThread::createdAt),
                          field("createdBy", &ChatThread::createdBy),
                          field("open", &ChatThread::open),
                          field("ownerName", &ChatThread::ownerName),
                          field("canOpen", &ChatThread::canOpen),
                          field("modelOverride", &ChatThread::modelOverride),
                          field("providerOverride", &ChatThread::providerOverride),
                          field("lastActivityAt", &ChatThread::lastActivityAt)};
    }
    friend bool operator==(const ChatThread &, const ChatThread &) = default;
};
size_t qHash(const ChatThread &t, size_t seed = 0);

struct Message {
    static constexpr const char *typeName = "Message";
    QString id;
    std::optional<QString> role;
    std::optional<QString> botId;
    std::optional<QString> userId;
    std::optional<QString> speaker;
    QString content;
    QString status;
    std::optional<QString> error;
    QString kind;
    std::optional<JSON> meta;
    std::optional<QMap<QString, QStringList>> reactions;
    std::optional<JSON> replyToPreview;
    std::optional<QList<Attachment>> attachments;
    std::optional<QString> clientId;
    std::optional<QString> liveTool;

    static constexpr auto fields()
    {
        return std::tuple{field("id", &Message::id),
                          field("role", &Message::role),
                          field("botId", &Message::botId),
                          field("userId", &Message::userId),
                          field("speaker", &Message::speaker),
                          field("content", &Message::content),
                          field("status", &Message::status),
                          field("error", &Message::error),
                          field("kind", &Message::kind),
                          field("meta", &Message::meta),
                          field("reactions", &Message::reactions),
                          field("replyToPreview", &Message::replyToPreview),
                          field("attachments", &Message::attachments),
                          field("clientId", &Message::clientId),
                          field("liveTool", &Message::liveTool)};
    }
    friend bool operator==(const Message &, const Message &) = default;
};

struct Usage {
    static constexpr const char *typeName = "Usage";
    struct Plan {
        static constexpr const char *typeName = "Usage.Plan";
        std::optional<QString> name;
        std::optional<double> includedUsd;
        static constexpr auto fields()
        {
            return std::tuple{field("name", &Plan::name), field("includedUsd", &Plan::includedUsd)};
        }
    };
    struct Day {
        static constexpr const char *typeName = "Usage.Day";
        QString day;
        std::optional<double> platformUsd;
        std::optional<double> byoUsd;
        static constexpr auto fields()
        {
            return std::tuple{field("day", &Day::day), field("platformUsd", &Day::platformUsd),
                              field("byoUsd", &Day::byoUsd)};
        }
    };
    struct Line {
        static constexpr const char *typeName = "Usage.Line";
        std::optional<QString> provider;
        std::optional<QString> model;
        std::optional<QString> botId;
        std::optional<QString> name;
        std::optional<QString> creatorName;
        std::optional<QString> source;
        std::optional<double> calls;
        std::optional<double> inputTokens;
        std::optional<double> outputTokens;
        std::optional<double> costUsd;
        std::optional<double> avgMs;
        static constexpr auto fields()
        {
            return std::tuple{field("provider", &Line::provider),
                              field("model", &Line::model),
                              field("botId", &Line::botId),
                              field("name", &Line::name),
                              field("creatorName", &Line::creatorName),
                              field("source", &Line::source),
                              field("calls", &Line::calls),
                              field("inputTokens", &Line::inputTokens),
                              field("outputTokens", &Line::outputTokens),
                              field("costUsd", &Line::costUsd),
                              field("avgMs", &Line::avgMs)};
        }
    };
    struct Top {
        static constexpr const char *typeName = "Usage.Top";
        std::optional<QString> title;
        std::optional<QString> botName;
        std::optional<QString> roomId;
        std::optional<double> calls;
        std::optional<double> costUsd;
        static constexpr auto fields()
        {
            return std::tuple{field("title", &Top::title), field("botName", &Top::botName),
                              field("roomId", &Top::roomId), field("calls", &Top::calls),
                              field("costUsd", &Top::costUsd)};
        }
    };
    double monthToDateUsd = 0;
    std::optional<double> includedUsd;
    std::optional<Plan> plan;
    std::optional<double> budgetUsd;
    std::optional<double> projectedMonthUsd;
    std::optional<double> platformUsd;
    std::optional<double> byoUsd;
    std::optional<double> calls;
    std::optional<QList<Day>> byDay;
    std::optional<QList<Line>> byModel;
    std::optional<QList<Line>> byBot;
    std::optional<QList<Line>> byUser;
    std::optional<QList<Line>> bySource;
    std::optional<QList<Top>> topThreads;

    static constexpr auto fields()
    {
        return std::tuple{field("monthToDateUsd", &Usage::monthToDateUsd),
                          field("includedUsd", &Usage::includedUsd),
                          field("plan", &Usage::plan),
                          field("budgetUsd", &Usage::budgetUsd),
                          field("projectedMonthUsd", &Usage::projectedMonthUsd),
                          field("platformUsd", &Usage::platformUsd),
                          field("byoUsd", &Usage::byoUsd),
                          field("calls", &Usage::calls),
                          field("byDay", &Usage::byDay),
                          field("byModel", &Usage::byModel),
                          field("byBot", &Usage::byBot),
                          field("byUser", &Usage::byUser),
                          field("bySource", &Usage::bySource),
                          field("topThreads", &Usage::topThreads)};
    }
};

struct DeviceJob {
    static constexpr const char *typeName = "DeviceJob";
    QString id;
    std::optional<QString> threadId;
    std::optional<QString> botId;
    std::optional<QString> botName;
    QString command;
    std::optional<QString> cwd;
    QString status;
    std::optional<qint64> exitCode;
    std::optional<QString> stdout;
    std::optional<QString> stderr;
    std::optional<QString> kind;
    std::optional<QString> userId;
    std::optional<JSON> payload;
    std::optional<QString> output;
    std::optional<QDateTime> started;
    std::optional<double> seconds;
    std::optional<bool> folded;

    // The run has begun on this machine and has not finished.
    bool isRunning() const { return started.has_value() && !seconds.has_value(); }
    // The job a "device_job" board event carries, or absent when the data is not one.
    static std::optional<DeviceJob> decodeEvent(const QString &data);

    static constexpr auto fields()
    {
        return std::tuple{field("id", &DeviceJob::id),           field("threadId", &DeviceJob::threadId),
                          field("botId", &DeviceJob::botId),     field("botName", &DeviceJob::botName),
                          field("command", &DeviceJob::command), field("cwd", &DeviceJob::cwd),
                          field("status", &DeviceJob::status),   field("exitCode", &DeviceJob::exitCode),
                          field("stdout", &DeviceJob::stdout),   field("stderr", &DeviceJob::stderr),
                          field("kind", &DeviceJob::kind),       field("userId", &DeviceJob::userId),
                          field("payload", &DeviceJob::payload), field("output", &DeviceJob::output),
                          field("started", &DeviceJob::started), field("seconds", &DeviceJob::seconds),
                          field("folded", &DeviceJob::folded)};
    }
    friend bool operator==(const DeviceJob &, const DeviceJob &) = default;
};

// The one-field envelope {"data": object} of every board event's object.
template <class T>
struct Frame {
    static constexpr const char *typeName = "Frame";
    T data;
    static constexpr auto fields() { return std::tuple{field("data", &Frame::data)}; }
};

struct Changed {
    static constexpr const char *typeName = "Changed";
    QString what;
    std::optional<QString> id;
    std::optional<QString> op;
    static constexpr auto fields()
    {
        return std::tuple{field("what", &Changed::what), field("id", &Changed::id), field("op", &Changed::op)};
    }
};

// Decoded without key conversion: its keys are the wire keys.
struct Presence {
    static constexpr const char *typeName = "Presence";
    QString bot_id;
    QString state;
    static constexpr auto fields()
    {
        return std::tuple{field("bot_id", &Presence::bot_id), field("state", &Presence::state)};
    }
};

// The user's server-side preferences.
struct SessionPrefs {
    static constexpr const char *typeName = "Session.Prefs";
    std::optional<QStringList> pinnedBots;
    static constexpr auto fields() { return std::tuple{field("pinnedBots", &SessionPrefs::pinnedBots)}; }
    friend bool operator==(const SessionPrefs &, const SessionPrefs &) = default;
};

// Empty acknowledgements: any well-formed JSON body decodes, whatever it holds.
struct OK {};
using Ack = OK;
template <>
struct Decoder<OK> {
    static OK decode(const QJsonValue &, KeyStyle) { return {}; }
};

// Whether a reply type decodes with snake_case conversion; the event payloads that are read
// literally say so themselves.
template <class T>
constexpr KeyStyle replyKeyStyle = KeyStyle::SnakeCase;
