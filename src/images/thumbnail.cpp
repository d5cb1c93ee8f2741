#include "images/thumbnail.h"

#include "images/attachmentplan.h"
#include "images/dotgrid.h"
#include "images/imageservice.h"
#include "ui/kit.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>

#include <algorithm>
#include <cmath>

namespace {

// The retry control: the whole frame on a faint fill, the clockwise arrow in the middle.
class RetryButton : public QAbstractButton {
public:
    explicit RetryButton(QWidget *parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("retryImage"));
        setAccessibleName(MacThumbnail::retryText());
        setToolTip(MacThumbnail::retryText());
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), MacThumbnail::radius, MacThumbnail::radius);
        p.fillPath(shape, Theme::withAlpha(Theme::ink(), underMouse() ? 0.1 : 0.06));
        const double side = std::min({20.0, width() - 4.0, height() - 4.0});
        if (side > 2) {
            const QRectF glyph(QPointF(width() / 2.0 - side / 2, height() / 2.0 - side / 2), QSizeF(side, side));
            ui::paintGlyph(p, ui::Glyph::retry, glyph, Theme::muted());
        }
        if (hasFocus()) {
            p.setPen(QPen(Theme::accent(), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), MacThumbnail::radius - 1,
                              MacThumbnail::radius - 1);
        }
    }
    void enterEvent(QEnterEvent *event) override
    {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        QAbstractButton::leaveEvent(event);
        update();
    }
};

bool positive(const std::optional<double> &v)
{
    return v && std::isfinite(*v) && *v > 0;
}

} // namespace

QSizeF MacThumbnail::frameSize(const Attachment &a, double maxSide)
{
    if (!std::isfinite(maxSide) || maxSide <= 0)
        return {};
    if (!positive(a.width) || !positive(a.height))
        return {maxSide, maxSide / (4.0 / 3.0)};
    const double aspect = *a.width / *a.height;
    // An image thousands of times wider than tall still gets a visible sliver.
    if (aspect >= 1)
        return {maxSide, std::max(1.0, maxSide / aspect)};
    return {std::max(1.0, aspect * maxSide), maxSide};
}

MacThumbnail::MacThumbnail(const Attachment &attachment, ImageService *images, double maxSide, QWidget *parent)
    : QWidget(parent), m_attachment(attachment), m_images(images), m_maxSide(maxSide), m_dots(new DotGrid(this)),
      m_retry(new RetryButton(this))
{
    setObjectName(QStringLiteral("thumbnailImage"));
    const QSizeF frame = frameSize(attachment, maxSide);
    setFixedSize(std::max(1, int(std::lround(frame.width()))), std::max(1, int(std::lround(frame.height()))));
    m_dots->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_dots->setGeometry(rect());
    m_dots->setCornerRadius(radius);
    m_retry->setGeometry(rect());
    connect(m_retry, &QAbstractButton::clicked, this, &MacThumbnail::retry);
    // A picture loaded before (the list rebuilt this row) is there from the first frame.
    if (const auto url = attachmentFileURL(attachment); url && m_images) {
        if (auto cached = m_images->cached(*url, 2 * m_maxSide)) {
            m_image = *cached;
            m_hold = m_images->hold(*url, 2 * m_maxSide);
        }
    }
    updateChildren();
}

QAbstractButton *MacThumbnail::retryButton() const
{
    return m_failed ? m_retry : nullptr;
}

QString MacThumbnail::loadIdentity() const
{
    const auto url = attachmentFileURL(m_attachment);
    return (url ? url->toString(QUrl::FullyEncoded) : QString()) + QLatin1Char('#') + QString::number(m_attempt);
}

void MacThumbnail::setConcealed(bool concealed)
{
    if (concealed == m_concealed)
        return;
    m_concealed = concealed;
    updateChildren();
    update();
}

void MacThumbnail::updateChildren()
{
    m_dots->setVisible(!m_concealed && m_image.isNull() && !m_failed);
    m_retry->setVisible(!m_concealed && m_image.isNull() && m_failed);
}

void MacThumbnail::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    start();
}

void MacThumbnail::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Taken off screen (not a window being minimised): the load in flight is given up, so it
    // can neither fail nor land here later; showing it again starts a fresh one.
    if (!event->spontaneous() && m_loading) {
        ++m_generation;
        m_loading = false;
    }
}

void MacThumbnail::start()
{
    if (m_loading || m_failed || !m_image.isNull())
        return;
    if (!m_images || !attachmentFileURL(m_attachment))
        return; // nowhere to load from: the dot grid stays
    m_loading = true;
    load(++m_generation);
}

void MacThumbnail::retry()
{
    m_failed = false;
    ++m_attempt;
    updateChildren();
    update();
    if (isVisible())
        start();
}

QCoro::Task<> MacThumbnail::load(quint64 generation)
{
    QPointer<MacThumbnail> self(this);
    QPointer<ImageService> images = m_images;
    const auto url = attachmentFileURL(m_attachment);
    if (!images || !url)
        co_return;
    // Once hidden, retried or gone, a load still waiting for its turn is not worth making.
    std::function<bool()> wanted = [self, generation] { return self && self->m_generation == generation; };
    const ImageFetch fetch;
    auto result = co_await images->image(*url, 2 * m_maxSide, fetch, std::move(wanted));
    // Gone, hidden or retried meanwhile: this run is no longer the one that counts.
    if (!self || generation != m_generation)
        co_return;
    m_loading = false;
    if (result) {
        m_image = *result;
        if (images)
            m_hold = images->hold(*url, 2 * m_maxSide);
    } else
        m_failed = true;
    updateChildren();
    update();
}

void MacThumbnail::paintEvent(QPaintEvent *)
{
    if (m_concealed)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), radius, radius);
    if (m_image.isNull()) {
        p.fillPath(clip, Theme::fill());
        return;
    }
    p.setClipPath(clip);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF scaled = QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
    p.drawImage(QRectF(QPointF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled), m_image);
    // A faint edge keeps a white picture apart from a white bubble.
    p.setClipping(false);
    p.setPen(QPen(Theme::hairline(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}
