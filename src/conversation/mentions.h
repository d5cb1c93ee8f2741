#pragma once
// "@" completion while a message is typed: who can be mentioned, and putting the choice into the
// draft.

#include "client/decode.h"
#include "client/models.h"

#include <QList>
#include <QRegularExpression>
#include <QString>

#include <optional>

// A person of the organisation, from the team list.
struct Teammate {
    static constexpr const char *typeName = "Teammate";
    QString id;
    std::optional<QString> name;
    std::optional<QString> email;

    static constexpr auto fields()
    {
        return std::tuple{field("id", &Teammate::id), field("name", &Teammate::name), field("email", &Teammate::email)};
    }
    friend bool operator==(const Teammate &, const Teammate &) = default;
};

// One completion row.
struct MentionOption {
    QString name; // what follows the "@" when chosen, and the row's title
    QString sub;  // the secondary line, empty when none
    bool person = false;

    friend bool operator==(const MentionOption &, const MentionOption &) = default;

    // The text before the first "@" of the email; the whole email without one; empty when absent.
    static QString emailLocalPart(const Teammate &teammate);
    // The name when present and not empty, else the email's local part.
    static QString label(const Teammate &teammate);

    // The rows for `query` (what follows the "@"): teammates first, in team order, then bots, in
    // the session's order. The signed-in user and the chat's own bot are never listed; in an
    // open thread only bots the whole organisation may use are.
    static QList<MentionOption> candidates(const QString &query, const QList<Teammate> &team, const QList<Bot> &bots,
                                           const std::optional<QString> &myUserId, const QString &chatBotId,
                                           bool threadOpen);

    // The draft with its first match of `pattern` replaced by "@", the name and a space; the draft
    // unchanged when nothing matches.
    static QString insert(const QString &name, const QString &draft, const QRegularExpression &pattern);

    // The typed query (the pattern's first group) when the draft ends in a mention.
    static std::optional<QString> query(const QString &draft, const QRegularExpression &pattern);

    // A bot chat's pattern: "@" and up to 40 characters other than "@" and line feed, at the end.
    static const QRegularExpression &chatPattern();
    // A room's pattern: "@" and word characters, at the end.
    static const QRegularExpression &roomPattern();
};
