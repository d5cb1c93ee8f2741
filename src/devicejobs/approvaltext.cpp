#include "devicejobs/approvaltext.h"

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

QString botNameOf(const DeviceJob &job, const std::optional<Bot> &bot)
{
    if (bot && !bot->name.trimmed().isEmpty())
        return bot->name;
    if (job.botName && !job.botName->trimmed().isEmpty())
        return *job.botName;
    return QStringLiteral("A bot");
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
