#pragma once
// Draws one markdown block of a message: prose with inline markdown, list items with a marker
// column, code in a horizontally scrolling panel, quotes with a bar and their own nested blocks,
// tables as a grid, images loaded from their URL, choice lists and rules.
//
// Prose goes on screen through our own inline renderer as plain text with character formats; no
// text from a message is ever read as markup. Links open only for http, https and mailto.

#include "images/imageloader.h"
#include "markdown/inlinemarkdown.h"
#include "markdown/markdownblocks.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <functional>

class ImageService;
class QTextDocument;
class TextSelection;

// Prose of one block, laid out by width and painted from a text document built from the runs.
class BlockText : public QWidget {
    Q_OBJECT
public:
    explicit BlockText(InlineText text, QWidget *parent = nullptr);

    const InlineText &inlineText() const { return m_text; }
    QTextDocument *document() const { return m_doc; }
    // Secondary text (inside quotes) paints in the muted colour.
    void setSecondary(bool on);
    bool isSecondary() const { return m_secondary; }
    // The openable link at a point of the widget, or an empty URL.
    QUrl linkAt(const QPoint &pos) const;
    // The character position nearest to a point of the widget.
    int positionAt(const QPoint &pos) const;
    // Characters of the text, as positions count them.
    int length() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // How often any text has been laid out (tests): asking again at a width already measured,
    // drawing at the width last laid out, and sitting idle cost none.
    static int layoutCount();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void rebuild();
    void layoutFor(int width) const;
    int naturalWidth() const;

    InlineText m_text;
    QTextDocument *m_doc = nullptr;
    bool m_secondary = false;
    // The widest line unwrapped; -1 until first asked for.
    mutable int m_naturalWidth = -1;
    // Heights already measured, by width.
    mutable QHash<int, int> m_heights;
    QUrl m_pressed;
    bool m_selecting = false;
    mutable int m_laidOutWidth = -2;
};

// The selection of the prose under one widget (a message's bubble): pressing and dragging selects
// across its texts in reading order, a double click selects a word, and the keyboard's copy and
// select-all work while one of its texts has the focus. One selection exists at a time in the
// application: starting one clears the one before. A text that goes away (a streamed block
// rebuilt, a row scrolled out) ends the selection that reached it.
class TextSelection : public QObject {
    Q_OBJECT
public:
    // Published to `scope` and everything inside it; lives as long as `scope`.
    explicit TextSelection(QWidget *scope);
    ~TextSelection() override;
    // The selection that the nearest enclosing scope publishes, if any.
    static TextSelection *of(const QWidget *widget);

    // The texts taking part, in reading order.
    QList<BlockText *> texts() const;
    bool hasSelection() const;
    // The selected characters as plain text, texts separated by line breaks.
    QString selectedText() const;
    // The selected character range [first, second) of one text; empty when none of it is.
    std::pair<int, int> rangeIn(const BlockText *text) const;
    void selectAll();
    void clear();
    // Puts the selection on the clipboard; false when nothing is selected.
    bool copy() const;

    // Pointer input from the texts.
    void press(BlockText *text, int position, bool extend);
    void dragTo(const QPoint &globalPos);
    void selectWord(BlockText *text, int position);
    void release();

signals:
    void changed();

private:
    struct End {
        QPointer<BlockText> text;
        int position = 0;
    };
    struct Span {
        int first = -1;
        int firstPos = 0;
        int last = -1;
        int lastPos = 0;
    };
    Span span(const QList<BlockText *> &texts) const;
    void set(const End &anchor, const End &focus);
    void repaint() const;

    QPointer<QWidget> m_scope;
    End m_anchor;
    End m_focus;
    // Where a drag started: text selection follows the pointer from there.
    bool m_dragging = false;
};

// The text of a code block: monospaced plain text, never wrapped, that selects with the pointer
// and copies on its own (apart from the message's prose). It is laid out once and draws only the
// lines in view, so a long listing costs what its visible part costs.
class CodeText : public QWidget {
    Q_OBJECT
public:
    explicit CodeText(const QString &code, QWidget *parent = nullptr);

