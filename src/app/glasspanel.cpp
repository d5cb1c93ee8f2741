#include "app/glasspanel.h"

#include "chat/bloub.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

GlassPanel::GlassPanel(qreal radius, QWidget *parent) : QWidget(parent), m_radius(radius)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void GlassPanel::paintGlass(QPainter &p, const QRectF &rect, qreal radius)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    fillGlass(p, path, r);
    p.setPen(QPen(Theme::line(), 1));
    p.drawPath(path);
    p.restore();
}

void GlassPanel::fillGlass(QPainter &p, const QPainterPath &shape, const QRectF &rect)
{
    const bool dark = Theme::side() == Theme::Side::Dark;
    QColor fill = Theme::card();
    fill.setAlphaF(dark ? 0.92f : 0.85f);
    p.fillPath(shape, fill);
    // A faint sheen along the top, as light catching the edge of glass.
    QLinearGradient sheen(rect.topLeft(), rect.bottomLeft());
    QColor top = dark ? QColor(255, 255, 255, 14) : QColor(255, 255, 255, 120);
    sheen.setColorAt(0, top);
    sheen.setColorAt(0.4, QColor(255, 255, 255, 0));
    p.fillPath(shape, sheen);
}

void GlassPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintGlass(p, rect(), m_radius);
}

LogoView::LogoView(int width, QWidget *parent) : QWidget(parent)
{
    setFixedSize(width, width);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LogoView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The mascot at rest, in ink: the app's mark.
    Bloub::draw(p, QSizeF(size()), QStringLiteral("idle"), Theme::ink(), false, true, 0);
}
