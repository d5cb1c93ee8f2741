#include "chat/imagedrop.h"

#include "chat/attachmentplan.h"
#include "chat/chatui.h"
#include "ui/easing.h"
#include "ui/motion.h"
#include "ui/theme.h"
#include "ui/ticker.h"

#include <QApplication>
#include <QBuffer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QUrl>

#include <algorithm>

namespace {

constexpr int maxRipples = 8;
constexpr double rippleFps = 60;

bool isSendable(const QString &mime)
{
    const auto &table = attachmentImageMimeTypes();
    return std::find(table.cbegin(), table.cend(), mime) != table.cend();
}

QStringList sendableMimes()
{
    // In a fixed order, so that a drag offering several kinds always gives the same one.
    return {QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/webp"),
            QStringLiteral("image/gif")};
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
        refreshVisibility();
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
    const QMimeDatabase db;
    if (mime->hasUrls()) {
        const QList<QUrl> urls = mime->urls();
        for (qsizetype i = 0; i < std::min<qsizetype>(urls.size(), maxItems); ++i) {
            const QUrl &url = urls.at(i);
            if (!url.isLocalFile())
                continue;
            const QString path = url.toLocalFile();
            const QFileInfo info(path);
            if (!info.isFile())
                continue;
            const QString type = db.mimeTypeForFile(path, QMimeDatabase::MatchContent).name();
            if (isSendable(type))
                out.append({path, {}, type, info.fileName()});
        }
        if (!out.isEmpty())
            return out;
    }
    const QStringList formats = mime->formats();
    for (const QString &format : sendableMimes()) {
        if (!formats.contains(format))
            continue;
        const QByteArray data = mime->data(format);
        const QString type = db.mimeTypeForData(data).name();
        if (isSendable(type))
            return {{{}, data, type, QStringLiteral("Image")}};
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
    const bool wanted = m_targeted || !m_ripples.isEmpty();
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
    if (m_targeted) {
        const QRectF panel = QRectF(rect()).adjusted(16, 16, -16, -16);
        QPainterPath shape;
        shape.addRoundedRect(panel, 24, 24);
        p.fillPath(shape, Theme::withAlpha(accent, 0.08));
        QPen outline(Theme::withAlpha(accent, 0.6), 2);
        outline.setDashPattern({4, 3}); // 8 on, 6 off at a 2-point line
        p.setPen(outline);
        p.drawPath(shape);

        const QString text = accessibleName();
        const QFont font = chatui::font(chatui::TextStyle::headline, QFont::Medium);
        const QFontMetrics fm(font);
        const QSizeF label(fm.horizontalAdvance(text) + 32, fm.height() + 16);
        const QRectF box(panel.center() - QPointF(label.width() / 2, label.height() / 2), label);
        QPainterPath pill;
        pill.addRoundedRect(box, box.height() / 2, box.height() / 2);
        chatui::paintGlass(p, pill);
        p.setFont(font);
        p.setPen(Theme::ink());
        p.drawText(box, Qt::AlignCenter, text);
    }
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
