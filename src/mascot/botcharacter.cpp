#include "mascot/botcharacter.h"

#include "mascot/bloub.h"
#include "mascot/mascotmotion.h"
#include "ui/easing.h"
#include "ui/motion.h"
#include "ui/ticker.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kPhaseSpan = 900.0;
constexpr double kFadeSeconds = 0.3;

// Screen readers should pass over the mascot: it only decorates a name shown beside it.
class HiddenAccessible : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::NoRole) {}
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        return s;
    }
};

QAccessibleInterface *mascotAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("BotCharacter") && object && object->isWidgetType())
        return new HiddenAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

double wrapPhase(double seconds)
{
    if (!std::isfinite(seconds))
        return 0;
    double p = std::fmod(seconds, kPhaseSpan);
    if (p < 0)
        p += kPhaseSpan;
    return p;
}

QImage newLayer(QSizeF area, qreal dpr)
{
    QImage image(std::max(1, int(std::ceil(area.width() * dpr))), std::max(1, int(std::ceil(area.height() * dpr))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    return image;
}

void drawLayer(QPainter &p, const QImage &layer)
{
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(QRectF(QPointF(0, 0), layer.deviceIndependentSize()), layer);
}

// Three box blurs approximate a Gaussian closely enough for a soft shadow.
void boxBlur(std::vector<int> &a, int w, int h, int r)
{
    std::vector<int> tmp(a.size());
    const int div = 2 * r + 1;
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            const int *row = &a[size_t(y) * w];
            int sum = 0;
            for (int x = -r; x <= r; ++x)
                sum += (x >= 0 && x < w) ? row[x] : 0;
            for (int x = 0; x < w; ++x) {
                tmp[size_t(y) * w + x] = sum / div;
                const int out = x - r, in = x + r + 1;
                sum += (in < w ? row[in] : 0) - (out >= 0 ? row[out] : 0);
            }
        }
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int y = -r; y <= r; ++y)
                sum += (y >= 0 && y < h) ? tmp[size_t(y) * w + x] : 0;
            for (int y = 0; y < h; ++y) {
                a[size_t(y) * w + x] = sum / div;
                const int out = y - r, in = y + r + 1;
                sum += (in < h ? tmp[size_t(in) * w + x] : 0) - (out >= 0 ? tmp[size_t(out) * w + x] : 0);
            }
        }
    }
}

// Black at 8 %, blurred by a radius of 6 points and dropped 2 points: what a pale mascot casts
// on a light background so it does not dissolve into it.
void drawWithShadow(QPainter &p, const QImage &content)
{
    const int w = content.width(), h = content.height();
    const qreal dpr = content.devicePixelRatio();
    std::vector<int> alpha(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(content.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * w + x] = qAlpha(line[x]);
    }
    const double sigma = 3.0 * dpr;
    const int r = std::max(1, int(std::lround((std::sqrt(1 + 4 * sigma * sigma) - 1) / 2)));
    boxBlur(alpha, w, h, r);
    QImage shadow(w, h, QImage::Format_ARGB32_Premultiplied);
    shadow.setDevicePixelRatio(dpr);
    for (int y = 0; y < h; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(shadow.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgba(0, 0, 0, alpha[size_t(y) * w + x]);
    }
    p.save();
    p.setOpacity(p.opacity() * 0.08);
    p.drawImage(QRectF(QPointF(0, 2), shadow.deviceIndependentSize()), shadow);
    p.restore();
    drawLayer(p, content);
}

} // namespace

BotCharacter::BotCharacter(const QString &shape, const QString &color, qreal size, double fps, bool still, bool cutEyes,
                           bool flexible, QWidget *parent)
    : AnimatedWidget(fps, parent), m_shape(shape), m_color(color),
      m_size(std::isfinite(size) ? std::max<qreal>(0, size) : 0), m_fps(fps), m_still(still), m_cutEyes(cutEyes),
      m_flexible(flexible), m_phase(QRandomGenerator::global()->bounded(kPhaseSpan))
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(mascotAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    if (m_flexible) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    } else {
        const int side = int(std::ceil(m_size));
        setFixedSize(side, side);
    }

    // After the animation has started or stopped (AnimatedWidget reacts first).
    connect(Motion::instance(), &Motion::reduceMotionChanged, this, [this] {
        m_stillKey.clear();
        update();
    });
    // The shared lean and shake move every animated mascot at once.
    connect(MascotMotion::shared(), &MascotMotion::tiltChanged, this, [this] {
        if (isAnimating())
            update();
    });
    connect(MascotMotion::shared(), &MascotMotion::shakeAtChanged, this, [this] {
        if (isAnimating())
            update();
    });
}

BotCharacter::~BotCharacter()
{
    if (isAnimating())
        MascotMotion::shared()->removeUser();
}

