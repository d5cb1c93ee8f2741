#include "composer/drafting.h"

#include "client/plainpreview.h"
#include "composer/languagemodel.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

QString transcriptLine(const Message &message, const QString &bot)
{
    const bool mine = message.role ? *message.role == QLatin1String("user") : (!message.botId && message.userId);
    const QString label = mine ? QStringLiteral("Me") : message.speaker.value_or(bot);
    return label + QStringLiteral(": ") + plainPreview(message.content);
}

QString lastGraphemes(const QString &text, int count)
{
    if (count <= 0)
        return {};
    // Cheap test first: never more clusters than code units.
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    int kept = 0;
    qsizetype at = text.size();
    while (kept < count) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous < 0)
            return text;
        at = previous;
        ++kept;
        if (at == 0)
            return text;
    }
    return text.mid(at);
}

QString chatTranscript(const QList<Message> &rows, const QString &bot, int last, int maxChars)
{
    QList<const Message *> texts;
    for (const Message &m : rows)
        if (m.kind == QLatin1String("text") && !m.content.isEmpty())
            texts.append(&m);
    const qsizetype from = std::max<qsizetype>(0, texts.size() - std::max(0, last));
    QStringList lines;
    for (qsizetype i = from; i < texts.size(); ++i)
        lines.append(transcriptLine(*texts[i], bot));
    return lastGraphemes(lines.join(QLatin1Char('\n')), maxChars);
}

ModelPrompt draftPrompt(const QList<Message> &rows, const QString &bot)
{
    return {QStringLiteral("You draft the next message the person (\"Me\") sends to the assistant bot ") + bot
                + QStringLiteral(", in the person's own voice. Reply with only the message text: no label, no quotes, "
                                 "under 80 words."),
            chatTranscript(rows, bot, draftMessages, draftChars) + QStringLiteral("\n\nWrite Me's next message to ")
                + bot + QStringLiteral(". Don't repeat ") + bot + QStringLiteral("'s words.")};
}

ModelPrompt summaryPrompt(const QList<Message> &rows, const QString &bot)
{
    return {QStringLiteral("You summarise a chat between a person and an assistant bot. Be concise; bullets; preserve "
                           "decisions, dates, open questions."),
            QStringLiteral("Summarise this chat in 3 to 6 short bullets, never more:\n\n")
                + chatTranscript(rows, bot, summaryMessages, summaryChars)};
}

ModelReply *draftNextMessage(LanguageModel *model, const QList<Message> &rows, const QString &bot, QObject *owner)
{
    const ModelPrompt p = draftPrompt(rows, bot);
    return model->respond(p.instructions, p.prompt, owner);
}

ModelReply *summariseChat(LanguageModel *model, const QList<Message> &rows, const QString &bot, QObject *owner)
{
    const ModelPrompt p = summaryPrompt(rows, bot);
    return model->respond(p.instructions, p.prompt, owner);
}

QString withoutMeLabel(const QString &text)
{
    static const QRegularExpression label(QStringLiteral("^Me:\\s*"));
    QString out = text;
    return out.remove(label);
}

QString mergedAfter(const QString &prefix, const QString &text)
{
    return prefix.isEmpty() ? text : prefix + QLatin1Char(' ') + text;
}
