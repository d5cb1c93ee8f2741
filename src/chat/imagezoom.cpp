#include "chat/imagezoom.h"

#include "chat/attachmentplan.h"
#include "chat/bubbleextras.h"
#include "chat/chatui.h"
#include "chat/dotgrid.h"
#include "chat/imageloader.h"
#include "ui/easing.h"
#include "ui/motion.h"
#include "ui/spring.h"
#include "ui/theme.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

constexpr double marginX = 48;
constexpr double marginY = 56;
constexpr int closeSide = 32;
constexpr int closePadding = 16;

const Spring &openSpring()
{
    static const Spring spring(0.38, 0.86);
    return spring;
}

const Spring &closeSpring()
{
    static const Spring spring(0.3, 0.92);
    return spring;
}

double openSeconds()
{
    static const double s = openSpring().settlingDuration();
    return s;
}

double closeSeconds()
{
    static const double s = closeSpring().settlingDuration();
    return s;
}

// The springs as easing curves over their settling time.
qreal openCurve(qreal x) { return x >= 1 ? 1.0 : openSpring().value(x * openSeconds()); }
qreal closeCurve(qreal x) { return x >= 1 ? 1.0 : closeSpring().value(x * closeSeconds()); }
qreal fadeCurve(qreal x) { return Easing::easeOut(x); }

QString nameOf(const Attachment &a)
{
    return a.filename && !a.filename->isEmpty() ? *a.filename : QStringLiteral("Image");
}

// The picture cropped into `box` with its proportions kept.
void drawFilled(QPainter &p, const QImage &image, const QRectF &box)
{
    const QSizeF scaled = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    p.drawImage(QRectF(box.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled), image);
}

} // namespace

// ---- Action -------------------------------------------------------------------------------------

std::optional<MacZoomAction> MacZoomAction::find(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const auto zooms = w->findChildren<MacImageZoom *>(QString(), Qt::FindDirectChildrenOnly);
        for (MacImageZoom *zoom : zooms)
            return zoom->action();
        if (w->isWindow())
            break;
    }
    return std::nullopt;
}

// ---- Zoom ---------------------------------------------------------------------------------------

MacImageZoom::MacImageZoom(QWidget *area)
    : QWidget(area), m_area(area), m_animation(new QVariantAnimation(this)),
      m_close(new chatui::GlyphButton(chatui::Glyph::close, QStringLiteral("Close"), this))
{
    setObjectName(QStringLiteral("imageZoom"));
    setFocusPolicy(Qt::StrongFocus);
    m_close->setObjectName(QStringLiteral("zoomClose"));
    m_close->setCellSize({closeSide, closeSide});
    m_close->setFocusPolicy(Qt::StrongFocus);
    m_close->hide();
    connect(m_close, &QAbstractButton::clicked, this, &MacImageZoom::close);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setProgress(value.toDouble()); });
    connect(m_animation, &QAbstractAnimation::finished, this, [this] {
        if (!m_open)
            finishClose();
    });
    if (area) {
        setGeometry(area->rect());
        area->installEventFilter(this);
    }
    hide();
}

MacImageZoom::~MacImageZoom() = default;

MacZoomAction MacImageZoom::action()
{
    QPointer<MacImageZoom> self(this);
    return {m_area, [self](const Attachment &attachment, const QRect &from) {
                if (self)
                    self->open(attachment, from);
            }};
}

std::optional<Attachment> MacImageZoom::shownAttachment() const
{
    return m_shown;
}

QRectF MacImageZoom::targetRect(const QSizeF &bounds, const Attachment &attachment, const QRectF &from)
{
    double aspect = 0;
    if (attachment.width && attachment.height && std::isfinite(*attachment.width) && std::isfinite(*attachment.height)
        && *attachment.width > 0 && *attachment.height > 0)
        aspect = *attachment.width / *attachment.height;
    else
        aspect = from.width() / std::max(1.0, from.height());
    if (!std::isfinite(aspect) || aspect <= 0)
        aspect = 4.0 / 3.0;
    const QRectF available(marginX, marginY, std::max(0.0, bounds.width() - 2 * marginX),
                           std::max(0.0, bounds.height() - 2 * marginY));
    const double w = std::min(available.height() * aspect, available.width());
    const double h = w / aspect;
    return {available.center().x() - w / 2, available.center().y() - h / 2, w, h};
}

