#include "palette/paletteglyphs.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace paletteglyphs {

namespace {

// Every symbol is drawn on a 16-unit square, then scaled into place.
void magnifier(QPainter &p)
{
    p.drawEllipse(QRectF(2, 2, 9.5, 9.5));
    p.drawLine(QPointF(10.2, 10.2), QPointF(14, 14));
}

void people(QPainter &p, const QColor &color)
{
    p.setPen(Qt::NoPen);
    QColor side = color;
    side.setAlphaF(color.alphaF() * 0.75f);
    p.setBrush(side);
    for (const qreal x : {3.2, 12.8}) {
        p.drawEllipse(QPointF(x, 6.2), 1.9, 1.9);
        p.drawRoundedRect(QRectF(x - 2.8, 9.2, 5.6, 3.8), 1.8, 1.8);
    }
    p.setBrush(color);
    p.drawEllipse(QPointF(8, 5.2), 2.4, 2.4);
    p.drawRoundedRect(QRectF(4.4, 8.8, 7.2, 5.2), 2.4, 2.4);
}

void bubble(QPainter &p)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(1.5, 2, 13, 9.5), 3.5, 3.5);
    QPainterPath tail;
    tail.moveTo(4, 10.5);
    tail.lineTo(3.2, 14.2);
    tail.lineTo(7.5, 11.2);
    path = path.united(tail);
    p.drawPath(path);
    p.drawLine(QPointF(4.8, 5.6), QPointF(11.2, 5.6));
    p.drawLine(QPointF(4.8, 8.1), QPointF(9.2, 8.1));
}

void plus(QPainter &p)
{
    p.drawLine(QPointF(8, 2.5), QPointF(8, 13.5));
    p.drawLine(QPointF(2.5, 8), QPointF(13.5, 8));
}

void pin(QPainter &p, bool slash)
{
    QPainterPath head;
    head.moveTo(5.2, 2);
    head.lineTo(10.8, 2);
    head.lineTo(10, 7);
    head.lineTo(12, 9.4);
    head.lineTo(4, 9.4);
    head.lineTo(6, 7);
    head.closeSubpath();
    p.drawPath(head);
    p.drawLine(QPointF(8, 9.4), QPointF(8, 14.5));
    if (slash)
        p.drawLine(QPointF(2.5, 2.5), QPointF(13.5, 13.5));
}

void gear(QPainter &p)
{
    QPainterPath teeth;
    constexpr int count = 8;
    for (int i = 0; i < count; ++i) {
        const qreal a = i * 2 * M_PI / count;
        const QPointF c(8 + 5.6 * std::cos(a), 8 + 5.6 * std::sin(a));
        teeth.addEllipse(c, 1.5, 1.5);
    }
    QPainterPath ring;
    ring.addEllipse(QPointF(8, 8), 5, 5);
    p.drawPath(ring.united(teeth));
    p.drawEllipse(QPointF(8, 8), 1.9, 1.9);
}

void downCircle(QPainter &p)
{
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.drawLine(QPointF(8, 4.6), QPointF(8, 11));
    p.drawPolyline(QPolygonF({QPointF(5.2, 8.4), QPointF(8, 11.2), QPointF(10.8, 8.4)}));
}

void leave(QPainter &p)
{
    QPainterPath door;
    door.moveTo(9, 4.5);
    door.lineTo(9, 2);
    door.lineTo(2.5, 2);
    door.lineTo(2.5, 14);
    door.lineTo(9, 14);
    door.lineTo(9, 11.5);
    p.drawPath(door);
    p.drawLine(QPointF(6.5, 8), QPointF(14.5, 8));
    p.drawPolyline(QPolygonF({QPointF(12, 5.5), QPointF(14.5, 8), QPointF(12, 10.5)}));
}

void returnKey(QPainter &p)
{
    p.drawPolyline(QPolygonF({QPointF(13.5, 3), QPointF(13.5, 9.5), QPointF(3, 9.5)}));
    p.drawPolyline(QPolygonF({QPointF(6, 6.5), QPointF(3, 9.5), QPointF(6, 12.5)}));
}

} // namespace

void paint(QPainter &p, const QString &name, const QRectF &r, const QColor &color)
{
    const qreal side = std::min(r.width(), r.height());
    if (side <= 0)
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(r.center().x() - side / 2, r.center().y() - side / 2);
    p.scale(side / 16, side / 16);
    QPen pen(color, 1.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (name == QLatin1String("magnifyingglass"))
        magnifier(p);
    else if (name == QLatin1String("person.3.fill"))
        people(p, color);
    else if (name == QLatin1String("plus"))
        plus(p);
    else if (name == QLatin1String("pin"))
        pin(p, false);
    else if (name == QLatin1String("pin.slash"))
        pin(p, true);
    else if (name == QLatin1String("gearshape"))
        gear(p);
    else if (name == QLatin1String("arrow.down.circle"))
        downCircle(p);
    else if (name == QLatin1String("rectangle.portrait.and.arrow.right"))
        leave(p);
    else if (name == QLatin1String("return"))
        returnKey(p);
    else
        bubble(p);
    p.restore();
}

} // namespace paletteglyphs
