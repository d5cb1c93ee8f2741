#include "markdown/blockview.h"

#include "images/imageservice.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The text sizes of the original design are relative to a 13-point body.
constexpr qreal bodyPoints = 13.0;

const char selectionKey[] = "vantrel.textSelection";
// The one selection that shows text selected, across all messages.
QPointer<TextSelection> g_activeSelection;

void clearActiveSelection()
{
    if (g_activeSelection)
        g_activeSelection->clear();
}

// Text as the clipboard should get it: our line breaks as newlines, no-break spaces as spaces.
QString clipboardText(QString text)
{
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::Nbsp, QLatin1Char(' '));
    text.remove(QChar::ObjectReplacementCharacter);
    return text;
}

// A horizontal scroller as tall as its content (plus the bar when one shows), so wide code and
// tables scroll instead of widening the message.
class HScroll : public QScrollArea {
public:
    HScroll(QWidget *content, bool showBar, QWidget *parent) : QScrollArea(parent), m_showBar(showBar)
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(showBar ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(true);
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        setWidget(content);
        // setWidget() turns the content's background on; the panel behind must show through.
        content->setAutoFillBackground(false);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const QSize content = widget()->sizeHint().expandedTo(widget()->minimumSizeHint());
        const bool bar = m_showBar && content.width() > width;
        return content.height() + (bar ? horizontalScrollBar()->sizeHint().height() : 0);
    }
    QSize sizeHint() const override
    {
        const QSize content = widget()->sizeHint().expandedTo(widget()->minimumSizeHint());
        return {content.width(), heightForWidth(content.width())};
    }
    QSize minimumSizeHint() const override
    {
        const QSize content = widget()->sizeHint();
        return {qMin(content.width(), 48), content.height()};
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QScrollArea::resizeEvent(event);
        const bool bar = m_showBar && widget()->sizeHint().width() > width();
        if (bar != m_barShown) {
            m_barShown = bar;
            updateGeometry();
        }
    }
    void wheelEvent(QWheelEvent *event) override
    {
        // Vertical wheel turns belong to the message list around us.
        if (std::abs(event->angleDelta().y()) > std::abs(event->angleDelta().x())) {
            event->ignore();
            return;
        }
        QScrollArea::wheelEvent(event);
    }

private:
    bool m_showBar;
    bool m_barShown = false;
};

// The code block: a rounded panel behind a horizontal scroller of unwrapped monospaced text.
class CodePanel : public QWidget {
public:
    CodePanel(const QString &code, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("code"));
        auto *label = new CodeText(code);
        label->setFont(Theme::mono(12));
        // 12 of padding all round, part of it outside the scroller so its bar stays clear of
        // the panel's rounded corners.
        label->setContentsMargins(6, 12, 6, 8);
        // The message's menu stays the one a right click opens.
        label->setContextMenuPolicy(Qt::NoContextMenu);
        label->installEventFilter(this);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(6, 0, 6, 4);
        layout->addWidget(new HScroll(label, true, this));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Selecting code ends the prose selection, as selecting prose ends this one.
        if (event->type() == QEvent::MouseButtonPress)
            clearActiveSelection();
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withAlpha(Theme::ink(), 0.05));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

// A quote's nested blocks with the bar along their leading edge.
class QuoteFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withAlpha(Theme::ink(), 0.16));
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        p.drawRoundedRect(QRectF(rtl ? width() - 3 : 0, 0, 3, height()), 1.5, 1.5);
    }
};

// A one-pixel separator line: rules and table dividers.
class Hairline : public QWidget {
public:
    explicit Hairline(QWidget *parent = nullptr) : QWidget(parent)
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Theme::line());
    }
};

// The plain chips used for an options block until the chat screen installs its own.
class ChipButton : public QAbstractButton {
public:
    // The choice is kept apart from the button's text, which would turn an "&" into a shortcut.
    ChipButton(const QString &choice, QWidget *parent) : QAbstractButton(parent), m_choice(choice)
    {
        setAccessibleName(choice);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        return {fm.horizontalAdvance(m_choice) + 28, fm.height() + 14};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = r.height() / 2;
        if (underMouse() && isEnabled())
            p.setBrush(Theme::withAlpha(Theme::ink(), 0.08));
        else
            p.setBrush(Qt::NoBrush);
        p.setPen(QPen(underMouse() ? Theme::withAlpha(Theme::ink(), 0.3) : Theme::line(), 1));
        p.drawRoundedRect(r, radius, radius);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_choice);
    }
    void enterEvent(QEnterEvent *event) override
    {
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        update();
        QAbstractButton::leaveEvent(event);
    }

