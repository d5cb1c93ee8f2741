#include "chat/dotgrid.h"

#include "ui/motion.h"
#include "ui/theme.h"
#include "ui/ticker.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cmath>

DotGrid::DotGrid(QWidget *parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Loading image"));
    connect(Motion::instance(), &Motion::reduceMotionChanged, this, [this] { restart(); });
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

bool DotGrid::isAnimating() const { return Ticker::instance()->isSubscribed(this); }

void DotGrid::restart()
{
    Ticker *ticker = Ticker::instance();
    if (isVisible() && !Motion::instance()->reduceMotion()) {
        m_start = ticker->now();
        m_now = m_start;
        ticker->subscribe(this, 30, [this](double now) {
            m_now = now;
            update();
        });
    } else {
        ticker->unsubscribe(this);
    }
    update();
}

void DotGrid::showEvent(QShowEvent *) { restart(); }

void DotGrid::hideEvent(QHideEvent *) { Ticker::instance()->unsubscribe(this); }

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
        const double offset = maskOffset(w, m_now - m_start, Motion::instance()->reduceMotion());
        QLinearGradient mask(offset, 0, offset + 3 * w, 0);
        mask.setColorAt(0.4, QColor(0, 0, 0, 115));
        mask.setColorAt(0.5, QColor(0, 0, 0, 255));
        mask.setColorAt(0.6, QColor(0, 0, 0, 115));
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.fillRect(rect(), mask);
    }
    QPainter(this).drawImage(0, 0, layer);
}
