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
} // namespace modelhash

struct Me {
    static constexpr const char *typeName = "Me";
    struct User {
        static constexpr const char *typeName = "Me.User";
        QString id;
        QString email;
        std::optional<QString> name;
        static User decode(const ObjectReader &r);
    };
    struct Org {
        static constexpr const char *typeName = "Me.Org";
        QString id;
        QString name;
        std::optional<QString> role;
        static Org decode(const ObjectReader &r);
    };
    std::optional<User> user;
    std::optional<Org> org;
    std::optional<QMap<QString, bool>> permissions;
    static Me decode(const ObjectReader &r);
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
        static LastMessage decode(const ObjectReader &r);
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

    static Bot decode(const ObjectReader &r);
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
        static Member decode(const ObjectReader &r);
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

    static Room decode(const ObjectReader &r);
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

    static ChatThread decode(const ObjectReader &r);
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

    static Message decode(const ObjectReader &r);
    friend bool operator==(const Message &, const Message &) = default;
};

struct Usage {
    static constexpr const char *typeName = "Usage";
    struct Plan {
        static constexpr const char *typeName = "Usage.Plan";
        std::optional<QString> name;
        std::optional<double> includedUsd;
        static Plan decode(const ObjectReader &r);
    };
    struct Day {
        static constexpr const char *typeName = "Usage.Day";
        QString day;
        std::optional<double> platformUsd;
        std::optional<double> byoUsd;
        static Day decode(const ObjectReader &r);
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
        static Line decode(const ObjectReader &r);
    };
    struct Top {
        static constexpr const char *typeName = "Usage.Top";
        std::optional<QString> title;
        std::optional<QString> botName;
        std::optional<QString> roomId;
        std::optional<double> calls;
        std::optional<double> costUsd;
        static Top decode(const ObjectReader &r);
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

    static Usage decode(const ObjectReader &r);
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

    static DeviceJob decode(const ObjectReader &r);
    friend bool operator==(const DeviceJob &, const DeviceJob &) = default;
};

// The one-field envelope {"data": object} of every board event's object.
template <class T>
struct Frame {
    static constexpr const char *typeName = "Frame";
    T data;
    static Frame decode(const ObjectReader &r) { return Frame{r.req<T>("data")}; }
};

struct Changed {
    static constexpr const char *typeName = "Changed";
    QString what;
    std::optional<QString> id;
    std::optional<QString> op;
    static Changed decode(const ObjectReader &r);
};

// Decoded without key conversion: its keys are the wire keys.
struct Presence {
    static constexpr const char *typeName = "Presence";
    QString bot_id;
    QString state;
    static Presence decode(const ObjectReader &r);
};

// The user's server-side preferences.
struct SessionPrefs {
    static constexpr const char *typeName = "Session.Prefs";
    std::optional<QStringList> pinnedBots;
    static SessionPrefs decode(const ObjectReader &r);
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
