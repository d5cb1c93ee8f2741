#include "ui/glass.h"

#include "ui/theme.h"

#include <QDataStream>
#include <QHash>
#include <QIODevice>
#include <QImage>
#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ui {

namespace {

// One pass of a box blur of radius r along rows (or columns) of a premultiplied image, edges
// clamped; three passes come close to a gaussian.
void boxBlurPass(QImage &image, int r, bool rows)
{
    const int w = image.width();
    const int h = image.height();
    const int lines = rows ? h : w;
    const int length = rows ? w : h;
    if (length < 2)
        return;
    // One detach, then plain pointers: the image's own accessors check for sharing each call.
    auto *bits = reinterpret_cast<quint32 *>(image.bits());
    const qsizetype stride = image.bytesPerLine() / 4;
    const qsizetype step = rows ? 1 : stride;
    std::vector<quint32> line(static_cast<size_t>(length));
    const int window = 2 * r + 1;
    for (int l = 0; l < lines; ++l) {
        quint32 *first = bits + (rows ? l * stride : l);
        for (int i = 0; i < length; ++i)
            line[size_t(i)] = first[i * step];
        const auto px = [&](int i) { return line[size_t(std::clamp(i, 0, length - 1))]; };
        int sum[4] = {0, 0, 0, 0};
        for (int i = -r; i <= r; ++i) {
            const quint32 v = px(i);
            for (int c = 0; c < 4; ++c)
                sum[c] += int((v >> (8 * c)) & 0xff);
        }
        for (int i = 0; i < length; ++i) {
            quint32 v = 0;
            for (int c = 0; c < 4; ++c)
                v |= quint32(sum[c] / window) << (8 * c);
            first[i * step] = v;
            const quint32 out = px(i - r);
            const quint32 in = px(i + r + 1);
            for (int c = 0; c < 4; ++c)
                sum[c] += int((in >> (8 * c)) & 0xff) - int((out >> (8 * c)) & 0xff);
        }
    }
}

// What lies beneath a piece of glass, as the glass last read it: the raw pixels of its area of the
// picture, kept so that a paint of part of the glass (a caret blinking inside it) reads only that
// part again. By widget and place: one widget may paint several pieces of glass.
struct BackdropKey {
    const QPaintDevice *device;
    QRect area;
    friend bool operator==(const BackdropKey &, const BackdropKey &) = default;
};

size_t qHash(const BackdropKey &key, size_t seed = 0)
{
    return qHashMulti(seed, quintptr(key.device), key.area.x(), key.area.y(), key.area.width(), key.area.height());
}

struct Backdrop {
    QImage raw;
    // The widget it was read for: a new widget at a gone one's address starts afresh.
    QPointer<QWidget> widget;
};

constexpr int backdropScale = 4;  // read at a quarter of the size: the blur needs no more
constexpr int backdropRadius = 2; // box radius in the small picture, three passes

QHash<BackdropKey, Backdrop> &backdrops()
{
    static QHash<BackdropKey, Backdrop> kept;
    return kept;
}

} // namespace

bool paintBackdrop(QPainter &p, const QPainterPath &shape)
{
    // Children paint after their parents into the same picture, so what the parents (and the
    // siblings below) painted this frame is there to read. Only a raster picture can be read.
    QPaintEngine *engine = p.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster)
        return false;
    QPaintDevice *target = engine->paintDevice();
    if (!target || target->devType() != QInternal::Image)
        return false;
    const QImage &picture = *static_cast<QImage *>(target);
    if (picture.format() != QImage::Format_ARGB32_Premultiplied && picture.format() != QImage::Format_RGB32)
        return false;
    const QTransform toDevice = p.deviceTransform();
    if (toDevice.type() > QTransform::TxScale)
        return false;
    const QRect area = toDevice.mapRect(shape.boundingRect()).toAlignedRect() & picture.rect();
    if (area.width() < 2 || area.height() < 2)
        return true;

    // The part painted afresh now: all of the area unless the paint was for part of it.
    QRegion fresh(area);
    if (const QRegion clip = engine->systemClip(); !clip.isEmpty())
        fresh &= clip;
    if (backdrops().size() >= 64)
        backdrops().clear(); // mostly places left behind; the ones in use are read afresh
    const BackdropKey key{p.device(), area};
    Backdrop &kept = backdrops()[key];
    QWidget *widget = p.device() && p.device()->devType() == QInternal::Widget ? static_cast<QWidget *>(p.device())
                                                                               : nullptr;
    if (kept.raw.isNull() || kept.widget != widget) {
        kept.widget = widget;
        // A new place or size: a paint that does not cover it all (rare: a move repaints the
        // whole widget) reads everything rather than show nothing.
        kept.raw = picture.copy(area).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    } else {
        QPainter copy(&kept.raw);
        copy.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect &r : fresh)
            copy.drawImage(r.topLeft() - area.topLeft(), picture, r);
    }
    QImage small = kept.raw
                       .scaled(std::max(1, area.width() / backdropScale), std::max(1, area.height() / backdropScale),
                               Qt::IgnoreAspectRatio, Qt::FastTransformation)
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurPass(small, backdropRadius, true);
        boxBlurPass(small, backdropRadius, false);
    }

    // The small picture stretched back over the area (by the image scaler: a brush that scales as
    // it fills costs several times more), then filled within the shape.
    QImage backdrop = small.scaled(area.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    backdrop.setDevicePixelRatio(toDevice.m11());
    const QRectF logical = toDevice.inverted().mapRect(QRectF(area));
    QBrush brush(backdrop);
    brush.setTransform(QTransform::fromTranslate(logical.x(), logical.y()));
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrushOrigin(0, 0);
    p.fillPath(shape, brush);
    p.restore();
    return true;
}

