#include "rooms/roomrules.h"

#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>

#include <unicode/listformatter.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace roomrules {

namespace {

bool isLive(const QString &status)
{
    return status == QLatin1String("pending") || status == QLatin1String("processing");
}

bool isUser(const Message &m)
{
    return !isBotAuthored(m);
}

// Horizontal white space only: a line break is content.
QStringView trimHorizontal(const QString &text)
{
    const auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype from = 0, to = text.size();
    while (from < to && blank(text.at(from)))
        ++from;
    while (to > from && blank(text.at(to - 1)))
        --to;
    return QStringView(text).mid(from, to - from);
}

// User-perceived characters.
qsizetype graphemes(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype n = 0;
    while (finder.toNextBoundary() > 0)
        ++n;
    return n;
}

// Canonically equivalent sequences compare equal once both sides are composed.
QString composed(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

} // namespace

bool isBotAuthored(const Message &m)
{
    if (m.role)
        return *m.role != QLatin1String("user");
    return m.botId.has_value() || !m.userId.has_value();
}

bool isShown(const Message &m)
{
    if (m.kind == QLatin1String("text") && isBotAuthored(m) && m.status == QLatin1String("waiting"))
        return false;
    if (m.status == QLatin1String("completed") && !isUser(m)) {
        // Most replies are no silent one by their first character or length ("(quiet)" and a
        // final line break at most), so a long room costs no match per message.
        static const QRegularExpression silent(QStringLiteral("^\\((pass|quiet)\\)$"));
        const QStringView text = trimHorizontal(m.content);
        if (!text.isEmpty() && text.front() == QLatin1Char('(') && text.size() <= 8 && silent.match(text).hasMatch())
            return false;
    }
    return true;
}

QList<Message> rows(const QList<Message> &messages, const QList<PendingSend> &sends)
{
    QList<PendingSend> sending;
    QHash<qsizetype, QList<Message>> failedAfter;
    for (const PendingSend &s : sends) {
        if (!isFailedSend(s.message)) {
            sending.append(s);
            continue;
        }
        if (s.isEchoedIn(messages))
            continue;
        qsizetype anchor = -1;
        for (qsizetype i = messages.size() - 1; i >= 0; --i) {
            if (s.old.contains(messages.at(i).id)) {
                anchor = i;
                break;
            }
        }
        failedAfter[anchor].append(s.message);
    }
    QList<Message> out;
    out.reserve(messages.size() + sends.size());
    const auto add = [&](const Message &m) {
        if (isShown(m))
            out.append(m);
    };
    for (const Message &m : failedAfter.value(-1))
        add(m);
    for (qsizetype i = 0; i < messages.size(); ++i) {
        add(messages.at(i));
        for (const Message &m : failedAfter.value(i))
            add(m);
    }
    for (const PendingSend &s : std::as_const(sending))
        if (!s.isEchoedIn(messages))
            add(s.message);
    return out;
}

QHash<QString, Bot> keyed(const QList<Bot> &bots)
{
    QHash<QString, Bot> out;
    out.reserve(bots.size());
    for (const Bot &b : bots)
        if (!out.contains(b.id))
            out.insert(b.id, b);
    return out;
}

QList<Bot> members(const std::optional<Room> &room, const QHash<QString, Bot> &bots)
{
    QList<Bot> out;
    if (!room)
        return out;
    for (const Room::Member &m : room->bots) {
        const auto it = bots.constFind(m.id);
        if (it != bots.constEnd())
            out.append(*it);
    }
    return out;
}

QList<Bot> addable(const std::optional<Room> &room, bool canEdit, const QHash<QString, Bot> &bots)
{
    QList<Bot> out;
    if (!room || !canEdit)
        return out;
    QSet<QString> in;
    for (const Room::Member &m : room->bots)
        in.insert(m.id);
    for (const Bot &b : bots) {
        if (b.visibility && *b.visibility != QLatin1String("org"))
            continue;
        if (!in.contains(b.id))
            out.append(b);
    }
    std::sort(out.begin(), out.end(), [](const Bot &a, const Bot &b) {
        const int c = QString::compare(a.name, b.name, Qt::CaseSensitive);
        return c != 0 ? c < 0 : a.id < b.id;
    });
    return out;
}

bool isMentioned(const Bot &bot, const QString &lowered, const QList<Bot> &members)
{
    const QString token = composed(QStringLiteral("@") + bot.name.toLower());
    if (graphemes(token) < 2)
        return false;
    const QString text = composed(lowered);
    const qsizetype botLength = graphemes(bot.name);
    QList<QString> takers;
    for (const Bot &m : members)
        if (graphemes(m.name) >= botLength)
            takers.append(composed(m.name.toLower()));
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(token, from);
        if (at < 0)
            return false;
        const qsizetype end = at + token.size();
        bool boundary = end >= text.size();
        if (!boundary) {
            const char32_t next = text.at(end).isHighSurrogate() && end + 1 < text.size()
                                      ? QChar::surrogateToUcs4(text.at(end), text.at(end + 1))
                                      : char32_t(text.at(end).unicode());
            boundary = !QChar::isLetter(next) && !QChar::isNumber(next);
        }
        const QStringView after = QStringView(text).mid(at + 1);
        const bool taken = std::any_of(takers.cbegin(), takers.cend(),
                                       [&](const QString &name) { return after.startsWith(name); });
        if (boundary && !taken)
            return true;
        from = end;
    }
}

