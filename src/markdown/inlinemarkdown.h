#pragma once
// Inline markdown of one block's prose: emphasis, strong, strikethrough, code spans and links.
//
// The result is plain text cut into styled runs, never markup taken from the input: the HTML that
// the views show is generated from the runs by toHtml(), which escapes every character of text.
// Links keep a target only when it may be opened (http, https, mailto); any other link shows as its
// label. The parser does bounded work per character; input it will not handle (too long, or so
// pathological that the work bound is reached) comes back as one plain run.
// Qt Core only: the fuzz target compiles this file on its own.

#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

struct InlineRun {
    enum Style : quint8 { Plain = 0, Bold = 1, Italic = 2, Code = 4, Strike = 8 };

    QString text;
    quint8 style = Plain;
    QUrl link; // empty unless the run is part of an openable link

    friend bool operator==(const InlineRun &, const InlineRun &) = default;
};
// Only implicitly shared members: lists of them grow by moving memory.
Q_DECLARE_TYPEINFO(InlineRun, Q_RELOCATABLE_TYPE);

// How toHtml() dresses the runs; colours in any form QColor reads ("#7aa2f7", "#1f141311").
struct InlineHtmlStyle {
    QString linkColor = QStringLiteral("#7aa2f7");
    QString codeFamily;     // empty: the label's own font
    QString codeBackground; // empty: none
};

struct InlineText {
    QList<InlineRun> runs;
    bool parsed = true; // false when the text was taken as plain text, unparsed

    QString plainText() const;
    QString toHtml(const InlineHtmlStyle &style = {}) const;

    friend bool operator==(const InlineText &, const InlineText &) = default;
};

class InlineMarkdown {
public:
    // Longer input is shown as plain text rather than parsed.
    static constexpr qsizetype maxLength = 200000;

    // The whole inline pipeline: time tags, inline images, then the markdown.
    static InlineText render(QStringView text);
    // The same; a run that is all of the text shares the string instead of copying it.
    static InlineText render(const QString &text);

    // <time datetime="…">inner</time> becomes its inner text (datetime 1–40 characters without a
    // double quote, inner text 0–200 characters without "<"); other tags stay as written.
    static QString rewriteTimeTags(QStringView text);
    // ![alt]( becomes [alt]( so images show as links to themselves.
    static QString rewriteImages(QStringView text);

    // The markdown step alone.
    static InlineText parse(QStringView text);

    static bool isOpenableLink(const QUrl &url);
    // Text made safe for any place in HTML: element content and quoted attribute values.
    static QString escapeHtml(QStringView text);

private:
    static InlineText renderText(QStringView text, const QString *whole);
};