private:
    QString m_choice;
};

QWidget *defaultOptions(const QStringList &choices, const BlockView::PickAction &onPick, QWidget *parent)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(8);
    for (const QString &choice : choices) {
        auto *chip = new ChipButton(choice, row);
        if (onPick)
            QObject::connect(chip, &QAbstractButton::clicked, chip, [onPick, choice] { onPick(choice); });
        else
            chip->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(chip);
    }
    layout->addStretch(1);
    auto *scroll = new HScroll(row, false, parent);
    scroll->setObjectName(QStringLiteral("options"));
    return scroll;
}

// How a markdown image is fetched: smaller and sooner given up than an attachment, few redirects.
constexpr ImageFetch imageFetch{BlockView::maxImageBytes, 30'000, 5};

} // namespace

// ---- BlockText

BlockText::BlockText(InlineText text, QWidget *parent)
    : QWidget(parent), m_text(std::move(text)), m_doc(new QTextDocument(this))
{
    setObjectName(QStringLiteral("text"));
    setMouseTracking(true);
    m_doc->setUndoRedoEnabled(false);
    m_doc->setDocumentMargin(0);
    QTextOption option = m_doc->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_doc->setDefaultTextOption(option);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(m_text.plainText());
    rebuild();
}

void BlockText::setSecondary(bool on)
{
    m_secondary = on;
    update();
}

void BlockText::rebuild()
{
    m_doc->clear();
    m_doc->setDefaultFont(font());
    const QString monoFamily = Theme::mono(QFontInfo(font()).pixelSize()).family();
    QTextCursor cursor(m_doc);
    for (const InlineRun &run : m_text.runs) {
        QTextCharFormat format;
        if (run.style & InlineRun::Bold)
            format.setFontWeight(QFont::Bold);
        if (run.style & InlineRun::Italic)
            format.setFontItalic(true);
        if (run.style & InlineRun::Strike)
            format.setFontStrikeOut(true);
        if (run.style & InlineRun::Code) {
            format.setFontFamilies(QStringList{monoFamily});
            format.setFontFixedPitch(true);
        }
        if (!run.link.isEmpty() && InlineMarkdown::isOpenableLink(run.link)) {
            format.setAnchor(true);
            format.setAnchorHref(run.link.toString(QUrl::FullyEncoded));
            format.setForeground(Theme::accent());
        }
        // Line ends stay line breaks inside the one paragraph; the text is inserted as plain
        // characters, never interpreted.
        QString text = run.text;
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        text.replace(QLatin1Char('\n'), QChar::LineSeparator);
        text.replace(QChar(0), QChar::ReplacementCharacter);
        cursor.insertText(text, format);
    }
    // Laid out when first measured or drawn, not here: a font change right after construction
    // would otherwise lay the text out twice before anyone asked.
    m_naturalWidth = -1;
    m_heights.clear();
    m_laidOutWidth = -2;
    updateGeometry();
    update();
}

namespace {
int g_layouts = 0;
} // namespace

int BlockText::layoutCount()
{
    return g_layouts;
}

void BlockText::layoutFor(int width) const
{
    if (m_laidOutWidth == width)
        return;
    m_laidOutWidth = width;
    ++g_layouts;
    m_doc->setTextWidth(width);
}

int BlockText::naturalWidth() const
{
    if (m_naturalWidth < 0) {
        layoutFor(-1);
        m_naturalWidth = int(std::ceil(m_doc->idealWidth()));
        // Nothing wraps at the natural width: its height is the unwrapped one, known now.
        m_heights.insert(qMax(1, m_naturalWidth), int(std::ceil(m_doc->size().height())));
    }
    return m_naturalWidth;
}

int BlockText::heightForWidth(int width) const
{
    // Layouts ask for the same few widths over and over (the bubble's measure, its natural
    // size, the list's pass); only a width not seen before lays the text out.
    width = qMax(1, width);
    if (const auto known = m_heights.constFind(width); known != m_heights.constEnd())
        return *known;
    layoutFor(width);
    const int height = int(std::ceil(m_doc->size().height()));
    if (m_heights.size() >= 8)
        m_heights.clear();
    m_heights.insert(width, height);
    return height;
}

