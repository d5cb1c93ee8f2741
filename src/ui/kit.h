#pragma once
// The small widget kit the views share: text styles, glyphs drawn in place of system symbols, a
// plain-text label cut to a number of lines, and the private chip. Glass is in ui/glass.h.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPainterPath>
#include <QWidget>

namespace ui {

// Text styles, sized against a 13-point body the way the chat is.
enum class TextStyle { body, headline, callout, footnote, caption };
QFont font(TextStyle style, QFont::Weight weight = QFont::Normal, const QFont &base = QFont());

// The colour emoji face the chat draws its reaction emojis with.
inline QString colorEmojiFamily()
{
    return QStringLiteral("Noto Color Emoji");
}
// `base` with the colour emoji face ahead of its own families, for text that is only emoji: font
// fallback alone takes a symbol the text face also has (the heart) in monochrome. Digits and
// other text must keep `base`, since the emoji face has digits too (keycap bases). Without that
// face installed, `base` unchanged.
QFont emojiFont(const QFont &base, const QString &family = colorEmojiFamily());

// A rounded rectangle with its own radius per corner (top-left, top-right, bottom-right,
// bottom-left).
QPainterPath roundedPath(const QRectF &r, qreal tl, qreal tr, qreal br, qreal bl);

// Fades a widget while it comes or goes; fully there, it draws as itself, without an effect.
void setFade(QWidget *w, double opacity);

// Glyphs standing in for the platform's symbols.
enum class Glyph {
    quote,     // arrow turning up and left
    thread,    // three lines
    close,     // x mark
    more,      // ellipsis
    down,      // arrow down
    warning,   // filled triangle with a bar
    chip,      // processor
    person,    // person in a circle
    sparkle,   // four-pointed star
    info,      // i in a circle
    copy,      // two sheets
    reply,     // curved reply arrow, outline
    replyFill, // curved reply arrow, filled
    plus,
    send, // arrow up in a disc
    lock,
    mic,      // microphone
    waveform, // bars of a sound wave
    retry,    // arrow turning clockwise
    photo,    // a framed landscape with a sun
};
void paintGlyph(QPainter &p, Glyph glyph, const QRectF &r, const QColor &color);
QIcon glyphIcon(Glyph glyph, const QColor &color, int size = 16);

// Plain text laid out in at most `maxLines` lines, the last one elided; never markup.
class LinesLabel : public QWidget {
    Q_OBJECT
public:
    explicit LinesLabel(int maxLines, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    // A leading run drawn in its own colour (a name before the quoted text).
    void setLead(const QString &lead, const QColor &color);
    void setColor(const QColor &color);
    void setAlignment(Qt::Alignment alignment);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The lines as drawn at the current width, the last cut with an ellipsis when text goes on.
    QStringList shownLines() const { return layoutFor(width()).lines; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Laid {
        QStringList lines;
        int height = 0;
    };
    Laid layoutFor(int width) const;
    QString fullText() const { return m_lead.isEmpty() ? m_text : m_lead + m_text; }

    int m_maxLines;
    QString m_text;
    QString m_lead;
    QColor m_leadColor;
    QColor m_color;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};

// A small flat button that draws one glyph (plain style: no frame, a faint hover fill).
class GlyphButton : public QAbstractButton {
    Q_OBJECT
public:
    GlyphButton(Glyph glyph, const QString &accessibleName, QWidget *parent = nullptr);
    void setGlyph(Glyph glyph);
    void setGlyphColor(const QColor &color);
    void setCellSize(QSize size);
    QSize sizeHint() const override { return m_cell; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Glyph m_glyph;
    QColor m_color;
    QSize m_cell{28, 26};
};

// "Private" with a lock, in the accent colour on a faint accent fill.
class PrivateBadge : public QWidget {
    Q_OBJECT
public:
    explicit PrivateBadge(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace ui