QRectF MacImageZoom::imageRect(const QRectF &from, const QRectF &target, double progress, bool reduceMotion)
{
    if (reduceMotion)
        return target;
    const auto mix = [progress](double a, double b) { return a + (b - a) * progress; };
    return {mix(from.x(), target.x()), mix(from.y(), target.y()), mix(from.width(), target.width()),
            mix(from.height(), target.height())};
}

QRectF MacImageZoom::currentImageRect() const
{
    if (!m_shown)
        return {};
    const QRectF target = targetRect(size(), *m_shown, m_from);
    return imageRect(m_from, target, m_progress, Motion::instance()->reduceMotion());
}

void MacImageZoom::open(const Attachment &attachment, const QRect &from)
{
    if (!m_area)
        return;
    const bool wasShown = m_shown.has_value();
    ++m_generation;
    m_shown = attachment;
    m_from = from;
    m_open = true;
    // The thumbnail's copy stands in until the full image arrives.
    m_image = QImage();
    if (const auto url = attachmentFileURL(attachment)) {
        ImageLoader *loader = MacMessageExtras::loader();
        ImageCache *cache = loader ? loader->cache() : &ImageCache::shared();
        if (auto cached = cache->object(ImageLoader::cacheKey(*url, MacMessageExtras::thumbSide * 2.0)))
            m_image = *cached;
    }
    if (!wasShown)
        m_progress = 0;
    setAccessibleName(nameOf(attachment));
    setGeometry(m_area->rect());
    m_close->setGeometry(width() - closePadding - closeSide, closePadding, closeSide, closeSide);
    raise();
    show();
    m_close->show();
    if (!wasShown)
        m_focusBefore = window()->focusWidget();
    setFocus(Qt::OtherFocusReason);
    animateTo(1, true);
    loadFull(attachment, m_generation);
}

void MacImageZoom::close()
{
    if (!m_shown || !m_open)
        return;
    m_open = false;
    m_close->hide();
    animateTo(0, false);
}

void MacImageZoom::animateTo(double target, bool opening)
{
    m_animation->stop();
    const bool reduce = Motion::instance()->reduceMotion();
    double seconds = 0;
    QEasingCurve curve;
    if (reduce) {
        seconds = opening ? 0.2 : 0.15;
        curve.setCustomType(&fadeCurve);
    } else {
        seconds = opening ? openSeconds() : closeSeconds();
        curve.setCustomType(opening ? &openCurve : &closeCurve);
    }
    const int ms = int(std::lround(seconds * 1000 * std::max(0.0, animationScale)));
    if (ms <= 0 || !isVisible()) {
        setProgress(target);
        if (!opening)
            finishClose();
        return;
    }
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(target);
    m_animation->setDuration(ms);
    m_animation->setEasingCurve(curve);
    m_animation->start();
}

void MacImageZoom::setProgress(double progress)
{
    m_progress = progress;
    update();
}

void MacImageZoom::finishClose()
{
    // Opened again while it was closing: it stays.
    if (m_open)
        return;
    m_animation->stop();
    m_shown.reset();
    m_image = QImage();
    m_progress = 0;
    ++m_generation;
    hide();
    if (m_focusBefore)
        m_focusBefore->setFocus(Qt::OtherFocusReason);
    m_focusBefore = nullptr;
    emit closed();
}

QCoro::Task<> MacImageZoom::loadFull(Attachment attachment, quint64 generation)
{
    QPointer<MacImageZoom> self(this);
    const auto url = attachmentFileURL(attachment);
    ImageLoader *loader = MacMessageExtras::loader();
    if (!url || !loader)
        co_return;
    auto image = co_await loader->image(*url, fullSide);
    // Closed, or another image zoomed meanwhile: this one is not wanted any more.
    if (!self || generation != m_generation || !image)
        co_return;
    m_image = *image;
    update();
}

bool MacImageZoom::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_area && event->type() == QEvent::Resize) {
        setGeometry(m_area->rect());
        m_close->setGeometry(width() - closePadding - closeSide, closePadding, closeSide, closeSide);
    }
    return QWidget::eventFilter(watched, event);
}

