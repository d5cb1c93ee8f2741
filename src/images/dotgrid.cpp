#include "images/dotgrid.h"

#include "ui/motion.h"
#include "ui/theme.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

DotGrid::DotGrid(QWidget *parent) : AnimatedWidget(30, parent)
{
    setAccessibleName(QStringLiteral("Loading image"));
}

void DotGrid::setCornerRadius(double radius)
{
    if (radius == m_radius)
        return;
    m_radius = radius;
    update();
}

QList<QPointF> DotGrid::dotCentres(double width, double height)
{
    QList<QPointF> out;
    if (width <= 9 || height <= 9)
        return out;
    for (double y = 9; y < height; y += 18)
        for (double x = 9; x < width; x += 18)
            out << QPointF(x, y);
    return out;
}

double DotGrid::maskOffset(double width, double seconds, bool reduceMotion)
{
    if (reduceMotion)
        return -width;
    const double t = std::fmod(std::max(0.0, seconds), 1.6) / 1.6;
    return -2 * width + 2 * width * t;
}

void DotGrid::paintEvent(QPaintEvent *)
{
    const qreal dpr = devicePixelRatioF();
    QImage layer(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), Theme::fill());
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::muted());
        for (const QPointF &c : dotCentres(width(), height()))
            p.drawEllipse(c, 1.0, 1.0);
        // Everything shows at 45 % except in the bright band.
        const double w = width();
        const double offset = maskOffset(w, animationNow() - animationStart(), Motion::instance()->reduceMotion());
        QLinearGradient mask(offset, 0, offset + 3 * w, 0);
        mask.setColorAt(0.4, QColor(0, 0, 0, 115));
        mask.setColorAt(0.5, QColor(0, 0, 0, 255));
        mask.setColorAt(0.6, QColor(0, 0, 0, 115));
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.fillRect(rect(), mask);
        if (m_radius > 0) {
            QPainterPath outside;
            outside.setFillRule(Qt::OddEvenFill);
            outside.addRect(rect());
            outside.addRoundedRect(QRectF(rect()), m_radius, m_radius);
            p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            p.fillPath(outside, Qt::black);
        }
    }
    QPainter(this).drawImage(0, 0, layer);
}
