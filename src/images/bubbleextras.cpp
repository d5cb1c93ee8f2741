#include "images/bubbleextras.h"

#include "images/imageservice.h"
#include "images/imagezoom.h"
#include "images/thumbnail.h"
#include "ui/glass.h"
#include "ui/kit.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

QString imageName(const Attachment &a)
{
    return a.filename && !a.filename->isEmpty() ? *a.filename : QStringLiteral("Image");
}

// One image of the row: the thumbnail inside a button without chrome of its own. A click (or
// Space or Return) opens the image; the thumbnail's own retry control takes its clicks first.
class ThumbButton : public QAbstractButton {
public:
    ThumbButton(const Attachment &a, ImageService *images, QWidget *parent)
        : QAbstractButton(parent), m_attachment(a),
          m_thumb(new MacThumbnail(a, images, MacMessageExtras::thumbSide, this))
    {
        setObjectName(QStringLiteral("thumbnail"));
        setAccessibleName(imageName(a));
        setAccessibleDescription(QStringLiteral("Opens the full image"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(m_thumb->size());
    }

    const Attachment &attachment() const { return m_attachment; }
    MacThumbnail *thumb() const { return m_thumb; }

protected:
    // Clicks land only inside the rounded frame.
    bool hitButton(const QPoint &pos) const override
    {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), MacThumbnail::radius, MacThumbnail::radius);
        return shape.contains(QPointF(pos));
    }

    void paintEvent(QPaintEvent *) override
    {
        if (!hasFocus() || m_thumb->isConcealed())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Theme::accent(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), MacThumbnail::radius - 1, MacThumbnail::radius - 1);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
            event->accept();
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

private:
    Attachment m_attachment;
    MacThumbnail *m_thumb;
};

// A file that is not an image: a page mark and its name in a small glass capsule.
class FileChip : public QWidget {
public:
    static constexpr int padX = 10;
    static constexpr int padY = 5;
    static constexpr int mark = 12;
    static constexpr int markGap = 5;

    FileChip(const Attachment &a, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("fileChip"));
        m_name = a.filename && !a.filename->isEmpty() ? *a.filename : QStringLiteral("File");
        setAccessibleName(m_name);
        setFont(ui::font(ui::TextStyle::caption));
    }

    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        return {padX + mark + markGap + fm.horizontalAdvance(m_name) + 2 + padX,
                std::max(mark, fm.height()) + 2 * padY};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        ui::paintGlass(p, r, r.height() / 2, ui::GlassLook::bar());

        // A page with its corner folded.
        const QRectF page(padX + 1.5, (height() - mark) / 2.0, mark - 3, mark);
        const double fold = 3.5;
        QPainterPath outline;
        outline.moveTo(page.topLeft());
        outline.lineTo(page.right() - fold, page.top());
        outline.lineTo(page.right(), page.top() + fold);
        outline.lineTo(page.bottomRight());
        outline.lineTo(page.bottomLeft());
        outline.closeSubpath();
        outline.moveTo(page.right() - fold, page.top());
        outline.lineTo(page.right() - fold, page.top() + fold);
        outline.lineTo(page.right(), page.top() + fold);
        p.setPen(QPen(Theme::muted(), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(outline);

        p.setPen(Theme::ink());
        const QRect text = rect().adjusted(padX + mark + markGap, 0, -padX, 0);
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(font()).elidedText(m_name, Qt::ElideMiddle, text.width()));
    }

private:
    QString m_name;
};

} // namespace