QSize BlockText::sizeHint() const
{
    const int width = qMax(1, naturalWidth());
    return {width, heightForWidth(width)};
}

QSize BlockText::minimumSizeHint() const
{
    return {qMin(qMax(1, naturalWidth()), 16), QFontMetrics(font()).height()};
}

QUrl BlockText::linkAt(const QPoint &pos) const
{
    layoutFor(width());
    const QString href = m_doc->documentLayout()->anchorAt(pos);
    if (href.isEmpty())
        return {};
    const QUrl url(href, QUrl::StrictMode);
    return InlineMarkdown::isOpenableLink(url) ? url : QUrl();
}

int BlockText::positionAt(const QPoint &pos) const
{
    layoutFor(width());
    const int at = m_doc->documentLayout()->hitTest(QPointF(pos), Qt::FuzzyHit);
    return std::clamp(at, 0, length());
}

int BlockText::length() const
{
    return qMax(0, m_doc->characterCount() - 1);
}

void BlockText::paintEvent(QPaintEvent *event)
{
    layoutFor(width());
    QPainter p(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, m_secondary ? Theme::muted() : palette().color(QPalette::WindowText));
    // Only what is exposed: the lines of a long text outside the view are neither shaped nor drawn.
    context.clip = QRectF(event->rect());
    if (const TextSelection *selection = TextSelection::of(this)) {
        const auto [from, to] = selection->rangeIn(this);
        if (to > from) {
            QAbstractTextDocumentLayout::Selection selected;
            selected.cursor = QTextCursor(m_doc);
            selected.cursor.setPosition(from);
            selected.cursor.setPosition(to, QTextCursor::KeepAnchor);
            // A wash of the bubble's tint keeps the text in its own colour on any fill.
            selected.format.setBackground(Theme::withAlpha(palette().color(QPalette::Highlight), 0.3));
            context.selections.append(selected);
        }
    }
    m_doc->documentLayout()->draw(&p, context);
}

void BlockText::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        rebuild();
}

void BlockText::mouseMoveEvent(QMouseEvent *event)
{
    TextSelection *selection = TextSelection::of(this);
    if (m_selecting && selection && (event->buttons() & Qt::LeftButton)) {
        selection->dragTo(event->globalPosition().toPoint());
        // The keyboard's copy reaches the selection through the text it started in.
        if (selection->hasSelection() && !hasFocus())
            setFocus(Qt::MouseFocusReason);
        return;
    }
    const bool link = !linkAt(event->position().toPoint()).isEmpty();
    if (link)
        setCursor(Qt::PointingHandCursor);
    else if (selection)
        setCursor(Qt::IBeamCursor);
    else
        unsetCursor();
    event->ignore();
}

void BlockText::mousePressEvent(QMouseEvent *event)
{
    m_selecting = false;
    if (event->button() != Qt::LeftButton) {
        m_pressed = QUrl();
        event->ignore();
        return;
    }
    // A press on a link is a click on it; anywhere else it starts a selection.
    m_pressed = linkAt(event->position().toPoint());
    if (!m_pressed.isEmpty())
        return;
    TextSelection *selection = TextSelection::of(this);
    if (!selection) {
        event->ignore();
        return;
    }
    m_selecting = true;
    selection->press(this, positionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void BlockText::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_selecting && event->button() == Qt::LeftButton) {
        m_selecting = false;
        if (TextSelection *selection = TextSelection::of(this))
            selection->release();
        return;
    }
    const QUrl pressed = std::exchange(m_pressed, QUrl());
    if (pressed.isEmpty() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (linkAt(event->position().toPoint()) == pressed)
        BlockView::openLink(pressed);
}

void BlockText::mouseDoubleClickEvent(QMouseEvent *event)
{
    TextSelection *selection = TextSelection::of(this);
    if (event->button() != Qt::LeftButton || !selection || !linkAt(event->position().toPoint()).isEmpty()) {
        event->ignore();
        return;
    }
    m_selecting = true;
    selection->selectWord(this, positionAt(event->position().toPoint()));
    if (selection->hasSelection() && !hasFocus())
        setFocus(Qt::MouseFocusReason);
}

bool BlockText::event(QEvent *event)
{
    // Copy and select-all belong to a focused selection before any shortcut of the window.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) && TextSelection::of(this)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void BlockText::keyPressEvent(QKeyEvent *event)
{
    TextSelection *selection = TextSelection::of(this);
    if (selection && event->matches(QKeySequence::Copy)) {
        selection->copy();
        return;
    }
    if (selection && event->matches(QKeySequence::SelectAll)) {
        selection->selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

void BlockText::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // A menu or another window taking the focus keeps the selection, and so does moving on to
    // another text of the same selection; anything else in this window ends it.
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason)
        return;
    TextSelection *selection = TextSelection::of(this);
    if (!selection)
        return;
    if (const QWidget *next = QApplication::focusWidget(); next && TextSelection::of(next) == selection)
        return;
    selection->clear();
}

void BlockText::leaveEvent(QEvent *event)
{
    unsetCursor();
    QWidget::leaveEvent(event);
}

// ---- TextSelection

TextSelection::TextSelection(QWidget *scope) : QObject(scope), m_scope(scope)
{
    scope->setProperty(selectionKey, QVariant::fromValue(static_cast<QObject *>(this)));
}

TextSelection::~TextSelection() = default;

TextSelection *TextSelection::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(selectionKey);
        if (v.isValid())
            return qobject_cast<TextSelection *>(v.value<QObject *>());
    }
    return nullptr;
}

