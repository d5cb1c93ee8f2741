#include "ui/glass.h"

#include "ui/theme.h"

#include <QDataStream>
#include <QHash>
#include <QIODevice>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace ui {

void paintGlass(QPainter &p, const QPainterPath &shape, const GlassLook &look)
{
    const bool dark = Theme::side() == Theme::Side::Dark;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    if (look.lift && !dark) {
        p.save();
        p.translate(0, 1);
        p.fillPath(shape, QColor(0, 0, 0, 10));
        p.restore();
    }
    // Filled within the shape itself: clipping to it would cost a mask on every paint.
    QColor fill = Theme::card();
    fill.setAlphaF(float(dark ? look.darkAlpha : look.lightAlpha));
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
        paintGlass(painter, shape, look);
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
