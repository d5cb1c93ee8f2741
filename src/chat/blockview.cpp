#include "chat/blockview.h"

#include "ui/motion.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QThreadPool>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The text sizes of the original design are relative to a 13-point body.
constexpr qreal bodyPoints = 13.0;

QPointer<QNetworkAccessManager> s_manager;
QPointer<QNetworkAccessManager> s_ownManager;
BlockView::OptionsFactory s_optionsFactory;

QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

// A horizontal scroller as tall as its content (plus the bar when one shows), so wide code and
// tables scroll instead of widening the message.
class HScroll : public QScrollArea
{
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
class CodePanel : public QWidget
{
public:
    CodePanel(const QString &code, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("code"));
        auto *label = new QLabel;
        label->setObjectName(QStringLiteral("codeText"));
        label->setTextFormat(Qt::PlainText);
        label->setText(code);
        label->setFont(Theme::mono(12));
        // 12 of padding all round, part of it outside the scroller so its bar stays clear of
        // the panel's rounded corners.
        label->setContentsMargins(6, 12, 6, 8);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setAccessibleName(code);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(6, 0, 6, 4);
        layout->addWidget(new HScroll(label, true, this));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(Theme::ink(), 0.05));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

// A quote's nested blocks with the bar along their leading edge.
class QuoteFrame : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(Theme::ink(), 0.16));
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        p.drawRoundedRect(QRectF(rtl ? width() - 3 : 0, 0, 3, height()), 1.5, 1.5);
    }
};

// A one-pixel separator line: rules and table dividers.
class Hairline : public QWidget
{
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
class ChipButton : public QAbstractButton
{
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
            p.setBrush(withAlpha(Theme::ink(), 0.08));
        else
            p.setBrush(Qt::NoBrush);
        p.setPen(QPen(underMouse() ? withAlpha(Theme::ink(), 0.3) : Theme::line(), 1));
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

QImage decodeImage(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(128);
    // Nothing is shown larger than 320 high; keep decoded pixels within a few times that.
    const QSize size = reader.size();
    constexpr int limit = 2048;
    if (size.isValid() && (size.width() > limit || size.height() > limit))
        reader.setScaledSize(size.scaled(limit, limit, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    return reader.read();
}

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
    m_doc->setTextWidth(-1);
    m_naturalWidth = int(std::ceil(m_doc->idealWidth()));
    m_laidOutWidth = -2;
    updateGeometry();
    update();
}

void BlockText::layoutFor(int width) const
{
    if (m_laidOutWidth == width)
        return;
    m_laidOutWidth = width;
    m_doc->setTextWidth(width);
}

int BlockText::heightForWidth(int width) const
{
    layoutFor(qMax(1, width));
    return int(std::ceil(m_doc->size().height()));
}

QSize BlockText::sizeHint() const
{
    const int width = qMax(1, m_naturalWidth);
    return {width, heightForWidth(width)};
}

QSize BlockText::minimumSizeHint() const
{
    return {qMin(qMax(1, m_naturalWidth), 16), QFontMetrics(font()).height()};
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

void BlockText::paintEvent(QPaintEvent *)
{
    layoutFor(width());
    QPainter p(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, m_secondary ? Theme::muted() : palette().color(QPalette::WindowText));
    context.clip = QRectF(rect());
    m_doc->documentLayout()->draw(&p, context);
}

void BlockText::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutFor(width());
}

void BlockText::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        rebuild();
}

void BlockText::mouseMoveEvent(QMouseEvent *event)
{
    const bool link = !linkAt(event->position().toPoint()).isEmpty();
    if (link)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    event->ignore();
}

void BlockText::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton ? linkAt(event->position().toPoint()) : QUrl();
    if (m_pressed.isEmpty())
        event->ignore();
}

void BlockText::mouseReleaseEvent(QMouseEvent *event)
{
    const QUrl pressed = std::exchange(m_pressed, QUrl());
    if (pressed.isEmpty() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (linkAt(event->position().toPoint()) == pressed)
        BlockView::openLink(pressed);
}

void BlockText::leaveEvent(QEvent *event)
{
    unsetCursor();
    QWidget::leaveEvent(event);
}

// ---- BlockView

BlockView::BlockView(Block block, PickAction onPick, qreal markerWidth, QWidget *parent)
    : BlockView(std::move(block), std::move(onPick), markerWidth, 0, false, parent)
{
}

BlockView::BlockView(Block block, PickAction onPick, qreal markerWidth, int depth, bool secondary, QWidget *parent)
    : QWidget(parent), m_block(std::move(block)), m_onPick(std::move(onPick)), m_markerWidth(markerWidth),
      m_depth(depth), m_secondary(secondary)
{
    build();
}

InlineText BlockView::inlineMarkdown(QStringView text)
{
    return InlineMarkdown::render(text);
}

bool BlockView::openLink(const QUrl &url)
{
    if (!InlineMarkdown::isOpenableLink(url))
        return false;
    return QDesktopServices::openUrl(url);
}

void BlockView::setNetworkAccessManager(QNetworkAccessManager *manager)
{
    s_manager = manager;
}

QNetworkAccessManager *BlockView::networkAccessManager()
{
    if (s_manager)
        return s_manager;
    if (!s_ownManager)
        s_ownManager = new QNetworkAccessManager(QCoreApplication::instance());
    return s_ownManager;
}

void BlockView::setOptionsFactory(OptionsFactory factory)
{
    s_optionsFactory = std::move(factory);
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
            auto *label = panel->findChild<QLabel *>(QStringLiteral("codeText"));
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
                inner->addWidget(new BlockView(std::move(b), {}, 20, m_depth + 1, true, frame));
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
        layout->addWidget(new BlockImage(m_block.url, m_block.text, this), 0, Qt::AlignLeft | Qt::AlignTop);
        break;
    case Block::Kind::options: {
        QWidget *chips = s_optionsFactory ? s_optionsFactory(m_block.choices, m_onPick, this)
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

BlockImage::BlockImage(QUrl url, QString alt, QWidget *parent)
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
    fetch();
}

BlockImage::~BlockImage()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void BlockImage::fetch()
{
    const QString scheme = m_url.scheme().toLower();
    if (!m_url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || m_url.host().isEmpty()) {
        fail();
        return;
    }
    QNetworkRequest request(m_url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(30000);
    QNetworkReply *reply = BlockView::networkAccessManager()->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64 total) {
        if (received > BlockView::maxImageBytes || total > BlockView::maxImageBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, &BlockImage::finished);
}

void BlockImage::finished()
{
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
        fail();
        return;
    }
    const QByteArray bytes = reply->readAll();
    if (bytes.isEmpty() || bytes.size() > BlockView::maxImageBytes) {
        fail();
        return;
    }
    QPointer<BlockImage> self(this);
    QThreadPool::globalInstance()->start([self, bytes] {
        const QImage image = decodeImage(bytes);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, image] {
                if (self)
                    self->decoded(image);
            },
            Qt::QueuedConnection);
    });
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
    return qMax(1, qMin(BlockView::maxImageHeight, qRound(width / aspect)));
}

QSize BlockImage::sizeHint() const
{
    if (m_state != State::Loaded)
        return QWidget::sizeHint();
    const qreal aspect = qreal(m_image.width()) / m_image.height();
    return {qMax(1, qRound(BlockView::maxImageHeight * aspect)), BlockView::maxImageHeight};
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
    if (w > width()) {
        w = width();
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
