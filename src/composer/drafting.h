#pragma once
// The reply draft and the thread summary: a plain-text transcript of the newest messages, fixed
// instructions and one prompt for the language model. The transcript is built from what the chat
// already holds; nothing goes to the service.

#include "client/models.h"

#include <QList>
#include <QString>

class LanguageModel;
class ModelReply;

struct ModelPrompt {
    QString instructions;
    QString prompt;
};

// Newest-message limits; characters are user-perceived characters (grapheme clusters).
inline constexpr int draftMessages = 12;
inline constexpr int draftChars = 6000;
inline constexpr int summaryMessages = 40;
inline constexpr int summaryChars = 8000;

// "Me", the speaker, or the bot, then ": " and the message as one plain line.
QString transcriptLine(const Message &message, const QString &bot);
// The last `last` non-empty text messages as lines, joined by "\n", then its last `maxChars`
// characters (the cut may fall inside a line).
QString chatTranscript(const QList<Message> &rows, const QString &bot, int last, int maxChars);
// The last `count` grapheme clusters of `text`.
QString lastGraphemes(const QString &text, int count);

ModelPrompt draftPrompt(const QList<Message> &rows, const QString &bot);
ModelPrompt summaryPrompt(const QList<Message> &rows, const QString &bot);

// The model's reply to each prompt, a child of `owner`, already under way.
ModelReply *draftNextMessage(LanguageModel *model, const QList<Message> &rows, const QString &bot, QObject *owner);
ModelReply *summariseChat(LanguageModel *model, const QList<Message> &rows, const QString &bot, QObject *owner);

// A draft snapshot without a leading "Me:" label and the white space after it.
QString withoutMeLabel(const QString &text);
// The text after the trimmed prefix and one space; the text alone after an empty prefix.
QString mergedAfter(const QString &prefix, const QString &text);