QList<BlockText *> TextSelection::texts() const
{
    QList<BlockText *> out;
    if (!m_scope)
        return out;
    // Children are made in reading order: blocks in order, each block's texts as it lays them out.
    for (BlockText *text : m_scope->findChildren<BlockText *>())
        if (text->isVisibleTo(m_scope))
            out.append(text);
    return out;
}

TextSelection::Span TextSelection::span(const QList<BlockText *> &texts) const
{
    Span out;
    if (!m_anchor.text || !m_focus.text)
        return out;
    const int a = int(texts.indexOf(m_anchor.text.data()));
    const int f = int(texts.indexOf(m_focus.text.data()));
    if (a < 0 || f < 0)
        return out;
    const int ap = std::clamp(m_anchor.position, 0, m_anchor.text->length());
    const int fp = std::clamp(m_focus.position, 0, m_focus.text->length());
    if (a < f || (a == f && ap <= fp))
        return {a, ap, f, fp};
    return {f, fp, a, ap};
}

bool TextSelection::hasSelection() const
{
    if (!m_anchor.text || !m_focus.text || (m_anchor.text == m_focus.text && m_anchor.position == m_focus.position))
        return false;
    const Span s = span(texts());
    return s.first >= 0 && (s.first != s.last || s.firstPos != s.lastPos);
}

std::pair<int, int> TextSelection::rangeIn(const BlockText *text) const
{
    // Most texts are in no selection at all: answer that without looking at the others.
    if (!m_anchor.text || !m_focus.text || (m_anchor.text == m_focus.text && m_anchor.position == m_focus.position))
        return {0, 0};
    const QList<BlockText *> list = texts();
    const Span s = span(list);
    const int i = int(list.indexOf(const_cast<BlockText *>(text)));
    if (s.first < 0 || i < s.first || i > s.last)
        return {0, 0};
    return {i == s.first ? s.firstPos : 0, i == s.last ? s.lastPos : text->length()};
}

QString TextSelection::selectedText() const
{
    const QList<BlockText *> list = texts();
    const Span s = span(list);
    if (s.first < 0)
        return {};
    QStringList parts;
    for (int i = s.first; i <= s.last; ++i) {
        BlockText *text = list.at(i);
        QTextCursor cursor(text->document());
        cursor.setPosition(i == s.first ? s.firstPos : 0);
        cursor.setPosition(i == s.last ? s.lastPos : text->length(), QTextCursor::KeepAnchor);
        const QString part = clipboardText(cursor.selectedText());
        if (!part.isEmpty())
            parts.append(part);
    }
    return parts.join(QLatin1Char('\n'));
}

void TextSelection::selectAll()
{
    const QList<BlockText *> list = texts();
    if (list.isEmpty())
        return;
    set({list.first(), 0}, {list.last(), list.last()->length()});
}

void TextSelection::clear()
{
    m_dragging = false;
    if (!m_anchor.text && !m_focus.text)
        return;
    repaint();
    m_anchor = {};
    m_focus = {};
    if (g_activeSelection == this)
        g_activeSelection = nullptr;
    emit changed();
}

bool TextSelection::copy() const
{
    const QString text = selectedText();
    if (text.isEmpty())
        return false;
    QGuiApplication::clipboard()->setText(text);
    return true;
}

