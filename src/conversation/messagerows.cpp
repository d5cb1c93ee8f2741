#include "conversation/messagerows.h"

#include "conversation/pendingsend.h"
#include "markdown/markdownblocks.h"
#include "mascot/botcharacter.h"

QString rowKey(const Message &message)
{
    return message.clientId ? *message.clientId : message.id;
}

bool mayOfferChoices(const QString &content)
{
    return content.contains(QLatin1String("```")) && content.contains(QLatin1String("options"), Qt::CaseInsensitive);
}

QStringList offeredChoices(const QString &content)
{
    // Options only ever come in a fence whose info is "options"; most messages have neither and
    // skip the parse. The case-insensitive match can only find more than the parser does.
    if (!mayOfferChoices(content))
        return {};
    QStringList out;
    for (const Block &b : Block::parse(content))
        if (b.kind == Block::Kind::options)
            out += b.choices;
    return out;
}

namespace {

QHash<QString, QString> chosenFrom(const QList<Message> &rows,
                                   const std::function<const QStringList &(qsizetype)> &choicesAt)
{
    QHash<QString, QString> out;
    // The trimmed text of every user message, and its composed form, looked at only when some
    // bot message offers choices. Texts compare composed, so an answer typed with combining marks
    // still matches the choice written precomposed.
    QList<QString> answers;
    QList<QString> composed;
    bool answersReady = false;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Message &m = rows.at(i);
        if (isUserMessage(m))
            continue;
        const QStringList &choices = choicesAt(i);
        if (choices.isEmpty())
            continue;
        if (!answersReady) {
            answers.resize(rows.size());
            composed.resize(rows.size());
            // A send the server refused answers nothing: the choices stay open.
            for (qsizetype j = 0; j < rows.size(); ++j) {
                if (isUserMessage(rows.at(j)) && !isFailedSend(rows.at(j))) {
                    answers[j] = rows.at(j).content.trimmed();
                    composed[j] = answers.at(j).normalized(QString::NormalizationForm_C);
                }
            }
            answersReady = true;
        }
        QStringList offered;
        offered.reserve(choices.size());
        for (const QString &c : choices)
            offered.append(c.normalized(QString::NormalizationForm_C));
        for (qsizetype j = i + 1; j < rows.size(); ++j) {
            if (!isUserMessage(rows.at(j)) || isFailedSend(rows.at(j)))
                continue;
            if (offered.contains(composed.at(j))) {
                out.insert(m.id, answers.at(j));
                break;
            }
        }
    }
    return out;
}

} // namespace

QHash<QString, QString> chosenOptions(const QList<Message> &rows)
{
    QStringList current;
    return chosenFrom(rows, [&](qsizetype i) -> const QStringList & {
        current = offeredChoices(rows.at(i).content);
        return current;
    });
}

const QStringList &ChosenOptionsCache::choicesOf(const Message &message)
{
    // Only texts that can offer choices are remembered: the check costs less than the lookup,
    // and a long thread of plain replies then adds nothing to the cache.
    static const QStringList none;
    if (!mayOfferChoices(message.content))
        return none;
    auto it = m_choices.find(message.id);
    if (it != m_choices.end()) {
        const QString &seen = it->content;
        // Shared copies compare by pointer; a changed text is parsed again.
        if ((seen.constData() == message.content.constData() && seen.size() == message.content.size())
            || seen == message.content)
            return it->choices;
    } else {
        it = m_choices.insert(message.id, {});
    }
    it->content = message.content;
    it->choices = offeredChoices(message.content);
    return it->choices;
}

void ChosenOptionsCache::trim(qsizetype rows)
{
    if (m_choices.size() > 2 * rows + 64)
        m_choices.clear();
}

QHash<QString, QString> ChosenOptionsCache::compute(const QList<Message> &rows)
{
    trim(rows.size());
    return chosenFrom(rows, [&](qsizetype i) -> const QStringList & { return choicesOf(rows.at(i)); });
}

std::optional<QString> ChosenOptionsCache::chosenAt(const QList<Message> &rows, qsizetype index)
{
    const Message &m = rows.at(index);
    if (isUserMessage(m))
        return std::nullopt;
    const QStringList &choices = choicesOf(m);
    if (choices.isEmpty())
        return std::nullopt;
    // As chosenFrom: the first later answer that is not a failed send, compared composed.
    QStringList offered;
    offered.reserve(choices.size());
    for (const QString &c : choices)
        offered.append(c.normalized(QString::NormalizationForm_C));
    for (qsizetype j = index + 1; j < rows.size(); ++j) {
        const Message &answer = rows.at(j);
        if (!isUserMessage(answer) || isFailedSend(answer))
            continue;
        QString text = answer.content.trimmed();
        if (offered.contains(text.normalized(QString::NormalizationForm_C)))
            return text;
    }
    return std::nullopt;
}

double botColorLuma(const QString &color)
{
    const QColor c = BotCharacter::color(color);
    return 0.114 * c.blue() + 0.587 * c.green() + 0.299 * c.red();
}

bool isLightBotColor(const QString &color)
{
    return botColorLuma(color) > 160;
}

bool sameMessage(const Message &a, const Message &b)
{
    if (a.id != b.id || a.status != b.status)
        return false;
    const bool sameContent = (a.content.constData() == b.content.constData() && a.content.size() == b.content.size())
                             || a.content == b.content;
    if (!sameContent)
        return false;
    return a.role == b.role && a.botId == b.botId && a.userId == b.userId && a.speaker == b.speaker
           && a.error == b.error && a.kind == b.kind && a.meta == b.meta && a.reactions == b.reactions
           && a.replyToPreview == b.replyToPreview && a.attachments == b.attachments && a.clientId == b.clientId
           && a.liveTool == b.liveTool;
}