void paintGlass(QPainter &p, const QPainterPath &shape, const GlassLook &look)
{
    const bool dark = Theme::side() == Theme::Side::Dark;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // What lies beneath is blurred first (before the glass's own shadow), so that text under the
    // glass never reads through it; where it cannot be read back, the glass is opaque instead.
    const bool blurred = look.blur && paintBackdrop(p, shape);
    if (look.lift && !dark) {
        p.save();
        p.translate(0, 1);
        p.fillPath(shape, QColor(0, 0, 0, 10));
        p.restore();
    }
    // Filled within the shape itself: clipping to it would cost a mask on every paint.
    QColor fill = Theme::card();
    qreal alpha = dark ? look.darkAlpha : look.lightAlpha;
    if (look.blur && !blurred)
        alpha = std::max(alpha, opaqueAlpha);
    fill.setAlphaF(float(alpha));
    p.fillPath(shape, fill);
    if (look.sheen) {
        const QRectF rect = shape.boundingRect();
        QLinearGradient sheen(rect.topLeft(), rect.bottomLeft());
        sheen.setColorAt(0, dark ? QColor(255, 255, 255, 14) : QColor(255, 255, 255, 120));
        sheen.setColorAt(0.4, QColor(255, 255, 255, 0));
        p.fillPath(shape, sheen);
    }
    if (look.tint.isValid())
        p.fillPath(shape, look.tint);
    if (look.hover)
        p.fillPath(shape, Theme::withAlpha(Theme::ink(), 0.05));
    const QColor edge = look.inkEdge ? Theme::withAlpha(Theme::ink(), dark ? 0.14 : 0.1) : Theme::line();
    p.setPen(QPen(edge, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    p.restore();
}

void paintGlass(QPainter &p, const QRectF &rect, qreal radius, const GlassLook &look)
{
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    paintGlass(p, path, look);
}

void paintGlassKept(QPainter &p, const QPainterPath &shape, const GlassLook &look)
{
    // Copying the picture is the same as drawing the glass only where nothing is faded as a
    // whole and the picture's pixels land on whole device pixels.
    const QTransform device = p.deviceTransform();
    const qreal dpr = p.device() ? p.device()->devicePixelRatio() : 1.0;
    const bool plain = p.opacity() == 1.0 && p.compositionMode() == QPainter::CompositionMode_SourceOver
                       && device.type() <= QTransform::TxScale && device.m11() == dpr && device.m22() == dpr
                       && dpr == std::round(dpr) && device.dx() == std::round(device.dx())
                       && device.dy() == std::round(device.dy());
    if (!plain) {
        paintGlass(p, shape, look);
        return;
    }
    // The glass reaches a pixel past its shape, and its lift one more below.
    const QRect area = shape.boundingRect().adjusted(-2, -2, 2, 3).toAlignedRect();
    const bool dark = Theme::side() == Theme::Side::Dark;
    // The picture is drawn over nothing: there is nothing beneath to blur.
    GlassLook flat = look;
    flat.blur = false;
    QByteArray key;
    QDataStream out(&key, QIODevice::WriteOnly);
    out << dark << dpr << area << look.lightAlpha << look.darkAlpha << look.sheen << look.inkEdge << look.lift
        << look.hover << look.tint;
    for (int i = 0; i < shape.elementCount(); ++i) {
        const QPainterPath::Element e = shape.elementAt(i);
        out << int(e.type) << e.x << e.y;
    }
    // The raster engine hands every antialiased fill of more than a few rows to other threads
    // and waits for them, which costs more than the fill; a copy is one cheap blend.
    static QHash<QByteArray, QImage> kept;
    auto it = kept.constFind(key);
    if (it == kept.cend()) {
        if (kept.size() >= 16)
            kept.clear();
        QImage picture(area.size() * int(dpr), QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(dpr);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.translate(-area.topLeft());
        // A few rows at a time, so that not even the picture's own fills are large enough to be
        // handed out: the first of them would start the painting threads, whose stacks the app
        // then carries from its first frame on.
        constexpr int rowsAtOnce = 4;
        const qreal band = rowsAtOnce / dpr;
        for (qreal y = area.top(); y < area.top() + area.height(); y += band) {
            painter.setClipRect(QRectF(area.left(), y, area.width(), band));
            paintGlass(painter, shape, flat);
        }
        painter.end();
        it = kept.insert(key, picture);
    }
    p.drawImage(area.topLeft(), *it);
}

} // namespace ui

GlassPanel::GlassPanel(qreal radius, QWidget *parent) : QWidget(parent), m_radius(radius)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void GlassPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    ui::paintGlass(p, QRectF(rect()), m_radius, ui::GlassLook::panel());
}