void TextSelection::press(BlockText *text, int position, bool extend)
{
    m_dragging = true;
    if (extend && m_anchor.text) {
        set(m_anchor, {text, position});
        return;
    }
    // A plain press deselects, here and in any other message.
    if (g_activeSelection && g_activeSelection != this)
        g_activeSelection->clear();
    set({text, position}, {text, position});
}

void TextSelection::dragTo(const QPoint &globalPos)
{
    if (!m_dragging || !m_anchor.text)
        return;
    // The text nearest the pointer, first by height, then across (cells of a table row).
    BlockText *best = nullptr;
    int bestDy = 0;
    int bestDx = 0;
    for (BlockText *text : texts()) {
        const QRect r(text->mapToGlobal(QPoint(0, 0)), text->size());
        const int dy = globalPos.y() < r.top() ? r.top() - globalPos.y()
                                               : (globalPos.y() > r.bottom() ? globalPos.y() - r.bottom() : 0);
        const int dx = globalPos.x() < r.left() ? r.left() - globalPos.x()
                                                : (globalPos.x() > r.right() ? globalPos.x() - r.right() : 0);
        if (!best || dy < bestDy || (dy == bestDy && dx < bestDx)) {
            best = text;
            bestDy = dy;
            bestDx = dx;
        }
    }
    if (!best)
        return;
    // Above a text is its start, below it its end.
    const QPoint local = best->mapFromGlobal(globalPos);
    int position;
    if (local.y() < 0)
        position = 0;
    else if (local.y() >= best->height())
        position = best->length();
    else
        position = best->positionAt(QPoint(std::clamp(local.x(), 0, std::max(0, best->width() - 1)), local.y()));
    set(m_anchor, {best, position});
}

void TextSelection::selectWord(BlockText *text, int position)
{
    if (g_activeSelection && g_activeSelection != this)
        g_activeSelection->clear();
    QTextCursor cursor(text->document());
    cursor.setPosition(std::clamp(position, 0, text->length()));
    cursor.select(QTextCursor::WordUnderCursor);
    m_dragging = true;
    set({text, cursor.selectionStart()}, {text, cursor.selectionEnd()});
}

void TextSelection::release()
{
    m_dragging = false;
    // Where the desktop has a primary selection, a finished selection is offered there too.
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && hasSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void TextSelection::set(const End &anchor, const End &focus)
{
    repaint();
    m_anchor = anchor;
    m_focus = focus;
    if (hasSelection()) {
        if (g_activeSelection && g_activeSelection != this)
            g_activeSelection->clear();
        g_activeSelection = this;
        // Code selected elsewhere in this scope gives way to the prose selection.
        if (m_scope)
            for (CodeText *code : m_scope->findChildren<CodeText *>())
                if (code->hasSelectedText())
                    code->setSelection(0, 0);
    }
    repaint();
    emit changed();
}

void TextSelection::repaint() const
{
    const QList<BlockText *> list = texts();
    const Span s = span(list);
    if (s.first < 0)
        return;
    for (int i = s.first; i <= s.last; ++i)
        list.at(i)->update();
}

// ---- CodeText

CodeText::CodeText(const QString &code, QWidget *parent) : QWidget(parent), m_code(code), m_doc(new QTextDocument(this))
{
    setObjectName(QStringLiteral("codeText"));
    setAccessibleName(code);
    setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::ClickFocus);
    m_doc->setUndoRedoEnabled(false);
    m_doc->setDocumentMargin(0);
    QTextOption option = m_doc->defaultTextOption();
    option.setWrapMode(QTextOption::NoWrap);
    m_doc->setDefaultTextOption(option);
    // Read as written: plain text, never markup.
    QString plain = code;
    plain.replace(QChar(0), QChar::ReplacementCharacter);
    m_doc->setPlainText(plain);
    relayout();
}

void CodeText::relayout()
{
    m_doc->setDefaultFont(font());
    m_doc->setTextWidth(-1);
    m_size = QSize(int(std::ceil(m_doc->idealWidth())), int(std::ceil(m_doc->size().height())));
    updateGeometry();
    update();
}

QSize CodeText::sizeHint() const
{
    const QMargins m = contentsMargins();
    return m_size.grownBy(m);
}

QString CodeText::selectedText() const
{
    QTextCursor cursor(m_doc);
    cursor.setPosition(m_anchor);
    cursor.setPosition(m_cursor, QTextCursor::KeepAnchor);
    return clipboardText(cursor.selectedText());
}

