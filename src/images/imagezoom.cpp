#include "images/imagezoom.h"

#include "images/attachmentplan.h"
#include "images/bubbleextras.h"
#include "images/dotgrid.h"
#include "images/imageservice.h"
#include "platform/timescale.h"
#include "ui/easing.h"
#include "ui/glass.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/spring.h"
#include "ui/theme.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QScreen>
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
qreal openCurve(qreal x)
{
    return x >= 1 ? 1.0 : openSpring().value(x * openSeconds());
}
qreal closeCurve(qreal x)
{
    return x >= 1 ? 1.0 : closeSpring().value(x * closeSeconds());
}
qreal fadeCurve(qreal x)
{
    return Easing::easeOut(x);
}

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
    if (MacImageZoom *zoom = MacImageZoom::around(widget))
        return zoom->action();
    return std::nullopt;
}

// ---- Zoom ---------------------------------------------------------------------------------------

MacImageZoom::MacImageZoom(QWidget *area, ImageService *images)
    : QWidget(area), m_area(area), m_images(images), m_animation(new QVariantAnimation(this)),
      m_close(new ui::GlyphButton(ui::Glyph::close, QStringLiteral("Close"), this)), m_dots(new DotGrid(this))
{
    m_dots->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_dots->hide();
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

MacImageZoom *MacImageZoom::around(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *zoom = w->findChild<MacImageZoom *>(QString(), Qt::FindDirectChildrenOnly))
            return zoom;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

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
    const auto positive = [](const std::optional<double> &v) { return v && std::isfinite(*v) && *v > 0; };
    double aspect = 0;
    if (positive(attachment.width) && positive(attachment.height))
        aspect = *attachment.width / *attachment.height;
    else
        aspect = from.width() / std::max(1.0, from.height());
    // A frame with no width (or a ratio that overflowed) would divide by zero below.
    if (!std::isfinite(aspect) || aspect <= 0)
        aspect = 4.0 / 3.0;
    const double boundsW = std::isfinite(bounds.width()) ? bounds.width() : 0;
    const double boundsH = std::isfinite(bounds.height()) ? bounds.height() : 0;
    // A window narrower or lower than the margins keeps a sliver to draw into, centred.
    const double availW = std::max(1.0, boundsW - 2 * marginX);
    const double availH = std::max(1.0, boundsH - 2 * marginY);
    const QPointF centre(boundsW / 2, boundsH / 2);
    double w = std::min(availH * aspect, availW);
    double h = w / aspect;
    if (w < 1) {
        w = 1;
        h = std::min(availH, 1 / aspect);
    }
    if (h < 1) {
        h = 1;
        w = std::min(availW, aspect);
    }
    return {centre.x() - w / 2, centre.y() - h / 2, w, h};
}

double MacImageZoom::cornerRadius(const QRectF &from, const QRectF &target, double progress)
{
    const double start = target.width() * 12.0 / std::max(1.0, from.width());
    const double end = 10.0;
    // The rectangle drawn is between the two; the radius follows it in its own scale.
    const QRectF box = imageRect(from, target, progress, false);
    const double scale = box.width() / std::max(1e-9, target.width());
    const double radius = (start + (end - start) * std::clamp(progress, 0.0, 1.0)) * scale;
    return std::clamp(radius, 0.0, std::min(box.width(), box.height()) / 2);
}

bool MacImageZoom::showsPlaceholder() const
{
    return m_shown && m_image.isNull();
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
    m_hold.release();
    if (const auto url = attachmentFileURL(attachment); url && m_images) {
        if (auto cached = m_images->cached(*url, MacMessageExtras::thumbSide * 2.0)) {
            m_image = *cached;
            m_hold = m_images->hold(*url, MacMessageExtras::thumbSide * 2.0);
        }
    }
    if (!wasShown)
        m_progress = 0;
    setAccessibleName(nameOf(attachment));
    setAccessibleDescription(QStringLiteral("Zoomed image. Press Escape to close"));
    setGeometry(m_area->rect());
    m_close->setGeometry(width() - closePadding - closeSide, closePadding, closeSide, closeSide);
    raise();
    show();
    m_close->show();
    if (!wasShown)
        m_focusBefore = window()->focusWidget();
    setFocus(Qt::OtherFocusReason);
    updatePlaceholder();
    emit zoomedChanged();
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
    // Scaled by the time scale; at 0 the animation jumps to its end at once.
    const int ms = timescale::ms(seconds * 1000);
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
    updatePlaceholder();
    update();
}

void MacImageZoom::updatePlaceholder()
{
    // The dot grid stands where the picture will be until one arrives.
    if (!showsPlaceholder()) {
        m_dots->hide();
        return;
    }
    const QRectF box = currentImageRect();
    m_dots->setGeometry(box.toAlignedRect());
    m_dots->setCornerRadius(cornerRadius(m_from, targetRect(size(), *m_shown, m_from), m_progress));
    m_dots->setVisible(m_open || m_progress > 0.01);
    m_close->raise();
}

