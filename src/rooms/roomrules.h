#pragma once
// The rules of a room, without widgets: which messages show, who the members and the addable
// bots are, who a message mentions, who is typing, and the texts built from names. Every
// function is pure and cheap enough to run on each change of the room.

#include "client/models.h"
#include "conversation/pendingsend.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace roomrules {

// Bot-authored: a role other than "user", or without a role a bot id or no user id.
bool isBotAuthored(const Message &message);

// Silent replies ("(pass)", "(quiet)") and bot text rows still waiting are hidden.
bool isShown(const Message &message);

// The rows of a room: the stored messages with each failed send right after the messages there
// were when it was sent (so it never holds the end of the list), then the sends under way that
// no message echoes yet; hidden messages left out.
QList<Message> rows(const QList<Message> &messages, const QList<PendingSend> &sends);

// The room's member bots in the room's order; members unknown to `bots` are left out.
QList<Bot> members(const std::optional<Room> &room, const QHash<QString, Bot> &bots);

// Bots the user may bring in: none without a room or the right to edit it; else every bot of the
// organisation (visibility "org" or absent) that is not a member, by name in code-point order,
// equal names by id so the order is stable.
QList<Bot> addable(const std::optional<Room> &room, bool canEdit, const QHash<QString, Bot> &bots);

// The bots of a list keyed by id; the first of equal ids stays.
QHash<QString, Bot> keyed(const QList<Bot> &bots);

// Whether the lowercased `text` mentions `bot` by "@" and name: the name must end at a boundary
// (no letter or digit after it), and a member with a name at least as long that the text names
// at the same "@" takes the mention.
bool isMentioned(const Bot &bot, const QString &lowered, const QList<Bot> &members);
// The candidates `text` mentions, in the candidates' order.
QList<Bot> mentionedBots(const QString &text, const QList<Bot> &candidates, const QList<Bot> &members);

// Names joined into one phrase the way the app's language lists things (en_US: "A", "A and B",
// "A, B, and C").
QString joinNames(const QStringList &names);

// "Add A and B to Room?" and its body line.
QString confirmTitle(const QList<Bot> &bots, const QString &room);
QString confirmBody(int count);
// "1 bot", "N bots".
QString botCount(int count);

// The bot that wrote a message: its bot id, else a string "bot_id" in its meta.
// The same bot in place, without a copy; null for none.
const Bot *findBot(const Message &message, const QHash<QString, Bot> &bots);
std::optional<Bot> botFor(const Message &message, const QHash<QString, Bot> &bots);
// Equal for messages of the same author.
QString authorKey(const Message &message);
// A person other than the signed-in user (`myID`) wrote it: a user message that is not the
// user's own (isOwnMessage).
bool isTeammate(const Message &message, const QString &myID);
// Whether row `index` of `rows` starts a run of text messages of one bot or one teammate and takes
// a sender line; the user's own rows never do.
bool hasSenderLine(const QList<Message> &rows, qsizetype index, const QString &myID);
// The name over a bot's run: the speaker, the bot's name, or "Someone".
QString senderName(const Message &message, const std::optional<Bot> &bot);
QString senderName(const Message &message, const Bot *bot);
// The name over a teammate's run: the speaker, the name `people` gives their user id, or
// "Teammate".
QString teammateName(const Message &message, const QHash<QString, QString> &people);
// "Ann and Zed are typing…", or nothing while no bot is writing.
std::optional<QString> typingLine(const QList<Message> &rows, const QHash<QString, Bot> &bots);

// The completions of an "@" being typed: members first, then addable bots; a name typed out in
// full is no longer offered.
QList<Bot> mentionOptions(const QString &draft, const QList<Bot> &members, const QList<Bot> &addable);
// The draft after the popover's "Add": a space unless empty or ending in one, "@", name, space.
QString withMention(const QString &draft, const QString &name);

} // namespace roomrules