void CodeText::setSelection(int start, int length)
{
    select(start, start + length);
}

void CodeText::selectAll()
{
    select(0, m_doc->characterCount() - 1);
}

void CodeText::select(int anchor, int cursor)
{
    const int end = std::max(0, m_doc->characterCount() - 1);
    anchor = std::clamp(anchor, 0, end);
    cursor = std::clamp(cursor, 0, end);
    if (anchor == m_anchor && cursor == m_cursor)
        return;
    m_anchor = anchor;
    m_cursor = cursor;
    update();
}

int CodeText::positionAt(const QPoint &pos) const
{
    const QPoint at = pos - contentsRect().topLeft();
    return std::max(0, m_doc->documentLayout()->hitTest(QPointF(at), Qt::FuzzyHit));
}

void CodeText::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    const QPoint origin = contentsRect().topLeft();
    p.translate(origin);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
    // Only what is exposed: lines out of view are neither shaped nor drawn.
    context.clip = QRectF(event->rect().translated(-origin));
    if (hasSelectedText()) {
        QAbstractTextDocumentLayout::Selection selected;
        selected.cursor = QTextCursor(m_doc);
        selected.cursor.setPosition(m_anchor);
        selected.cursor.setPosition(m_cursor, QTextCursor::KeepAnchor);
        selected.format.setBackground(palette().color(QPalette::Highlight));
        selected.format.setForeground(palette().color(QPalette::HighlightedText));
        context.selections.append(selected);
    }
    m_doc->documentLayout()->draw(&p, context);
}

void CodeText::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        relayout();
}

void CodeText::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const int at = positionAt(event->position().toPoint());
    m_dragging = true;
    select((event->modifiers() & Qt::ShiftModifier) ? m_anchor : at, at);
}

void CodeText::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    select(m_anchor, positionAt(event->position().toPoint()));
}

void CodeText::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_dragging) {
        event->ignore();
        return;
    }
    m_dragging = false;
    // Where the desktop has a primary selection, a finished selection is offered there too.
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && hasSelectedText())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void CodeText::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    QTextCursor cursor(m_doc);
    cursor.setPosition(positionAt(event->position().toPoint()));
    cursor.select(QTextCursor::WordUnderCursor);
    m_dragging = true;
    select(cursor.selectionStart(), cursor.selectionEnd());
}