QList<Bot> mentionedBots(const QString &text, const QList<Bot> &candidates, const QList<Bot> &members)
{
    QList<Bot> out;
    if (candidates.isEmpty())
        return out;
    const QString lowered = text.toLower();
    for (const Bot &b : candidates)
        if (isMentioned(b, lowered, members))
            out.append(b);
    return out;
}

QString joinNames(const QStringList &names)
{
    if (names.size() < 2)
        return names.value(0);
    // The app's language decides the words and commas between names; the C locale reads English.
    const QLocale locale;
    const QByteArray name = locale.language() == QLocale::C ? QByteArray("en_US") : locale.name().toUtf8();
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::ListFormatter> formatter(
        icu::ListFormatter::createInstance(icu::Locale(name.constData()), status));
    if (formatter && U_SUCCESS(status)) {
        std::vector<icu::UnicodeString> items;
        items.reserve(size_t(names.size()));
        for (const QString &n : names)
            items.emplace_back(reinterpret_cast<const UChar *>(n.utf16()), int32_t(n.size()));
        icu::UnicodeString joined;
        formatter->format(items.data(), int32_t(items.size()), joined, status);
        if (U_SUCCESS(status))
            return QString(reinterpret_cast<const QChar *>(joined.getBuffer()), joined.length());
    }
    // Without the locale's data: English.
    if (names.size() == 2)
        return names.at(0) + QStringLiteral(" and ") + names.at(1);
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(", and ") + names.last();
}

QString confirmTitle(const QList<Bot> &bots, const QString &room)
{
    QStringList names;
    for (const Bot &b : bots)
        names.append(b.name);
    return QStringLiteral("Add ") + joinNames(names) + QStringLiteral(" to ") + room + QStringLiteral("?");
}

QString confirmBody(int count)
{
    return count == 1 ? QStringLiteral("It joins the room and can reply.")
                      : QStringLiteral("They join the room and can reply.");
}

QString botCount(int count)
{
    return count == 1 ? QStringLiteral("1 bot") : QStringLiteral("%1 bots").arg(count);
}

const Bot *findBot(const Message &message, const QHash<QString, Bot> &bots)
{
    if (message.botId) {
        const auto it = bots.constFind(*message.botId);
        return it == bots.constEnd() ? nullptr : &*it;
    }
    if (message.meta && message.meta->value().isObject()) {
        const QJsonValue v = message.meta->value().toObject().value(QStringLiteral("bot_id"));
        if (v.isString()) {
            const auto it = bots.constFind(v.toString());
            return it == bots.constEnd() ? nullptr : &*it;
        }
    }
    return nullptr;
}

