#include "images/imagedrop.h"

#include "images/imageprep.h"
#include "ui/easing.h"
#include "ui/glass.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/tween.h"
#include "ui/theme.h"
#include "ui/ticker.h"

#include <QApplication>
#include <QBuffer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QUrl>
#include <QVariantAnimation>

#include <algorithm>

namespace {

constexpr int maxRipples = 8;
constexpr double rippleFps = 60;
constexpr qreal panelInset = 16;
constexpr qreal panelRadius = 24;

// The symbol of adding a picture: a framed landscape with a plus badge at its lower right.
void paintAddPhoto(QPainter &p, const QRectF &box, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = box.width();
    const qreal line = std::max<qreal>(1.2, s / 24); // light weight
    QPen pen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF frame(box.left() + s * 0.04, box.top() + s * 0.14, s * 0.78, s * 0.62);
    QPainterPath outline;
    outline.addRoundedRect(frame, s * 0.1, s * 0.1);
    // The badge's room is cut out of the frame.
    const QPointF badge(box.left() + s * 0.8, box.top() + s * 0.74);
    const qreal badgeR = s * 0.2;
    QPainterPath cut;
    cut.addEllipse(badge, badgeR + line * 1.6, badgeR + line * 1.6);
    QPainterPath around;
    around.addRect(box.adjusted(-s, -s, s, s));
    p.setClipPath(around.subtracted(cut));
    p.drawPath(outline);
    QPainterPath hills;
    hills.moveTo(frame.left() + s * 0.08, frame.bottom() - s * 0.08);
    hills.lineTo(frame.left() + s * 0.3, frame.top() + s * 0.3);
    hills.lineTo(frame.left() + s * 0.45, frame.top() + s * 0.42);
    hills.lineTo(frame.left() + s * 0.55, frame.top() + s * 0.34);
    hills.lineTo(frame.right() - s * 0.08, frame.bottom() - s * 0.08);
    p.drawPath(hills);
    p.drawEllipse(QPointF(frame.left() + s * 0.56, frame.top() + s * 0.15), s * 0.055, s * 0.055);
    p.setClipping(false);
    p.drawEllipse(badge, badgeR, badgeR);
    p.drawLine(badge - QPointF(badgeR * 0.5, 0), badge + QPointF(badgeR * 0.5, 0));
    p.drawLine(badge - QPointF(0, badgeR * 0.5), badge + QPointF(0, badgeR * 0.5));
    p.restore();
}

// The first `fraction` of `path` (by length) as an open polyline, so that a dash pattern runs
// along it as it would along the whole.
QPainterPath trimmed(const QPainterPath &path, double fraction)
{
    QPainterPath out;
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction <= 0)
        return out;
    if (fraction >= 1)
        return path;
    const qreal length = path.length();
    const int steps = std::max(8, int(length * fraction / 2));
    out.moveTo(path.pointAtPercent(0));
    for (int i = 1; i <= steps; ++i)
        out.lineTo(path.pointAtPercent(path.percentAtLength(length * fraction * i / steps)));
    return out;
}

} // namespace