bool CodeText::event(QEvent *event)
{
    // Copy and select-all belong to the focused code before any shortcut of the window.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void CodeText::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        if (hasSelectedText())
            QGuiApplication::clipboard()->setText(selectedText());
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- BlockView

BlockView::BlockView(Block block, const Context &context, PickAction onPick, qreal markerWidth, QWidget *parent)
    : BlockView(std::move(block), context, std::move(onPick), markerWidth, 0, false, parent)
{
}

BlockView::BlockView(Block block, const Context &context, PickAction onPick, qreal markerWidth, int depth,
                     bool secondary, QWidget *parent)
    : QWidget(parent), m_block(std::move(block)), m_context(context), m_onPick(std::move(onPick)),
      m_markerWidth(markerWidth), m_depth(depth), m_secondary(secondary)
{
    build();
}

InlineText BlockView::inlineMarkdown(const QString &text)
{
    return InlineMarkdown::render(text);
}

bool BlockView::openLink(const QUrl &url)
{
    if (!InlineMarkdown::isOpenableLink(url))
        return false;
    return QDesktopServices::openUrl(url);
}

int BlockView::scaled(qreal points) const
{
    return qRound(points * QFontInfo(font()).pixelSize() / bodyPoints);
}

QFont BlockView::scaledFont(qreal points, QFont::Weight weight) const
{
    QFont f = font();
    f.setPixelSize(qMax(1, scaled(points)));
    f.setWeight(weight);
    return f;
}

QWidget *BlockView::prose(const QString &text, const QFont &font)
{
    auto *view = new BlockText(inlineMarkdown(text), this);
    view->setFont(font);
    view->setSecondary(m_secondary);
    return view;
}

void BlockView::build()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    switch (m_block.kind) {
    case Block::Kind::text:
        layout->addWidget(prose(m_block.text, font()));
        break;
    case Block::Kind::heading: {
        QWidget *title = prose(m_block.text, scaledFont(15, QFont::Bold));
        title->setObjectName(QStringLiteral("heading"));
        layout->addWidget(title);
        break;
    }
    case Block::Kind::item: {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        auto *marker = new QLabel(this);
        marker->setObjectName(QStringLiteral("marker"));
        marker->setTextFormat(Qt::PlainText);
        marker->setText(m_block.marker);
        marker->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        marker->setMinimumWidth(scaled(m_markerWidth));
        marker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        if (m_secondary) {
            QPalette p = marker->palette();
            p.setColor(QPalette::WindowText, Theme::muted());
            marker->setPalette(p);
            connect(Theme::instance(), &Theme::sideChanged, marker, [marker] {
                QPalette q = marker->palette();
                q.setColor(QPalette::WindowText, Theme::muted());
                marker->setPalette(q);
            });
        }
        row->addWidget(marker, 0, Qt::AlignTop);
        row->addWidget(prose(m_block.text, font()), 1);
        layout->addLayout(row);
        break;
    }
    case Block::Kind::code: {
        auto *panel = new CodePanel(m_block.text, this);
        if (m_secondary) {
            auto *label = panel->findChild<CodeText *>();
            auto apply = [label] {
                QPalette p = label->palette();
                p.setColor(QPalette::WindowText, Theme::muted());
                label->setPalette(p);
            };
            apply();
            connect(Theme::instance(), &Theme::sideChanged, label, apply);
        }
        layout->addWidget(panel);
        break;
    }
    case Block::Kind::quote: {
        auto *frame = new QuoteFrame(this);
        frame->setObjectName(QStringLiteral("quote"));
        auto *inner = new QVBoxLayout(frame);
        inner->setContentsMargins(12, 0, 0, 0);
        inner->setSpacing(8);
        if (m_depth + 1 >= maxQuoteDepth) {
            // Past this depth the rest shows as written rather than as ever deeper frames.
            auto *text = new BlockText(inlineMarkdown(m_block.text), frame);
            text->setSecondary(true);
            inner->addWidget(text);
        } else {
            for (Block &b : Block::parse(m_block.text))
                inner->addWidget(new BlockView(std::move(b), m_context, {}, 20, m_depth + 1, true, frame));
        }
        layout->addWidget(frame);
        break;
    }
    case Block::Kind::table: {
        auto *grid = new QWidget;
        auto *g = new QGridLayout(grid);
        g->setContentsMargins(0, 4, 0, 4);
        g->setHorizontalSpacing(16);
        g->setVerticalSpacing(8);
        const QFont cellFont = scaledFont(12, QFont::Normal);
        QFont headerFont = cellFont;
        headerFont.setWeight(QFont::DemiBold);
        qsizetype columns = 1;
        for (const QStringList &row : m_block.rows)
            columns = qMax(columns, row.size());
        const qsizetype rows = m_block.rows.size();
        for (qsizetype r = 0; r < rows; ++r) {
            const QStringList &row = m_block.rows[r];
            for (qsizetype c = 0; c < row.size(); ++c) {
                auto *cell = new BlockText(inlineMarkdown(row[c]), grid);
                cell->setObjectName(r == 0 ? QStringLiteral("headerCell") : QStringLiteral("cell"));
                cell->setFont(r == 0 ? headerFont : cellFont);
                cell->setSecondary(m_secondary);
                // Cells keep their natural width; the grid scrolls instead.
                cell->setMinimumWidth(cell->sizeHint().width());
                g->addWidget(cell, int(r * 2), int(c), Qt::AlignLeft | Qt::AlignTop);
            }
            if (r + 1 < rows) {
                auto *divider = new Hairline(grid);
                divider->setObjectName(QStringLiteral("divider"));
                g->addWidget(divider, int(r * 2 + 1), 0, 1, int(columns));
            }
        }
        g->setColumnStretch(int(columns), 1);
        auto *scroll = new HScroll(grid, true, this);
        scroll->setObjectName(QStringLiteral("table"));
        layout->addWidget(scroll);
        break;
    }
    case Block::Kind::image:
        layout->addWidget(new BlockImage(m_block.url, m_block.text, m_context.images, this), 0,
                          Qt::AlignLeft | Qt::AlignTop);
        break;
    case Block::Kind::options: {
        QWidget *chips = m_context.options ? m_context.options(m_block.choices, m_onPick, this)
                                           : defaultOptions(m_block.choices, m_onPick, this);
        if (chips)
            layout->addWidget(chips);
        break;
    }
    case Block::Kind::rule: {
        layout->setContentsMargins(0, 4, 0, 4);
        auto *line = new Hairline(this);
        line->setObjectName(QStringLiteral("rule"));
        layout->addWidget(line);
        break;
    }
    }
}

