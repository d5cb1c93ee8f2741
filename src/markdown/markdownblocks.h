#pragma once
// The block structure of a bot's markdown reply: the text cut into paragraphs, headings, list
// items, code, quotes, tables, images, choice lists and rules. Inline markup stays in the block
// texts for the inline renderer (chat/inlinemarkdown.h).
//
// The parser reads each line once, never looks back and never fails; it runs for every message on
// every render, so it works on views of the input and copies only what ends up in a block.
// Qt Core only: the fuzz target compiles this file on its own.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

struct Block {
    enum class Kind { text, heading, item, code, quote, table, image, options, rule };

    Kind kind = Kind::text;
    // text: the paragraph; heading: its text; item: the item text; code: the code;
    // quote: the quoted text; image: the alternative text.
    QString text;
    QString marker;          // item: "•" for bullets, the number with its "." or ")" otherwise
    QList<QStringList> rows; // table, separator row dropped
    QUrl url;                // image
    QStringList choices;     // options, at most maxOptions

    static constexpr qsizetype maxOptions = 6;

    static Block makeText(QString text);
    static Block makeHeading(QString text);
    static Block makeItem(QString marker, QString text);
    static Block makeCode(QString code);
    static Block makeQuote(QString text);
    static Block makeTable(QList<QStringList> rows);
    static Block makeImage(QString alt, QUrl url);
    static Block makeOptions(QStringList choices);
    static Block makeRule();

    // The blocks of a text, in text order; possibly none.
    static QList<Block> parse(QStringView text);

    // One table line (trimmed, starting with "|") cut into trimmed cells.
    static QStringList tableRow(QStringView line);

    // Spaces and tabs as the parser trims them: the Unicode space separators and the tab.
    static bool isBlank(char16_t c);
    static QStringView trimmed(QStringView s);

    friend bool operator==(const Block &a, const Block &b);
    friend bool operator!=(const Block &a, const Block &b) { return !(a == b); }
};
// Only implicitly shared members: lists of them grow by moving memory.
Q_DECLARE_TYPEINFO(Block, Q_RELOCATABLE_TYPE);

// Readable form for test failures.
QString blockDebugString(const Block &b);
