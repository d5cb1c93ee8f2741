#include "chat/macsummary.h"

#include "composer/drafting.h"
#include "composer/languagemodel.h"
#include "markdown/inlinemarkdown.h"
#include "ui/animatedwidget.h"
#include "ui/glass.h"
#include "ui/kit.h"
#include "ui/scrollbar.h"
#include "ui/theme.h"
#include "ui/ticker.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int inset = 16;
constexpr int spacing = 12;
constexpr int popoverRadius = 14;
// An open line longer than this is settled at its last space, so that a model that never breaks
// its lines still has only a short tail redone each frame.
constexpr int openLineMax = 1024;
// What one frame takes into the document at most; a flood catches up over the next frames, and
// the window keeps answering in between.
constexpr int frameBudget = 16 * 1024;

// A small turning arc while nothing has arrived yet.
class SummarySpinner : public AnimatedWidget {
public:
    explicit SummarySpinner(QWidget *parent) : AnimatedWidget(30, parent)
    {
        setFixedSize(16, 16);
        setAccessibleName(QStringLiteral("Generating"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
        p.setPen(QPen(Theme::withAlpha(Theme::muted(), 0.25), 2));
        p.drawEllipse(r);
        const double turn = std::fmod(Ticker::instance()->now(), 1.0);
        p.setPen(QPen(Theme::muted(), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(r, int(-turn * 360.0 * 16), 100 * 16);
    }
};

QIcon checkIcon(const QColor &color)
{
    QPixmap pm(32, 32);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(3.5, 8.5), QPointF(6.5, 11.5), QPointF(12.5, 4.5)}));
    return QIcon(pm);
}

} // namespace

MacSummary::MacSummary(LanguageModel *model, QList<Message> rows, QString bot, QWidget *parent)
    : QWidget(parent), m_model(model), m_rows(std::move(rows)), m_bot(std::move(bot)), m_title(new QLabel(this)),
      m_icon(new QLabel(this)), m_copy(new QPushButton(this)), m_spinner(new SummarySpinner(this)),
      m_textView(new QTextBrowser(this)), m_failure(new QLabel(this)), m_frames([this] {
          showText();
          refresh();
      })
{
    setObjectName(QStringLiteral("summary"));
    setAccessibleName(QStringLiteral("Summary"));
    setFixedWidth(width);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(spacing);

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    m_icon->setFixedSize(18, 18);
    m_title->setText(QStringLiteral("Summary"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(ui::font(ui::TextStyle::headline, QFont::DemiBold));
    m_copy->setObjectName(QStringLiteral("copySummary"));
    m_copy->setFlat(true);
    m_copy->setCursor(Qt::PointingHandCursor);
    connect(m_copy, &QPushButton::clicked, this, &MacSummary::copy);
    header->addWidget(m_icon, 0, Qt::AlignVCenter);
    header->addWidget(m_title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(m_copy, 0, Qt::AlignVCenter);
    column->addLayout(header);

    m_failure->setObjectName(QStringLiteral("summaryFailed"));
    m_failure->setTextFormat(Qt::PlainText);
    m_failure->setText(QStringLiteral("Couldn't generate"));
    m_textView->setObjectName(QStringLiteral("summaryText"));
    // Read out as what it says (its text); this only tells what it is.
    m_textView->setAccessibleDescription(QStringLiteral("Summary"));
    m_textView->setFrameShape(QFrame::NoFrame);
    m_textView->setReadOnly(true);
    m_textView->setUndoRedoEnabled(false);
    m_textView->setOpenLinks(false);
    m_textView->setOpenExternalLinks(false);
    m_textView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textView->setVerticalScrollBar(new ScrollBar(m_textView));
    m_textView->viewport()->setAutoFillBackground(false);
    m_textView->setFont(ui::font(ui::TextStyle::body));
    m_textView->document()->setDocumentMargin(0);
    m_textView->setFixedWidth(width - 2 * inset);
    // Wrapped at a fixed width, clear of the scroll bar a long summary brings, so the height is
    // known before the view is first shown and never changes with the bar.
    m_textView->setLineWrapMode(QTextEdit::FixedPixelWidth);
    m_textView->setLineWrapColumnOrWidth(width - 2 * inset - ScrollBar::thickness);
    m_textView->setFixedHeight(0);
    connect(m_textView, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
        openLink(url.toString(QUrl::FullyEncoded), [](const QUrl &u) { QDesktopServices::openUrl(u); });
    });
    column->addWidget(m_failure);
    column->addWidget(m_spinner, 0, Qt::AlignLeft);
    column->addWidget(m_textView);
    refresh();
}

bool MacSummary::openLink(const QString &link, const std::function<void(const QUrl &)> &open)
{
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || !InlineMarkdown::isOpenableLink(url))
        return false;
    if (open)
        open(url);
    return true;
}

void MacSummary::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_started)
        generate();
}

