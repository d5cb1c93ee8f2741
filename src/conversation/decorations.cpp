#include "conversation/decorations.h"

#include "ui/easing.h"
#include "ui/focusring.h"
#include "ui/glass.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/spring.h"
#include "ui/theme.h"
#include "ui/ticker.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVariant>

#include <cmath>

ListEdgeFade::ListEdgeFade(bool top, QWidget *parent) : QWidget(parent), m_top(top)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ListEdgeFade::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QLinearGradient g(QPointF(0, 0), QPointF(0, height()));
    const QColor solid = Theme::background();
    g.setColorAt(0, m_top ? solid : Theme::withAlpha(solid, 0));
    g.setColorAt(m_top ? 0.55 : 0.45, Theme::withAlpha(solid, 0.85));
    g.setColorAt(1, m_top ? Theme::withAlpha(solid, 0) : solid);
    p.fillRect(rect(), g);
}

namespace {

const char chosenKey[] = "vantrel.chosenOption";

const Spring &settleSpring()
{
    static const Spring spring(0.35, 0.5);
    return spring;
}

} // namespace

// ---- Environment ------------------------------------------------------------------------------

std::optional<QString> ConversationEnvironment::chosenOption(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(chosenKey);
        if (!v.isValid())
            continue;
        // A holder that says "none" stops the search: an outer chat does not leak into it.
        if (v.metaType().id() == QMetaType::QString)
            return v.toString();
        return std::nullopt;
    }
    return std::nullopt;
}

void ConversationEnvironment::setChosenOption(QWidget *widget, const std::optional<QString> &choice)
{
    widget->setProperty(chosenKey, choice ? QVariant(*choice) : QVariant(false));
}

// ---- Rocking ----------------------------------------------------------------------------------

MacTalkingRock::MacTalkingRock(QObject *parent) : QGraphicsEffect(parent)
{
    connect(Motion::instance(), &Motion::reduceMotionChanged, this, &MacTalkingRock::reconsider);
}

MacTalkingRock::~MacTalkingRock()
{
    Ticker::instance()->unsubscribe(this);
}

void MacTalkingRock::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    reconsider();
}

void MacTalkingRock::reconsider()
{
    const double now = Ticker::instance()->now();
    const bool rock = m_on && !Motion::instance()->reduceMotion();
    if (rock && !m_rocking) {
        m_rocking = true;
        m_swingStart = now;
        m_swingFrom = m_angle;
        m_swingTo = swingDegrees;
        setAnimating(true);
    } else if (!rock && (m_rocking || m_angle != 0)) {
        m_rocking = false;
        m_settleStart = now;
        m_settleFrom = m_angle;
        if (Motion::instance()->reduceMotion()) {
            // No frames run under reduce motion: upright at once.
            m_angle = 0;
            setAnimating(false);
            update();
        } else {
            setAnimating(true);
        }
    }
}

void MacTalkingRock::setAnimating(bool on)
{
    if (on == m_animating)
        return;
    m_animating = on;
    if (on)
        Ticker::instance()->subscribe(this, 60, [this](double now) { advance(now); });
    else
        Ticker::instance()->unsubscribe(this);
}

void MacTalkingRock::advance(double now)
{
    if (m_rocking) {
        double elapsed = now - m_swingStart;
        while (elapsed >= swingSeconds) {
            m_swingStart += swingSeconds;
            elapsed -= swingSeconds;
            m_swingFrom = m_swingTo;
            m_swingTo = -m_swingTo;
        }
        m_angle = m_swingFrom + (m_swingTo - m_swingFrom) * Easing::easeInOut(elapsed / swingSeconds);
    } else if (m_animating) {
        const double t = now - m_settleStart;
        const Spring &spring = settleSpring();
        if (t >= spring.settlingDuration()) {
            m_angle = 0;
            setAnimating(false);
        } else {
            m_angle = m_settleFrom * (1 - spring.value(t));
        }
    }
    update();
}

QRectF MacTalkingRock::boundingRectFor(const QRectF &rect) const
{
    // Room for the tilt on both sides.
    return rect.adjusted(-3, -3, 3, 0);
}