void MacImageZoom::finishClose()
{
    // Opened again while it was closing: it stays.
    if (m_open)
        return;
    m_animation->stop();
    m_shown.reset();
    m_image = QImage();
    m_hold.release();
    m_progress = 0;
    ++m_generation;
    m_dots->hide();
    hide();
    emit zoomedChanged();
    if (m_focusBefore)
        m_focusBefore->setFocus(Qt::OtherFocusReason);
    m_focusBefore = nullptr;
    emit closed();
}

QCoro::Task<> MacImageZoom::loadFull(Attachment attachment, quint64 generation)
{
    QPointer<MacImageZoom> self(this);
    const auto url = attachmentFileURL(attachment);
    ImageService *images = m_images;
    if (!url || !images)
        co_return;
    auto image = co_await images->image(*url, fullSide);
    // Closed, or another image zoomed meanwhile: this one is not wanted any more.
    if (!self || generation != m_generation || !image)
        co_return;
    m_image = *image;
    if (m_images)
        m_hold = m_images->hold(*url, fullSide);
    updatePlaceholder();
    update();
}

bool MacImageZoom::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_area && event->type() == QEvent::Resize) {
        setGeometry(m_area->rect());
        m_close->setGeometry(width() - closePadding - closeSide, closePadding, closeSide, closeSide);
        updatePlaceholder();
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
    const double corner = reduce ? 10.0 : cornerRadius(m_from, targetRect(size(), *m_shown, m_from), m_progress);
    QPainterPath clip;
    clip.addRoundedRect(box, corner, corner);
    p.save();
    p.setOpacity(reduce ? shown : 1.0);
    p.setClipPath(clip);
    if (!m_image.isNull())
        drawFilled(p, m_image, box);
    p.restore();

    if (m_open && m_close->isVisible()) {
        QPainterPath disc;
        disc.addEllipse(QRectF(m_close->geometry()));
        p.setOpacity(shown);
        ui::paintGlass(p, disc, ui::GlassLook::bar());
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

// A capsule of glass with its title, lighter under the pointer.
class GlassPushButton : public QPushButton {
public:
    GlassPushButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFont(ui::font(ui::TextStyle::body, QFont::Medium));
    }

    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        return {fm.horizontalAdvance(text()) + 28, fm.height() + 12};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        ui::paintGlass(p, r, r.height() / 2, ui::GlassLook::bar(underMouse() || isDown()));
        if (hasFocus()) {
            p.setPen(QPen(Theme::accent(), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r.adjusted(1, 1, -1, -1), r.height() / 2 - 1, r.height() / 2 - 1);
        }
        p.setPen(Theme::ink());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
    void enterEvent(QEnterEvent *event) override
    {
        QPushButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        QPushButton::leaveEvent(event);
        update();
    }
};

} // namespace

MacImageViewer::MacImageViewer(const Attachment &attachment, ImageService *images, QWidget *parent)
    : QWidget(parent, Qt::Window), m_attachment(attachment), m_images(images), m_name(new QLabel(this)),
      m_body(new ViewerBody(this)), m_dots(new DotGrid(m_body))
{
    setObjectName(QStringLiteral("imageViewer"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title());
    setAccessibleName(title());
    setWindowModality(Qt::WindowModal); // a sheet over the window it came from
    // The sheet itself takes the keys (Escape), so "Done" shows no focus ring until tabbed to.
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(minimumViewerSize);
    // Its ideal size where the screen has room, else what the screen offers.
    QSize size = idealSize;
    if (const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size()).expandedTo(minimumViewerSize);
    resize(size);

    m_name->setTextFormat(Qt::PlainText);
    m_name->setText(title());
    m_name->setFont(ui::font(ui::TextStyle::headline));
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *done = new GlassPushButton(QStringLiteral("Done"), this);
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

void MacImageViewer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        setFocus(Qt::OtherFocusReason);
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

QString MacImageViewer::bodyText() const
{
    return m_image.isNull() && m_failed ? ImageLoader::loadFailedText() : QString();
}

bool MacImageViewer::showsProgress() const
{
    return m_image.isNull() && !m_failed;
}

QCoro::Task<> MacImageViewer::load()
{
    QPointer<MacImageViewer> self(this);
    const auto url = attachmentFileURL(m_attachment);
    ImageService *images = m_images;
    std::optional<QImage> image;
    if (url && images) {
        auto result = co_await images->image(*url, MacImageZoom::fullSide);
        if (!self)
            co_return;
        if (result)
            image = *result;
    }
    if (image) {
        m_image = *image;
        if (m_images)
            m_hold = m_images->hold(*url, MacImageZoom::fullSide);
    } else {
        m_failed = true;
    }
    m_body->setAccessibleName(m_failed ? ImageLoader::loadFailedText() : title());
    m_dots->hide();
    m_body->update();
}
