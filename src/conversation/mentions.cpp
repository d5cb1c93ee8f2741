#include "conversation/mentions.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// Lowercased and composed, so canonically equivalent texts compare equal.
QString folded(const QString &text)
{
    return text.toLower().normalized(QString::NormalizationForm_C);
}

// Whether `text` begins with `prefix` character by character: "café" does not begin with "cafe",
// whose last letter would take only part of "é". Both sides are already folded.
bool beginsWith(const QString &text, const QString &prefix)
{
    if (prefix.isEmpty())
        return true;
    if (!text.startsWith(prefix))
        return false;
    if (text.size() == prefix.size())
        return true;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(prefix.size());
    return graphemes.isAtBoundary();
}

} // namespace

QString MentionOption::emailLocalPart(const Teammate &teammate)
{
    if (!teammate.email)
        return {};
    const qsizetype at = teammate.email->indexOf(u'@');
    return at < 0 ? *teammate.email : teammate.email->left(at);
}

QString MentionOption::label(const Teammate &teammate)
{
    if (teammate.name && !teammate.name->isEmpty())
        return *teammate.name;
    return emailLocalPart(teammate);
}

QList<MentionOption> MentionOption::candidates(const QString &query, const QList<Teammate> &team,
                                               const QList<Bot> &bots, const std::optional<QString> &myUserId,
                                               const QString &chatBotId, bool threadOpen)
{
    const QString q = folded(query);

    // Same-named people are told apart by their email; the whole team counts, the user included.
    QList<QString> teamLabels;
    teamLabels.reserve(team.size());
    for (const Teammate &t : team)
        teamLabels.append(folded(label(t)));

    QList<MentionOption> rows;
    for (qsizetype i = 0; i < team.size(); ++i) {
        const Teammate &t = team.at(i);
        if (myUserId && t.id == *myUserId)
            continue;
        const QString shown = label(t);
        if (shown.isEmpty())
            continue;
        const QString local = emailLocalPart(t);
        if (!beginsWith(teamLabels.at(i), q) && !beginsWith(folded(local), q))
            continue;
        const auto namesakes = std::count(teamLabels.cbegin(), teamLabels.cend(), teamLabels.at(i));
        rows.append({shown, namesakes >= 2 ? local : QString(), true});
    }

    for (const Bot &bot : bots) {
        if (bot.id == chatBotId)
            continue;
        // An open thread is read by the whole organisation, so private bots stay out of it.
        if (threadOpen && bot.visibility && *bot.visibility != QLatin1String("org"))
            continue;
        if (!beginsWith(folded(bot.name), q))
            continue;
        rows.append({bot.name, QStringLiteral("Bot"), false});
    }
    return rows;
}

QString MentionOption::insert(const QString &name, const QString &draft, const QRegularExpression &pattern)
{
    const QRegularExpressionMatch match = pattern.match(draft);
    if (!match.hasMatch())
        return draft;
    return draft.left(match.capturedStart()) + u'@' + name + u' ';
}

std::optional<QString> MentionOption::query(const QString &draft, const QRegularExpression &pattern)
{
    const QRegularExpressionMatch match = pattern.match(draft);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

const QRegularExpression &MentionOption::chatPattern()
{
    // \z, not $: "$" also matches before a final line break, which would complete a mention
    // the user has already left for a new line (and drop that line break).
    static const QRegularExpression pattern(QStringLiteral("@([^@\\n]{0,40})\\z"));
    return pattern;
}

const QRegularExpression &MentionOption::roomPattern()
{
    static const QRegularExpression pattern(QStringLiteral("@(\\w*)$"), QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}
