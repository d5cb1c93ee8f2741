#pragma once
// What an approval shows of a job: the name of the bot that asks, and the texts the user decides
// on (a command, a folder, a prompt) with the characters that would make them read as something
// else made visible. Display only: what runs is the job's text as it came.

#include "client/models.h"

#include <QString>

#include <optional>

namespace devicejobs {

// The line an approval shows above a text that holds hidden characters.
inline constexpr const char *hiddenCharactersWarning = "This command contains hidden characters";

// `text` with each hidden character replaced by its code point in angle brackets ("⟨U+202E⟩",
// upper-case hex, at least four digits), in logical order; everything else, tab and line feed
// included, is left as it is. Hidden characters are:
// - control characters other than tab and line feed (U+0000–001F, U+007F–009F), carriage return
//   included, since it moves the rest of a line over its start;
// - bidirectional controls (U+061C, U+200E–200F, U+202A–202E, U+2066–2069), which reorder
//   what is drawn;
// - invisible format characters: the soft hyphen U+00AD, U+180E, U+200B–200D, U+2028–2029,
//   U+2060–2064, U+206A–206F, U+FEFF, U+FFF9–FFFB and the tags U+E0000–E007F.
// A lone surrogate is shown as an escape too. Pure; linear in the length of `text`.
QString visibleText(const QString &text);
// Whether visibleText would change `text`.
bool hasHiddenCharacters(const QString &text);

// Whether `text` reads whole on one line: it holds no line break (line feed, carriage return,
// vertical tab, form feed, U+0085, U+2028, U+2029) and no run of more than three blanks (tabs,
// spaces of any width, and the letters that draw as nothing: U+115F, U+1160, U+2800, U+3164,
// U+FFA0), either of which puts what follows out of sight where one line or two are shown.
bool isOneLine(const QString &text);
// `text` up to its first line break or run of more than three blanks; all of it when it is one
// line.
QString firstLine(const QString &text);

// The longest name of a bot shown, in user-perceived characters, "…" included: short enough that
// what a title says after it stays in view.
inline constexpr int botNameLimit = 48;

// Who asks, as every view of a job and its notification name it: the bot's name when the bot is
// known, else the name the job carries, else "A bot". The name is shown as visibleText shows text,
// with each run of line breaks and blanks folded to one space and none at either end, and cut to
// botNameLimit with "…" (never inside a character or an escape). Blank names count as none.
QString botNameOf(const DeviceJob &job, const std::optional<Bot> &bot);
// The bot of `botId` among `bots`; none without an id or a match.
std::optional<Bot> findBot(const QList<Bot> &bots, const std::optional<QString> &botId);

} // namespace devicejobs
