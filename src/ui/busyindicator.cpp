#include "ui/busyindicator.h"

#include "ui/theme.h"
#include "ui/ticker.h"

#include <QPainter>

#include <cmath>

BusyIndicator::BusyIndicator(Size size, QWidget *parent) : AnimatedWidget(30, parent), m_size(size)
{
    setFixedSize(sizeHint());
    setAccessibleName(QStringLiteral("Loading"));
    setAccessibleDescription(QStringLiteral("In progress"));
}

QSize BusyIndicator::sizeHint() const
{
    return m_size == Size::small ? QSize(16, 16) : QSize(32, 32);
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal pen = m_size == Size::small ? 2.0 : 3.0;
    const QRectF r = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    QColor track = Theme::muted();
    track.setAlphaF(0.25f);
    p.setPen(QPen(track, pen));
    p.drawEllipse(r);
    // One turn a second.
    const double turn = std::fmod(Ticker::instance()->now(), 1.0);
    const int start = int(-turn * 360.0 * 16);
    p.setPen(QPen(Theme::muted(), pen, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(r, start, 100 * 16);
}