void MacImageZoom::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool MacImageZoom::focusNextPrevChild(bool)
{
    // While it is open, Tab stays inside: the screen beneath cannot be reached.
    if (m_close->hasFocus() || !m_close->isVisible())
        setFocus(Qt::TabFocusReason);
    else
        m_close->setFocus(Qt::TabFocusReason);
    return true;
}

void MacImageZoom::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void MacImageZoom::mouseReleaseEvent(QMouseEvent *event)
{
    // The backdrop and the image alike close it; the close button takes its own clicks.
    if (m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        close();
    m_pressed = false;
    event->accept();
}

void MacImageZoom::paintEvent(QPaintEvent *)
{
    if (!m_shown)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double shown = std::clamp(m_progress, 0.0, 1.0);
    p.fillRect(rect(), QColor(0, 0, 0, int(std::lround(0.6 * shown * 255))));

    const bool reduce = Motion::instance()->reduceMotion();
    const QRectF box = currentImageRect();
    // Corners go from the thumbnail's 12 to the large image's 10.
    const double corner = reduce ? 10.0 : 12.0 - 2.0 * shown;
    QPainterPath clip;
    clip.addRoundedRect(box, corner, corner);
    p.save();
    p.setOpacity(reduce ? shown : 1.0);
    p.setClipPath(clip);
    if (m_image.isNull())
        p.fillRect(box, Theme::fill());
    else
        drawFilled(p, m_image, box);
    p.restore();

    if (m_open && m_close->isVisible()) {
        QPainterPath disc;
        disc.addEllipse(QRectF(m_close->geometry()));
        p.setOpacity(shown);
        chatui::paintGlass(p, disc);
    }
}

// ---- Viewer -------------------------------------------------------------------------------------

namespace {

class ViewerBody : public QWidget {
public:
    explicit ViewerBody(MacImageViewer *viewer) : QWidget(viewer), m_viewer(viewer)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF area = QRectF(rect()).adjusted(12, 0, -12, -12);
        if (m_viewer->hasImage()) {
            const QImage &image = m_viewer->image();
            const QSizeF fitted = QSizeF(image.size()).scaled(area.size(), Qt::KeepAspectRatio);
            p.drawImage(QRectF(area.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted), image);
        } else if (m_viewer->failed()) {
            p.setPen(Theme::muted());
            p.drawText(area, Qt::AlignCenter, ImageLoader::loadFailedText());
        }
    }

private:
    MacImageViewer *m_viewer;
};

} // namespace

MacImageViewer::MacImageViewer(const Attachment &attachment, QWidget *parent)
    : QWidget(parent, Qt::Window), m_attachment(attachment), m_name(new QLabel(this)), m_body(new ViewerBody(this)),
      m_dots(new DotGrid(m_body))
{
    setObjectName(QStringLiteral("imageViewer"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title());
    setAccessibleName(title());
    setMinimumSize(480, 360);
    resize(900, 700);

    m_name->setTextFormat(Qt::PlainText);
    m_name->setText(title());
    m_name->setFont(chatui::font(chatui::TextStyle::headline));
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("done"));
    connect(done, &QPushButton::clicked, this, &QWidget::close);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->addWidget(m_name, 1);
    header->addWidget(done);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    column->addWidget(m_body, 1);

    auto *placeholder = new QVBoxLayout(m_body);
    placeholder->setContentsMargins(12, 0, 12, 12);
    placeholder->addWidget(m_dots);
    load();
}

void MacImageViewer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

QString MacImageViewer::title() const
{
    return nameOf(m_attachment);
}

QCoro::Task<> MacImageViewer::load()
{
    QPointer<MacImageViewer> self(this);
    const auto url = attachmentFileURL(m_attachment);
    ImageLoader *loader = MacMessageExtras::loader();
    std::optional<QImage> image;
    if (url && loader) {
        auto result = co_await loader->image(*url, MacImageZoom::fullSide);
        if (!self)
            co_return;
        if (result)
            image = *result;
    }
    if (image)
        m_image = *image;
    else
        m_failed = true;
    m_dots->hide();
    m_body->update();
}