    const QString &text() const { return m_code; }
    QTextDocument *document() const { return m_doc; }
    bool hasSelectedText() const { return m_anchor != m_cursor; }
    QString selectedText() const;
    // Selects `length` characters from `start`; a length of 0 clears the selection.
    void setSelection(int start, int length);
    void selectAll();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    void relayout();
    int positionAt(const QPoint &pos) const;
    void select(int anchor, int cursor);

    QString m_code;
    QTextDocument *m_doc;
    QSize m_size;
    int m_anchor = 0;
    int m_cursor = 0;
    bool m_dragging = false;
};

class BlockView : public QWidget {
    Q_OBJECT
public:
    using PickAction = std::function<void(const QString &)>;
    // Makes the widget for an options block.
    using OptionsFactory =
        std::function<QWidget *(const QStringList &choices, const PickAction &onPick, QWidget *parent)>;

    // What the blocks of a message are given from outside: the image service their images load
    // through (none: an image shows as its link) and the maker of options blocks (none: plain
    // chips; the chat passes its own, with the chosen state). Nested blocks get the same.
    struct Context {
        QPointer<ImageService> images;
        OptionsFactory options;
    };

    explicit BlockView(Block block, const Context &context = {}, PickAction onPick = {}, qreal markerWidth = 20,
                       QWidget *parent = nullptr);

    const Block &block() const { return m_block; }
    qreal markerWidth() const { return m_markerWidth; }

    // The inline markdown of a stretch of prose.
    static InlineText inlineMarkdown(const QString &text);

    // Opens a link when its scheme allows it (http, https, mailto); returns whether it did.
    static bool openLink(const QUrl &url);

    // Quotes nest at most this deep; a deeper quote shows its text as written.
    static constexpr int maxQuoteDepth = 8;
    // Images larger than this are not downloaded.
    static constexpr qint64 maxImageBytes = qint64(20) << 20;
    static constexpr int maxImageHeight = 320;
    // Nor wider than the widest column a conversation lays its messages out in.
    static constexpr int maxImageWidth = 760;

private:
    BlockView(Block block, const Context &context, PickAction onPick, qreal markerWidth, int depth, bool secondary,
              QWidget *parent);
    void build();
    QWidget *prose(const QString &text, const QFont &font);
    QFont scaledFont(qreal points, QFont::Weight weight) const;
    int scaled(qreal points) const;

    Block m_block;
    Context m_context;
    PickAction m_onPick;
    qreal m_markerWidth;
    int m_depth = 0;
    bool m_secondary = false;
};

// An image block: a busy indicator while loading, then the image fitted into at most 320 high, or
// a link to the image when it cannot be shown. It loads through the image service, so it takes
// raster kinds only, a service image carries the session's cookie, and the picture is decoded
// no larger than it can be shown and stays counted in the image budget while it shows.
class BlockImage : public QWidget {
    Q_OBJECT
public:
    enum class State { Loading, Loaded, Failed };
    Q_ENUM(State)

    // Without `images` it shows as its link.
    BlockImage(QUrl url, QString alt, ImageService *images, QWidget *parent = nullptr);

    State state() const { return m_state; }
    QSize imageSize() const { return m_image.size(); }
    // The pixels an image is decoded within: twice the most it is shown at, for screens of two
    // pixels to a point.
    static QSize decodeBox() { return {2 * BlockView::maxImageWidth, 2 * BlockView::maxImageHeight}; }

    bool hasHeightForWidth() const override { return m_state == State::Loaded; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void stateChanged(BlockImage::State state);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> fetch(QPointer<ImageService> images);
    void decoded(const QImage &image);
    void fail();
    void setState(State state);
    QRect imageRect() const;

    QUrl m_url;
    QString m_alt;
    State m_state = State::Loading;
    QImage m_image;
    ImageCache::Hold m_hold; // keeps m_image counted in the image budget
    QWidget *m_busy = nullptr;
    QWidget *m_link = nullptr;
};