MacImageDrop::MacImageDrop(QWidget *area, Sink onDrop) : QWidget(area), m_area(area), m_onDrop(std::move(onDrop))
{
    setObjectName(QStringLiteral("imageDrop"));
    setAccessibleName(QStringLiteral("Drop images to attach"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    if (area) {
        area->setAcceptDrops(true);
        setGeometry(area->rect());
    }
    hide();
    // A text field inside the area takes drags of its own; watching the whole application lets
    // an image dropped on it still reach the area.
    qApp->installEventFilter(this);
    connect(Motion::instance(), &Motion::reduceMotionChanged, this, [this](bool on) {
        if (!on)
            return;
        m_ripples.clear();
        Ticker::instance()->unsubscribe(this);
        if (m_outline)
            m_outline->stop();
        if (m_targeted)
            m_drawn = 1;
        refreshVisibility();
        update();
    });
}

MacImageDrop::~MacImageDrop()
{
    qApp->removeEventFilter(this);
    Ticker::instance()->unsubscribe(this);
}

QList<QPointF> MacImageDrop::ripplePoints() const
{
    QList<QPointF> out;
    for (const Ripple &r : m_ripples)
        out.append(r.at);
    return out;
}

QList<DroppedItem> MacImageDrop::imageItems(const QMimeData *mime)
{
    QList<DroppedItem> out;
    if (!mime)
        return out;
    // Files are taken as they are: whether one is a picture is found from its content when it is
    // read (a document then gets its message). Only regular local files; a remote address is
    // never fetched.
    if (mime->hasUrls()) {
        const QList<QUrl> urls = mime->urls();
        for (qsizetype i = 0; i < std::min<qsizetype>(urls.size(), maxItems); ++i) {
            const QUrl &url = urls.at(i);
            if (!url.isLocalFile())
                continue;
            const QString path = url.toLocalFile();
            const QFileInfo info(path);
            if (info.isFile())
                out.append({path, {}, {}, info.fileName()});
        }
        if (!out.isEmpty())
            return out;
    }
    // Image data without a file: the first picture type the drag offers, in its order.
    for (const QString &format : mime->formats()) {
        if (!imageprep::isPictureMime(format))
            continue;
        const QByteArray data = mime->data(format);
        if (!data.isEmpty())
            return {{{}, data, format, QStringLiteral("Image")}};
    }
    if (mime->hasImage()) {
        const QImage image = qvariant_cast<QImage>(mime->imageData());
        QByteArray png;
        QBuffer buffer(&png);
        if (!image.isNull() && buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"))
            return {{{}, png, QStringLiteral("image/png"), QStringLiteral("Image")}};
    }
    return out;
}

double MacImageDrop::rippleScale(double t)
{
    return 0.15 + 0.85 * Easing::progress(Easing::Curve::EaseOut, t, rippleSeconds);
}

double MacImageDrop::rippleOpacity(double t)
{
    return 1.0 - Easing::progress(Easing::Curve::EaseOut, t, rippleSeconds);
}

bool MacImageDrop::owns(QObject *watched) const
{
    if (!m_area || !watched || !watched->isWidgetType())
        return false;
    auto *w = static_cast<QWidget *>(watched);
    return w == m_area || m_area->isAncestorOf(w);
}

bool MacImageDrop::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Resize:
        if (watched == m_area)
            setGeometry(m_area->rect());
        return false;
    case QEvent::DragEnter: {
        if (!owns(watched))
            return false;
        auto *e = static_cast<QDragEnterEvent *>(event);
        if (imageItems(e->mimeData()).isEmpty())
            return false;
        e->setDropAction(Qt::CopyAction);
        e->accept();
        m_dragTarget = static_cast<QWidget *>(watched);
        setTargeted(true);
        return true;
    }
    case QEvent::DragMove: {
        if (!m_dragTarget || watched != m_dragTarget)
            return false;
        auto *e = static_cast<QDragMoveEvent *>(event);
        e->setDropAction(Qt::CopyAction);
        e->accept();
        return true;
    }
    case QEvent::DragLeave:
        if (!m_dragTarget || watched != m_dragTarget)
            return false;
        m_dragTarget = nullptr;
        setTargeted(false);
        return true;
    case QEvent::Drop: {
        if (!owns(watched))
            return false;
        auto *e = static_cast<QDropEvent *>(event);
        const QList<DroppedItem> items = imageItems(e->mimeData());
        const bool ours = watched == m_dragTarget;
        m_dragTarget = nullptr;
        setTargeted(false);
        if (items.isEmpty()) {
            if (!ours)
                return false;
            e->ignore();
            return true;
        }
        e->setDropAction(Qt::CopyAction);
        e->accept();
        auto *w = static_cast<QWidget *>(watched);
        const QPointF at = w == m_area ? e->position() : w->mapTo(m_area.data(), e->position());
        if (!Motion::instance()->reduceMotion())
            addRipple(at);
        // The owner may rebuild the screen (and with it this target) while taking the items.
        const Sink sink = m_onDrop;
        if (sink)
            sink(items);
        return true;
    }
    default:
        return false;
    }
}

void MacImageDrop::setTargeted(bool on)
{
    if (on == m_targeted)
        return;
    m_targeted = on;
    // The panel fades in and out, also under reduce motion; its outline draws itself in anew on
    // each hover, or stands complete at once under reduce motion.
    if (m_fade)
        m_fade->stop();
    const double from = m_overlay;
    const double to = on ? 1.0 : 0.0;
    if (on) {
        if (m_outline)
            m_outline->stop();
        m_drawn = 0;
        if (Motion::instance()->reduceMotion())
            m_drawn = 1;
        else
            m_outline = tween::timed(this, 0, outlineSeconds, Easing::easeOut, [this](double t) {
                m_drawn = t;
                update();
            });
    }
    m_fade = tween::timed(this, 0, fadeSeconds, Easing::easeOut, [this, from, to](double t) {
        m_overlay = from + (to - from) * t;
        refreshVisibility();
        update();
    });
    refreshVisibility();
    update();
}

void MacImageDrop::addRipple(QPointF at)
{
    Ticker *ticker = Ticker::instance();
    const double now = ticker->now();
    m_now = now;
    m_ripples.append({at, now});
    while (m_ripples.size() > maxRipples)
        m_ripples.removeFirst();
    ticker->subscribe(this, rippleFps, [this](double t) { tick(t); });
    refreshVisibility();
    update();
}

void MacImageDrop::tick(double now)
{
    m_now = now;
    m_ripples.erase(std::remove_if(m_ripples.begin(), m_ripples.end(),
                                   [now](const Ripple &r) { return now - r.start >= rippleSeconds; }),
                    m_ripples.end());
    if (m_ripples.isEmpty())
        Ticker::instance()->unsubscribe(this);
    refreshVisibility();
    update();
}

void MacImageDrop::refreshVisibility()
{
    const bool wanted = m_targeted || m_overlay > 0 || !m_ripples.isEmpty();
    if (wanted && m_area) {
        setGeometry(m_area->rect());
        raise();
    }
    setVisible(wanted);
}

void MacImageDrop::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = Theme::accent();
    if (m_overlay > 0)
        paintOverlay(p);
    for (const Ripple &r : std::as_const(m_ripples)) {
        const double t = m_now - r.start;
        const double radius = rippleRadius * rippleScale(t);
        const double opacity = rippleOpacity(t);
        if (radius <= 0 || opacity <= 0)
            continue;
        QRadialGradient g(r.at, radius);
        g.setColorAt(0, Theme::withAlpha(accent, 0.28 * opacity));
        g.setColorAt(1, Theme::withAlpha(accent, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(r.at, radius, radius);
    }
}

void MacImageDrop::paintOverlay(QPainter &p)
{
    p.save();
    p.setOpacity(m_overlay);
    const QRectF panel = QRectF(rect()).adjusted(panelInset, panelInset, -panelInset, -panelInset);
    QPainterPath shape;
    shape.addRoundedRect(panel, panelRadius, panelRadius);
    ui::paintGlass(p, shape, ui::GlassLook::panel());

    QPainterPath edge;
    edge.addRoundedRect(panel.adjusted(1, 1, -1, -1), panelRadius - 1, panelRadius - 1);
    QPen outline(Theme::hairline(), 2, Qt::CustomDashLine, Qt::FlatCap, Qt::RoundJoin);
    outline.setDashPattern({4, 3}); // 8 on, 6 off at a line of 2
    p.setPen(outline);
    p.setBrush(Qt::NoBrush);
    p.drawPath(trimmed(edge, m_drawn));

    const QString text = accessibleName();
    QFont font = ui::font(ui::TextStyle::headline, QFont::Medium);
    const int body = font.pixelSize();
    font.setPixelSize(std::max(1, int(std::lround(body * 15.0 / 13.0)))); // a third-level title
    const QFontMetricsF fm(font);
    const qreal symbol = std::round(body * 34.0 / 13.0);
    const qreal spacing = 10;
    const qreal total = symbol + spacing + fm.height();
    const qreal top = panel.center().y() - total / 2;
    paintAddPhoto(p, QRectF(panel.center().x() - symbol / 2, top, symbol, symbol), Theme::ink());
    p.setFont(font);
    p.setPen(Theme::ink());
    p.drawText(QRectF(panel.left(), top + symbol + spacing, panel.width(), fm.height()), Qt::AlignCenter, text);
    p.restore();
}