std::optional<Bot> botFor(const Message &message, const QHash<QString, Bot> &bots)
{
    const Bot *bot = findBot(message, bots);
    return bot ? std::optional(*bot) : std::nullopt;
}

QString authorKey(const Message &m)
{
    if (m.botId)
        return *m.botId;
    if (m.userId)
        return QStringLiteral("u") + *m.userId;
    return QStringLiteral("s") + m.speaker.value_or(QString());
}

// authorKey(a) == authorKey(b), without building either key: it runs for every row.
static bool sameAuthor(const Message &a, const Message &b)
{
    if (a.botId && b.botId)
        return *a.botId == *b.botId;
    if (!a.botId && !b.botId) {
        if (a.userId && b.userId)
            return *a.userId == *b.userId;
        if (!a.userId && !b.userId)
            return a.speaker.value_or(QString()) == b.speaker.value_or(QString());
    }
    // Keys of different kinds can still be equal texts; rare enough to build them.
    return authorKey(a) == authorKey(b);
}

bool isTeammate(const Message &message, const QString &myID)
{
    return isUserMessage(message) && !isOwnMessage(message, myID);
}

bool hasSenderLine(const QList<Message> &rows, qsizetype index, const QString &myID)
{
    const Message &m = rows.at(index);
    if (m.kind != QLatin1String("text") || (!isBotAuthored(m) && !isTeammate(m, myID)))
        return false;
    return index == 0 || !sameAuthor(rows.at(index - 1), m);
}

QString teammateName(const Message &message, const QHash<QString, QString> &people)
{
    if (message.speaker)
        return *message.speaker;
    if (message.userId)
        if (const auto it = people.constFind(*message.userId); it != people.constEnd() && !it->isEmpty())
            return *it;
    static const QString teammate = QStringLiteral("Teammate");
    return teammate;
}

QString senderName(const Message &message, const Bot *bot)
{
    if (message.speaker)
        return *message.speaker;
    if (bot)
        return bot->name;
    static const QString someone = QStringLiteral("Someone");
    return someone;
}

QString senderName(const Message &message, const std::optional<Bot> &bot)
{
    return senderName(message, bot ? &*bot : nullptr);
}

std::optional<QString> typingLine(const QList<Message> &rows, const QHash<QString, Bot> &bots)
{
    QStringList names;
    for (const Message &m : rows) {
        // The status first: it rules out nearly every row.
        if (!isLive(m.status) || !isBotAuthored(m))
            continue;
        if (const Bot *bot = findBot(m, bots))
            names.append(bot->name);
        else if (m.speaker)
            names.append(*m.speaker);
    }
    names.removeDuplicates();
    if (names.isEmpty())
        return std::nullopt;
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.compare(b) < 0; });
    return joinNames(names) + (names.size() == 1 ? QStringLiteral(" is") : QStringLiteral(" are"))
           + QStringLiteral(" typing\u2026");
}

QList<Bot> mentionOptions(const QString &draft, const QList<Bot> &members, const QList<Bot> &addable)
{
    static const QRegularExpression pattern(QStringLiteral("@(\\w*)$"), QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = pattern.match(draft);
    QList<Bot> out;
    if (!match.hasMatch())
        return out;
    const QString typed = match.captured(1).toLower();
    const QString whole = match.captured(0).toLower();
    for (const QList<Bot> *list : {&members, &addable})
        for (const Bot &b : *list) {
            const QString name = b.name.toLower();
            if (name.startsWith(typed) && QStringLiteral("@") + name != whole)
                out.append(b);
        }
    return out;
}

QString withMention(const QString &draft, const QString &name)
{
    QString out = draft;
    if (!out.isEmpty() && !out.endsWith(QLatin1Char(' ')))
        out += QLatin1Char(' ');
    return out + QStringLiteral("@") + name + QLatin1Char(' ');
}

} // namespace roomrules