void MacTalkingRock::draw(QPainter *painter)
{
    if (std::abs(m_angle) < 1e-3) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    const QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF pivot(source.center().x(), source.bottom());
    painter->translate(pivot);
    painter->rotate(m_angle);
    painter->translate(-pivot);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

// ---- New messages pill --------------------------------------------------------------------------

MacNewMessagesPill::MacNewMessagesPill(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("newMessages"));
    setText(QStringLiteral("New messages"));
    setAccessibleName(QStringLiteral("New messages"));
    setCursor(Qt::PointingHandCursor);
    // A click leaves the focus in the composer.
    setFocusPolicy(Qt::TabFocus);
    FocusRing::attach(this);
    setFont(ui::font(ui::TextStyle::callout, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize MacNewMessagesPill::sizeHint() const
{
    const QFontMetrics fm(font());
    return {14 + 12 + 6 + fm.horizontalAdvance(text()) + 14, fm.height() + 14};
}

void MacNewMessagesPill::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    shape.addRoundedRect(r, r.height() / 2, r.height() / 2);
    ui::paintGlass(p, shape, ui::GlassLook::bar(underMouse()));
    const QFontMetrics fm(font());
    ui::paintGlyph(p, ui::Glyph::down, QRectF(14, (height() - 12) / 2.0, 12, 12), Theme::ink());
    p.setPen(Theme::ink());
    p.drawText(QPoint(14 + 12 + 6, (height() - fm.height()) / 2 + fm.ascent()), text());
    ui::paintFocusRing(p, this, QRectF(rect()), height() / 2.0);
}

void MacNewMessagesPill::enterEvent(QEnterEvent *event)
{
    update();
    QAbstractButton::enterEvent(event);
}

void MacNewMessagesPill::leaveEvent(QEvent *event)
{
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- Older messages placeholder -------------------------------------------------------------------

MacOlderSkeleton::MacOlderSkeleton(QWidget *parent) : AnimatedWidget(30, parent)
{
    setObjectName(QStringLiteral("olderMessages"));
    setAccessibleName(QStringLiteral("Earlier messages"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

MacOlderSkeleton::Bubble MacOlderSkeleton::bubble(int index)
{
    static const Bubble table[3] = {{false, 360}, {true, 220}, {false, 440}};
    return table[std::clamp(index, 0, 2)];
}

QRectF MacOlderSkeleton::bubbleRect(int index, double width)
{
    const Bubble b = bubble(index);
    const double w = std::max(0.0, std::min<double>(b.width, width - 80));
    const double x = b.user ? width - w : 0;
    return {x, double(index * (bubbleHeight + spacing)), w, double(bubbleHeight)};
}

double MacOlderSkeleton::sweepOffset(double phase, double width)
{
    const double band = 0.4 * width;
    // From just beyond the leading edge to the trailing edge.
    return -band + (width + band) * std::clamp(phase, 0.0, 1.0);
}

bool MacOlderSkeleton::isShimmering() const
{
    return m_loading && !Motion::instance()->reduceMotion();
}

void MacOlderSkeleton::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    setAccessibleName(loading ? QStringLiteral("Loading earlier messages") : QStringLiteral("Earlier messages"));
    m_start = Ticker::instance()->now();
    reconsiderAnimation();
    update();
}

void MacOlderSkeleton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shapes;
    for (int i = 0; i < 3; ++i) {
        const QRectF r = bubbleRect(i, width());
        const bool user = bubble(i).user;
        shapes.addPath(ui::roundedPath(r, 18, 18, user ? 8 : 18, user ? 18 : 8));
    }
    p.fillPath(shapes, Theme::withAlpha(Theme::fill(), 0.7));
    if (!isShimmering())
        return;
    const double phase = std::fmod(std::max(0.0, animationNow() - m_start), sweepSeconds) / sweepSeconds;
    const double band = 0.4 * width();
    const double x = sweepOffset(phase, width());
    QLinearGradient g(QPointF(x, 0), QPointF(x + band, 0));
    g.setColorAt(0, Qt::transparent);
    g.setColorAt(0.5, Theme::withAlpha(Theme::ink(), 0.09));
    g.setColorAt(1, Qt::transparent);
    p.setClipPath(shapes);
    p.fillRect(QRectF(x, 0, band, height()), g);
}
