#include "devicejobs/approvaltext.h"

#include "platform/notifications.h"

#include <optional>

namespace devicejobs {

namespace {

bool isHidden(char32_t c)
{
    if (c < 0x20)
        return c != u'\t' && c != u'\n';
    if (c >= 0x7F && c <= 0x9F)
        return true;
    switch (c) {
    case 0x00AD:
    case 0x061C:
    case 0x180E:
    case 0xFEFF:
        return true;
    default:
        break;
    }
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x2029) || (c >= 0x202A && c <= 0x202E)
           || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || (c >= 0xFFF9 && c <= 0xFFFB)
           || (c >= 0xE0000 && c <= 0xE007F);
}

// Calls `each` with the start, length and code point of every character; a lone surrogate is one
// character of its own.
template <typename Each>
void forEachCodePoint(const QString &text, Each each)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            each(i, 2, QChar::surrogateToUcs4(c, text.at(i + 1)));
            i += 2;
        } else {
            each(i, 1, char32_t(c.unicode()));
            ++i;
        }
    }
}

bool isLoneSurrogate(char32_t c, qsizetype length)
{
    return length == 1 && c >= 0xD800 && c <= 0xDFFF;
}

bool isLineBreak(char32_t c)
{
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

bool isBlank(char32_t c)
{
    if (c == u'\t')
        return true;
    switch (c) {
    // Letters with no ink, which a name or a command may use as spaces.
    case 0x115F:
    case 0x1160:
    case 0x2800:
    case 0x3164:
    case 0xFFA0:
        return true;
    default:
        break;
    }
    return QChar::category(c) == QChar::Separator_Space;
}

// Where `text` stops reading as one line: at its first line break, or at the start of its first
// run of more than three blanks.
std::optional<qsizetype> lineEnd(const QString &text)
{
    constexpr int longestRun = 3;
    std::optional<qsizetype> end;
    qsizetype runStart = 0;
    int run = 0;
    forEachCodePoint(text, [&](qsizetype at, qsizetype, char32_t c) {
        if (end)
            return;
        if (isLineBreak(c)) {
            end = at;
        } else if (isBlank(c)) {
            if (run++ == 0)
                runStart = at;
            if (run > longestRun)
                end = runStart;
        } else {
            run = 0;
        }
    });
    return end;
}

// `name` with every run of line breaks and blanks as one space, and none at either end.
QString foldedName(const QString &name)
{
    QString out;
    bool gap = false;
    forEachCodePoint(name, [&](qsizetype at, qsizetype length, char32_t c) {
        if (isLineBreak(c) || isBlank(c)) {
            gap = true;
            return;
        }
        if (gap && !out.isEmpty())
            out += u' ';
        gap = false;
        out.append(QStringView(name).mid(at, length));
    });
    return out;
}

// At most `limit` user-perceived characters of `text`, "…" included when it is cut; an escape
// visibleText made is kept whole or left out.
QString shortened(const QString &text, int limit)
{
    if (notificationText(text, limit) == text)
        return text;
    QString head = notificationText(text, limit - 1);
    const qsizetype open = head.lastIndexOf(u'\u27E8');
    if (open >= 0 && head.indexOf(u'\u27E9', open) < 0)
        head.truncate(open);
    return head + u'\u2026';
}

} // namespace

QString visibleText(const QString &text)
{
    if (!hasHiddenCharacters(text))
        return text;
    QString out;
    out.reserve(text.size() + 16);
    forEachCodePoint(text, [&](qsizetype at, qsizetype length, char32_t c) {
        if (!isHidden(c) && !isLoneSurrogate(c, length)) {
            out.append(QStringView(text).mid(at, length));
            return;
        }
        out += u'\u27E8';
        out += QStringLiteral("U+");
        out += QString::number(uint(c), 16).toUpper().rightJustified(4, u'0');
        out += u'\u27E9';
    });
    return out;
}

bool hasHiddenCharacters(const QString &text)
{
    bool found = false;
    forEachCodePoint(text, [&](qsizetype, qsizetype length, char32_t c) {
        found = found || isHidden(c) || isLoneSurrogate(c, length);
    });
    return found;
}

bool isOneLine(const QString &text)
{
    return !lineEnd(text);
}

QString firstLine(const QString &text)
{
    const std::optional<qsizetype> end = lineEnd(text);
    return end ? text.left(*end) : text;
}

QString botNameOf(const DeviceJob &job, const std::optional<Bot> &bot)
{
    QString name;
    if (bot)
        name = foldedName(bot->name);
    if (name.isEmpty() && job.botName)
        name = foldedName(*job.botName);
    if (name.isEmpty())
        return QStringLiteral("A bot");
    return shortened(visibleText(name), botNameLimit);
}

std::optional<Bot> findBot(const QList<Bot> &bots, const std::optional<QString> &botId)
{
    if (!botId)
        return std::nullopt;
    for (const Bot &bot : bots)
        if (bot.id == *botId)
            return bot;
    return std::nullopt;
}

} // namespace devicejobs
