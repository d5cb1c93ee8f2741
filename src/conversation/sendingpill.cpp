#include "conversation/sendingpill.h"

#include "ui/motion.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

SendingPill::SendingPill(QWidget *parent) : AnimatedWidget(60, parent)
{
    setFixedSize(32, 8);
    setAccessibleName(QStringLiteral("Sending"));
}

double SendingPill::dotOffset(double seconds, bool reduceMotion)
{
    if (reduceMotion)
        return 19;
    constexpr double leg = 0.9;
    double t = std::fmod(std::max(0.0, seconds), 2 * leg) / leg; // 0..2
    if (t > 1)
        t = 2 - t; // back again
    const double eased = t * t * (3 - 2 * t);
    return 1 + 18 * eased;
}

void SendingPill::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor track = Theme::ink();
    track.setAlphaF(0.14f);
    p.setBrush(track);
    p.drawRoundedRect(QRectF(0, 0, 32, 8), 4, 4);
    const double x = dotOffset(animationNow() - animationStart(), Motion::instance()->reduceMotion());
    p.setBrush(Theme::muted());
    p.drawRoundedRect(QRectF(x, 1, 12, 6), 3, 3);
}
