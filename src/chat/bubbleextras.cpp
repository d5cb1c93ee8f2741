#include "chat/bubbleextras.h"

#include "chat/attachmentplan.h"
#include "chat/chatui.h"
#include "chat/dotgrid.h"
#include "chat/imageloader.h"
#include "chat/imagezoom.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <QCoroTask>

namespace {

QPointer<ImageLoader> s_loader;

constexpr int gap = 6;

// One image: a dot grid while it loads, then the picture cropped into a rounded square. A click
// (or Space or Return) zooms it over the screen, or opens it in a window where no zoom is offered.
class Thumb : public QAbstractButton {
public:
    Thumb(const Attachment &a, QWidget *parent) : QAbstractButton(parent), m_attachment(a)
    {
        setObjectName(QStringLiteral("thumbnail"));
        setAccessibleName(a.filename && !a.filename->isEmpty() ? *a.filename : QStringLiteral("Image"));
        setAccessibleDescription(QStringLiteral("Opens the full image"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(MacMessageExtras::thumbSide, MacMessageExtras::thumbSide * 3 / 4);
        m_dots = new DotGrid(this);
        m_dots->setGeometry(rect());
        m_dots->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(this, &QAbstractButton::clicked, this,
                [this] { MacMessageExtras::openAttachment(this, m_attachment); });
        load();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 10, 10);
        p.fillPath(clip, Theme::fill());
        if (!m_image.isNull()) {
            p.save();
            p.setClipPath(clip);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            const QSizeF scaled = QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRectF(QPointF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled),
                        m_image);
            p.restore();
        }
        if (hasFocus()) {
            p.setPen(QPen(Theme::accent(), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
        }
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
    QCoro::Task<> load()
    {
        QPointer<Thumb> self(this);
        const auto url = attachmentFileURL(m_attachment);
        ImageLoader *loader = s_loader;
        if (!url || !loader) {
            m_dots->hide();
            co_return;
        }
        auto image = co_await loader->image(*url, MacMessageExtras::thumbSide * 2.0);
        if (!self)
            co_return;
        m_dots->hide();
        if (image)
            m_image = *image;
        update();
    }

    Attachment m_attachment;
    DotGrid *m_dots;
    QImage m_image;
};

// A file that is not an image: its name on a small panel.
class FileChip : public QWidget {
public:
    FileChip(const Attachment &a, QWidget *parent) : QWidget(parent)
    {
        m_name = a.filename.value_or(QStringLiteral("File"));
        setAccessibleName(m_name);
        setFont(chatui::font(chatui::TextStyle::callout));
        const QFontMetrics fm(font());
        setFixedSize(std::min(240, fm.horizontalAdvance(m_name) + 20), fm.height() + 12);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(shape, Theme::withAlpha(Theme::ink(), 0.06));
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect().adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(font()).elidedText(m_name, Qt::ElideMiddle, width() - 20));
    }

private:
    QString m_name;
};

} // namespace

MacMessageExtras::MacMessageExtras(const Message &message, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("attachments"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMessage(message);
}

void MacMessageExtras::setLoader(ImageLoader *loader)
{
    s_loader = loader;
}

ImageLoader *MacMessageExtras::loader()
{
    return s_loader;
}

void MacMessageExtras::openAttachment(QWidget *thumbnail, const Attachment &attachment)
{
    if (!thumbnail)
        return;
    if (const auto zoom = MacZoomAction::find(thumbnail); zoom && zoom->space && zoom->run) {
        // The zoom covers its area exactly, so the area's coordinates are the overlay's.
        const QWidget *space = zoom->space;
        const bool inside = space == thumbnail || space->isAncestorOf(thumbnail);
        const QPoint origin = inside ? thumbnail->mapTo(space, QPoint(0, 0))
                                     : space->mapFromGlobal(thumbnail->mapToGlobal(QPoint(0, 0)));
        zoom->run(attachment, QRect(origin, thumbnail->size()));
        return;
    }
    auto *viewer = new MacImageViewer(attachment, thumbnail->window());
    viewer->show();
}

bool MacMessageExtras::isImage(const Attachment &a)
{
    return a.mime && a.mime->startsWith(QLatin1String("image/"));
}

int MacMessageExtras::thumbnailCount() const
{
    return int(std::count_if(m_attachments.cbegin(), m_attachments.cend(), &MacMessageExtras::isImage));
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
    qDeleteAll(m_items);
    m_items.clear();
    for (const Attachment &a : std::as_const(m_attachments)) {
        QWidget *item = isImage(a) ? static_cast<QWidget *>(new Thumb(a, this)) : new FileChip(a, this);
        item->show();
        m_items.append(item);
    }
    setVisible(!m_items.isEmpty());
    updateGeometry();
    place(width());
}

int MacMessageExtras::heightForWidth(int width) const
{
    int x = 0, y = 0, row = 0;
    for (const QWidget *item : m_items) {
        const QSize s = item->size();
        if (x > 0 && x + s.width() > width) {
            y += row + gap;
            x = 0;
            row = 0;
        }
        x += s.width() + gap;
        row = std::max(row, s.height());
    }
    return y + row;
}

QSize MacMessageExtras::sizeHint() const
{
    int w = 0;
    for (const QWidget *item : m_items)
        w += item->width() + gap;
    return {std::max(0, w - gap), heightForWidth(std::max(0, w - gap))};
}

void MacMessageExtras::place(int width)
{
    int x = 0, y = 0, row = 0;
    for (QWidget *item : std::as_const(m_items)) {
        const QSize s = item->size();
        if (x > 0 && x + s.width() > width) {
            y += row + gap;
            x = 0;
            row = 0;
        }
        item->move(x, y);
        x += s.width() + gap;
        row = std::max(row, s.height());
    }
}

void MacMessageExtras::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place(width());
}

QList<QAbstractButton *> MacMessageExtras::thumbnails() const
{
    QList<QAbstractButton *> out;
    for (QWidget *item : m_items)
        if (auto *button = qobject_cast<QAbstractButton *>(item))
            out.append(button);
    return out;
}
