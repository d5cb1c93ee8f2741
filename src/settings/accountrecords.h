#pragma once
// The records the account panes load (sessions, memories, members, connectors, recent commands)
// and the rules that turn them into what a row shows. Free of widgets.

#include "client/decode.h"
#include "client/models.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

// A name's first user-perceived character, upper-cased; empty for an empty name.
QString initialOf(const QString &name);

// ---- Time stamps

namespace accounttime {
// The first 19 characters of a server stamp with "Z", read as YYYY-MM-DDTHH:MM:SS in UTC; none for
// anything else (fractions and offsets fall away with the cut).
std::optional<QDateTime> parseStamp(const std::optional<QString> &stamp);
// "now", "5 minutes ago", "yesterday", "in 2 hours", "last week", …
QString relative(const QDateTime &date, const QDateTime &now);
} // namespace accounttime

// ---- Devices

struct Device {
    static constexpr const char *typeName = "Device";
    QString id;
    std::optional<QString> lastSeenAt;
    std::optional<QString> os;
    std::optional<QString> browser;
    std::optional<QString> client;
    std::optional<QString> deviceName;
    std::optional<QString> macRun;
    std::optional<bool> current;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &Device::id),         field("lastSeenAt", &Device::lastSeenAt),
                          field("os", &Device::os),         field("browser", &Device::browser),
                          field("client", &Device::client), field("deviceName", &Device::deviceName),
                          field("macRun", &Device::macRun), field("current", &Device::current)};
    }
};

struct DeviceSessions {
    static constexpr const char *typeName = "Sessions";
    std::optional<Device> current;
    QList<Device> others;
    static constexpr auto fields()
    {
        return std::tuple{field("current", &DeviceSessions::current), field("others", &DeviceSessions::others)};
    }
};

namespace devicerules {
struct Kind {
    QString label;  // "Computer", "iOS", "Browser"
    QString symbol; // "desktopcomputer", "iphone", "globe"
};
Kind kind(const std::optional<QString> &client);
QString displayName(const Device &d);
// The row's title: the display name, with " (this computer)" on this computer's own row.
QString title(const Device &d);
bool isOnline(const Device &d, const QDateTime &now);
QString status(const Device &d, const QDateTime &now);
// Devices first the current one, then the others in reply order.
QList<Device> ordered(const DeviceSessions &sessions);
} // namespace devicerules

// The run policies, in the pickers' order.
struct RunPolicy {
    const char *value;
    const char *label;
};
inline constexpr RunPolicy runPolicies[] = {{"always", "Always allow"},
                                            {"ask", "Ask every time"},
                                            {"never", "Never allow"}};

// ---- Memory

struct MemoryRow {
    static constexpr const char *typeName = "MemoryRow";
    QString id;
    QString content;
    std::optional<QString> botName;
    std::optional<QString> learnedAt;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &MemoryRow::id), field("content", &MemoryRow::content),
                          field("botName", &MemoryRow::botName), field("learnedAt", &MemoryRow::learnedAt)};
    }
};

namespace memoryrules {
// The bot's name and the day it was learned (abbreviated date in `locale`, in the local time
// zone), joined by " · "; empty when neither is there.
QString detail(const MemoryRow &row, const QLocale &locale = QLocale());
} // namespace memoryrules

// ---- Members

struct OrgMember {
    static constexpr const char *typeName = "OrgMember";
    QString id;
    QString email;
    std::optional<QString> name;
    QString role;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &OrgMember::id), field("email", &OrgMember::email),
                          field("name", &OrgMember::name), field("role", &OrgMember::role)};
    }
};

namespace memberrules {
struct Controls {
    bool own = false;
    bool locked = false;
    bool picker = false; // the role picker; else the role as text
    bool remove = false; // a usable remove button; else an invisible, disabled one
};
Controls controls(const OrgMember &member, const std::optional<Me> &me);
// "owner" → "Owner"; every word's first letter upper-case.
QString capitalized(const QString &role);
// The first character of the name, else of the e-mail, upper-cased; empty for empty strings.
QString initial(const OrgMember &member);
QString label(const OrgMember &member, const std::optional<Me> &me);
} // namespace memberrules

// ---- Connectors

struct Connector {
    static constexpr const char *typeName = "Connector";
    QString id;
    QString name;
    QString status;
    std::optional<QString> lastError;
    std::optional<QString> lastCheckedAt;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &Connector::id), field("name", &Connector::name),
                          field("status", &Connector::status), field("lastError", &Connector::lastError),
                          field("lastCheckedAt", &Connector::lastCheckedAt)};
    }
};

namespace connectorrules {
enum class Tone { green, red, orange, secondary };
struct Pill {
    Tone tone;
    QString label;
    QString help;
};
Pill pill(const QString &status, const std::optional<QString> &error);
} // namespace connectorrules

// ---- Recent commands on this computer

struct RecentRun {
    static constexpr const char *typeName = "ThisMacPane.Run";
    QString id;
    QString command;
    QString status;
    std::optional<qint64> exitCode;
    std::optional<QString> kind;
    std::optional<QString> botName;
    QString createdAt;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &RecentRun::id),
                          field("command", &RecentRun::command),
                          field("status", &RecentRun::status),
                          field("exitCode", &RecentRun::exitCode),
                          field("kind", &RecentRun::kind),
                          field("botName", &RecentRun::botName),
                          field("createdAt", &RecentRun::createdAt)};
    }
};

namespace runrules {
enum class Tone { normal, green, red };
struct Status {
    QString text;
    Tone tone;
};
Status status(const RecentRun &run);
// The last 20 runs of kind "run", newest (the reply's last) first.
QList<RecentRun> recent(const QList<RecentRun> &reply);
QString detail(const RecentRun &run, const QDateTime &now);
// "Claude Code", "Codex", "Grok"; other names as they are.
QString engineTitle(const QString &engine);
} // namespace runrules
