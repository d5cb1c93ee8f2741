#pragma once
// What the chat screen works out from its rows: row identity, which offered choice a later user
// message picked, and whether a bot colour is light enough to want black text.

#include "client/models.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// A row's identity in the list: its client id when it has one, else its id. A pending row and the
// stored message that replaces it share the client id and so keep one place.
QString rowKey(const Message &message);

// The text has what an options block needs ("```" and the word "options"); a quick test that
// rules out most messages before they are parsed.
bool mayOfferChoices(const QString &content);
// The choices of a text's options blocks, in text order.
QStringList offeredChoices(const QString &content);

// For each bot message with options blocks, the first later user message whose trimmed content
// is one of those options, by the bot message's id. A failed send is no answer.
QHash<QString, QString> chosenOptions(const QList<Message> &rows);

// Same answer, remembering each message's choices between calls so a long thread is not parsed
// again on every update.
class ChosenOptionsCache {
public:
    QHash<QString, QString> compute(const QList<Message> &rows);
    // The same answer for row `index` alone: absent unless it offers choices, and then looked for
    // in the rows after it only. A list that shows a few rows of a long thread asks this of them.
    std::optional<QString> chosenAt(const QList<Message> &rows, qsizetype index);
    // Forgets every message once it remembers far more than `rows` messages hold.
    void trim(qsizetype rows);
    void clear() { m_choices.clear(); }

private:
    struct Entry {
        QString content;
        QStringList choices;
    };
    const QStringList &choicesOf(const Message &message);
    QHash<QString, Entry> m_choices;
};

// The BT.601 luma of the mascot palette's colour of that name ("blue" is "bleu", an unknown name
// "creme"), 0-255.
double botColorLuma(const QString &color);
// The luma is above 160: people's text and tint on that colour are drawn black.
bool isLightBotColor(const QString &color);

// Two messages are the same row content. Cheap when the strings are shared copies.
bool sameMessage(const Message &a, const Message &b);