void BotCharacter::setShape(const QString &shape)
{
    if (shape == m_shape)
        return;
    const QString old = m_shape;
    m_shape = shape;
    m_stillKey.clear();
    if (isAnimating()) {
        // Only a mascot animating on screen cross-fades and blinks; a still one just redraws.
        const double now = Ticker::instance()->now();
        m_changedAt = now;
        m_fadeFrom = old;
        m_fadeStart = now;
    }
    update();
}

void BotCharacter::setColorName(const QString &color)
{
    if (color == m_color)
        return;
    m_color = color;
    m_stillKey.clear();
    update();
}

void BotCharacter::setPhase(double phase)
{
    m_phase = wrapPhase(phase);
    update();
}

bool BotCharacter::isDarkScheme() const
{
    return palette().color(QPalette::Window).lightnessF() < 0.5;
}

QSize BotCharacter::sizeHint() const
{
    const int side = int(std::ceil(m_size));
    return {side, side};
}

QSize BotCharacter::minimumSizeHint() const
{
    return m_flexible ? QSize(0, 0) : sizeHint();
}

void BotCharacter::animatingChanged(bool animating)
{
    if (animating) {
        MascotMotion::shared()->addUser();
    } else {
        MascotMotion::shared()->removeUser();
        m_fadeFrom.reset();
    }
}

void BotCharacter::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        m_stillKey.clear();
        update();
    }
}

void BotCharacter::drawNamed(QPainter &p, QSizeF area, const QString &name, double now, double phase, QPointF tilt)
{
    const std::optional<double> shakeAt = MascotMotion::shared()->shakeAt();
    const bool shake = shakeAt && now - *shakeAt < 1.2;
    std::optional<double> changePhase;
    if (m_changedAt)
        changePhase = wrapPhase(*m_changedAt + m_phase);
    Bloub::draw(p, area, shake ? QStringLiteral("wide") : name, displayColor(m_color, isDarkScheme()), true, false,
                phase, tilt, changePhase);
}

void BotCharacter::paintAnimated(QPainter &p, QSizeF area, double now)
{
    const double phase = wrapPhase(now + m_phase);
    const QPointF tilt = MascotMotion::shared()->tilt();
    p.save();
    p.translate(-0.18 * m_size * tilt.x(), -0.18 * m_size * tilt.y());
    const double elapsed = now - m_fadeStart;
    if (m_fadeFrom && elapsed >= 0 && elapsed < kFadeSeconds) {
        // Each drawing fades as a whole, so each goes through a layer of its own.
        const double e = Easing::easeInOut(elapsed / kFadeSeconds);
        const qreal dpr = devicePixelRatioF();
        for (int i = 0; i < 2; ++i) {
            QImage layer = newLayer(area, dpr);
            {
                QPainter lp(&layer);
                drawNamed(lp, area, i == 0 ? *m_fadeFrom : m_shape, now, phase, tilt);
            }
            p.setOpacity(i == 0 ? 1 - e : e);
            drawLayer(p, layer);
        }
        p.setOpacity(1);
    } else {
        m_fadeFrom.reset();
        drawNamed(p, area, m_shape, now, phase, tilt);
    }
    p.restore();
}

void BotCharacter::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const bool dark = isDarkScheme();
    QSizeF area(m_size, m_size);
    if (m_flexible)
        area = QSizeF(size());
    else
        p.translate((width() - m_size) / 2, (height() - m_size) / 2);

    const bool shadow = !dark && isPale(m_color);
    const qreal dpr = devicePixelRatioF();
    const bool animated = !m_still && !Motion::instance()->reduceMotion();
    if (!animated) {
        // A still frame never changes by itself: draw it once, then reuse it.
        const bool cut = m_still && m_cutEyes;
        const QString key = QStringLiteral("%1|%2|%3|%4x%5|%6|%7")
                                .arg(m_shape, m_color)
                                .arg(dark)
                                .arg(area.width())
                                .arg(area.height())
                                .arg(dpr)
                                .arg(cut);
        if (key != m_stillKey) {
            QImage content = newLayer(area, dpr);
            {
                QPainter lp(&content);
                Bloub::draw(lp, area, m_shape, displayColor(m_color, dark), false, cut, 1.0);
            }
            if (shadow) {
                m_stillCache = newLayer(area, dpr);
                QPainter sp(&m_stillCache);
                drawWithShadow(sp, content);
            } else {
                m_stillCache = content;
            }
            m_stillKey = key;
        }
        drawLayer(p, m_stillCache);
    } else {
        const double now = Ticker::instance()->now();
        if (shadow) {
            QImage content = newLayer(area, dpr);
            {
                QPainter lp(&content);
                paintAnimated(lp, area, now);
            }
            drawWithShadow(p, content);
        } else {
            paintAnimated(p, area, now);
        }
    }

    if (m_color == QLatin1String("encre") && dark) {
        const double d = std::min(area.width(), area.height());
        p.setPen(QPen(QColor(255, 255, 255, int(std::lround(0.14 * 255))), 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF((area.width() - d) / 2 + 0.5, (area.height() - d) / 2 + 0.5, d - 1, d - 1));
    }
}