// ---- BlockImage

BlockImage::BlockImage(QUrl url, QString alt, ImageService *images, QWidget *parent)
    : QWidget(parent), m_url(std::move(url)), m_alt(std::move(alt))
{
    setObjectName(QStringLiteral("image"));
    setAccessibleName(m_alt);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *busy = new QProgressBar(this);
    busy->setObjectName(QStringLiteral("imageLoading"));
    busy->setTextVisible(false);
    busy->setFixedSize(96, 6);
    // A still bar under reduce motion, a moving one otherwise.
    busy->setRange(0, Motion::instance()->reduceMotion() ? 1 : 0);
    m_busy = busy;
    layout->addWidget(busy, 0, Qt::AlignLeft | Qt::AlignVCenter);
    fetch(images);
}

QCoro::Task<> BlockImage::fetch(QPointer<ImageService> images)
{
    if (!images) {
        fail();
        co_return;
    }
    QPointer<BlockImage> self(this);
    // A block that went before its turn came decodes nothing.
    std::function<bool()> wanted = [self] { return !self.isNull(); };
    const auto image = co_await images->image(m_url, decodeBox(), imageFetch, std::move(wanted));
    // A block that went meanwhile drops the result; the fetch itself ends on its own.
    if (!self)
        co_return;
    if (image) {
        if (images)
            m_hold = images->hold(m_url, decodeBox());
        decoded(*image);
    } else
        fail();
}

void BlockImage::decoded(const QImage &image)
{
    if (image.isNull() || image.width() < 1 || image.height() < 1) {
        fail();
        return;
    }
    m_image = image;
    delete m_busy;
    m_busy = nullptr;
    // Layouts answer height-for-width from a widget's layout when it has one; the loaded image
    // sizes itself.
    delete layout();
    setState(State::Loaded);
}

void BlockImage::fail()
{
    if (m_state == State::Failed)
        return;
    delete m_busy;
    m_busy = nullptr;
    InlineText link;
    InlineRun run;
    run.text = m_alt.isEmpty() ? m_url.toString() : m_alt;
    if (InlineMarkdown::isOpenableLink(m_url))
        run.link = m_url;
    link.runs.append(run);
    auto *text = new BlockText(link, this);
    text->setObjectName(QStringLiteral("imageLink"));
    m_link = text;
    layout()->addWidget(text);
    setState(State::Failed);
}

void BlockImage::setState(State state)
{
    m_state = state;
    updateGeometry();
    update();
    emit stateChanged(state);
}

int BlockImage::heightForWidth(int width) const
{
    if (m_state != State::Loaded)
        return QWidget::heightForWidth(width);
    const qreal aspect = qreal(m_image.width()) / m_image.height();
    return qMax(1, qMin(BlockView::maxImageHeight, qRound(qMin(width, BlockView::maxImageWidth) / aspect)));
}

QSize BlockImage::sizeHint() const
{
    if (m_state != State::Loaded)
        return QWidget::sizeHint();
    const qreal aspect = qreal(m_image.width()) / m_image.height();
    const int w = qRound(BlockView::maxImageHeight * aspect);
    if (w > BlockView::maxImageWidth)
        return {BlockView::maxImageWidth, qMax(1, qRound(BlockView::maxImageWidth / aspect))};
    return {qMax(1, w), BlockView::maxImageHeight};
}

QSize BlockImage::minimumSizeHint() const
{
    if (m_state != State::Loaded)
        return QWidget::minimumSizeHint();
    return {1, 1};
}

QRect BlockImage::imageRect() const
{
    const qreal aspect = qreal(m_image.width()) / m_image.height();
    int h = qMin(height(), BlockView::maxImageHeight);
    int w = qRound(h * aspect);
    if (w > qMin(width(), BlockView::maxImageWidth)) {
        w = qMin(width(), BlockView::maxImageWidth);
        h = qMax(1, qRound(w / aspect));
    }
    const int x = layoutDirection() == Qt::RightToLeft ? width() - w : 0;
    return {x, 0, w, h};
}

void BlockImage::paintEvent(QPaintEvent *)
{
    if (m_state != State::Loaded)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect r = imageRect();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(r), 12, 12);
    p.setClipPath(clip);
    p.drawImage(r, m_image);
}
