#include "devicejobs/textpane.h"

#include "devicejobs/jobviewkit.h"
#include "ui/scrollbar.h"
#include "ui/theme.h"

#include <QMimeData>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

using namespace devicejobs;
using namespace devicejobs::kit;

namespace devicejobs {

// ---- TextPane -----------------------------------------------------------------------------------------

namespace {

// The text as a pane lays it out: lines longer than chunkChars in pieces, each piece a line of its
// own, never cut inside a surrogate pair. `breaks` gets the positions of the line breaks added.
QString chunked(const QString &text, QList<qsizetype> &breaks)
{
    breaks.clear();
    QString out;
    qsizetype line = 0; // characters since the last line break
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype next = text.indexOf(u'\n', i);
        const qsizetype end = next < 0 ? text.size() : next;
        qsizetype at = i;
        while (end - at > TextPane::chunkChars - line) {
            qsizetype cut = at + TextPane::chunkChars - line;
            if (text.at(cut - 1).isHighSurrogate())
                --cut;
            out += QStringView(text).mid(at, cut - at);
            breaks.append(out.size());
            out += u'\n';
            at = cut;
            line = 0;
        }
        out += QStringView(text).mid(at, end - at);
        line += end - at;
        if (next < 0)
            break;
        out += u'\n';
        line = 0;
        i = next + 1;
    }
    return out;
}

// A read-only view of a chunked text whose copies leave the added line breaks out.
class ChunkedView : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    QList<qsizetype> breaks;
    QString original;

protected:
    QMimeData *createMimeDataFromSelection() const override
    {
        const QTextCursor cursor = textCursor();
        // A position of the shown text in the original: less the added breaks before it.
        const auto source = [this](qsizetype at) {
            return at - qsizetype(std::lower_bound(breaks.cbegin(), breaks.cend(), at) - breaks.cbegin());
        };
        const qsizetype from = source(cursor.selectionStart());
        const qsizetype to = source(cursor.selectionEnd());
        auto *data = new QMimeData;
        data->setText(original.mid(from, std::max<qsizetype>(0, to - from)));
        return data;
    }
};

} // namespace

TextPane::TextPane(int maxHeight, int pixelSize, bool anchorBottom, QWidget *parent)
    : QWidget(parent), m_maxHeight(maxHeight), m_pixelSize(pixelSize), m_anchorBottom(anchorBottom)
{
    m_view = new ChunkedView(this);
    m_view->setReadOnly(true);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_view->setFont(Theme::mono(pixelSize));
    // Measured before the view is first shown and polished: the document's font is set now.
    m_view->document()->setDefaultFont(Theme::mono(pixelSize));
    // Selectable, without a caret.
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_view->setVerticalScrollBar(new ScrollBar(m_view));
    m_view->viewport()->setAutoFillBackground(false);
    m_view->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    m_view->document()->setDocumentMargin(0);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void TextPane::setText(const QString &text)
{
    if (text == m_text)
        return;
    auto *view = static_cast<ChunkedView *>(m_view);
    QScrollBar *bar = m_view->verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    m_text = text;
    view->original = text;
    // A new document: changing the text of one laid out would lay it out again at once.
    auto *doc = new QTextDocument(m_view);
    doc->setDocumentLayout(new QPlainTextDocumentLayout(doc));
    doc->setDefaultFont(Theme::mono(m_pixelSize));
    doc->setDocumentMargin(0);
    QTextOption option = doc->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc->setDefaultTextOption(option);
    doc->setPlainText(chunked(text, view->breaks));
    // The view deletes the document it made itself; the ones made here go with the next.
    QTextDocument *old = m_view->document();
    const bool ours = old && old->parent() == m_view;
    m_view->setDocument(doc);
    if (ours)
        delete old;
    m_measured = -1;
    updateGeometry();
    bar->setValue(m_anchorBottom && atEnd ? bar->maximum() : 0);
}

int TextPane::heightForWidth(int width) const
{
    // A long text fills the pane anyway; measuring it would lay all of it out.
    if (m_text.size() > measuredChars)
        return m_maxHeight;
    if (width != m_measuredWidth || m_measured < 0) {
        QTextDocument doc;
        doc.setDefaultFont(Theme::mono(m_pixelSize));
        doc.setDocumentMargin(0);
        QTextOption option = doc.defaultTextOption();
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        doc.setDefaultTextOption(option);
        doc.setPlainText(m_view->document()->toPlainText());
        doc.setTextWidth(std::max(10, width - 14 - m_view->verticalScrollBar()->sizeHint().width()));
        m_measuredWidth = width;
        m_measured = int(std::ceil(doc.size().height()));
    }
    // The view fits whole lines only: a little room so that the last one never needs scrolling.
    return std::min(m_maxHeight, m_measured + 20 + 4);
}

QSize TextPane::sizeHint() const
{
    const int w = width() > 0 ? width() : 300;
    return {w, heightForWidth(w)};
}

void TextPane::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(well());
    p.drawRoundedRect(QRectF(rect()), 10, 10);
}

void TextPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    QScrollBar *bar = m_view->verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    m_view->setGeometry(rect().adjusted(10, 10, -4, -10));
    if (m_anchorBottom && atEnd)
        bar->setValue(bar->maximum());
}

// ---- OutputBlock --------------------------------------------------------------------------------------

OutputBlock::OutputBlock(bool anchorBottom, QWidget *parent) : TextPane(maxHeight, 10, anchorBottom, parent)
{
    view()->setAccessibleName(QStringLiteral("Output"));
    setText(QString());
}

void OutputBlock::setText(const QString &output)
{
    // An empty output keeps one blank line.
    TextPane::setText(output.isEmpty() ? QStringLiteral(" ") : output);
}

} // namespace devicejobs
