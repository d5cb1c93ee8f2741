#include "devicejobs/cardeffects.h"

#include "ui/motion.h"
#include "ui/spring.h"
#include "ui/ticker.h"

#include <QPainter>
#include <QTimer>
#include <QtMath>

#include <algorithm>
#include <cmath>

// ---- MacSheen --------------------------------------------------------------------------------------

MacSheen::MacSheen(qreal radius, QWidget *parent) : AnimatedWidget(60, parent), m_radius(radius)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

qreal MacSheen::bandWidth(qreal areaWidth)
{
    return std::max(minBand, 0.35 * areaWidth);
}

qreal MacSheen::bandOffset(qreal areaWidth, double progress)
{
    const qreal w = bandWidth(areaWidth);
    const qreal from = -2 * w;
    const qreal to = areaWidth + w;
    return from + (to - from) * std::clamp(progress, 0.0, 1.0);
}

void MacSheen::paintEvent(QPaintEvent *)
{
    if (!isAnimating())
        return;
    const qreal cardWidth = width();
    const qreal cardHeight = height();
    if (cardWidth <= 0 || cardHeight <= 0)
        return;
    // Linear sweeps back to back: the band jumps out of sight on the left and starts again.
    const double elapsed = std::max(0.0, animationNow() - animationStart());
    const double progress = std::fmod(elapsed, sweepSeconds) / sweepSeconds;
    const qreal w = bandWidth(cardWidth);

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    p.setClipPath(clip);
    // A band w wide and three times the card's height tall, its top-left at (x, -cardHeight), turned
    // about its centre.
    const QRectF band(bandOffset(cardWidth, progress), -cardHeight, w, 3 * cardHeight);
    p.translate(band.center());
    p.rotate(angleDegrees);
    p.translate(-band.center());
    QLinearGradient g(band.left(), 0, band.right(), 0);
    g.setColorAt(0, QColor(255, 255, 255, 0));
    g.setColorAt(0.5, QColor(255, 255, 255, 26));
    g.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(band, g);
}

// ---- MacShake --------------------------------------------------------------------------------------

namespace {

struct Key {
    qreal target;
    double seconds;
};
// Linear steps, then a spring home.
constexpr Key shakeKeys[] = {{-7, 0.06}, {6, 0.08}, {-4, 0.08}, {2, 0.07}};
constexpr double springSeconds = 0.06;

} // namespace

MacShake::MacShake(QWidget *target, std::function<void(qreal)> apply, bool on)
    : QObject(target), m_target(target), m_apply(std::move(apply)), m_on(on)
{
}

MacShake::~MacShake()
{
    Ticker::instance()->unsubscribe(this);
}

qreal MacShake::offsetAt(double t)
{
    // Between plays, and once a play is over, the view rests.
    if (t <= 0 || t >= seconds)
        return 0;
    qreal from = 0;
    for (const Key &key : shakeKeys) {
        if (t < key.seconds)
            return from + (key.target - from) * (t / key.seconds);
        t -= key.seconds;
        from = key.target;
    }
    if (t >= springSeconds)
        return 0;
    // The last step springs from +2 towards rest; its slot is shorter than the spring, so the
    // play ends by setting the rest it was heading for.
    static const Spring spring = Spring::withDuration(0.5, 0);
    return from * (1 - spring.value(t));
}

void MacShake::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    if (Motion::instance()->reduceMotion() || !m_target || !m_target->isVisible())
        return;
    m_start = Ticker::instance()->now();
    Ticker::instance()->subscribe(this, 60, [this](double now) { frame(now); });
}

void MacShake::frame(double now)
{
    if (!m_start || !m_target || !m_target->isVisible() || Motion::instance()->reduceMotion()) {
        finish();
        return;
    }
    const double t = now - *m_start;
    if (t >= seconds) {
        finish();
        return;
    }
    m_apply(offsetAt(t));
}

void MacShake::finish()
{
    m_start.reset();
    Ticker::instance()->unsubscribe(this);
    m_apply(0);
}

// ---- MacCheckDraw ----------------------------------------------------------------------------------

MacCheckDraw::MacCheckDraw(QColor color, QWidget *parent) : QWidget(parent), m_color(std::move(color))
{
    setFixedSize(12, 12);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QStringLiteral("Succeeded"));
    m_draw = new QVariantAnimation(this);
    m_draw->setStartValue(0.0);
    m_draw->setEndValue(1.0);
    m_draw->setDuration(drawMs);
    m_draw->setEasingCurve(QEasingCurve::OutQuad);
    connect(m_draw, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

QPainterPath MacCheckDraw::check(const QRectF &r)
{
    QPainterPath path;
    path.moveTo(r.left() + 0.12 * r.width(), r.top() + 0.54 * r.height());
    path.lineTo(r.left() + 0.40 * r.width(), r.top() + 0.80 * r.height());
    path.lineTo(r.left() + 0.90 * r.width(), r.top() + 0.22 * r.height());
    return path;
}

double MacCheckDraw::trim() const
{
    if (Motion::instance()->reduceMotion())
        return 1;
    if (!m_drawn)
        return 0;
    return m_draw->state() == QAbstractAnimation::Running ? m_draw->currentValue().toDouble() : 1.0;
}

double MacCheckDraw::opacity() const
{
    if (!Motion::instance()->reduceMotion())
        return 1;
    if (!m_drawn)
        return 0;
    return m_draw->state() == QAbstractAnimation::Running ? m_draw->currentValue().toDouble() : 1.0;
}

void MacCheckDraw::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_drawn)
        return;
    // Drawn from the first show on; the stroke follows the animation, which starts a moment later.
    QTimer::singleShot(delayMs, this, [this] {
        m_drawn = true;
        m_draw->start();
        update();
    });
}

void MacCheckDraw::paintEvent(QPaintEvent *)
{
    const double t = trim();
    const double alpha = opacity();
    if (t <= 0 || alpha <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(alpha);
    QPen pen(m_color, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    const QPainterPath full = check(QRectF(rect()));
    if (t >= 1) {
        p.drawPath(full);
        return;
    }
    // The leading part of the stroke, by length.
    QPainterPath part;
    const qreal length = full.length() * t;
    part.moveTo(full.elementAt(0));
    qreal walked = 0;
    for (int i = 1; i < full.elementCount(); ++i) {
        const QPointF a = full.elementAt(i - 1);
        const QPointF b = full.elementAt(i);
        const qreal segment = QLineF(a, b).length();
        if (walked + segment >= length) {
            part.lineTo(a + (b - a) * ((length - walked) / segment));
            break;
        }
        part.lineTo(b);
        walked += segment;
    }
    p.drawPath(part);
}