MacMessageExtras::MacMessageExtras(const Message &message, ImageService *images, QWidget *parent)
    : QWidget(parent), m_images(images)
{
    setObjectName(QStringLiteral("attachments"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMessage(message);
    setVisible(!m_attachments.isEmpty());
}

bool MacMessageExtras::isImage(const Attachment &a)
{
    if (a.mime)
        return a.mime->startsWith(QLatin1String("image/"));
    return a.width.has_value();
}

MacImageViewer *MacMessageExtras::openAttachment(QWidget *thumbnail, const Attachment &attachment, ImageService *images)
{
    if (!thumbnail)
        return nullptr;
    if (const auto zoom = MacZoomAction::find(thumbnail); zoom && zoom->space && zoom->run) {
        // Read where the thumbnail is now: the list may have scrolled since it was laid out. The
        // zoom covers its area exactly, so the area's coordinates are the overlay's.
        const QWidget *space = zoom->space;
        const bool inside = space == thumbnail || space->isAncestorOf(thumbnail);
        const QPoint origin = inside ? thumbnail->mapTo(space, QPoint(0, 0))
                                     : space->mapFromGlobal(thumbnail->mapToGlobal(QPoint(0, 0)));
        zoom->run(attachment, QRect(origin, thumbnail->size()));
        return nullptr;
    }
    auto *viewer = new MacImageViewer(attachment, images, thumbnail->window());
    viewer->show();
    return viewer;
}

void MacMessageExtras::open(QAbstractButton *button, const Attachment &attachment)
{
    // One viewer at a time from a strip, as a sheet would be.
    if (m_viewer) {
        m_viewer->raise();
        m_viewer->activateWindow();
        return;
    }
    m_viewer = openAttachment(button, attachment, m_images);
}

MacImageViewer *MacMessageExtras::viewer() const
{
    return m_viewer;
}

MacThumbnail *MacMessageExtras::thumbnail(int index) const
{
    if (index < 0 || index >= m_thumbs.size())
        return nullptr;
    return static_cast<ThumbButton *>(m_thumbs.at(index))->thumb();
}

QImage MacMessageExtras::thumbnailImage(int index) const
{
    const MacThumbnail *thumb = thumbnail(index);
    return thumb ? thumb->image() : QImage();
}

void MacMessageExtras::setMessage(const Message &message)
{
    const QList<Attachment> next = message.attachments.value_or(QList<Attachment>());
    if (next == m_attachments)
        return;
    m_attachments = next;
    rebuild();
}

void MacMessageExtras::rebuild()
{
    qDeleteAll(m_thumbs);
    qDeleteAll(m_chips);
    m_thumbs.clear();
    m_chips.clear();
    // Every attachment gets its own item, even one equal to another of the same message.
    for (const Attachment &a : std::as_const(m_attachments)) {
        if (!isImage(a))
            continue;
        auto *button = new ThumbButton(a, m_images, this);
        connect(button, &QAbstractButton::clicked, this, [this, button] { open(button, button->attachment()); });
        m_thumbs.append(button);
    }
    for (const Attachment &a : std::as_const(m_attachments)) {
        if (!isImage(a))
            m_chips.append(new FileChip(a, this));
    }
    updateConcealed();
    place(width(), true);
    for (QAbstractButton *b : std::as_const(m_thumbs))
        b->show();
    for (QWidget *c : std::as_const(m_chips))
        c->show();
    setVisible(!m_attachments.isEmpty());
    updateGeometry();
}

int MacMessageExtras::place(int width, bool move)
{
    // Thumbnails in a row aligned at their tops, wrapping where the bubble is too narrow; then
    // the chips one below the other.
    int x = 0, y = 0, row = 0;
    for (QAbstractButton *item : std::as_const(m_thumbs)) {
        const QSize s = item->size();
        if (x > 0 && x + s.width() > width) {
            y += row + gap;
            x = 0;
            row = 0;
        }
        if (move)
            item->move(x, y);
        x += s.width() + gap;
        row = std::max(row, s.height());
    }
    int bottom = y + row;
    for (QWidget *chip : std::as_const(m_chips)) {
        if (bottom > 0)
            bottom += gap;
        const QSize hint = chip->sizeHint();
        if (move)
            chip->setGeometry(0, bottom, std::max(1, std::min(hint.width(), width)), hint.height());
        bottom += hint.height();
    }
    return bottom;
}

int MacMessageExtras::heightForWidth(int width) const
{
    return const_cast<MacMessageExtras *>(this)->place(width, false);
}

QSize MacMessageExtras::sizeHint() const
{
    int w = 0;
    for (const QAbstractButton *item : m_thumbs)
        w += item->width() + gap;
    w = std::max(0, w - gap);
    for (const QWidget *chip : m_chips)
        w = std::max(w, chip->sizeHint().width());
    return {w, heightForWidth(w)};
}

QSize MacMessageExtras::minimumSizeHint() const
{
    int w = 0;
    for (const QAbstractButton *item : m_thumbs)
        w = std::max(w, item->width());
    return {w, heightForWidth(w)};
}

void MacMessageExtras::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place(width(), true);
}

void MacMessageExtras::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followZoom();
}

void MacMessageExtras::followZoom()
{
    MacImageZoom *zoom = MacImageZoom::around(this);
    if (zoom == m_zoom)
        return;
    if (m_zoom)
        disconnect(m_zoom, nullptr, this, nullptr);
    m_zoom = zoom;
    if (zoom)
        connect(zoom, &MacImageZoom::zoomedChanged, this, &MacMessageExtras::updateConcealed);
    updateConcealed();
}

void MacMessageExtras::updateConcealed()
{
    // The zoomed picture stands in for its thumbnail, here and wherever an equal one shows.
    const std::optional<Attachment> zoomed = m_zoom ? m_zoom->shownAttachment() : std::nullopt;
    for (QAbstractButton *b : std::as_const(m_thumbs)) {
        auto *button = static_cast<ThumbButton *>(b);
        const bool hide = zoomed && *zoomed == button->attachment();
        button->thumb()->setConcealed(hide);
        button->update();
    }
}