void MacSummary::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    stopGenerating();
}

void MacSummary::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // Links and code take the theme's colours when they go in: lay the text out again.
        m_textView->document()->clear();
        m_settled = 0;
        m_openAt = 0;
        showText();
        refresh();
    }
}

void MacSummary::generate()
{
    m_started = true;
    if (!m_model || !m_model->isAvailable()) {
        m_failed = true;
        refresh();
        return;
    }
    // The reply is this view's: when the view goes, so does the request and all it would deliver.
    m_reply = summariseChat(m_model, m_rows, m_bot, this);
    connect(m_reply, &ModelReply::snapshot, this, [this](const QString &text) {
        m_text = text;
        m_frames.mark();
    });
    connect(m_reply, &ModelReply::finished, this, [this] {
        stopGenerating();
        m_frames.flush();
    });
    connect(m_reply, &ModelReply::failed, this, [this] {
        m_failed = true;
        stopGenerating();
        m_frames.flush();
    });
}

void MacSummary::stopGenerating()
{
    if (ModelReply *reply = m_reply.data()) {
        m_reply = nullptr;
        reply->disconnect(this);
        reply->deleteLater();
    }
}

void MacSummary::copy()
{
    if (m_text.isEmpty())
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(m_text);
    }
    m_copied = true;
    refresh();
}

void MacSummary::refresh()
{
    const QColor ink = Theme::ink();
    m_icon->setPixmap(ui::glyphIcon(ui::Glyph::sparkle, ink, 18).pixmap(18, 18, QIcon::Normal));
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, ink);
    m_title->setPalette(titlePalette);
    m_copy->setText(m_copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    m_copy->setIcon(m_copied ? checkIcon(ink) : ui::glyphIcon(ui::Glyph::copy, ink, 16));
    m_copy->setAccessibleName(m_copy->text());
    m_copy->setEnabled(!m_text.isEmpty());
    QPalette copyPalette = m_copy->palette();
    copyPalette.setColor(QPalette::ButtonText, ink);
    m_copy->setPalette(copyPalette);

    QPalette failurePalette = m_failure->palette();
    failurePalette.setColor(QPalette::WindowText, Theme::danger());
    m_failure->setPalette(failurePalette);
    m_failure->setVisible(m_failed);
    m_spinner->setVisible(!m_failed && m_text.isEmpty());
    m_textView->setVisible(!m_failed && !m_text.isEmpty());
    QPalette textPalette = m_textView->palette();
    textPalette.setColor(QPalette::Text, ink);
    textPalette.setColor(QPalette::Base, Qt::transparent);
    m_textView->setPalette(textPalette);
    // As tall as the text, up to the cap; the document lays out only what changed, so this is cheap.
    const int textHeight = int(std::ceil(m_textView->document()->size().height()));
    m_textView->setFixedHeight(std::min(textHeight, maxTextHeight));
    adjustSize();
    if (QWidget *top = window(); top != this && top->windowFlags() & Qt::Popup)
        top->adjustSize();
}

void MacSummary::showText()
{
    QTextDocument *doc = m_textView->document();
    QTextCursor cursor(doc);
    // A model that takes back what it said (a snapshot that does not go on from the last one)
    // starts the text over.
    if (m_settled > m_text.size() || QStringView(m_text).left(m_settled) != QStringView(m_laidOut).left(m_settled)) {
        doc->clear();
        m_settled = 0;
        m_openAt = 0;
    }
    m_laidOut = m_text;
    // Model output: never markup of its own, only what the inline renderer makes of it.
    InlineHtmlStyle style;
    style.linkColor = Theme::accent().name();
    style.codeFamily = Theme::mono(12).family();
    style.codeBackground = Theme::withAlpha(Theme::muted(), 0.15).name(QColor::HexArgb);
    const auto insertLines = [&](QStringView text) {
        qsizetype from = 0;
        while (true) {
            const qsizetype end = text.indexOf(u'\n', from);
            const QStringView line = text.mid(from, end < 0 ? -1 : end - from);
            if (!line.isEmpty())
                cursor.insertHtml(InlineMarkdown::render(line.toString()).toHtml(style));
            if (end < 0)
                break;
            cursor.insertBlock();
            from = end + 1;
        }
    };

    // Whole lines go in for good; so does a long open line up to its last space.
    qsizetype settle = m_text.lastIndexOf(u'\n') + 1;
    if (m_text.size() - settle > openLineMax) {
        const qsizetype space = m_text.lastIndexOf(u' ');
        settle = space >= settle ? space + 1 : m_text.size();
    }
    settle = std::max<qsizetype>(settle, m_settled);
    bool behind = false;
    if (settle - m_settled > frameBudget) {
        // Up to the last line break within the budget, or the budget itself in one long line.
        const qsizetype cut = m_text.lastIndexOf(u'\n', m_settled + frameBudget - 1);
        settle = cut >= m_settled ? cut + 1 : m_settled + frameBudget;
        behind = true;
    }
    cursor.beginEditBlock();
    cursor.setPosition(m_openAt);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    if (settle > m_settled) {
        insertLines(QStringView(m_text).mid(m_settled, settle - m_settled));
        m_settled = int(settle);
        m_openAt = cursor.position();
    }
    // The open line shows once the rest has caught up.
    if (!behind)
        insertLines(QStringView(m_text).mid(m_settled));
    cursor.endEditBlock();
    if (behind)
        m_frames.mark();
}

// ---- Popover ---------------------------------------------------------------------------------------

SummaryPopover::SummaryPopover(LanguageModel *model, QList<Message> rows, QString bot, QWidget *anchor)
    : QWidget(anchor, Qt::Popup), m_anchor(anchor),
      m_summary(new MacSummary(model, std::move(rows), std::move(bot), this))
{
    setObjectName(QStringLiteral("summaryPopover"));
    setAccessibleName(QStringLiteral("Summary"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSizeConstraint(QLayout::SetFixedSize);
    box->addWidget(m_summary);
}

void SummaryPopover::place()
{
    adjustSize();
    if (!m_anchor)
        return;
    const QPoint below = m_anchor->mapToGlobal(QPoint(m_anchor->width(), m_anchor->height() + 6));
    QRect r(QPoint(below.x() - width(), below.y()), size());
    if (const QScreen *screen = m_anchor->screen()) {
        const QRect area = screen->availableGeometry();
        r.moveLeft(std::clamp(r.left(), area.left(), std::max(area.left(), area.right() - r.width())));
        r.moveTop(std::clamp(r.top(), area.top(), std::max(area.top(), area.bottom() - r.height())));
    }
    move(r.topLeft());
}

void SummaryPopover::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Qt::transparent);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, popoverRadius, popoverRadius);
    p.fillPath(shape, Theme::card());
    p.setPen(QPen(Theme::hairline(), 1));
    p.drawPath(shape);
}

void SummaryPopover::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Without a compositor a translucent window shows black corners; the mask cuts them off.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), popoverRadius, popoverRadius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void SummaryPopover::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    emit closed();
}

void SummaryPopover::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    emit closed();
}
